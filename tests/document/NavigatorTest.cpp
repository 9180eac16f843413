// Adding, duplicating, deleting, renaming and selecting navigator items, and resetting the project.

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "DocumentFixture.hpp"

namespace lumisk::model::test {
namespace {

// Checks how AppState keeps its item lists and its two selections in step while items are added,
// copied, deleted and reset. The tests start from a fresh state, which holds one index named
// "Default" and no flows, agents or tools, so expected names and sizes count from there. The
// navigator selection and the selected index are separate values: the navigator can show an agent
// while an index stays selected. When the flow, agent or tool it shows is deleted, the navigator
// falls back to that index.
TEST(Navigator, AddNamesCountTheItemsPresent)
{
    AppState state;
    const Uuid f1 = state.addFlow();
    state.addFlow();
    const Uuid f3 = state.addFlow();
    EXPECT_EQ(state.flow(f3)->name, "New Flow 3");
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::flow(f3));
    // Three flows less one leaves two, so the next name is numbered 2 + 1 = 3, although f3 already
    // bears it.
    state.deleteFlow(f1);
    EXPECT_EQ(state.flow(state.addFlow())->name, "New Flow 3");  // may repeat a name

    const Uuid toolID = state.addTool();
    const ToolDefinition& tool = *state.tool(toolID);
    EXPECT_EQ(tool.name, "newTool1");
    EXPECT_EQ(tool.mockResponseJSON, "{}");
    EXPECT_EQ(tool.output, AgentOutputKind::object({}));
    EXPECT_EQ(state.agent(state.addAgent())->name, "New Agent 1");

    // The state already holds its default index, so the first one added is number 2. Adding moves
    // both the selected index and the navigator selection to it.
    const Uuid rag = state.addRAGIndex();
    EXPECT_EQ(state.ragIndex(rag)->name, "New RAG 2");
    EXPECT_EQ(state.selectedRAGIndexID(), rag);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(rag));
    EXPECT_EQ(state.ragIndexes().back().id, rag);
    EXPECT_TRUE(state.isCheckpointPending());
}

TEST(Navigator, DuplicatesKeepNestedIdsAndAppend)
{
    AppState state;
    const Uuid flowID = state.addFlow();
    const Uuid agentID = state.addAgent();
    // With a case in the list, the comparison below cannot pass on two empty lists.
    state.updateAgent(agentID, [](Agent& a) { a.evaluationCases.push_back(AgentEvaluationCase{}); });
    const Uuid toolID = state.addTool();

    // The duplicate calls return an optional, which is empty for an unknown id; it can be
    // dereferenced here because the flow exists.
    const Uuid flowCopy = *state.duplicateFlow(flowID);
    EXPECT_EQ(state.flow(flowCopy)->name, "New Flow 1 copy");
    EXPECT_EQ(state.flow(flowCopy)->nodes, state.flow(flowID)->nodes);
    const Uuid agentCopy = *state.duplicateAgent(agentID);
    EXPECT_EQ(state.agent(agentCopy)->name, "New Agent 1 copy");
    EXPECT_EQ(state.agent(agentCopy)->evaluationCases, state.agent(agentID)->evaluationCases);
    EXPECT_EQ(state.agents().back().id, agentCopy);
    // Tool names take "Copy" without a space, where flows, agents and indexes take " copy".
    EXPECT_EQ(state.tool(*state.duplicateTool(toolID))->name, "newTool1Copy");

    // An index copy keeps its records and selections but none of the busy state of the original.
    const Uuid source = addSource(state, "Guide", 2);
    // This edits whichever index is selected, which is still the default one that addSource just
    // filled.
    state.updateSelectedIndex([&](RAGIndex& index) {
        index.selectedSourceID = source;
        index.isEnriching = true;
        index.enrichProgress = Progress{1, 2};
        index.playgroundResult = PlaygroundResult{};
        index.importError = "Couldn't read";
    });
    // The id must be kept before the copy is made, because duplicating moves the selection to the
    // copy.
    const Uuid original = state.selectedRAGIndexID();
    const Uuid copyID = *state.duplicateRAGIndex(original);
    const RAGIndex& copy = *state.ragIndex(copyID);
    EXPECT_EQ(copy.name, "Default copy");
    EXPECT_EQ(state.selectedRAGIndexID(), copyID);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(copyID));
    EXPECT_EQ(copy.selectedSourceID, source);
    EXPECT_EQ(copy.selectedVariantID, state.ragIndex(original)->selectedVariantID);
    EXPECT_EQ(copy.chunks(source), state.ragIndex(original)->chunks(source));
    // One busy field left set in the copy is enough to fail this check.
    EXPECT_FALSE(copy.isEnriching || copy.enrichProgress || copy.playgroundResult || copy.importError);
    EXPECT_TRUE(state.ragIndex(original)->isEnriching);
}

