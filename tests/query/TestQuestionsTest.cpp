// Test questions: adding, removing and clearing (refused while evaluating), the failing views, and
// drafting from uncovered chunks against the stand-in server.
#include <gtest/gtest.h>

#include "EvaluationFixture.hpp"
#include "query/TestQuestions.hpp"

namespace lumisk::query {
namespace {

using model::Progress;
using model::QuestionStatus;
using model::RAGIndex;
using test::ScriptedReply;
using testing::Breadcrumb;
using testing::wait;

// Calls the test-question functions on the fixture's AppState and checks the questions, the
// selected failing question and whether a checkpoint is pending. Drafting runs as a task:
// startDraftingTestQuestions returns it, wait sees it through, and replies queued beforehand
// answer its chat requests in order. trace records the busy flag and the progress as they change,
// so the whole sequence can be compared afterwards. The draft instructions are spelled out here so
// that a changed prompt fails a test.
constexpr const char* kDraftInstructions =
    "Given a passage, write exactly one short, natural question that the passage directly answers. Reply "
    "with "
    "only the question text, no preamble or quotation marks.";

class TestQuestionsTest : public testing::EvaluationFixture {
protected:
    std::vector<std::string> questionTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& q : questions()) texts.push_back(q.question);
        return texts;
    }
    // Sets the status directly, without an evaluation. The position isn't checked, so it must be
    // below the number of questions.
    void setStatus(std::size_t position, QuestionStatus status)
    {
        state.updateSelectedIndex([&](RAGIndex& index) { index.testQuestions[position].status = status; });
    }
};

// Unlike the CSV import, adding neither trims the texts nor drops empty breadcrumb parts, and the
// same question added twice makes two entries.
TEST_F(TestQuestionsTest, AddingKeepsTheArgumentsAsGiven)
{
    addTestQuestion(state, "  What is X? ", {" Guide ", ""});
    addTestQuestion(state, "  What is X? ", {" Guide ", ""});
    ASSERT_EQ(questions().size(), 2u);
    const auto& q = questions()[1];
    EXPECT_EQ(q.question, "  What is X? ");
    EXPECT_EQ(q.expectedBreadcrumb, (Breadcrumb{" Guide ", ""}));
    EXPECT_EQ(q.status, QuestionStatus::notEvaluated);
    EXPECT_FALSE(q.isDrafted || q.lastRank || q.lastGotBreadcrumb);
    EXPECT_NE(questions()[0].id, q.id);
    EXPECT_TRUE(state.isCheckpointPending());
}

// The selection holds an id, not a position: removing A moves C from position 2 to 1, and C stays
// selected.
TEST_F(TestQuestionsTest, RemovingClearsTheSelectionOnlyForThatQuestion)
{
    const Uuid a = addQuestion("A?", {"A"});
    const Uuid b = addQuestion("B?", {"B"});
    const Uuid c = addQuestion("C?", {"C"});
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, c);

    removeTestQuestion(state, a);
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"B?", "C?"}));
    EXPECT_EQ(state.selectedIndex().selectedFailingQuestionID, c);

    removeTestQuestion(state, c);
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"B?"}));
    EXPECT_FALSE(state.selectedIndex().selectedFailingQuestionID);

    // Clears the pending mark left by the earlier removals, so the last check speaks for this call
    // alone. Removing an id that no question has changes no question but still asks for a
    // checkpoint.
    state.checkpoint();
    removeTestQuestion(state, Uuid::make());
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"B?"}));
    EXPECT_TRUE(state.isCheckpointPending());
    (void)b;
}

// The refusal is silent: the questions, the selection and the checkpoint mark all stay as they
// were.
TEST_F(TestQuestionsTest, RemovingAndClearingAreRefusedWhileEvaluating)
{
    const Uuid a = addQuestion("A?", {"A"});
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, a);
    state.setSelectedIndexField(&RAGIndex::isEvaluating, true);
    removeTestQuestion(state, a);
    clearAllTestQuestions(state);
    EXPECT_EQ(questions().size(), 1u);
    EXPECT_EQ(state.selectedIndex().selectedFailingQuestionID, a);
    // This also depends on the setup above leaving no checkpoint pending.
    EXPECT_FALSE(state.isCheckpointPending());

    state.setSelectedIndexField(&RAGIndex::isEvaluating, false);
    state.setSelectedIndexField(&RAGIndex::isDrafting, true);  // drafting doesn't hold them back
    clearAllTestQuestions(state);
    EXPECT_TRUE(questions().empty());
    EXPECT_FALSE(state.selectedIndex().selectedFailingQuestionID);
    EXPECT_TRUE(state.isCheckpointPending());
}

