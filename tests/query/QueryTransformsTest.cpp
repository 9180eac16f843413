// The query transforms against the stand-in server: their exact requests, reply parsing, silent
// fallbacks, rank fusion, and retrieval with each transform.
#include <gtest/gtest.h>

#include "PlaygroundFixture.hpp"
#include "query/QueryContext.hpp"
#include "query/QueryTransforms.hpp"

namespace lumisk::query {
namespace {

using knowledge::SearchHit;
using test::ScriptedReply;
using testing::chunkOf;
using testing::hitOf;
using testing::messageOf;
using testing::wait;

// Follows a question from the model's reply to the retrieved hits. The first tests call the pure
// parts directly: cleaning a reply, splitting it into queries and fusing ranked lists. The fixture
// tests then send real requests to scripted replies, which are used up in the order they were
// queued, and end with retrieve, which joins transform and search. Rewrite, passage and
// multi-query fall back to the question when the model fails, whereas the agentic search reports
// the failure. Here only whitespace is trimmed from a reply, and a blank one yields the question.
TEST(QueryTransformReplyTest, RewriteAndPassageReplies)
{
    struct Case {
        const char* name;
        std::string reply;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"trimmed", "  install steps \n", "install steps"},
             {"blank reply gives the question", " \n\t\r\n ", "how do I install?"},
             {"quotation marks stay", "\"install steps\"", "\"install steps\""},
             {"preamble stays", "Query: install", "Query: install"},
         })
        EXPECT_EQ(transformedText(c.reply, "how do I install?"), c.expected) << c.name;
}

// Lines are trimmed and blank ones dropped before the limit applies, so in the first case the
// empty line does not use up one of the three places. A limit below one is raised to one, and a
// reply without any usable line yields the question, so the list is never empty in these cases.
TEST(QueryTransformReplyTest, MultiQueryLines)
{
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t count;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"numbering kept, blanks dropped, first three",
              "1. alpha\n\n  beta \t\ngamma\ndelta",
              3,
              {"1. alpha", "beta", "gamma"}},
             {"every line break splits", "a\r\nb\rc\u2028d", 4, {"a", "b", "c", "d"}},
             {"repeats kept", "x\nx", 3, {"x", "x"}},
             {"nothing left gives the question", " \n\t\n", 3, {"Q"}},
             {"count below one keeps one", "a\nb", 0, {"a"}},
         })
        EXPECT_EQ(searchQueryLines(c.reply, "Q", c.count), c.expected) << c.name;
}

// A hit at rank r adds 1/(60 + r) to its chunk, and the sums are divided by the best one. B gets
// 1/62 + 1/61, A only 1/61, so A's share is 62/123. C, with 1/62, comes third and is cut by the
// limit of two.
TEST(FuseRankingsTest, ChunksSeenInSeveralListsRiseAndKeepTheirFirstScores)
{
    const SearchHit a = hitOf(chunkOf("A"), 0.9, 0.1);
    const SearchHit b = hitOf(chunkOf("B"), 0.8, 0.2);
    // The same chunk returns in the second list with another keyword score, which makes it visible
    // whose scores the fused hit keeps.
    SearchHit bAgain = b;
    bAgain.keywordScore = 0.05;
    const SearchHit c = hitOf(chunkOf("C"), 0.7, 0.3);

    const auto fused = fuseRankings({{a, b}, {bAgain, c}}, 2);
    ASSERT_EQ(fused.size(), 2u);
    EXPECT_EQ(fused[0].chunk.text, "B");
    EXPECT_DOUBLE_EQ(fused[0].fusedScore, 1.0);
    EXPECT_DOUBLE_EQ(fused[0].keywordScore, 0.8);  // the first list's hit
    EXPECT_EQ(fused[1].chunk.text, "A");
    EXPECT_DOUBLE_EQ(fused[1].fusedScore, 62.0 / 123.0);
}

// Fusing a single list keeps its order but still replaces the scores: 1/61, 1/62 and 1/63 divided
// by 1/61 give 1, 61/62 and 61/63. A limit above the number of hits adds nothing, and a limit of
// zero or no hits at all gives an empty result.
TEST(FuseRankingsTest, SingleListAndEmptyCases)
{
    const auto fused =
        fuseRankings({{hitOf(chunkOf("1"), 0.3, 0.6), hitOf(chunkOf("2")), hitOf(chunkOf("3"))}}, 6);
    ASSERT_EQ(fused.size(), 3u);
    EXPECT_DOUBLE_EQ(fused[0].fusedScore, 1.0);
    EXPECT_DOUBLE_EQ(fused[1].fusedScore, 61.0 / 62.0);
    EXPECT_DOUBLE_EQ(fused[2].fusedScore, 61.0 / 63.0);
    EXPECT_DOUBLE_EQ(fused[0].keywordScore, 0.3);
    EXPECT_DOUBLE_EQ(fused[0].vectorScore, 0.6);

    EXPECT_TRUE(fuseRankings({{hitOf(chunkOf("1"))}}, 0).empty());
    EXPECT_TRUE(fuseRankings({{}, {}}, 5).empty());
    EXPECT_TRUE(fuseRankings({}, 5).empty());
}