TEST(Navigator, DuplicatingAMissingIdChangesNothing)
{
    AppState state;
    const auto before = state.selectedNavigatorItem();
    const Uuid missing = Uuid::make();
    EXPECT_FALSE(state.duplicateFlow(missing));
    EXPECT_FALSE(state.duplicateAgent(missing));
    EXPECT_FALSE(state.duplicateTool(missing));
    EXPECT_FALSE(state.duplicateRAGIndex(missing));
    EXPECT_EQ(state.selectedNavigatorItem(), before);
    // The state was fresh, so a pending checkpoint here could only come from one of the refused
    // calls.
    EXPECT_FALSE(state.isCheckpointPending());
}

TEST(Navigator, DeletingFixesTheSelection)
{
    AppState state;
    const Uuid kept = state.addAgent();
    const Uuid selected = state.addAgent();
    // Adding the second agent moved the selection to it, so this deletes an agent that is not
    // selected and the selection must stay.
    state.deleteAgent(kept);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::agent(selected));
    state.deleteAgent(selected);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(state.selectedRAGIndexID()));

    // A tool leaves every agent's list, repeats included; flows keep their tool nodes.
    const Uuid toolID = state.addTool();
    const Uuid agentID = state.addAgent();
    // Two of the three entries name the tool to be deleted. The random id in the middle matches no
    // tool and must survive, which leaves a size of 1.
    state.updateAgent(agentID, [&](Agent& a) { a.toolIDs = {toolID, Uuid::make(), toolID}; });
    const Uuid flowID = state.addFlow();
    // (Nodes are edited through the canvas operations; here a direct write stands in.)
    auto flows = state.flows();
    // The list is a copy, so the state sees the new node only after setFlows. A new flow starts
    // with one node, so it now has two, and deleting the tool must leave both.
    flows.back().nodes.push_back(FlowNode{Uuid::make(), ToolNode{toolID}, {}});
    state.setFlows(flows);
    state.deleteTool(toolID);
    EXPECT_EQ(state.agent(agentID)->toolIDs.size(), 1u);
    EXPECT_EQ(state.flow(flowID)->nodes.size(), 2u);
    EXPECT_TRUE(state.isCheckpointPending());
}

// Callers pass ids that live in the very list being edited (a row's item, the selection): deleting
// shifts the list under such a reference, so every operation must work on its own copy of the id.
TEST(Navigator, DeletingByAnIdThatLivesInTheListItself)
{
    // One row per kind of item, so that the same steps run on all four lists.
    struct Case {
        const char* kind;
        std::function<Uuid(AppState&)> add;
        // The lambdas for this member spell out their reference return type. Without it they would
        // return a copy, and the test would no longer pass an id that lives inside the list.
        std::function<const Uuid&(const AppState&)> firstInList;
        std::function<void(AppState&, const Uuid&)> remove;
        std::function<NavigatorSelection(Uuid)> selection;
        std::function<std::size_t(const AppState&)> count;
    };
    const Case cases[] = {
        {"flow", [](AppState& s) { return s.addFlow(); },
         [](const AppState& s) -> const Uuid& { return s.flows().front().id; },
         [](AppState& s, const Uuid& id) { s.deleteFlow(id); }, NavigatorSelection::flow,
         [](const AppState& s) { return s.flows().size(); }},
        {"agent", [](AppState& s) { return s.addAgent(); },
         [](const AppState& s) -> const Uuid& { return s.agents().front().id; },
         [](AppState& s, const Uuid& id) { s.deleteAgent(id); }, NavigatorSelection::agent,
         [](const AppState& s) { return s.agents().size(); }},
        {"tool", [](AppState& s) { return s.addTool(); },
         [](const AppState& s) -> const Uuid& { return s.tools().front().id; },
         [](AppState& s, const Uuid& id) { s.deleteTool(id); }, NavigatorSelection::tool,
         [](const AppState& s) { return s.tools().size(); }},
        {"index", [](AppState& s) { return s.addRAGIndex(); },
         [](const AppState& s) -> const Uuid& { return s.ragIndexes().front().id; },
         [](AppState& s, const Uuid& id) { s.deleteRAGIndex(id); }, NavigatorSelection::rag,
         [](const AppState& s) { return s.ragIndexes().size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        AppState state;
        // An index list starts with one item and the others start empty, so this brings every kind
        // to three items after the two adds below.
        if (std::string_view(c.kind) != "index") c.add(state);
        // This is a copy on purpose: the id in the list is gone after the removal, and the checks
        // still need its value.
        const Uuid first = c.firstInList(state);
        const Uuid second = c.add(state);
        const Uuid third = c.add(state);
        // Adding the later indexes moved the selection to the third, so the first is selected
        // again to make its deletion hit the selected index.
        if (std::string_view(c.kind) == "index") state.select(first);
        state.setSelectedNavigatorItem(c.selection(first));

        // The argument refers to the first slot of the list. Once [first, second, third] becomes
        // [second, third], that slot may read as second, so a comparison made through the
        // reference after the erase would test the wrong id.
        c.remove(state, c.firstInList(state));
        ASSERT_EQ(c.count(state), 2u);
        EXPECT_EQ(c.firstInList(state), second);
        EXPECT_NE(state.selectedNavigatorItem(), c.selection(first));
        if (std::string_view(c.kind) == "index") {
            // A deleted index hands the selection to the one now at the front of the list.
            EXPECT_EQ(state.selectedRAGIndexID(), second);
        } else {
            EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(state.selectedRAGIndexID()));
        }
        (void)third;
    }
}

TEST(Navigator, DeletingIndexes)
{
    AppState state;
    const Uuid only = state.selectedRAGIndexID();
    // The last index cannot be deleted: the call leaves the list as it is and asks for no
    // checkpoint.
    state.deleteRAGIndex(only);
    EXPECT_EQ(state.ragIndexes().size(), 1u);
    EXPECT_FALSE(state.isCheckpointPending());

    const Uuid second = state.addRAGIndex();
    state.addRAGIndex();
    // The middle one of three indexes is selected and deleted, and the selection goes to the first
    // in the list.
    state.select(second);
    state.deleteRAGIndex(second);
    ASSERT_EQ(state.ragIndexes().size(), 2u);
    EXPECT_EQ(state.selectedRAGIndexID(), only);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(only));

    // The new agent takes the navigator selection while the index stays selected. Deleting that
    // index must then move only the selected index.
    const Uuid agentID = state.addAgent();
    state.deleteRAGIndex(only);
    EXPECT_EQ(state.selectedRAGIndexID(), state.ragIndexes()[0].id);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::agent(agentID));
}

