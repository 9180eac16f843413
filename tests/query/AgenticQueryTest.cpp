// The agentic mode against the stand-in server: the tool the model sees, the text each call returns,
// the log of searches, repeats removed, the round cap, and the failure answers.
#include <gtest/gtest.h>

#include "PlaygroundFixture.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "query/AgenticQuery.hpp"

namespace lumisk::query {
namespace {

using test::ScriptedReply;
using testing::chunkOf;
using testing::messageOf;
using testing::wait;

// Every tool message of a recorded chat request, in order.
std::vector<std::string> toolMessages(const test::RecordedRequest& request)
{
    // Both lookups have a default, so a request without messages gives an empty list and a message
    // without a role is passed over.
    std::vector<std::string> out;
    for (const auto& message : request.json.value("messages", standin::Json::array()))
        if (message.value("role", "") == "tool") out.push_back(message.value("content", ""));
    return out;
}

// Scripts a reply in which the model asks for one search. The arguments go in as raw JSON text, so
// a test can also send an object the tool has to refuse.
ScriptedReply searchCall(const std::string& id, const std::string& arguments)
{
    return ScriptedReply::tools({{id, "search_knowledge_base", arguments}});
}

// Holds three chunks and keyword settings that the tests hand straight to the query functions. Two
// of the chunks contain "grow", which lets a test tell a repeated hit from a new one.
class AgenticQueryTest : public testing::ModelFixture {
protected:
    AgenticQueryTest()
    {
        // The last argument is the chunk's stored token count, 7 here. It is kept apart from the
        // parent text set next, which would cost far more if it were counted instead.
        model::DocumentChunk banana = chunkOf("bananas grow in the tropics", {"Fruit", "Banana"}, 7);
        // 16 characters plus 700 make 716, more than the 600 the tool's text keeps of a section,
        // so the cut shows in what the model receives.
        banana.parentText = "Tropical fruit. " + std::string(700, 'b');
        chunks = testing::entriesOf({banana, chunkOf("apples grow in orchards", {"Fruit", "Apple"}, 6),
                                     chunkOf("carrots are roots", {}, 4)});
        settings.index = model::IndexKind::keyword;
        settings.transform = model::QueryTransform::tool;
        // A fractional setting has to become a whole number of hits. Both chunks that contain
        // "grow" must still come back, so 2.9 may not end up below 2.
        settings.topK = 2.9;
    }

