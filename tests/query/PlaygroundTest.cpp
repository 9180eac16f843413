// The playground question end to end on a document, against the stand-in server: the streamed answer
// and its prompt, the fallback answers, the transforms' stage, the latency sample, and write-back to
// the index and variant the question started on.
#include <gtest/gtest.h>

#include <memory>

#include "PlaygroundFixture.hpp"
#include "query/ContextPacking.hpp"
#include "query/Playground.hpp"

namespace lumisk::query {
namespace {

using test::pollUntil;
using test::ScriptedReply;
using testing::chunkOf;
using testing::messageOf;
using testing::wait;

TEST(PlaygroundLatencyTest, AnswerSecondsPlusStageMilliseconds)
{
    model::PlaygroundResult result;
    result.answerSeconds = 1.25;
    result.rewriteMS = 300;
    result.searchMS = 40;
    result.packMS = 2;
    EXPECT_DOUBLE_EQ(playgroundLatency(result), 1.592);
}

// Three chunks, a keyword index and a limit of two hits are the starting point of each test. The
// question shares words with the banana and apple chunks but none with the carrot chunk, so those
// two are the expected hits.
class PlaygroundTest : public testing::DocumentFixture {
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        addSource({chunkOf("bananas grow in tropical climates", {"Fruit", "Banana"}, 10),
                   chunkOf("apples grow in cool climates", {"Fruit", "Apple"}, 12),
                   chunkOf("carrots are root vegetables", {"Vegetables"}, 8)});
        changeSettings([](model::BuildSettings& s) {
            s.index = model::IndexKind::keyword;
            s.transform = model::QueryTransform::direct;
            s.topK = 2;
        });
        setQuestion("Where do bananas grow?");
        // A status is put in place so that a started query can be seen to clear it, and a refused
        // one to leave it alone.
        state.updateSelectedIndex([](model::RAGIndex& index) { index.warmUpStatus = "warm"; });
    }