// failingQuestions filters by status and keeps the order of the index. selectedFailingQuestion
// looks up the selected id whatever the status, and gives nothing when no id is selected or no
// question has it.
TEST_F(TestQuestionsTest, FailingViews)
{
    addQuestion("A?", {"A"});
    const Uuid b = addQuestion("B?", {"B"});
    addQuestion("C?", {"C"});
    setStatus(0, QuestionStatus::failing);
    setStatus(1, QuestionStatus::passing);
    setStatus(2, QuestionStatus::failing);
    std::vector<std::string> failing;
    for (const auto& q : failingQuestions(state)) failing.push_back(q.question);
    EXPECT_EQ(failing, (std::vector<std::string>{"A?", "C?"}));

    EXPECT_FALSE(selectedFailingQuestion(state));
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, b);  // now passing, still shown
    ASSERT_TRUE(selectedFailingQuestion(state));
    EXPECT_EQ(selectedFailingQuestion(state)->question, "B?");
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, Uuid::make());
    EXPECT_FALSE(selectedFailingQuestion(state));
}

// With a limit of 3, the run walks the chunks in source order: A is taken, B is passed over, both
// C chunks are taken and D is left for later. Coverage is settled before any reply arrives, so a
// question drafted for one C chunk couldn't rule out the other.
TEST_F(TestQuestionsTest, DraftsFromUncoveredChunksInOrder)
{
    addSource({makeChunk("Alpha text.", {"Doc", "A"}), makeChunk("Beta text.", {"Doc", "B"})});
    addSource({makeChunk("Gamma one.", {"Doc", "C"}), makeChunk("Gamma two.", {"Doc", "C"}),
               makeChunk("Delta text.", {"Doc", "D"})});
    // B is covered (canonically equal texts count as equal); the two C chunks are both kept.
    addQuestion("Existing?", {"Doc", "B"});
    // One reply for each chunk taken. The first is trimmed, the blank one yields no question, and
    // the third belongs to the second C chunk, so three requests give two questions.
    server.enqueue(ScriptedReply::text("  What is alpha?\n"));
    server.enqueue(ScriptedReply::text(" \n\t"));
    server.enqueue(ScriptedReply::text("What is the second gamma?"));
    // Has to come before the start, or the first busy value and the progress of 0 out of 3 would
    // be missed.
    trace(state.selectedIndex().id, &RAGIndex::isDrafting, &RAGIndex::draftProgress);

    // The busy flag is already set when this returns, which is how the second call knows to do
    // nothing. Had it run too, there would be more than three requests below.
    auto run = startDraftingTestQuestions(state, 3);
    draftTestQuestions(state, 3);  // already drafting: nothing
    wait(std::move(run));

    const auto requests = chatRequests();
    // An ASSERT, because the loop uses the request number to index the three passages.
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<std::string> passages = {"Alpha text.", "Gamma one.", "Gamma two."};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& messages = requests[i].json["messages"];
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0]["content"], kDraftInstructions);
        EXPECT_EQ(messages[1]["content"], "Passage:\n" + passages[i]);
        EXPECT_FALSE(requests[i].json.contains("temperature"));
    }
    EXPECT_EQ(questionTexts(),
              (std::vector<std::string>{"Existing?", "What is alpha?", "What is the second gamma?"}));
    // The breadcrumb comes from the chunk the passage was taken from; the model supplies just the
    // question text.
    EXPECT_EQ(questions()[1].expectedBreadcrumb, (Breadcrumb{"Doc", "A"}));
    EXPECT_EQ(questions()[2].expectedBreadcrumb, (Breadcrumb{"Doc", "C"}));
    EXPECT_TRUE(questions()[2].isDrafted);
    EXPECT_EQ(questions()[2].status, QuestionStatus::notEvaluated);
    EXPECT_EQ(recorded.busy, (std::vector<bool>{true, false}));
    // Progress counts chunks handled, not questions made, so the blank reply still moves it from 1
    // to 2. The full count is shown before the progress is cleared.
    EXPECT_EQ(recorded.progress,
              (std::vector<std::optional<Progress>>{Progress{0, 3}, Progress{1, 3}, Progress{2, 3},
                                                    Progress{3, 3}, std::nullopt}));
    EXPECT_TRUE(state.isCheckpointPending());

    // The next call starts from what is still uncovered: D, C being covered now.
    server.enqueue(ScriptedReply::text("What is delta?"));
    // The limit is an upper bound: 15 are allowed, but D is the only chunk left, so one request
    // brings the total from 3 to 4. The single C question covers both C chunks, including the one
    // whose reply was blank.
    wait(startDraftingTestQuestions(state, 15));
    EXPECT_EQ(questionTexts().back(), "What is delta?");
    EXPECT_EQ(chatRequests().size(), 4u);
}

