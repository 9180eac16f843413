/*
 * Checks the value semantics of the model records: labels, derived text, defaults, lookups and
 * equality. Many of the tests are tables whose rows run through one loop. In the tables of edits,
 * each row copies a base record, applies one change to the copy and compares the two, so a failure
 * points at a single field. Every test builds its own records, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
namespace {

// --- knowledge index records -------------------------------------------------------------------

TEST(SourceStatus, LabelsCountPagesInSingularAndPlural)
{
    // Exactly 1 takes the singular, so a count of 0 reads "0 empty pages". The oversized label
    // uses the same word for 1 and for 12.
    const std::vector<std::pair<SourceStatus, std::string>> cases = {
        {SourceStatus::ready(), "Ready"},
        {SourceStatus::emptyPage(1), "1 empty page"},
        {SourceStatus::emptyPage(0), "0 empty pages"},
        {SourceStatus::emptyPage(3), "3 empty pages"},
        {SourceStatus::oversized(1), "1 oversized"},
        {SourceStatus::oversized(12), "12 oversized"},
    };
    for (const auto& [status, label] : cases) EXPECT_EQ(status.label(), label);

    // Equality has to look at both the case and the count: the first pair shares the count 1 and
    // differs in case, the second shares the case and differs in count.
    EXPECT_NE(SourceStatus::oversized(1), SourceStatus::emptyPage(1));
    EXPECT_NE(SourceStatus::oversized(1), SourceStatus::oversized(2));
}

TEST(DocumentChunk, SearchTextJoinsTextNoteAndQuestions)
{
    struct Case {
        const char* name;
        std::optional<std::string> note;
        std::optional<std::vector<std::string>> questions;
        std::string expected;
    };
    // Absent and empty differ for the note: no note leaves "T", while a present but empty note
    // still brings its line break and gives "T\n". An empty question list has nothing to append,
    // so it behaves like an absent one. When all parts are there the order is text, note, then the
    // questions in list order, with one line break between neighbours.
    const std::vector<Case> cases = {
        {"text only", std::nullopt, std::nullopt, "T"},
        {"empty note still adds a line", "", std::nullopt, "T\n"},
        {"empty question list adds nothing", std::nullopt, std::vector<std::string>{}, "T"},
        {"note and questions", "N", std::vector<std::string>{"Q1", "Q2"}, "T\nN\nQ1\nQ2"},
        {"questions without note", std::nullopt, std::vector<std::string>{"Q1"}, "T\nQ1"},
    };
    for (const auto& c : cases) {
        DocumentChunk chunk;
        chunk.text = "T";
        chunk.contextualNote = c.note;
        chunk.generatedQuestions = c.questions;
        EXPECT_EQ(chunk.searchText(), c.expected) << c.name;
    }
}

TEST(DocumentChunk, EmbeddingTakesPartInEquality)
{
    DocumentChunk a;
    a.text = "body";
    // Copying the whole chunk leaves the embedding as the only thing that can tell the two apart
    // below.
    DocumentChunk b = a;
    b.embedding = Embedding(std::vector<double>{0.5, 0.25});
    EXPECT_NE(a, b);
    // Built separately from the one in b, so the match must come from comparing the numbers and
    // not from both chunks holding the same object.
    a.embedding = Embedding(std::vector<double>{0.5, 0.25});
    EXPECT_EQ(a, b);
    // Comparing a chunk with itself must still reach the numbers. A shortcut that treats the same
    // object as equal would break this expectation.
    a.embedding = Embedding(std::vector<double>{std::nan("")});
    EXPECT_NE(a, a);  // a NaN equals nothing
}

TEST(Variant, MedianLatencyTakesTheUpperMiddle)
{
    // The rows are unsorted on purpose of the check: {4, 1, 3, 2} sorts to 1, 2, 3, 4, and the
    // upper of the two middle values is 3, not the mean 2.5. With an odd count there is one
    // middle, so {3, 1, 2} gives 2. No latencies means no median, which is nullopt and not 0.
    const std::vector<std::pair<std::vector<double>, std::optional<double>>> cases = {
        {{}, std::nullopt}, {{5}, 5}, {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 3}, {{0.2, 0.2, 9}, 0.2},
    };
    for (const auto& [latencies, median] : cases) {
        Variant variant;
        variant.recordedLatencies = latencies;
        EXPECT_EQ(variant.medianLatency(), median) << latencies.size();
        EXPECT_EQ(variant.recordedLatencies, latencies);  // the median works on a copy
    }
}

TEST(Variant, LabelJoinsIndexKindAndName)
{
    Variant variant;
    // The index is left at its default, so this label also depends on new settings starting as
    // hybrid.
    variant.name = "Default";
    EXPECT_EQ(variant.label(), "Hybrid \u00B7 Default");
    variant.settings.index = IndexKind::spotlight;
    // An empty name is not special: the separator and its trailing space stay.
    variant.name = "";
    EXPECT_EQ(variant.label(), "Spotlight \u00B7 ");
}

TEST(BuildSettings, QueryTransformDisabledOnlyForHydeWithoutVectors)
{
    // Runs the full cross product of both enums, so a value added to either list is checked here
    // without a new row.
    for (IndexKind index : wire::allCases<IndexKind>()) {
        for (QueryTransform transform : wire::allCases<QueryTransform>()) {
            // Both conditions must hold. For example hyde with keyword gives a reason, while hyde
            // with hybrid, or rewrite with keyword, gives nullopt.
            const bool disabled = transform == QueryTransform::hyde &&
                                  (index == IndexKind::spotlight || index == IndexKind::keyword);
            const auto reason = queryTransformDisabledReason(index, transform);
            EXPECT_EQ(reason,
                      disabled ? std::optional<std::string>("Needs a vector-only index") : std::nullopt)
                << wire::textOf(index) << " / " << wire::textOf(transform);
        }
    }
}

TEST(BuildSettings, NewSettingsCarryTheDefaults)
{
    // The expected values are written as literals, so a changed default fails here. Other tests
    // lean on them too: an edit that sets topK to 7 is only a change because the default is 6.
    const BuildSettings s;
    EXPECT_EQ(s.chunking, ChunkingStrategy::headingAware);
    EXPECT_EQ(s.targetChunkSize, 400);
    EXPECT_EQ(s.overlapPercent, 10);
    EXPECT_EQ(s.index, IndexKind::hybrid);
    EXPECT_EQ(s.enrichments, std::set<Enrichment>{Enrichment::contextualNotes});
    EXPECT_EQ(s.generatedQuestionsPerChunk, 3);
    EXPECT_EQ(s.transform, QueryTransform::rewrite);
    EXPECT_FALSE(s.rerank);
    EXPECT_EQ(s.topK, 6);
    EXPECT_EQ(s.contextBudget, 3000);

    const Project project;
    EXPECT_EQ(project.name, "New Project");
    EXPECT_EQ(project.lastBuiltDescription, "Not built yet");
    // The combined condition is false only if both optionals are empty, so a new project carries
    // neither a finish time nor a settings snapshot.
    EXPECT_FALSE(project.lastBuildFinishedAt || project.lastBuiltSettings);
}

TEST(BuildSettings, OnlyBuildTimeFieldsDecideTheSameIndexBuild)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(BuildSettings&);
        bool sameBuild;
    };
    // The first four rows change settings that leave an existing index build valid, the other six
    // change what goes into the build. A new settings field needs a row here with the matching
    // flag.
    const std::vector<Case> cases = {
        {"topK", [](BuildSettings& s) { s.topK = 7; }, true},
        {"transform", [](BuildSettings& s) { s.transform = QueryTransform::hyde; }, true},
        {"rerank", [](BuildSettings& s) { s.rerank = true; }, true},
        {"contextBudget", [](BuildSettings& s) { s.contextBudget = 1000; }, true},
        {"chunking", [](BuildSettings& s) { s.chunking = ChunkingStrategy::fixed; }, false},
        {"targetChunkSize", [](BuildSettings& s) { s.targetChunkSize = 401; }, false},
        {"overlapPercent", [](BuildSettings& s) { s.overlapPercent = 15; }, false},
        {"index", [](BuildSettings& s) { s.index = IndexKind::vector; }, false},
        {"enrichments", [](BuildSettings& s) { s.enrichments.insert(Enrichment::parentChild); }, false},
        {"questions per chunk", [](BuildSettings& s) { s.generatedQuestionsPerChunk = 2; }, false},
    };
    const BuildSettings base;
    EXPECT_TRUE(base.sameIndexBuild(base));
    for (const auto& c : cases) {
        BuildSettings changed = base;
        c.edit(changed);
        EXPECT_EQ(base.sameIndexBuild(changed), c.sameBuild) << c.name;
        // Full equality must see every edit, even where the build counts as the same. This also
        // guards the table: a row that merely set a field to its default would fail here.
        EXPECT_NE(base, changed) << c.name;
    }
}

// --- agents and tools --------------------------------------------------------------------------

TEST(AgentRecords, NewAgentAndToolCarryTheirDefaults)
{
    const Agent agent = Agent::makeNew("Triage");
    EXPECT_FALSE(agent.id.isNil());
    EXPECT_EQ(agent.name, "Triage");
    EXPECT_EQ(agent.output, AgentOutputKind::text());
    EXPECT_TRUE(agent.summary.empty() && agent.instructions.empty() && agent.input.empty());
    EXPECT_TRUE(agent.toolIDs.empty() && agent.contextFieldNames.empty());
    EXPECT_TRUE(agent.ragAttachments.empty() && agent.evaluationCases.empty());
    // The id does not derive from the name: two agents called "Triage" are still distinct.
    EXPECT_NE(Agent::makeNew("Triage").id, agent.id);

    const ToolDefinition tool = ToolDefinition::makeNew("lookup");
    EXPECT_FALSE(tool.id.isNil());
    EXPECT_EQ(tool.name, "lookup");
    EXPECT_TRUE(tool.description.empty() && tool.arguments.empty());
    // A new tool starts with an object output that has no properties, unlike a new agent, which
    // starts with text. The mock response "{}" is the matching empty object.
    EXPECT_EQ(tool.output, AgentOutputKind::object({}));
    EXPECT_EQ(tool.mockResponseJSON, "{}");
}

TEST(AgentRecords, EqualityCoversOrderMapsAndSelections)
{
    Agent agent = Agent::makeNew("caf\u00e9");
    agent.toolIDs = {Uuid::make(), Uuid::make()};
    Agent reordered = agent;
    // The two ids are distinct, so the swap really changes the list. Tool order is part of an
    // agent's value.
    std::swap(reordered.toolIDs[0], reordered.toolIDs[1]);
    EXPECT_NE(agent, reordered);

    Agent renamed = agent;
    // One name holds U+00E9, the other an "e" followed by U+0301. Their bytes differ, so a
    // bytewise string comparison would fail the next expectation.
    renamed.name = "cafe\u0301";  // canonically the same text
    EXPECT_EQ(agent, renamed);
    renamed.evaluationCases.emplace_back();
    EXPECT_NE(agent, renamed);

    AgentEvaluationCase first;
    first.expectedObjectFields["b"] = "2";
    first.expectedObjectFields["caf\u00e9"] = "1";
    AgentEvaluationCase second;
    // Sharing the id leaves the expected fields as the only possible difference.
    second.id = first.id;
    // The keys go in here in the opposite order and with the other spelling of the accent. Neither
    // may affect equality.
    second.expectedObjectFields["cafe\u0301"] = "1";
    second.expectedObjectFields["b"] = "2";
    EXPECT_EQ(first, second);
    // An explicit false must differ from the value a new case starts with.
    second.lastPassed = false;
    EXPECT_NE(first, second);

    const Uuid id = Uuid::make();
    EXPECT_NE(NavigatorSelection::agent(id), NavigatorSelection::tool(id));
    EXPECT_EQ(NavigatorSelection::agent(id), NavigatorSelection::agent(id));
    // Five entries go in, but agent(id) appears twice, so four remain. This needs the hash and
    // equality to agree on duplicates, and equality to keep the four cases apart although they
    // share one id.
    const std::unordered_set<NavigatorSelection, NavigatorSelectionHash> set{
        NavigatorSelection::rag(id), NavigatorSelection::agent(id), NavigatorSelection::tool(id),
        NavigatorSelection::flow(id), NavigatorSelection::agent(id)};
    EXPECT_EQ(set.size(), 4u);
}

// --- flows -------------------------------------------------------------------------------------

TEST(Flow, NewFlowHasOneStartNodeAndTheRequestInput)
{
    const Flow flow = Flow::makeNew("Support");
    EXPECT_FALSE(flow.id.isNil());
    EXPECT_EQ(flow.name, "Support");
    EXPECT_EQ(flow.kind, FlowKind::singleShot);
    EXPECT_EQ(flow.maxHops, 6);
    EXPECT_EQ(flow.maxHistoryTokens, 2000);
    ASSERT_EQ(flow.startInput.size(), 1u);
    EXPECT_EQ(flow.startInput[0].name, "request");
    EXPECT_EQ(flow.startInput[0].kind, PropertyKind::string());
    EXPECT_EQ(flow.startInput[0].description, "The flow's input");
    EXPECT_FALSE(flow.startInput[0].isOptional);
    EXPECT_TRUE(flow.contextFields.empty());
    EXPECT_TRUE(flow.edges.empty());
    ASSERT_EQ(flow.nodes.size(), 1u);
    EXPECT_EQ(flow.nodes[0].kind, FlowNodeKind(StartNode{}));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(flow.nodes[0].position, (Point{80, 160}));
    // The result points at the element in the flow's own list, not at a copy, so it is good only
    // while that element stays in place.
    EXPECT_EQ(flow.startNode(), &flow.nodes[0]);
    EXPECT_NE(Flow::makeNew("Support").startInput[0].id, flow.startInput[0].id);
}

TEST(Flow, LookupsFollowListOrder)
{
    Flow flow;
    const Uuid shared = Uuid::make();
    // The first and third nodes share an id, and the second and third are both start nodes. Each
    // lookup therefore has two candidates, and the earlier one in the list must win: index 0 by
    // id, index 1 for the start node.
    flow.nodes = {FlowNode{shared, AgentNode{Uuid::make()}, {}}, FlowNode{Uuid::make(), StartNode{}, {1, 1}},
                  FlowNode{shared, StartNode{}, {2, 2}}};
    // An absent id is accepted and finds nothing, the same answer as for an unknown id.
    EXPECT_EQ(flow.node(std::nullopt), nullptr);
    EXPECT_EQ(flow.node(shared), &flow.nodes[0]);
    EXPECT_EQ(flow.node(Uuid::make()), nullptr);
    EXPECT_EQ(flow.startNode(), &flow.nodes[1]);

    const Uuid a = flow.nodes[0].id;
    const Uuid b = flow.nodes[1].id;
    // Two edges leave a, with one from b between them. The result must skip the middle one and
    // keep list order, giving edges 0 and 2.
    flow.edges = {FlowEdge{Uuid::make(), a, "yes", b}, FlowEdge{Uuid::make(), b, std::nullopt, a},
                  FlowEdge{Uuid::make(), a, "no", b}};
    const auto fromA = flow.edgesFrom(a);
    ASSERT_EQ(fromA.size(), 2u);
    EXPECT_EQ(fromA[0], &flow.edges[0]);
    EXPECT_EQ(fromA[1], &flow.edges[2]);
    EXPECT_TRUE(flow.edgesFrom(Uuid::make()).empty());

    // Drops both start nodes and keeps the agent node, so there is no start node left to find.
    flow.nodes.erase(flow.nodes.begin() + 1, flow.nodes.end());
    EXPECT_EQ(flow.startNode(), nullptr);
}

TEST(Flow, EqualityNoticesEverySmallChange)
{
    Flow flow = Flow::makeNew("f");
    const Uuid target = Uuid::make();
    // The edits below rely on these positions: node 0 is the start, node 1 the branch, node 2 the
    // end, and edge 0 joins branch to end. With another order std::get would throw for the wrong
    // alternative.
    flow.nodes.push_back(
        FlowNode{Uuid::make(), BranchNode{"score", WireBranchOperator::greaterThan, "3"}, {200, 160}});
    flow.nodes.push_back(FlowNode{Uuid::make(), EndNode{"done", true}, {400, 160}});
    flow.edges.push_back(FlowEdge{Uuid::make(), flow.nodes[1].id, "true", flow.nodes[2].id});

    struct Case {
        const char* name;
        void (*edit)(Flow&);
    };
    const std::vector<Case> cases = {
        {"one y", [](Flow& f) { f.nodes[2].position.y += 0.5; }},
        {"branch value", [](Flow& f) { std::get<BranchNode>(f.nodes[1].kind).value = "4"; }},
        {"branch operator",
         [](Flow& f) { std::get<BranchNode>(f.nodes[1].kind).op = WireBranchOperator::lessThan; }},
        {"carriesOutput", [](Flow& f) { std::get<EndNode>(f.nodes[2].kind).carriesOutput = false; }},
        {"edge port absent", [](Flow& f) { f.edges[0].fromPort.reset(); }},
        {"maxHistoryTokens", [](Flow& f) { f.maxHistoryTokens = 1999; }},
        {"kind", [](Flow& f) { f.kind = FlowKind::conversational; }},
        {"context field", [](Flow& f) { f.contextFields.emplace_back(); }},
    };
    for (const auto& c : cases) {
        // A fresh copy per row keeps the edits from adding up, so each one must break equality
        // alone.
        Flow changed = flow;
        c.edit(changed);
        EXPECT_NE(flow, changed) << c.name;
    }

    // Same target, different node type: the type has to count as part of the value.
    EXPECT_NE(FlowNodeKind(AgentNode{target}), FlowNodeKind(ToolNode{target}));
    EXPECT_EQ(FlowNodeKind(ToolNode{target}), FlowNodeKind(ToolNode{target}));
    EXPECT_NE((CanvasSelection{CanvasSelection::Case::node, target}),
              (CanvasSelection{CanvasSelection::Case::edge, target}));
}

}  // namespace
}  // namespace lumisk::model