class QueryTransformsTest : public testing::ModelFixture {};

// Each transform sends its own instructions as the system message and the unchanged question as
// the user message. The requests are not streamed and leave the temperature out.
TEST_F(QueryTransformsTest, EachTransformSendsItsInstructionsAndTheQuestion)
{
    server.enqueue(ScriptedReply::text("  rewritten query  "));
    server.enqueue(ScriptedReply::text("A passage."));
    server.enqueue(ScriptedReply::text("one\ntwo\nthree\nfour"));

    EXPECT_EQ(wait(rewriteQuery("How do I reset it?")), "rewritten query");
    EXPECT_EQ(wait(hypotheticalPassage("How do I reset it?")), "A passage.");
    // The reply has four lines, but the requested count of 3 limits what is returned. The same
    // count is written into the instructions expected below.
    EXPECT_EQ(wait(searchQueries("How do I reset it?", 3)),
              (std::vector<std::string>{"one", "two", "three"}));

    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<std::string> instructions{
        std::string(kRewriteInstructions), std::string(kHypotheticalPassageInstructions),
        "Given a person's question, write up to 3 different short search queries that could each "
        "independently "
        "find the answer in a knowledge base — vary the wording and angle of each one rather than repeating "
        "the "
        "question. Reply with only the queries, one per line, no numbering, no preamble."};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messageOf(requests[i], "system"), instructions[i]) << i;
        EXPECT_EQ(messageOf(requests[i], "user"), "How do I reset it?") << i;
        EXPECT_FALSE(requests[i].json.contains("temperature")) << i;
        EXPECT_FALSE(requests[i].json.value("stream", false)) << i;
    }
}

// An HTTP error, an unreadable reply and an unreachable server all end the same way: the caller
// gets the question back, as a list of one from searchQueries, and no error to handle.
TEST_F(QueryTransformsTest, FailuresFallBackToTheQuestionSilently)
{
    server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"boom"}})"));
    EXPECT_EQ(wait(rewriteQuery("q?")), "q?");
    server.enqueue(ScriptedReply::malformed());
    EXPECT_EQ(wait(searchQueries("q?", 3)), (std::vector<std::string>{"q?"}));

    // This replaces the client for the rest of the test, so the cases that need scripted replies
    // have to come before it.
    useUnreachableServer();
    EXPECT_EQ(wait(hypotheticalPassage("q?")), "q?");
    EXPECT_EQ(wait(searchQueries("q?", 3)), (std::vector<std::string>{"q?"}));
}

// Where a transform is used, the scripted reply names something other than the question does, so
// the hits reveal which text was really searched.
TEST_F(QueryTransformsTest, RetrieveSearchesWhatTheTransformProduced)
{
    const auto entries = testing::entriesOf({chunkOf("apples grow on trees", {"Fruit"}),
                                             chunkOf("bananas are yellow", {"Fruit", "Banana"}),
                                             chunkOf("carrots are roots", {"Vegetables"})});
    const auto searcher = makeSearcher(model::IndexKind::keyword, entries);
    const auto texts = [](const Retrieval& retrieval) {
        // The streamed detail is evaluated only when the expectation fails, and that is exactly
        // when the optional holds a value to dereference.
        EXPECT_FALSE(retrieval.modelUnavailable) << retrieval.modelUnavailable->detail;
        EXPECT_FALSE(retrieval.requestFailure);
        std::vector<std::string> out;
        for (const auto& hit : retrieval.hits) out.push_back(hit.chunk.text);
        return out;
    };
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    settings.topK = 2.9;  // two hits

    settings.transform = model::QueryTransform::direct;
    EXPECT_EQ(texts(wait(retrieve("bananas", searcher, settings))),
              (std::vector<std::string>{"bananas are yellow"}));
    // Recorded requests pile up over the test, so this check that a direct search never asks the
    // model must come before the other transforms run.
    EXPECT_TRUE(chatRequests().empty());

    settings.transform = model::QueryTransform::rewrite;
    server.enqueue(ScriptedReply::text("carrots"));
    EXPECT_EQ(texts(wait(retrieve("bananas", searcher, settings))),
              (std::vector<std::string>{"carrots are roots"}));

    settings.transform = model::QueryTransform::hyde;  // not restricted by index kind
    server.enqueue(ScriptedReply::text("Apples grow on trees."));
    EXPECT_EQ(texts(wait(retrieve("bananas", searcher, settings))),
              (std::vector<std::string>{"apples grow on trees"}));

    settings.transform = model::QueryTransform::multiQuery;
    // The apple chunk leads two of the three lists and the banana chunk one, so the repeated query
    // lifts the apples to the top, with a score of 1.
    server.enqueue(ScriptedReply::text("apples\nbananas yellow\napples"));
    const auto fused = wait(retrieve("fruit?", searcher, settings));
    EXPECT_EQ(texts(fused), (std::vector<std::string>{"apples grow on trees", "bananas are yellow"}));
    EXPECT_DOUBLE_EQ(fused.hits[0].fusedScore, 1.0);

    settings.transform = model::QueryTransform::tool;
    // The hits come from the query inside the tool call. The second reply only ends the
    // conversation, and its text plays no part in the retrieval.
    server.enqueue(ScriptedReply::tools({{"c1", "search_knowledge_base", R"({"query":"carrots"})"}}));
    server.enqueue(ScriptedReply::text("Roots."));
    EXPECT_EQ(texts(wait(retrieve("veg?", searcher, settings))),
              (std::vector<std::string>{"carrots are roots"}));

    settings.transform = model::QueryTransform::direct;
    settings.topK = 0;
    EXPECT_TRUE(wait(retrieve("bananas", searcher, settings)).hits.empty());
}

