// Snapshots, applying them, and undo checkpoints driven through the event loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "DocumentFixture.hpp"

namespace lumisk::model::test {
namespace {

constexpr int kQuiet = AppState::kCheckpointDelayMS + 150;

struct Document {
    UndoStack stack;
    AppState state;
    Document() { state.setUndoManager(&stack); }
};

void rename(AppState& state, const std::string& name)
{
    state.renameRAGIndex(state.selectedRAGIndexID(), name);
}

TEST(Checkpoint, BurstOfEditsIsOneStepAndUndoRestoresIt)
{
    Document doc;
    const PersistedProject before = doc.state.makeSnapshot();
    // Each edit restarts the quiet period; the checkpoint comes once they stop.
    rename(doc.state, "A");
    QCoreApplication::processEvents();
    rename(doc.state, "At");
    QCoreApplication::processEvents();
    doc.state.addAgent();
    EXPECT_EQ(doc.stack.count(), 0);
    EXPECT_TRUE(doc.state.isCheckpointPending());
    while (doc.stack.count() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(doc.stack.count(), 1);
    EXPECT_TRUE(sameProject(*doc.state.lastSnapshot(), doc.state.makeSnapshot()));

    doc.state.undo();
    EXPECT_TRUE(sameProject(doc.state.makeSnapshot(), before));
    EXPECT_TRUE(sameProject(*doc.state.lastSnapshot(), before));
    EXPECT_EQ(doc.stack.count(), 0);  // nothing registered: no redo
    EXPECT_FALSE(doc.state.canUndo());
}

// The revision names the persisted state: each edit gets a number never used before, and an undo
// brings back the number of the state it restores, so "back at what was saved" can be told.
TEST(Checkpoint, RevisionFollowsEditsAndUndo)
{
    Document doc;
    const quint64 created = doc.state.revision();
    rename(doc.state, "A");
    const quint64 first = doc.state.revision();
    EXPECT_NE(first, created);
    doc.state.checkpoint();
    EXPECT_EQ(doc.state.revision(), first);  // taking the checkpoint changes nothing
    rename(doc.state, "B");
    const quint64 second = doc.state.revision();
    EXPECT_NE(second, first);

    doc.state.undo();  // within the quiet period: B's step is taken, then undone
    EXPECT_EQ(doc.state.revision(), first);
    doc.state.undo();
    EXPECT_EQ(doc.state.revision(), created);

    rename(doc.state, "C");
    EXPECT_NE(doc.state.revision(), created);
    EXPECT_NE(doc.state.revision(), first);
    EXPECT_NE(doc.state.revision(), second);

    // Opening a file is a state of its own.
    const quint64 beforeOpening = doc.state.revision();
    doc.state.apply(doc.state.makeSnapshot(), nullptr);
    EXPECT_NE(doc.state.revision(), beforeOpening);
}

// An undo right after an edit undoes that edit only: the pending checkpoint is taken first.
TEST(Checkpoint, UndoWithinTheQuietPeriodUndoesOnlyThePendingEdit)
{
    Document doc;
    rename(doc.state, "First");
    doc.state.checkpoint();
    const PersistedProject afterFirst = doc.state.makeSnapshot();
    rename(doc.state, "Second");
    EXPECT_TRUE(doc.state.canUndo());

    doc.stack.undo();  // Edit ▸ Undo bound to the stack takes the same path
    EXPECT_EQ(doc.state.selectedIndex().name, "First");
    EXPECT_TRUE(sameProject(doc.state.makeSnapshot(), afterFirst));
    EXPECT_EQ(doc.stack.count(), 1);
    EXPECT_FALSE(doc.state.isCheckpointPending());  // the taken checkpoint doesn't come back

    doc.state.undo();
    EXPECT_EQ(doc.state.selectedIndex().name, "Default");
}

TEST(Checkpoint, EveryCheckpointIsAStepEvenWithoutChange)
{
    Document doc;
    rename(doc.state, "A");
    doc.state.checkpoint();
    doc.state.scheduleCheckpoint();
    doc.state.checkpoint();
    EXPECT_EQ(doc.stack.count(), 2);
    doc.state.undo();
    EXPECT_EQ(doc.state.selectedIndex().name, "A");
    doc.state.undo();
    EXPECT_EQ(doc.state.selectedIndex().name, "Default");
}

TEST(Checkpoint, WithoutAnUndoStackOnlyTheBaselineMoves)
{
    AppState state;
    rename(state, "A");
    state.checkpoint();
    rename(state, "B");
    state.checkpoint();
    UndoStack stack;
    state.setUndoManager(&stack);
    rename(state, "C");
    state.checkpoint();
    ASSERT_EQ(stack.count(), 1);
    state.undo();
    EXPECT_EQ(state.selectedIndex().name, "B");
}

TEST(Checkpoint, OpeningAFileRegistersNothingAndBecomesTheBaseline)
{
    Document source;
    Project project;
    project.name = "Atlas";
    source.state.setProject(project);
    addSource(source.state, "Guide", 3, "/nonexistent/lumisk/guide.md");
    source.state.addAgent();
    const PersistedProject file = source.state.makeSnapshot();

    Document doc;
    ChangeLog log(doc.state);
    doc.state.apply(file, nullptr);
    EXPECT_EQ(doc.stack.count(), 0);
    EXPECT_FALSE(doc.state.isCheckpointPending());
    EXPECT_EQ(log.count(AppState::Field::lastSnapshot), 1u);
    EXPECT_TRUE(sameProject(*doc.state.lastSnapshot(), file));
    EXPECT_TRUE(sameProject(doc.state.makeSnapshot(), file));
    // A file that is missing now keeps its path.
    EXPECT_EQ(doc.state.selectedIndex().sources[0].fileURL, "/nonexistent/lumisk/guide.md");

    rename(doc.state, "X");
    doc.state.checkpoint();
    doc.state.undo();
    EXPECT_TRUE(sameProject(doc.state.makeSnapshot(), file));
    EXPECT_FALSE(doc.state.canUndo());
}

TEST(Checkpoint, ApplyResetsIndexStateButNotTheWindowState)
{
    Document doc;
    const PersistedProject clean = doc.state.makeSnapshot();
    doc.state.setSelectedTab(AppTab::playground);
    doc.state.setFlowConsoleLines({FlowConsoleLine{Uuid::make(), "Running", FlowConsoleLine::Kind::step}});
    doc.state.setSelectedIndexField(&RAGIndex::isEnriching, true);
    doc.state.setSelectedIndexField(&RAGIndex::playgroundResult, PlaygroundResult{});

    ChangeLog log(doc.state);
    doc.state.apply(clean);
    EXPECT_FALSE(doc.state.selectedIndex().isEnriching);
    EXPECT_FALSE(doc.state.selectedIndex().playgroundResult);
    EXPECT_EQ(doc.state.selectedTab(), AppTab::playground);
    EXPECT_EQ(doc.state.flowConsoleLines().size(), 1u);
    // project and ragIndexes always notify; unchanged lists and selections don't.
    EXPECT_EQ(log.fields,
              (std::vector<AppState::Field>{AppState::Field::project, AppState::Field::ragIndexes}));
}

TEST(Checkpoint, ApplyFixesSelectionsAndNeverLeavesNoIndex)
{
    Document doc;
    PersistedProject snapshot = doc.state.makeSnapshot();
    const Uuid indexID = snapshot.ragIndexes[0].id;
    snapshot.selectedRAGIndexID = Uuid::make();
    snapshot.selectedNavigatorItem = NavigatorSelection::rag(Uuid::make());
    doc.state.apply(snapshot);
    EXPECT_EQ(doc.state.selectedRAGIndexID(), indexID);
    EXPECT_EQ(doc.state.selectedNavigatorItem(), NavigatorSelection::rag(indexID));

    const Uuid strangerAgent = Uuid::make();
    snapshot.selectedNavigatorItem = NavigatorSelection::agent(strangerAgent);
    snapshot.ragIndexes.clear();
    doc.state.apply(snapshot);
    ASSERT_EQ(doc.state.ragIndexes().size(), 1u);
    EXPECT_EQ(doc.state.ragIndexes()[0].name, "Default");
    EXPECT_EQ(doc.state.selectedRAGIndexID(), doc.state.ragIndexes()[0].id);
    EXPECT_EQ(doc.state.selectedNavigatorItem(), NavigatorSelection::agent(strangerAgent));
}

TEST(Checkpoint, SnapshotsShareUnchangedChunkLists)
{
    Document doc;
    const Uuid a = addSource(doc.state, "A", 50);
    const Uuid b = addSource(doc.state, "B", 50);
    doc.state.checkpoint();
    // Editing one chunk of A copies A's list only; the undo step keeps the old one.
    doc.state.updateSelectedIndex(
        [&](RAGIndex& index) { index.chunksByDocument[a].edit()[0].text = "changed"; });
    doc.state.checkpoint();
    const auto& live = doc.state.selectedIndex().chunksByDocument;
    const auto& baseline = doc.state.lastSnapshot()->ragIndexes[0].chunksByDocument;
    EXPECT_TRUE(live.at(a).sharesWith(baseline.at(a)));
    EXPECT_TRUE(live.at(b).sharesWith(baseline.at(b)));
    doc.state.undo();
    EXPECT_EQ(doc.state.selectedIndex().chunks(a)[0].text, "A chunk 0");
    EXPECT_TRUE(doc.state.selectedIndex().chunks(a)[1].embedding->shared() ==
                doc.state.lastSnapshot()->ragIndexes[0].chunksByDocument.at(a)->at(1).embedding->shared());
}

TEST(Checkpoint, ClosingWithAPendingCheckpointIsQuiet)
{
    UndoStack stack;
    {
        AppState state;
        state.setUndoManager(&stack);
        rename(state, "A");
        state.checkpoint();
        rename(state, "B");
    }
    QTest::qWait(kQuiet);
    EXPECT_EQ(stack.count(), 1);
    stack.undo();  // the step's document is gone: nothing happens
    EXPECT_EQ(stack.count(), 0);
}

}  // namespace
}  // namespace lumisk::model::test
