// The document object's fields, their notification rules, the selected index and its current
// variant and chunks, and write-back by id.

#include <gtest/gtest.h>

#include "DocumentFixture.hpp"

namespace lumisk::model::test {
namespace {

using Field = AppState::Field;

// Each test drives an AppState of its own through its setters and update calls and reads the
// outcome back right away, with no event loop running, so values and notices must be there when
// the call returns. Undo steps are therefore seen only as a pending checkpoint. Two rules for ids
// that match nothing run through the tests: reading the selected index or current variant falls
// back to the first one, while an update by id returns false and leaves its closure uncalled. A
// ChangeLog records the notified fields where the number of notices matters.
TEST(AppState, NewProjectHasOneDefaultIndexSelectedEverywhere)
{
    AppState state;
    EXPECT_EQ(state.project().name, "New Project");
    EXPECT_EQ(state.project().lastBuiltDescription, "Not built yet");
    // ASSERT, because the next line takes the first element; the same goes for the variants below.
    ASSERT_EQ(state.ragIndexes().size(), 1u);
    const RAGIndex& index = state.ragIndexes()[0];
    EXPECT_EQ(index.name, "Default");
    ASSERT_EQ(index.variants.size(), 1u);
    EXPECT_EQ(index.variants[0].name, "Default");
    EXPECT_EQ(index.selectedVariantID, index.variants[0].id);
    EXPECT_EQ(index.variants[0].settings, BuildSettings{});
    EXPECT_TRUE(index.sources.empty() && index.chunksByDocument.empty() && index.testQuestions.empty());
    EXPECT_FALSE(index.isAsking || index.isWarmingUp || index.isDrafting || index.isEnriching ||
                 index.isEvaluating);
    EXPECT_FALSE(index.draftProgress || index.enrichProgress || index.evaluateProgress);
    EXPECT_EQ(state.selectedRAGIndexID(), index.id);
    EXPECT_EQ(state.selectedNavigatorItem(), NavigatorSelection::rag(index.id));
    EXPECT_EQ(state.selectedTab(), AppTab::sources);
    EXPECT_TRUE(state.agents().empty() && state.tools().empty() && state.flows().empty());
    // Must hold a value before it is dereferenced. The baseline equals a fresh snapshot, so a new
    // project has nothing waiting for a checkpoint.
    ASSERT_TRUE(state.lastSnapshot());
    EXPECT_TRUE(sameProject(*state.lastSnapshot(), state.makeSnapshot()));
    EXPECT_FALSE(state.isCheckpointPending());
}

TEST(AppState, WholeFieldWritesNotifyPerRule)
{
    AppState state;
    ChangeLog log(state);
    struct Case {
        const char* what;
        std::function<void(AppState&)> write;
        Field field;
        std::size_t notices;
    };
    // The rows run in order on one state, so each starts from what the earlier ones left: "running
    // flag" counts as a change because the flag is still false. Setters of plain fields stay quiet
    // on an equal value, while the project, the index list and edits in place notify even when
    // nothing differs.
    const std::vector<Case> cases{
        {"same tab", [](AppState& s) { s.setSelectedTab(AppTab::sources); }, Field::selectedTab, 0},
        {"other tab", [](AppState& s) { s.setSelectedTab(AppTab::settings); }, Field::selectedTab, 1},
        {"same agents", [](AppState& s) { s.setAgents(s.agents()); }, Field::agents, 0},
        {"same running flag", [](AppState& s) { s.setIsRunningFlow(false); }, Field::isRunningFlow, 0},
        {"running flag", [](AppState& s) { s.setIsRunningFlow(true); }, Field::isRunningFlow, 1},
        {"equal console lines", [](AppState& s) { s.setFlowConsoleLines({}); }, Field::flowConsoleLines, 0},
        {"same navigator item", [](AppState& s) { s.setSelectedNavigatorItem(s.selectedNavigatorItem()); },
         Field::selectedNavigatorItem, 0},
        {"same highlight", [](AppState& s) { s.setFlowRunHighlight(std::nullopt); }, Field::flowRunHighlight,
         0},
        {"new highlight", [](AppState& s) { s.setFlowRunHighlight(FlowRunHighlight{}); },
         Field::flowRunHighlight, 1},
        {"equal project", [](AppState& s) { s.setProject(Project{}); }, Field::project, 1},
        {"equal index list", [](AppState& s) { s.setRAGIndexes(s.ragIndexes()); }, Field::ragIndexes, 1},
        {"same isAsking in place", [](AppState& s) { s.setSelectedIndexField(&RAGIndex::isAsking, false); },
         Field::ragIndexes, 1},
        {"two progress steps",
         [](AppState& s) {
             // Two writes in a row give two notices; AppState itself doesn't merge them.
             s.setSelectedIndexField(&RAGIndex::draftProgress, Progress{0, 5});
             s.setSelectedIndexField(&RAGIndex::draftProgress, Progress{1, 5});
         },
         Field::ragIndexes, 2},
        {"highlight in place", [](AppState& s) { s.updateFlowRunHighlight([](auto&) {}); },
         Field::flowRunHighlight, 1},
    };
    for (const auto& c : cases) {
        // Drops the notices of earlier rows, so the counts belong to this write alone.
        log.clear();
        c.write(state);
        EXPECT_EQ(log.count(c.field), c.notices) << c.what;
        // The total must equal the field's own count, so a write that also notifies some other
        // field fails here.
        EXPECT_EQ(log.fields.size(), c.notices) << c.what << ": other fields notified";
    }
}

TEST(AppState, SelectionSignalsAccompanyChanges)
{
    AppState state;
    int tabs = 0, navigator = 0;
    QObject::connect(&state, &AppState::selectedTabChanged, [&](AppTab) { ++tabs; });
    QObject::connect(&state, &AppState::selectedNavigatorItemChanged, [&] { ++navigator; });
    state.setSelectedTab(AppTab::playground);
    // Selecting the same tab again must not signal, so the count stays at 1.
    state.setSelectedTab(AppTab::playground);
    // No navigator setter is called in this test; the one signal is expected from adding the
    // agent.
    state.addAgent();
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(navigator, 1);
}

TEST(AppState, SelectedIndexFallsBackToTheFirst)
{
    AppState state;
    const Uuid first = state.ragIndexes()[0].id;
    state.addRAGIndex();
    // A fresh id names no index. With two indexes in the list, the checks can tell the first from
    // the last, for the read as well as the write.
    state.setSelectedRAGIndexID(Uuid::make());
    state.setSelectedIndexField(&RAGIndex::playgroundQuestion, std::string("Why?"));
    EXPECT_EQ(state.selectedIndex().id, first);
    EXPECT_EQ(state.ragIndexes()[0].playgroundQuestion, "Why?");
    EXPECT_EQ(state.ragIndexes()[1].playgroundQuestion, "");
}

TEST(AppState, AppTabTextsRoundTrip)
{
    for (AppTab tab : allAppTabs()) EXPECT_EQ(appTabFromText(appTabText(tab)), tab);
    // Adding or removing a tab means changing this count.
    EXPECT_EQ(allAppTabs().size(), 7u);
    EXPECT_EQ(appTabText(AppTab::export_), "Export");
    // Unknown text gives an empty result, not some default tab.
    EXPECT_FALSE(appTabFromText("project"));
    EXPECT_FALSE(appTabFromText(""));
}

TEST(AppState, CurrentChunksFollowSourceOrder)
{
    AppState state;
    EXPECT_TRUE(state.currentChunks().empty());
    const Uuid a = addSource(state, "A", 2);
    const Uuid b = addSource(state, "B", 1);
    // A list under an id of no listed source and a source without chunks contribute nothing.
    SourceDocument empty;
    state.updateSelectedIndex([&](RAGIndex& index) {
        index.chunksByDocument[Uuid::make()] = makeChunks(3, "orphan");
        index.sources.push_back(empty);
    });
    const auto entries = state.currentChunks();
    // Two chunks of A and one of B. Counting the three orphans too would make it 6.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].document->id, a);
    EXPECT_EQ(entries[0].chunk.text, "A chunk 0");
    EXPECT_EQ(entries[1].chunk.text, "A chunk 1");
    EXPECT_EQ(entries[2].document->id, b);
    EXPECT_EQ(entries[2].chunk.text, "B chunk 0");
}

TEST(AppState, CurrentVariantActiveSettingsAndUpdate)
{
    AppState state;
    Variant second;
    second.name = "Small";
    second.settings.targetChunkSize = 200;
    state.updateSelectedIndex([&](RAGIndex& index) {
        // Makes the first variant differ from the defaults. Without this, the check further down
        // couldn't tell a fallback to the first variant from one to BuildSettings{}.
        index.variants[0].settings.topK = 9;
        index.variants.push_back(second);
        index.selectedVariantID = second.id;
    });
    EXPECT_EQ(state.currentVariant().id, second.id);
    EXPECT_EQ(state.selectedIndex().activeSettings().targetChunkSize, 200);

    // A selection naming no variant: the pages use the first variant, agents the defaults.
    state.setSelectedIndexField(&RAGIndex::selectedVariantID, Uuid::make());
    const Uuid firstID = state.selectedIndex().variants[0].id;
    EXPECT_EQ(state.currentVariant().id, firstID);
    EXPECT_EQ(state.selectedIndex().activeSettings(), BuildSettings{});

    // Settings edits still land on the variant the page shows, and checkpoint.
    Variant edited = state.currentVariant();
    edited.settings.topK = 3;
    state.updateCurrentVariant(edited);
    EXPECT_EQ(state.selectedIndex().variants[0].settings.topK, 3);
    EXPECT_TRUE(state.isCheckpointPending());

    // A new state, because the first one already has a checkpoint pending and couldn't show that
    // none was scheduled.
    AppState other;
    Variant stranger;
    // The id matches no variant, so the edit is dropped: nothing is replaced and no checkpoint is
    // scheduled.
    other.updateCurrentVariant(stranger);
    EXPECT_NE(other.selectedIndex().variants[0].id, stranger.id);
    EXPECT_FALSE(other.isCheckpointPending());
}

TEST(AppState, WriteBackByIdDropsWritesToGoneTargets)
{
    AppState state;
    const Uuid first = state.selectedIndex().id;
    const Uuid second = state.addRAGIndex();
    const Uuid agentID = state.addAgent();
    // Kept as an id, since the index that holds the variant is deleted below.
    const Uuid variantID = state.ragIndex(first)->variants[0].id;

    // The user moved to another index: the write still lands where the operation started.
    EXPECT_TRUE(state.updateRAGIndex(first, [](RAGIndex& index) { index.isEnriching = true; }));
    EXPECT_TRUE(state.ragIndex(first)->isEnriching);
    EXPECT_FALSE(state.ragIndex(second)->isEnriching);
    EXPECT_TRUE(
        state.updateVariant(first, variantID, [](Variant& v) { v.recordedLatencies.push_back(1.5); }));
    EXPECT_EQ(state.ragIndex(first)->variants[0].recordedLatencies.size(), 1u);
    EXPECT_TRUE(state.updateAgent(agentID, [](Agent& a) { a.instructions = "Be brief."; }));
    EXPECT_EQ(state.agent(agentID)->instructions, "Be brief.");

    state.deleteRAGIndex(first);
    state.deleteAgent(agentID);
    // Created after the deletions, so their notices aren't in the log and it can be expected to
    // stay empty.
    ChangeLog log(state);
    bool ran = false;
    EXPECT_FALSE(state.updateRAGIndex(first, [&](RAGIndex&) { ran = true; }));
    EXPECT_FALSE(state.updateVariant(first, variantID, [&](Variant&) { ran = true; }));
    // The second index still exists, but the variant belonged to the first: a variant is looked up
    // within the given index only.
    EXPECT_FALSE(state.updateVariant(second, variantID, [&](Variant&) { ran = true; }));
    EXPECT_FALSE(state.updateAgent(agentID, [&](Agent&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.fields.empty());
}

}  // namespace
}  // namespace lumisk::model::test