    const model::RAGIndex& index() const { return state.selectedIndex(); }
    // Dereferences the optional unchecked, so it may be called only once a query has stored its
    // result on the selected index.
    const model::PlaygroundResult& result() const { return *index().playgroundResult; }
};

TEST_F(PlaygroundTest, AnswerIsStreamedFromTheContextPrompt)
{
    server.enqueue(ScriptedReply::text("In the tropics.", test::ScriptedUsage{120, 7, 40}));

    auto task = startPlaygroundQuery(state);
    // These two hold before anything is waited for: startPlaygroundQuery marks the index as asking
    // and clears the warm-up status before it hands back the task.
    EXPECT_TRUE(index().isAsking);
    EXPECT_FALSE(index().warmUpStatus);
    wait(std::move(task));

    EXPECT_FALSE(index().isAsking);
    ASSERT_TRUE(index().playgroundResult);
    const std::string prompt =
        "Context:\n[1] Fruit > Banana: bananas grow in tropical climates\n\n"
        "[2] Fruit > Apple: apples grow in cool climates\n\nQuestion: Where do bananas grow?";
    EXPECT_EQ(result().question, "Where do bananas grow?");
    EXPECT_EQ(result().rewrittenQuery, "Where do bananas grow?");
    EXPECT_EQ(result().fullPrompt, prompt);
    EXPECT_EQ(result().answer, "In the tropics.");
    EXPECT_EQ(result().rewriteMS, 0);
    EXPECT_EQ(result().instructionsTokens, 27);
    // The packed chunks carry 10 and 12 tokens, which add up to 22; the 8-token carrot chunk was
    // not retrieved.
    EXPECT_EQ(result().contextTokens, 22);
    EXPECT_EQ(result().questionTokens, 5);
    EXPECT_EQ(result().answerReserveTokens, 800);
    EXPECT_TRUE(result().isLive);
    ASSERT_EQ(result().retrieved.size(), 2u);
    EXPECT_TRUE(result().retrieved[0].inPrompt);
    EXPECT_DOUBLE_EQ(result().retrieved[0].fusedScore, 1.0);
    ASSERT_TRUE(result().answerBreakdown);
    EXPECT_EQ(result().answerBreakdown->inputTokens, 120);
    EXPECT_EQ(result().answerBreakdown->cachedInputTokens, 40);
    EXPECT_EQ(result().answerBreakdown->outputTokens, 7);
    EXPECT_GE(result().answerBreakdown->promptMS, 0);
    // The breakdown splits the answer time into whole milliseconds, while answerSeconds is a
    // double that the cast truncates. The extra 1 keeps that rounding from failing the comparison.
    EXPECT_LE(result().answerBreakdown->promptMS + result().answerBreakdown->generationMS,
              static_cast<std::int64_t>(result().answerSeconds * 1000) + 1);

    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(messageOf(requests[0], "system"), answerInstructions);
    EXPECT_EQ(messageOf(requests[0], "user"), prompt);
    EXPECT_TRUE(requests[0].json.value("stream", false));
    // The scripted token counts checked above travel in the stream's usage data, which an
    // OpenAI-style server sends only when the request asks for it.
    EXPECT_EQ(requests[0].json["stream_options"]["include_usage"], true);

    // Exactly one latency is recorded on the variant, and it is the value computed from the stored
    // result.
    EXPECT_EQ(state.currentVariant().recordedLatencies, (std::vector<double>{playgroundLatency(result())}));
    EXPECT_TRUE(state.isCheckpointPending());
}

enum class Fallback { nothingPacked, unavailable, streamFails };

struct FallbackCase {
    const char* name;
    Fallback fallback;
    std::string answerStart;
    std::size_t chatRequests;
};

class PlaygroundFallbackTest : public PlaygroundTest, public ::testing::WithParamInterface<FallbackCase> {};

// Whichever way the model's answer is lost, the question still ends with a result: a fallback
// text, both retrieved hits, one recorded latency and no token breakdown. The switch prepares the
// failure before the query starts.
TEST_P(PlaygroundFallbackTest, FallbackAnswersCarryNoBreakdown)
{
    const FallbackCase& c = GetParam();
    switch (c.fallback) {
        case Fallback::nothingPacked:  // the model is not asked
            // A budget of 800 equals the answer reserve that the first test expects, so no room is
            // left for a chunk. The hits are still listed as retrieved.
            changeSettings([](model::BuildSettings& s) { s.contextBudget = 800; });
            break;
        case Fallback::unavailable:
            useUnreachableServer();
            break;
        case Fallback::streamFails: {
            auto reply = ScriptedReply::text("In the tropics, mostly.");
            // The connection is cut after one piece of the answer. The stored answer must then
            // begin with the failure text and not with the piece already received.
            reply.dropAfterPieces = 1;
            server.enqueue(reply);
            break;
        }
    }
    wait(startPlaygroundQuery(state));
    ASSERT_TRUE(index().playgroundResult);
    std::string answerStart = c.answerStart;
    // The server's address is known only while the test runs, whereas the parameters are built
    // before that, so the placeholder is filled in here. The 5 is the length of {url}.
    if (const auto at = answerStart.find("{url}"); at != std::string::npos)
        answerStart.replace(at, 5, server.baseURL());
    EXPECT_EQ(result().answer.substr(0, answerStart.size()), answerStart);
    EXPECT_FALSE(result().answerBreakdown);
    EXPECT_EQ(result().retrieved.size(), 2u);
    EXPECT_EQ(chatRequests().size(), c.chatRequests);
    EXPECT_EQ(state.currentVariant().recordedLatencies.size(), 1u);
    EXPECT_FALSE(index().isAsking);
}

// The unavailable case ends its expected text right before the port, because the closed port is
// picked at run time.
INSTANTIATE_TEST_SUITE_P(
    Answers, PlaygroundFallbackTest,
    ::testing::Values(
        FallbackCase{"NothingPacked", Fallback::nothingPacked, std::string(kNothingMatchedAnswer), 0},
        FallbackCase{"ServerUnavailable", Fallback::unavailable,
                     "Retrieved 2 chunk(s). On-device model unavailable (Couldn't reach the model server "
                     "at http://127.0.0.1:",
                     0},
        FallbackCase{"StreamFailsAfterPartialOutput", Fallback::streamFails,
                     "Retrieved 2 chunk(s), but the on-device model failed to answer: The model "
                     "server at {url} sent a reply that was cut off",
                     1}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// A stream that finishes without text counts as an answer, so a breakdown exists, unlike in the
// fallbacks. Its counts stay at zero even though the script reports 50 input tokens.
TEST_F(PlaygroundTest, StreamWithoutOutputGivesAnEmptyAnswerAndZeroCounts)
{
    server.enqueue(ScriptedReply::text("", test::ScriptedUsage{50, 0, std::nullopt}));
    wait(startPlaygroundQuery(state));
    EXPECT_EQ(result().answer, "");
    ASSERT_TRUE(result().answerBreakdown);
    EXPECT_EQ(result().answerBreakdown->generationMS, 0);
    EXPECT_EQ(result().answerBreakdown->inputTokens, 0);
    EXPECT_EQ(result().answerBreakdown->outputTokens, 0);
}

// The first reply supplies the search queries and the second the answer, so the order of the two
// enqueue calls matters. The queries are joined with a bar for display only.
TEST_F(PlaygroundTest, MultiQueryShowsItsQueriesAndAsksWithTheQuestionAsTyped)
{
    changeSettings([](model::BuildSettings& s) { s.transform = model::QueryTransform::multiQuery; });
    server.enqueue(ScriptedReply::text("carrots\napples"));
    server.enqueue(ScriptedReply::text("Answer."));
    wait(startPlaygroundQuery(state));

    EXPECT_EQ(result().rewrittenQuery, "carrots | apples");
    ASSERT_EQ(result().retrieved.size(), 2u);
    EXPECT_EQ(result().retrieved[0].breadcrumb, (std::vector<std::string>{"Vegetables"}));
    EXPECT_EQ(result().retrieved[1].breadcrumb, (std::vector<std::string>{"Fruit", "Apple"}));
    EXPECT_DOUBLE_EQ(result().retrieved[1].fusedScore, 1.0);  // both ranked first once: a tie
    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Taking the text from the last blank line onwards isolates the question from the context,
    // showing that the prompt ends with the typed question and not with the generated queries.
    EXPECT_EQ(messageOf(requests[1], "user").substr(messageOf(requests[1], "user").rfind("\n\n")),
              "\n\nQuestion: Where do bananas grow?");
}

// The model first calls the search tool and then answers. The stored prompt is a log of the
// searches it issued, and the recorded latency is searchMS alone, converted to seconds.
TEST_F(PlaygroundTest, AgenticTransformStoresTheAgenticResult)
{
    changeSettings([](model::BuildSettings& s) { s.transform = model::QueryTransform::tool; });
    server.enqueue(ScriptedReply::tools({{"c1", "search_knowledge_base", R"({"query":"bananas"})"}}));
    server.enqueue(ScriptedReply::text("Tropics."));
    wait(startPlaygroundQuery(state));

    EXPECT_EQ(result().answer, "Tropics.");
    EXPECT_EQ(result().fullPrompt, "Tool (agentic) — the model issued 1 search call(s):\n1. bananas");
    EXPECT_EQ(state.currentVariant().recordedLatencies,
              (std::vector<double>{static_cast<double>(result().searchMS) / 1000.0}));
}

TEST_F(PlaygroundTest, HybridSearchEmbedsTheQueryOffTheGuiThread)
{
    auto configuration = test::standInConfiguration(server);
    configuration.defaultEmbeddingModel = "embed";
    useConfiguration(configuration);
    // The chunk embeddings are computed in the test itself without a request, so the single
    // embeddings request counted below belongs to the query.
    embedEveryChunkForHybrid();
    server.enqueue(ScriptedReply::text("Tropics."));
    wait(startPlaygroundQuery(state));

    ASSERT_FALSE(result().retrieved.empty());
    EXPECT_EQ(result().retrieved[0].breadcrumb, (std::vector<std::string>{"Fruit", "Banana"}));
    EXPECT_GT(result().retrieved[0].vectorScore, 0);
    EXPECT_GT(result().retrieved[0].keywordScore, 0);
    EXPECT_EQ(server.requests("/v1/embeddings").size(), 1u);
}

// Covers an index kind that cannot be asked, although it has chunks, and a keyword index without
// chunks. Starting a query would clear the warm-up status, so finding it still "warm" shows that
// the call returned before touching the index.
TEST_F(PlaygroundTest, NothingToAskChangesNothing)
{
    struct Case {
        const char* name;
        model::IndexKind kind;
        bool withChunks;
    };
    for (const Case& c : std::vector<Case>{{"spotlight", model::IndexKind::spotlight, true},
                                           {"no chunks", model::IndexKind::keyword, false}}) {
        SCOPED_TRACE(c.name);
        model::AppState other;
        if (c.withChunks) other.updateSelectedIndex([&](model::RAGIndex& i) { i = index(); });
        model::Variant variant = other.currentVariant();
        variant.settings.index = c.kind;
        other.updateCurrentVariant(variant);
        other.updateSelectedIndex([](model::RAGIndex& i) { i.warmUpStatus = "warm"; });
        EXPECT_FALSE(canAsk(other));
        runPlaygroundQuery(other);
        EXPECT_FALSE(other.selectedIndex().isAsking);
        EXPECT_EQ(other.selectedIndex().warmUpStatus, "warm");
        EXPECT_FALSE(other.selectedIndex().playgroundResult);
    }
    EXPECT_TRUE(canAsk(state));
    setQuestion("");
    server.enqueue(ScriptedReply::text("?"));
    wait(startPlaygroundQuery(state));  // an empty question is asked like any other
    // Even an empty question counts as one token.
    EXPECT_EQ(result().questionTokens, 1);
}

// A query must write to the index and variant it began on, found by their ids, and not to whatever
// is selected when the answer arrives.
TEST_F(PlaygroundTest, ResultLandsWhereTheQuestionStarted)
{
    const Uuid askedIndex = index().id;
    const Uuid askedVariant = state.currentVariant().id;
    auto reply = ScriptedReply::text("Slow answer.");
    reply.waitsForRelease = true;
    server.enqueue(reply);

    // Another index is selected while the server holds the question.
    auto task = startPlaygroundQuery(state);
    // Waiting for the request to arrive makes sure that the query is already under way before the
    // selection changes; the held reply keeps it from finishing first.
    pollUntil([&] { return chatRequests().size() == 1; });
    const Uuid otherIndex = state.addRAGIndex();
    server.release();
    wait(std::move(task));

    ASSERT_EQ(index().id, otherIndex);
    EXPECT_FALSE(index().playgroundResult);
    EXPECT_FALSE(index().isAsking);
    EXPECT_TRUE(state.currentVariant().recordedLatencies.empty());
    const model::RAGIndex* asked = state.ragIndex(askedIndex);
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->isAsking);
    ASSERT_TRUE(asked->playgroundResult);
    EXPECT_EQ(asked->playgroundResult->answer, "Slow answer.");
    EXPECT_EQ(asked->currentVariant().id, askedVariant);
    EXPECT_EQ(asked->currentVariant().recordedLatencies.size(), 1u);
}

// Two queries lose their target while pending: one has its whole AppState destroyed, the other
// only its index deleted. Both tasks must still run to their end without writing anywhere.
TEST_F(PlaygroundTest, GoneIndexOrDocumentDropsTheWrites)
{
    // Both go while the server holds their questions.
    auto reply = ScriptedReply::text("Late.");
    reply.waitsForRelease = true;
    server.enqueue(reply);
    server.enqueue(reply);
    auto document = std::make_unique<model::AppState>();
    document->updateSelectedIndex([&](model::RAGIndex& i) { i = index(); });
    auto task = startPlaygroundQuery(*document);
    const Uuid asked = index().id;
    auto second = startPlaygroundQuery(state);
    // Both requests must have reached the server before the teardown, or a query could still be in
    // its earlier stages when its state goes away.
    pollUntil([&] { return chatRequests().size() == 2; });
    document.reset();
    // The new index is the one that index() reads after the deletion, so the last checks also show
    // that the late answer did not land on it.
    state.addRAGIndex();
    state.deleteRAGIndex(asked);
    server.release();
    wait(std::move(task));
    wait(std::move(second));
    EXPECT_FALSE(document);
    EXPECT_FALSE(state.ragIndex(asked));
    EXPECT_FALSE(index().playgroundResult);
    EXPECT_FALSE(index().isAsking);
}

}  // namespace
}  // namespace lumisk::query