// Both calls still return a task that can be waited for, but it sends no request and leaves the
// busy flag, progress and checkpoint mark alone.
TEST_F(TestQuestionsTest, NothingUncoveredStartsNothing)
{
    addSource({makeChunk("Alpha text.", {"Doc", "Caf\xC3\xA9"})});
    addQuestion("Existing?", {"Doc", "Cafe\xCC\x81"});  // the same text, decomposed
    // Clears whatever the setup left pending, so that the check below is about the drafting calls.
    state.checkpoint();
    wait(startDraftingTestQuestions(state, 15));
    wait(startDraftingTestQuestions(state, 0));
    EXPECT_FALSE(state.selectedIndex().isDrafting);
    EXPECT_FALSE(state.selectedIndex().draftProgress);
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_TRUE(chatRequests().empty());
}

// A chunk whose request can't be made is passed over like one with a blank reply: the run goes on
// to the next chunk and ends in the normal way.
TEST_F(TestQuestionsTest, AnUnavailableModelStillCountsEveryChunk)
{
    // Has to stay in scope until the run has ended, so that every chunk meets the unreachable
    // server.
    services::ScopedModelClient unreachable([] {
        llm::ModelConfiguration configuration;
        configuration.baseURL = test::closedPortURL();
        configuration.availabilityTimeoutSeconds = 1;
        return configuration;
    }());
    addSource({makeChunk("Alpha text.", {"Doc", "A"}), makeChunk("Beta text.", {"Doc", "B"})});
    trace(state.selectedIndex().id, &RAGIndex::isDrafting, &RAGIndex::draftProgress);
    wait(startDraftingTestQuestions(state, 15));
    EXPECT_TRUE(questions().empty());
    EXPECT_EQ(recorded.progress, (std::vector<std::optional<Progress>>{Progress{0, 2}, Progress{1, 2},
                                                                       Progress{2, 2}, std::nullopt}));
    EXPECT_FALSE(state.selectedIndex().isDrafting);
}

// The run keeps to the index that was selected at its start, and doesn't look up the selection
// again when a reply comes in.
TEST_F(TestQuestionsTest, ARunWritesToTheIndexItStartedOn)
{
    const Uuid first = state.selectedIndex().id;
    addSource({makeChunk("Alpha text.", {"Doc", "A"})});
    server.enqueue(ScriptedReply::text("What is alpha?"));
    auto run = startDraftingTestQuestions(state, 15);
    // The switch comes before the wait, so the run finishes while the other index is selected.
    const Uuid second = state.addRAGIndex();
    state.select(second);
    ASSERT_EQ(state.selectedIndex().id, second);
    wait(std::move(run));

    // questions() reads the selected index, which is now the second one and must be untouched.
    EXPECT_TRUE(questions().empty());
    EXPECT_FALSE(state.selectedIndex().isDrafting || state.selectedIndex().draftProgress);
    const RAGIndex& started = *state.ragIndex(first);
    ASSERT_EQ(started.testQuestions.size(), 1u);
    EXPECT_EQ(started.testQuestions[0].question, "What is alpha?");
    EXPECT_FALSE(started.isDrafting || started.draftProgress);
}

}  // namespace
}  // namespace lumisk::query