    std::vector<model::ChunkEntry> chunks;
    model::BuildSettings settings;
};

// Each search costs one round trip: the model asks, the tool's text goes back, and the model is
// asked again. Three searches and a final answer therefore make four requests, and the replies
// have to be queued in that order.
TEST_F(AgenticQueryTest, ModelSearchesThreeTimesAndAnswers)
{
    server.enqueue(searchCall("c1", R"({"query":"grow"})"));
    server.enqueue(searchCall("c2", R"({"query":"bananas"})"));
    server.enqueue(searchCall("c3", R"({"query":"zzz"})"));
    server.enqueue(ScriptedReply::text("They grow in the tropics."));

    const model::PlaygroundResult result = wait(agenticQuery("Where do bananas grow?", chunks, settings));

    // A chat request repeats the conversation so far, so the last one, requests[3], carries the
    // results of all three searches.
    const auto requests = chatRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(messageOf(requests[0], "system"), kAgenticInstructions);
    EXPECT_EQ(messageOf(requests[0], "user"), "Where do bananas grow?");
    const standin::Json tool = requests[0].json["tools"][0]["function"];
    EXPECT_EQ(tool["name"], "search_knowledge_base");
    EXPECT_EQ(tool["description"], RAGSearchTool::description);
    EXPECT_EQ(tool["parameters"]["properties"]["query"]["description"],
              "A focused search query capturing what information is needed");
    EXPECT_EQ(tool["parameters"]["required"], standin::Json::array({"query"}));

    // The model reads the parent section in place of the chunk's own text, cut to 600
    // user-perceived characters: the 16 of the opening and 584 of the filler.
    const std::string bananaBlock =
        "Fruit > Banana: " +
        std::string(text::graphemePrefix("Tropical fruit. " + std::string(700, 'b'), 600));
    // Numbering starts again at 1 in each call, so the banana block is [2] for "grow" and [1] for
    // "bananas". A search without hits still returns a sentence, so the model gets a reply to
    // every call it made.
    EXPECT_EQ(toolMessages(requests[3]),
              (std::vector<std::string>{"[1] Fruit > Apple: apples grow in orchards\n\n[2] " + bananaBlock,
                                        "[1] " + bananaBlock, "No results found for that query."}));

    EXPECT_EQ(result.answer, "They grow in the tropics.");
    // The queries are joined in the order they were issued, including the one that found nothing.
    EXPECT_EQ(result.rewrittenQuery, "grow | bananas | zzz");
    EXPECT_EQ(result.fullPrompt,
              "Tool (agentic) — the model issued 3 search call(s):\n1. grow\n2. bananas\n3. zzz");
    ASSERT_EQ(result.retrieved.size(), 2u);  // the banana chunk once, as the first call found it
    EXPECT_EQ(result.retrieved[0].breadcrumb, (std::vector<std::string>{"Fruit", "Apple"}));
    EXPECT_FALSE(result.retrieved[0].usedParent);
    // Rank 2 comes from the first search. The later search put the same chunk first, but a repeat
    // doesn't replace the entry already kept.
    EXPECT_EQ(result.retrieved[1].rank, 2);
    // The snippet is the chunk's own text even though the model was given the parent section;
    // usedParent records that difference.
    EXPECT_EQ(result.retrieved[1].snippet, "bananas grow in the tropics");
    EXPECT_TRUE(result.retrieved[1].usedParent);
    EXPECT_TRUE(result.retrieved[1].inPrompt);
    EXPECT_LT(result.retrieved[1].fusedScore, 1.0);  // second in the first call, alone (1.0) in the second
    // 6 for the apple chunk plus 7 for the banana chunk: stored counts, with the repeated hit
    // counted once and the long parent text left out.
    EXPECT_EQ(result.contextTokens, 13);
    EXPECT_EQ(result.instructionsTokens, 93);
    // The question has 22 characters; at four to a token that is 5.5, rounded down to 5.
    EXPECT_EQ(result.questionTokens, 5);
    EXPECT_EQ(result.answerReserveTokens, 800);
    // No separate rewriting or packing step is timed in this mode, so these fields are exactly
    // zero rather than merely small.
    EXPECT_EQ(result.rewriteMS, 0);
    EXPECT_EQ(result.packMS, 0);
    EXPECT_EQ(result.answerSeconds, 0.0);
    EXPECT_FALSE(result.answerBreakdown);
}

// With no queries to join, the rewritten query falls back to the question itself, and the prompt
// text says that no search was made.
TEST_F(AgenticQueryTest, AnswerWithoutSearching)
{
    server.enqueue(ScriptedReply::text("I know this one."));
    const model::PlaygroundResult result = wait(agenticQuery("abc", chunks, settings));
    EXPECT_EQ(result.rewrittenQuery, "abc");
    EXPECT_EQ(result.fullPrompt,
              "Tool (agentic) — the model issued 0 search call(s):\n(the model answered without searching)");
    EXPECT_TRUE(result.retrieved.empty());
    EXPECT_EQ(result.contextTokens, 0);
    // Three characters at four to a token would round down to 0; the estimate never goes below 1
    // for a question.
    EXPECT_EQ(result.questionTokens, 1);
}

// A cap of 2 allows two rounds of searching and so three requests. The third reply asks for yet
// another search, which is neither run nor logged.
TEST_F(AgenticQueryTest, RoundCapEndsTheLoopWithTheLastReply)
{
    auto configuration = test::standInConfiguration(server);
    configuration.maxToolRounds = 2;
    // The configuration has to be in place before the retrieval starts, as the cap is taken from
    // it.
    useConfiguration(configuration);
    for (int i = 0; i < 3; ++i) server.enqueue(searchCall("c" + std::to_string(i), R"({"query":"grow"})"));
    // Left in the queue on purpose: a fourth request would get this text, and both the request
    // count and the empty answer would give it away.
    server.enqueue(ScriptedReply::text("never asked for"));

    const AgenticRetrieval retrieval = wait(agenticRetrieval("q", chunks, settings));
    EXPECT_TRUE(retrieval.hitRoundCap);
    EXPECT_EQ(retrieval.queries, (std::vector<std::string>{"grow", "grow"}));
    // Both searches found the same two chunks, so the merged list has 2 hits and not 4.
    EXPECT_EQ(retrieval.hits.size(), 2u);
    EXPECT_EQ(chatRequests().size(), 3u);
    // The last reply held a tool call and no text, so the answer is empty. Callers tell this case
    // apart by hitRoundCap.
    EXPECT_EQ(retrieval.answer, "");
}

// Three kinds of failure in turn: a request that fails midway, a tool call with unusable
// arguments, and a server that can't be reached. The retrieval returns a value in each case, so a
// caller has to look at its fields to learn what happened.
TEST_F(AgenticQueryTest, FailuresBecomeTheAnswer)
{
    // A request that fails after one search keeps what was logged.
    server.enqueue(searchCall("c1", R"({"query":"apples"})"));
    server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"overloaded"}})"));
    const AgenticRetrieval failed = wait(agenticRetrieval("q", chunks, settings));
    // Finding the prefix at position 0 is a starts-with check; the text after it depends on the
    // error.
    EXPECT_EQ(failed.answer.rfind("The on-device model failed to answer: ", 0), 0u) << failed.answer;
    EXPECT_EQ(failed.queries, (std::vector<std::string>{"apples"}));
    EXPECT_EQ(failed.hits.size(), 1u);
    // An error answer is this request's failure, not a model that can't be asked.
    EXPECT_FALSE(failed.modelUnavailable);
    ASSERT_TRUE(failed.requestFailure);
    EXPECT_NE(failed.requestFailure->find("overloaded"), std::string::npos) << *failed.requestFailure;

    // Arguments without a text "query": the tool does not run and nothing is logged.
    server.clearRequests();
    server.enqueue(searchCall("c1", R"({"q":1})"));
    server.enqueue(ScriptedReply::text("done"));
    const AgenticRetrieval badArguments = wait(agenticRetrieval("q", chunks, settings));
    EXPECT_TRUE(badArguments.queries.empty());
    EXPECT_FALSE(badArguments.modelUnavailable);  // the model answered
    EXPECT_FALSE(badArguments.requestFailure);
    // The refusal goes back to the model as the tool's result and the model is asked once more, so
    // bad arguments cost a round but don't end the conversation.
    ASSERT_EQ(chatRequests().size(), 2u);
    EXPECT_EQ(toolMessages(chatRequests()[1]),
              (std::vector<std::string>{"Error: The tool's arguments need a text property \"query\"."}));

    // Returns the address that no longer answers, which the expected messages below have to quote.
    const std::string closed = useUnreachableServer();
    const AgenticRetrieval unavailable = wait(agenticRetrieval("q", chunks, settings));
    EXPECT_EQ(unavailable.answer, "On-device model unavailable (Couldn't reach the model server at " +
                                      closed +
                                      ": connection refused) — start the local model server to run the "
                                      "agentic query.");
    EXPECT_TRUE(unavailable.hits.empty());
    // The answer text above is put together from the same reason and remedy that this value holds,
    // so a change to either wording has to be made in both places.
    EXPECT_EQ(unavailable.modelUnavailable,
              (model::SearchUnavailable{
                  model::SearchUnavailable::Need::chatModel, model::SearchUnavailable::Missing::server,
                  "Couldn't reach the model server at " + closed + ": connection refused",
                  "start the local model server"}));
    EXPECT_FALSE(unavailable.requestFailure);
    EXPECT_GE(unavailable.searchMS, 0);
}