// The three rewriting transforms can fall back to searching the question itself, so they still
// find the one chunk and report nothing. The agentic search has no such fallback: it returns no
// hits and says what was missing.
TEST_F(QueryTransformsTest, RetrieveWithoutTheModelSearchesTheQuestionOrSaysTheAgenticSearchCouldNot)
{
    const auto searcher = makeSearcher(model::IndexKind::keyword,
                                       testing::entriesOf({chunkOf("bananas are yellow", {"Fruit"})}));
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    for (const bool switchedOff : {true, false}) {
        // The model switched off (no URL), or its server not running.
        auto configuration = test::standInConfiguration(server);
        configuration.baseURL = switchedOff ? std::string() : test::closedPortURL();
        useConfiguration(configuration);
        for (const auto transform : {model::QueryTransform::rewrite, model::QueryTransform::hyde,
                                     model::QueryTransform::multiQuery}) {
            settings.transform = transform;
            const Retrieval retrieval = wait(retrieve("bananas", searcher, settings));
            EXPECT_FALSE(retrieval.modelUnavailable) << static_cast<int>(transform);
            EXPECT_EQ(retrieval.hits.size(), 1u) << static_cast<int>(transform);
        }
        settings.transform = model::QueryTransform::tool;
        const Retrieval agentic = wait(retrieve("bananas", searcher, settings));
        EXPECT_TRUE(agentic.hits.empty());
        // Has to stop the test when it fails, because the following lines dereference the
        // optional.
        ASSERT_TRUE(agentic.modelUnavailable) << switchedOff;
        EXPECT_EQ(agentic.modelUnavailable->missing, switchedOff
                                                         ? model::SearchUnavailable::Missing::serverAddress
                                                         : model::SearchUnavailable::Missing::server);
        // A position of 0 means that the detail starts with the phrase; what follows it is left
        // open.
        EXPECT_EQ(agentic.modelUnavailable->detail.find(switchedOff ? "No model server is configured"
                                                                    : "Couldn't reach the model server"),
                  0u)
            << agentic.modelUnavailable->detail;
    }
}

// Separates a request that failed from a model that is unavailable. In each case requestFailure is
// set, modelUnavailable stays empty and no hits are returned, even where a search had already run
// before the refusal.
TEST_F(QueryTransformsTest, AnAgenticRequestRefusedForOneQuestionFailsThatQuestionOnly)
{
    const auto searcher = makeSearcher(model::IndexKind::keyword,
                                       testing::entriesOf({chunkOf("bananas are yellow", {"Fruit"})}));
    model::BuildSettings settings;
    settings.index = model::IndexKind::keyword;
    settings.transform = model::QueryTransform::tool;
    struct Case {
        const char* name;
        std::vector<ScriptedReply> replies;
    };
    // The loop variable is a non-const reference because the replies are moved out of the case
    // into the server's queue; the temporary vector lives until the loop ends.
    for (Case& c : std::vector<Case>{
             {"refused at once",
              {ScriptedReply::httpStatus(400, R"({"error":{"message":"context too long"}})")}},
             {"refused after a search",
              {ScriptedReply::tools({{"c1", "search_knowledge_base", R"({"query":"bananas"})"}}),
               ScriptedReply::httpStatus(400, R"({"error":{"message":"context too long"}})")}},
             {"unreadable reply", {ScriptedReply::malformed()}},
         }) {
        // Each case queues just the replies its own question uses up, as a leftover would be
        // served to the next case.
        for (auto& reply : c.replies) server.enqueue(std::move(reply));
        const Retrieval retrieval = wait(retrieve("bananas", searcher, settings));
        // The server is there: only this question failed, and what it logged is no answer of the model's.
        EXPECT_FALSE(retrieval.modelUnavailable) << c.name;
        EXPECT_TRUE(retrieval.requestFailure) << c.name;
        EXPECT_TRUE(retrieval.hits.empty()) << c.name;
    }
}

}  // namespace
}  // namespace lumisk::query
