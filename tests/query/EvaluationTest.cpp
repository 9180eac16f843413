// Retrieval evaluation: matching, the worked example, refusals, the Direct keyword run done at once
// in one step and the asynchronous runs with progress, runs bound to the index they started on;
// variant operations.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "EvaluationFixture.hpp"
#include "knowledge/SearchCache.hpp"
#include "query/Evaluation.hpp"
#include "query/TestQuestions.hpp"
#include "support/Await.hpp"

namespace lumisk::query {
namespace {

using model::IndexKind;
using model::Progress;
using model::QueryTransform;
using model::QuestionStatus;
using model::RAGIndex;
using test::ScriptedReply;
using testing::Breadcrumb;
using testing::wait;

// Only the breadcrumb is filled in, as that is what matching compares.
knowledge::SearchHit hitWith(Breadcrumb breadcrumb)
{
    knowledge::SearchHit hit;
    hit.chunk.breadcrumb = std::move(breadcrumb);
    return hit;
}

// The position counts from 0, so a match in the second hit gives 1, while the rank stored on a
// question counts from 1. The earliest of several matching hits wins.
TEST(EvaluationMatchTest, FirstHitWithTheExpectedBreadcrumb)
{
    const std::vector<knowledge::SearchHit> hits = {hitWith({"Guide"}), hitWith({"Guide", "Setup"}),
                                                    hitWith({"Guide", "Setup"})};
    EXPECT_EQ(matchPosition(hits, {"Guide", "Setup"}), 1u);
    // Letter case matters, and so does the whole path: "Setup" alone doesn't match a hit under
    // "Guide".
    EXPECT_EQ(matchPosition(hits, {"Guide", "setup"}), std::nullopt);
    EXPECT_EQ(matchPosition(hits, {"Setup"}), std::nullopt);
    // An accented letter written as one code point equals the same letter written with a combining
    // accent, so the two spellings of a heading still match.
    EXPECT_EQ(matchPosition({hitWith({"Caf\xC3\xA9"})}, {"Cafe\xCC\x81"}), 0u);
    EXPECT_EQ(matchPosition({}, {"Guide"}), std::nullopt);
}

// Adds a small corpus with a known ranking, settings that leave no change pending, and a second
// document that a test can destroy in the middle of a run.
class EvaluationTest : public testing::EvaluationFixture {
protected:
    // Three sections whose chunks a keyword search for "gamma" ranks X, Y, Z (equal lengths, falling
    // term counts), and one for "alpha".
    void addCorpus()
    {
        // Every chunk has four words, so only the number of "gamma"s sets the order. Section Z is
        // therefore third for "gamma", which gives the 1/3 in the expected metrics.
        addSource({makeChunk("alpha filler filler filler", {"Doc", "Alpha"}),
                   makeChunk("gamma gamma gamma filler", {"Doc", "X"}),
                   makeChunk("gamma gamma filler filler", {"Doc", "Y"}),
                   makeChunk("gamma filler filler filler", {"Doc", "Z"})});
    }
    void useSettings(IndexKind kind, QueryTransform transform)
    {
        changeSettings([&](model::BuildSettings& s) {
            s.index = kind;
            s.transform = transform;
            // More than the four chunks of the corpus, so no match is lost to the limit.
            s.topK = 6;
        });
        // Clears the pending mark left by the setup, so that a later isCheckpointPending shows
        // what the run itself did.
        state.checkpoint();
    }
    // A document of its own, with one chunk and one question "alpha", evaluated by keyword.
    std::unique_ptr<model::AppState> windowToClose(QueryTransform transform)
    {
        // Held by pointer so that the test can destroy the whole state while a run on it is still
        // waiting.
        auto closing = std::make_unique<model::AppState>();
        // The entry supplies a document, whose id must be the key of the chunk list as well, or
        // the chunk would not belong to the source.
        model::ChunkEntry entry;
        entry.chunk = makeChunk("alpha", {"Doc"});
        closing->updateSelectedIndex([&](RAGIndex& index) {
            index.sources.push_back(*entry.document);
            index.chunksByDocument[entry.document->id] = model::ChunkList{entry.chunk};
            // No expected breadcrumb is set: the test looks at the requests sent and not at the
            // score.
            index.testQuestions.emplace_back().question = "alpha";
            index.variants[0].settings.transform = transform;
            index.variants[0].settings.index = IndexKind::keyword;
        });
        return closing;
    }
    // An empty value stands for a question whose expected section was not among the hits.
    std::vector<std::optional<std::int64_t>> ranks() const
    {
        std::vector<std::optional<std::int64_t>> out;
        for (const auto& q : questions()) out.push_back(q.lastRank);
        return out;
    }
};

// Covers the four outcomes: found first, found third, hits without the expected section, and no
// hits at all. A direct keyword run needs nothing from the model, so it can finish inside the
// call.
TEST_F(EvaluationTest, DirectKeywordRunScoresTheWorkedExampleInOneStep)
{
    addCorpus();
    addQuestion("alpha", {"Doc", "Alpha"});
    addQuestion("gamma", {"Doc", "Z"});
    addQuestion("alpha", {"Doc", "Nowhere"});
    addQuestion("nothing matches this", {"Doc", "X"});
    useSettings(IndexKind::keyword, QueryTransform::direct);
    // Connected after the setup, so the trace and the notice count hold the run's changes and none
    // of the earlier ones.
    trace(state.selectedIndex().id, &RAGIndex::isEvaluating, &RAGIndex::evaluateProgress);
    int notices = 0;
    QObject::connect(&state, &model::AppState::itemChanged, &state, [&] { ++notices; });

    // At once, before the call returns and with no turn of the event loop, the keyword index built
    // for it since no question has asked for one yet.
    ASSERT_EQ(knowledge::SearchCache::of(state).entryCount(), 0u);
    runEvaluation(state);

    EXPECT_EQ(notices, 1);  // every result and the metrics in one change
    EXPECT_EQ(ranks(), (std::vector<std::optional<std::int64_t>>{1, 3, std::nullopt, std::nullopt}));
    std::vector<QuestionStatus> statuses;
    for (const auto& q : questions()) statuses.push_back(q.status);
    EXPECT_EQ(statuses, (std::vector<QuestionStatus>{QuestionStatus::passing, QuestionStatus::passing,
                                                     QuestionStatus::failing, QuestionStatus::failing}));
    EXPECT_EQ(questions()[1].lastGotBreadcrumb, (Breadcrumb{"Doc", "X"}));  // the top hit, not the match
    EXPECT_EQ(questions()[2].lastGotBreadcrumb, (Breadcrumb{"Doc", "Alpha"}));
    EXPECT_FALSE(questions()[3].lastGotBreadcrumb);
    // Two of the four questions found their section. The ones that failed still count in the
    // divisor.
    EXPECT_DOUBLE_EQ(*state.currentVariant().recallAt5, 2.0 / 4.0);
    // The reciprocal ranks are 1, 1/3, 0 and 0, and their mean over four questions is 1/3.
    EXPECT_DOUBLE_EQ(*state.currentVariant().mrr, (1 + 1.0 / 3) / 4);
    // The busy flag is never seen raised: the single notice comes when the results are already in.
    EXPECT_EQ(recorded.busy, (std::vector<bool>{false}));
    EXPECT_EQ(recorded.progress, (std::vector<std::optional<Progress>>{std::nullopt}));
    EXPECT_TRUE(chatRequests().empty());
    EXPECT_TRUE(state.isCheckpointPending());
}

// The ranks are 1, 3 and none, so the recall is 2/3 and the mean reciprocal rank is (1 + 1/3 + 0)
// / 3 = 4/9.
TEST_F(EvaluationTest, ThreeQuestionsGiveRecallTwoThirdsAndMrrFourNinths)
{
    addCorpus();
    addQuestion("alpha", {"Doc", "Alpha"});
    addQuestion("gamma", {"Doc", "Z"});
    addQuestion("alpha", {"Doc", "Nowhere"});
    useSettings(IndexKind::keyword, QueryTransform::direct);
    wait(startEvaluation(state));
    EXPECT_DOUBLE_EQ(*state.currentVariant().recallAt5, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(*state.currentVariant().mrr, 4.0 / 9.0);

    // All failing gives 0 and 0; all passing at rank 1 gives 1 and 1.
    state.updateSelectedIndex([](RAGIndex& index) {
        // The results of the previous run are still stored here; running again has to overwrite
        // them and not add to them.
        for (auto& q : index.testQuestions) q.expectedBreadcrumb = {"Doc", "Nowhere"};
    });
    wait(startEvaluation(state));
    EXPECT_EQ(*state.currentVariant().recallAt5, 0.0);
    EXPECT_EQ(*state.currentVariant().mrr, 0.0);
    state.updateSelectedIndex([](RAGIndex& index) {
        // A search for "gamma" can't return the Alpha section, so this question has to change
        // along with its expected breadcrumb.
        index.testQuestions[1].question = "alpha";
        for (auto& q : index.testQuestions) q.expectedBreadcrumb = {"Doc", "Alpha"};
    });
    wait(startEvaluation(state));
    EXPECT_EQ(*state.currentVariant().recallAt5, 1.0);
    EXPECT_EQ(*state.currentVariant().mrr, 1.0);
}

// Each case breaks one precondition and leaves the others met. A refused run still gives a task
// that finishes, but it leaves results, metrics, progress and the pending mark as they were.
TEST_F(EvaluationTest, RefusedRunsChangeNothing)
{
    struct Case {
        const char* name;
        IndexKind kind;
        bool chunks;
        bool questions;
        bool evaluating;
    };
    for (const Case& c : std::vector<Case>{{"Spotlight", IndexKind::spotlight, true, true, false},
                                           {"no questions", IndexKind::keyword, true, false, false},
                                           {"no chunks", IndexKind::keyword, false, true, false},
                                           {"already evaluating", IndexKind::keyword, true, true, true}}) {
        model::AppState fresh;
        // Puts in the indexes of a new state, so no chunks or questions carry over from the case
        // before. The selected id must follow, since the old one names an index that is gone.
        state.setRAGIndexes(fresh.ragIndexes());
        state.setSelectedRAGIndexID(fresh.selectedRAGIndexID());
        if (c.chunks) addCorpus();
        if (c.questions) addQuestion("alpha", {"Doc", "Alpha"});
        useSettings(c.kind, QueryTransform::direct);
        state.setSelectedIndexField(&RAGIndex::isEvaluating, c.evaluating);
        // Taken after the last setup change, the busy flag included; otherwise the pending mark
        // checked below could come from the setup.
        state.checkpoint();

        wait(startEvaluation(state));

        if (c.questions) {
            EXPECT_EQ(questions()[0].status, QuestionStatus::notEvaluated) << c.name;
        }
        EXPECT_FALSE(state.currentVariant().recallAt5 || state.currentVariant().mrr) << c.name;
        // In the last case the flag must stay raised, as it belongs to the run already under way
        // and not to the refused one.
        EXPECT_EQ(state.selectedIndex().isEvaluating, c.evaluating) << c.name;
        EXPECT_FALSE(state.selectedIndex().evaluateProgress) << c.name;
        EXPECT_FALSE(state.isCheckpointPending()) << c.name;
    }
}

// Shows how a run that waits for the model reports itself: busy from the start, one progress step
// per question, then both cleared.
TEST_F(EvaluationTest, RewriteRunIsACoroutineWithProgress)
{
    addCorpus();
    // Neither question shares a word with the section it expects, so a rank shows that the model's
    // rewrite was searched and not the question.
    addQuestion("Which section talks about the first letter?", {"Doc", "Alpha"});
    addQuestion("Where is the third letter mentioned least?", {"Doc", "Z"});
    useSettings(IndexKind::keyword, QueryTransform::rewrite);
    // Replies are handed out in the order they were queued, so the questions have to be asked one
    // after the other for each to get its own rewrite.
    server.enqueue(ScriptedReply::text("alpha"));
    server.enqueue(ScriptedReply::text("gamma"));
    trace(state.selectedIndex().id, &RAGIndex::isEvaluating, &RAGIndex::evaluateProgress);

    auto run = startEvaluation(state);
    // The task runs up to its first wait before startEvaluation returns, so the flag is already up
    // although nothing has been awaited. A second start in this gap would be refused.
    EXPECT_TRUE(state.selectedIndex().isEvaluating);
    EXPECT_EQ(questions()[0].status, QuestionStatus::notEvaluated);
    wait(std::move(run));

    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The second message of a rewrite request is the user's, and it carries the question word for
    // word.
    EXPECT_EQ(requests[1].json["messages"][1]["content"], "Where is the third letter mentioned least?");
    EXPECT_EQ(ranks(), (std::vector<std::optional<std::int64_t>>{1, 3}));
    EXPECT_DOUBLE_EQ(*state.currentVariant().mrr, (1 + 1.0 / 3) / 2);
    EXPECT_EQ(recorded.busy, (std::vector<bool>{true, false}));
    // Progress starts at 0 of 2 before the first answer and reaches 2 of 2 before it is cleared.
    EXPECT_EQ(recorded.progress, (std::vector<std::optional<Progress>>{Progress{0, 2}, Progress{1, 2},
                                                                       Progress{2, 2}, std::nullopt}));
    EXPECT_TRUE(state.isCheckpointPending());
}

// While the model is slow, the test tries to delete the question and then selects another index.
// The results must still reach the index the run began on.
TEST_F(EvaluationTest, ARunWritesToTheIndexAndVariantItStartedOnAndHoldsItsQuestions)
{
    // Kept because the selection moves on, after which the first index can be reached only by its
    // id.
    const Uuid first = state.selectedIndex().id;
    addCorpus();
    const Uuid alpha = addQuestion("first letter", {"Doc", "Alpha"});
    // Selected so that the test can see that a refused removal leaves the selection alone too.
    state.setSelectedIndexField(&RAGIndex::selectedFailingQuestionID, alpha);
    useSettings(IndexKind::keyword, QueryTransform::hyde);
    ScriptedReply slow = ScriptedReply::text("alpha");
    // The delay keeps the run waiting while the lines below change the document around it.
    slow.delaySeconds = 0.2;
    server.enqueue(slow);

    auto run = startEvaluation(state);
    removeTestQuestion(state, alpha);  // refused while the run holds it
    clearAllTestQuestions(state);
    EXPECT_EQ(questions().size(), 1u);
    EXPECT_EQ(state.selectedIndex().selectedFailingQuestionID, alpha);

    // The new index becomes the selected one. It gets the same chunks and a question that would
    // pass, so a result written to the wrong index would show.
    const Uuid second = state.addRAGIndex();
    addCorpus();
    addQuestion("alpha", {"Doc", "Alpha"});
    wait(std::move(run));

    ASSERT_EQ(state.selectedIndex().id, second);
    EXPECT_EQ(questions()[0].status, QuestionStatus::notEvaluated);
    EXPECT_FALSE(state.currentVariant().recallAt5 || state.currentVariant().mrr);
    EXPECT_FALSE(state.selectedIndex().isEvaluating || state.selectedIndex().evaluateProgress);
    // Looked up only now, after the run and the added index, so the reference is to the index as
    // it stands at the end.
    const RAGIndex& started = *state.ragIndex(first);
    EXPECT_EQ(started.testQuestions[0].status, QuestionStatus::passing);
    EXPECT_EQ(started.currentVariant().recallAt5, 1.0);
    EXPECT_FALSE(started.isEvaluating || started.evaluateProgress);
}

// A direct question needs no chat request, but a vector search has to have the question embedded,
// so this run waits for the server and goes through the busy states.
TEST_F(EvaluationTest, DirectVectorRunWaitsForTheServerOffTheGuiThread)
{
    // Chunks embedded as the build would have embedded them.
    model::ChunkList chunks;
    for (auto [text, section] : std::vector<std::pair<std::string, std::string>>{
             {"Bread needs flour, water, salt and yeast.", "Baking"},
             {"A bicycle chain wants oil after rain.", "Cycling"}}) {
        auto chunk = makeChunk(text, {"Doc", section});
        // The chunks and the questions must be embedded in the same way and with the same 64
        // dimensions for their distances to mean anything.
        const auto v = standin::standInEmbedding(text, 64);
        chunk.embedding = model::Embedding(std::vector<double>(v.begin(), v.end()));
        chunks.push_back(chunk);
    }
    addSource(chunks);
    addQuestion("what goes into bread flour and yeast", {"Doc", "Baking"});
    addQuestion("oil for the bicycle chain", {"Doc", "Cycling"});
    useSettings(IndexKind::vector, QueryTransform::direct);
    trace(state.selectedIndex().id, &RAGIndex::isEvaluating, &RAGIndex::evaluateProgress);

    wait(startEvaluation(state));

    EXPECT_EQ(ranks(), (std::vector<std::optional<std::int64_t>>{1, 1}));
    // One to learn the questions can be embedded at all, then one per question.
    EXPECT_EQ(server.requests("/v1/embeddings").size(), 3u);
    EXPECT_TRUE(chatRequests().empty());
    EXPECT_EQ(recorded.busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(recorded.progress.back(), std::nullopt);
}

// The hits scored are those the model's own searches returned. The wording of its answer plays no
// part: naming section Z doesn't lift it above third place.
TEST_F(EvaluationTest, AgenticRunScoresWhatTheModelsSearchesFound)
{
    addCorpus();
    addQuestion("Where is the third letter mentioned least?", {"Doc", "Z"});
    addQuestion("Which section is about the first letter?", {"Doc", "Alpha"});
    useSettings(IndexKind::keyword, QueryTransform::tool);
    // The first question uses up two replies, the search and the answer after it; the second
    // question uses one.
    server.enqueue(ScriptedReply::tools({{"call-1", "search_knowledge_base", R"({"query":"gamma"})"}}));
    server.enqueue(ScriptedReply::text("It is in section Z."));
    server.enqueue(ScriptedReply::text("I could not find it."));  // no search: no hits

    wait(startEvaluation(state));

    EXPECT_EQ(ranks(), (std::vector<std::optional<std::int64_t>>{3, std::nullopt}));
    EXPECT_EQ(questions()[0].lastGotBreadcrumb, (Breadcrumb{"Doc", "X"}));
    EXPECT_FALSE(questions()[1].lastGotBreadcrumb);
    EXPECT_EQ(questions()[1].status, QuestionStatus::failing);
    EXPECT_DOUBLE_EQ(*state.currentVariant().recallAt5, 0.5);
    // The reciprocal ranks are 1/3 and 0 over two questions, which makes 1/6.
    EXPECT_DOUBLE_EQ(*state.currentVariant().mrr, (1.0 / 3) / 2);
}

// The run is waiting for a reply when its state is destroyed. It must finish without touching that
// state again or sending another request.
TEST_F(EvaluationTest, ClosingTheWindowMidRunStopsItQuietly)
{
    auto closing = windowToClose(QueryTransform::rewrite);
    ScriptedReply slow = ScriptedReply::text("alpha");
    // Long enough for the state to be destroyed between the request's arrival and its reply.
    slow.delaySeconds = 0.2;
    server.enqueue(slow);
    auto run = startEvaluation(*closing);
    // Closed once the first question's request is out (closing cancels a request not yet sent).
    ASSERT_TRUE(test::holdsWithin(std::chrono::seconds(10), [&] { return !chatRequests().empty(); }));
    closing.reset();
    // The task outlives the state it was started on and still has to complete, or this wait would
    // not return.
    wait(std::move(run));
    EXPECT_EQ(chatRequests().size(), 1u);
}

// Metrics and latencies were measured on the original, so the copy starts without them. The copy
// is also selected, which is why the second call copies the copy and the name grows to "Default
// copy copy".
TEST_F(EvaluationTest, DuplicatingAVariantCopiesSettingsOnly)
{
    changeSettings([](model::BuildSettings& s) { s.topK = 9; });
    state.updateSelectedIndex([](RAGIndex& index) {
        index.variants[0].recallAt5 = 0.5;
        index.variants[0].mrr = 0.25;
        index.variants[0].recordedLatencies = {1.5};
    });
    const Uuid original = state.currentVariant().id;
    duplicateVariant(state);
    EXPECT_EQ(state.currentVariant().name, "Default copy");
    EXPECT_NE(state.currentVariant().id, original);
    EXPECT_EQ(state.selectedIndex().selectedVariantID, state.currentVariant().id);
    EXPECT_EQ(state.currentVariant().settings.topK, 9);
    EXPECT_FALSE(state.currentVariant().recallAt5 || state.currentVariant().mrr);
    EXPECT_TRUE(state.currentVariant().recordedLatencies.empty());
    EXPECT_TRUE(state.isCheckpointPending());
    duplicateVariant(state);
    EXPECT_EQ(state.currentVariant().name, "Default copy copy");
    EXPECT_EQ(state.selectedIndex().variants.size(), 3u);
}

// An index without chunks gives false, although no chunk lacks an embedding. After that, a single
// chunk without one is enough to turn the answer back to false.
TEST_F(EvaluationTest, AllChunksHaveEmbeddings)
{
    EXPECT_FALSE(allChunksHaveEmbeddings(state));
    auto embedded = makeChunk("a", {"Doc"});
    embedded.embedding = model::Embedding();  // present though empty
    addSource({embedded});
    EXPECT_TRUE(allChunksHaveEmbeddings(state));
    addSource({embedded, makeChunk("b", {"Doc"})});
    EXPECT_FALSE(allChunksHaveEmbeddings(state));
}

}  // namespace
}  // namespace lumisk::query