// Calls the tool directly, without a model. The searcher gets neither of its two other parts, as a
// Spotlight search here has no hits to give.
TEST(RAGSearchToolTest, SpotlightFindsNothingAndEveryCallIsLogged)
{
    RAGSearchTool tool;
    tool.searcher =
        std::make_shared<const knowledge::CompositeSearcher>(model::IndexKind::spotlight, nullptr, nullptr);
    tool.topK = 5;
    // The log is shared, so the test can read it after the calls. An empty query is logged like
    // any other.
    tool.log = std::make_shared<RetrievalLog>();
    EXPECT_EQ(tool.call({"anything"}), "No results found for that query.");
    EXPECT_EQ(tool.call({""}), "No results found for that query.");
    EXPECT_EQ(tool.log->entries().queries, (std::vector<std::string>{"anything", ""}));
}

// Converting there and back leaves the query untouched, spaces included. A missing query, a
// number, or a value that isn't an object gives no arguments at all.
TEST(RAGSearchToolTest, ArgumentsConvertBothWays)
{
    const auto arguments =
        RAGSearchTool::Arguments::fromGeneratedContent(wire::Object{{"query", " spaced "}});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->query, " spaced ");  // as the model wrote it
    EXPECT_EQ(arguments->generatedContent(), (wire::Object{{"query", " spaced "}}));
    for (const wire::Value& bad :
         {wire::Value(wire::Object{}), wire::Value(wire::Object{{"query", 3}}), wire::Value(wire::Array{})})
        EXPECT_FALSE(RAGSearchTool::Arguments::fromGeneratedContent(bad)) << wire::toJson(bad);

    // The properties keep the order they were given in, "b" before "a"; a sorted map would turn
    // them round.
    const auto cast = castGeneratedContentProperties({{"b", 1}, {"a", "x"}});
    ASSERT_EQ(cast.size(), 2u);
    EXPECT_EQ(cast[0].first, "b");
    EXPECT_EQ(cast[1].second, "x");
}

}  // namespace
}  // namespace lumisk::query