TEST(Navigator, SelectRenameAndLookups)
{
    AppState state;
    const Uuid first = state.selectedRAGIndexID();
    state.addRAGIndex();
    // Choosing a tab other than the one being checked by default shows that select leaves the tab
    // alone.
    state.setSelectedTab(AppTab::playground);
    state.select(first);
    EXPECT_EQ(state.selectedRAGIndexID(), first);
    EXPECT_EQ(state.selectedTab(), AppTab::playground);
    // An id that no index has is ignored, and the earlier selection stays.
    state.select(Uuid::make());
    EXPECT_EQ(state.selectedRAGIndexID(), first);

    // An empty name is stored as given, with no default put in its place.
    state.renameRAGIndex(first, "");
    EXPECT_EQ(state.ragIndex(first)->name, "");
    EXPECT_EQ(state.agent(std::nullopt), nullptr);
    EXPECT_EQ(state.ragIndex(Uuid::make()), nullptr);
}

TEST(Navigator, FlowNamesUsingAgentListEachFlowOnce)
{
    AppState state;
    const Uuid agentID = state.addAgent();
    state.addFlow();
    state.addFlow();
    state.addFlow();
    auto flows = state.flows();
    // The first flow uses the agent twice, the second not at all and the third once, so the result
    // is two names, in list order.
    flows[0].nodes.push_back(FlowNode{Uuid::make(), AgentNode{agentID}, {}});
    flows[0].nodes.push_back(FlowNode{Uuid::make(), AgentNode{agentID}, {}});
    flows[2].nodes.push_back(FlowNode{Uuid::make(), AgentNode{agentID}, {}});
    state.setFlows(flows);
    EXPECT_EQ(state.flowNamesUsingAgent(agentID), (std::vector<std::string>{"New Flow 1", "New Flow 3"}));
    EXPECT_TRUE(state.flowNamesUsingAgent(Uuid::make()).empty());
}

TEST(Navigator, ResetKeepsNameAgentsAndAnAgentSelection)
{
    AppState state;
    Project project = state.project();
    project.name = "Atlas";
    project.lastBuiltDescription = "Build Succeeded";
    project.lastBuildFinishedAt = Date{1000};
    project.lastBuiltSettings = BuildSettings{};
    state.setProject(project);
    // The source goes into the default index and a second index follows, so the reset has both
    // contents and an extra index to remove.
    addSource(state, "Guide", 3);
    state.addRAGIndex();
    // Added last, so the navigator shows an agent when the indexes are replaced, and that
    // selection must outlive the reset.
    const Uuid agentID = state.addAgent();

    state.resetProject();
    ASSERT_EQ(state.ragIndexes().size(), 1u);
    EXPECT_EQ(state.ragIndexes()[0].name, "Default");
    EXPECT_TRUE(state.ragIndexes()[0].sources.empty());
    EXPECT_EQ(state.selectedRAGIndexID(), state.ragIndexes()[0].id);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::agent(agentID));
    EXPECT_EQ(state.project().name, "Atlas");
    // The build results go back to their defaults while the project's name stays.
    EXPECT_EQ(state.project().lastBuiltDescription, "Not built yet");
    EXPECT_FALSE(state.project().lastBuildFinishedAt || state.project().lastBuiltSettings);
    EXPECT_EQ(state.agents().size(), 1u);

    // Now the navigator shows an index, so the second reset must point it at the index that the
    // reset leaves. Its id is read from the list afterwards.
    state.select(state.selectedRAGIndexID());
    state.resetProject();
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(state.ragIndexes()[0].id));
}

}  // namespace
}  // namespace lumisk::model::test
