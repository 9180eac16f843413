// Schema-guided answers and the tool loop.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "ModelFixture.hpp"
#include "lumisk/llm/JsonSchema.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::test {
namespace {

using standin::Json;
namespace schema = llm::schema;

// A value as it reads in a recorded request.
Json asJson(const wire::Value& value)
{
    return Json::parse(wire::toJson(value));
}

// Adds to the base fixture a client with a chosen round cap, plus one schema that the answer tests
// share.
class GuidedTest : public ModelFixture {
protected:
    // The model name set here is the one the tool loop test expects in the request body. Tests
    // keep the default of 8 rounds unless they need to hit the cap, as the one passing 2 does.
    llm::ModelClient& modelClient(int maxToolRounds = 8)
    {
        auto c = standInConfiguration(server);
        c.model = "stand-in";
        c.maxToolRounds = maxToolRounds;
        return client(c);
    }

    // Neither property is marked optional, so both count as required. Their order matters too: the
    // first test checks that "instructions" comes before "summary" in the raw request.
    const wire::Value refined =
        schema::object({{"instructions", schema::string(), std::string("The rewritten instructions.")},
                        {"summary", schema::string(), std::string("What changed.")}});
};

TEST_F(GuidedTest, SchemaGoesIntoResponseFormatAndInstructions)
{
    // Replies are queued before the client is called, because the request is answered while the
    // call runs.
    server.enqueue(ScriptedReply::text(R"({"instructions":"Be exact.","summary":"Tightened."})"));
    // The schema name holds a space and a dot on purpose. Both come out as underscores in the
    // request, giving "Refined_Agent_Instructions".
    auto result = modelClient().respondWithSchema("You improve instructions.", "Improve: be nice",
                                                  "Refined Agent.Instructions", refined);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (wire::Object{{"instructions", "Be exact."}, {"summary", "Tightened."}}));

    const Json body = chats().at(0).json;
    EXPECT_EQ(
        body["response_format"],
        Json({{"type", "json_schema"},
              {"json_schema",
               {{"name", "Refined_Agent_Instructions"}, {"schema", asJson(refined)}, {"strict", true}}}}));
    // The schema is sent a second time as text, after the caller's instructions and a blank line,
    // so a model still sees it when response_format can't carry it. The text must match
    // wire::toJson exactly, key order included.
    EXPECT_EQ(
        body["messages"][0]["content"],
        "You improve instructions.\n\nReply with only a JSON value that conforms to this JSON schema:\n" +
            wire::toJson(refined));
    EXPECT_EQ(body["messages"][1], Json({{"role", "user"}, {"content", "Improve: be nice"}}));
    // Property order reaches the server as built.
    EXPECT_LT(chats().at(0).body.find("\"instructions\":{"), chats().at(0).body.find("\"summary\":{"));
}

TEST_F(GuidedTest, RefusedJsonSchemaIsRetriedOnceAsJsonObject)
{
    // The refusal names json_schema in its message. The next test answers with the same status but
    // another message and expects no retry, so the status alone doesn't trigger the fallback.
    server.enqueue(ScriptedReply::httpStatus(
        400, R"({"error":{"message":"Unsupported response_format type: json_schema"}})"));
    // The reply covers two more rules: a Markdown code fence around the JSON is stripped, and the
    // value isn't checked against the schema, since {"a": 1} has neither required property and
    // still succeeds.
    server.enqueue(ScriptedReply::text("```json\n{\"a\": 1}\n```"));
    auto result = modelClient().respondWithSchema("", "x", "Output", refined);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (wire::Object{{"a", 1}}));
    ASSERT_EQ(chats().size(), 2u);
    EXPECT_EQ(chats()[1].json["response_format"], Json({{"type", "json_object"}}));
    // Only response_format changes between the two attempts. With json_object the schema reaches
    // the model solely through the messages, so they must stay identical.
    EXPECT_EQ(chats()[1].json["messages"], chats()[0].json["messages"]);
    ASSERT_EQ(log.size(), 1u);
}

TEST_F(GuidedTest, OtherClientErrorsAreNotRetried)
{
    server.enqueue(ScriptedReply::httpStatus(400, R"({"error":{"message":"context length exceeded"}})"));
    auto result = modelClient().respondWithSchema("", "x", "Output", refined);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "The model server at " + server.baseURL() +
                                            " answered 400 Bad Request: context length exceeded");
    // One request proves that the error was returned straight away, without the json_object
    // attempt.
    EXPECT_EQ(chats().size(), 1u);
}

TEST_F(GuidedTest, ReplyThatIsNotJsonIsAnError)
{
    server.enqueue(ScriptedReply::text("Sure! Here it is: instructions = be exact"));
    auto result = modelClient().respondWithSchema("", "x", "Output", refined);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().category(), Error::Category::badInput);
    EXPECT_EQ(result.error().message(),
              "The model's reply isn't valid JSON: Sure! Here it is: instructions = be exact");
}

TEST_F(GuidedTest, CannedAnswerFollowsTheSchema)
{
    const wire::Value enumRoot = schema::stringEnum({"question", "complaint"});
    auto result = modelClient().respondWithSchema("", "x", "Output", enumRoot);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, "question");
}

// The handler keeps a reference to seen, so the vector must outlive the returned tool.
llm::ModelTool searchTool(std::vector<std::string>& seen)
{
    return {"search_knowledge_base", "Searches the index.",
            schema::object({{"query", schema::string(), std::string("A focused search query")}}),
            [&seen](const wire::Value& arguments) -> Result<std::string> {
                const wire::Value* query = arguments.find("query");
                // Covers both a missing key and a value of another type, such as {"query":3}.
                // Returning before the push keeps seen a record of valid queries only.
                if (!query || !query->isString()) return Error::badInput("query must be text");
                seen.push_back(query->asString());
                return "results for " + seen.back();
            }};
}

TEST_F(GuidedTest, ToolLoopCallsHandlersAndSendsTheirResults)
{
    server.enqueue(
        ScriptedReply::tools({{"call_1", "search_knowledge_base", R"({"query":"battery heat"})"}}));
    // Two calls in one reply make up a single round. That is why the test expects 2 rounds but 3
    // tool calls, and the plain text reply that ends the loop adds to neither.
    server.enqueue(ScriptedReply::tools({{"call_2", "search_knowledge_base", R"({"query":"charging"})"},
                                         {"call_3", "search_knowledge_base", R"({"query":"case"})"}}));
    server.enqueue(ScriptedReply::text("It overheats while charging."));

    std::vector<std::string> seen;
    auto outcome =
        modelClient().respondWithTools("Use the tool.", "Why is my phone hot?", {searchTool(seen)});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->content, "It overheats while charging.");
    EXPECT_EQ(outcome->rounds, 2);
    EXPECT_EQ(outcome->toolCalls, 3);
    EXPECT_FALSE(outcome->hitRoundCap);
    EXPECT_EQ(seen, (std::vector<std::string>{"battery heat", "charging", "case"}));

    ASSERT_EQ(chats().size(), 3u);
    // searchTool is called here just for its parameters. Its handler doesn't run, so seen keeps
    // its three entries.
    const Json tools = Json::array({{{"type", "function"},
                                     {"function",
                                      {{"name", "search_knowledge_base"},
                                       {"description", "Searches the index."},
                                       {"parameters", asJson(searchTool(seen).parameters)}}}}});
    // Comparing the whole body also shows that nothing else is sent, for example no
    // response_format when tools are offered.
    EXPECT_EQ(chats()[0].json,
              Json({{"model", "stand-in"},
                    {"messages", Json::array({{{"role", "system"}, {"content", "Use the tool."}},
                                              {{"role", "user"}, {"content", "Why is my phone hot?"}}})},
                    {"tools", tools}}));
    const Json second = chats()[1].json["messages"];
    // System, user, the assistant's tool request and its result make 4 messages. The next round
    // appends one assistant message and two results, giving the 7 checked below, with results in
    // the order of the calls.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2]["role"], "assistant");
    EXPECT_EQ(second[2]["content"], nullptr);
    EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_1");
    EXPECT_EQ(second[3],
              Json({{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "results for battery heat"}}));
    const Json third = chats()[2].json["messages"];
    ASSERT_EQ(third.size(), 7u);
    EXPECT_EQ(third[5]["tool_call_id"], "call_2");
    EXPECT_EQ(third[6]["tool_call_id"], "call_3");
    EXPECT_EQ(chats()[2].json["tools"], tools);
}

TEST_F(GuidedTest, ToolLoopStopsAtTheRoundCap)
{
    // More replies are queued than the cap lets the client use. With a cap of 2, two rounds run
    // their tools, and the third request gets yet another tool call that is not carried out: 3
    // requests, 2 handler calls.
    for (int i = 0; i < 5; ++i)
        server.enqueue(
            ScriptedReply::tools({{"c" + std::to_string(i), "search_knowledge_base", R"({"query":"q"})"}}));
    std::vector<std::string> seen;
    auto outcome = modelClient(2).respondWithTools("", "x", {searchTool(seen)});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->hitRoundCap);
    EXPECT_EQ(outcome->rounds, 2);
    EXPECT_EQ(seen.size(), 2u);
    // The last reply holds only a tool call, so the answer is empty text. Reaching the cap is
    // reported through hitRoundCap and the log, not as an error.
    EXPECT_EQ(outcome->content, "");
    EXPECT_EQ(chats().size(), 3u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "The tool loop stopped after 2 rounds; the answer is the model's last reply.");
}

TEST_F(GuidedTest, BadToolCallsAreAnsweredWithAnErrorText)
{
    // Each call fails at a different stage: finding the tool, parsing the arguments, and inside
    // the handler. None of them ends the loop; the model gets the error as that call's result.
    server.enqueue(ScriptedReply::tools({{"a", "no_such_tool", "{}"},
                                         {"b", "search_knowledge_base", "not json"},
                                         {"c", "search_knowledge_base", R"({"query":3})"}}));
    server.enqueue(ScriptedReply::text("I don't know."));
    std::vector<std::string> seen;
    auto outcome = modelClient().respondWithTools("", "x", {searchTool(seen)});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(outcome->toolCalls, 1);  // only the third reached its handler
    const Json messages = chats().at(1).json["messages"];
    // Results start at index 2 because empty instructions add no system message: the user is at 0
    // and the assistant at 1.
    EXPECT_EQ(messages[2]["content"], "Error: there is no tool named \"no_such_tool\".");
    EXPECT_EQ(messages[3]["content"], "Error: the arguments must be a JSON object.");
    EXPECT_EQ(messages[4]["content"], "Error: query must be text");
}

TEST_F(GuidedTest, CannedToolLoopCallsTheFirstToolThenAnswers)
{
    std::vector<std::string> seen;
    auto outcome = modelClient().respondWithTools("", "phone heat", {searchTool(seen)});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(seen, std::vector<std::string>{"phone heat"});
    EXPECT_NE(outcome->content.find("results for phone heat"), std::string::npos) << outcome->content;
}

TEST(JsonSchema, BuildsTheShapesInOrder)
{
    // The fourth field marks a property as optional, so "score" is missing from "required". The
    // second "title" is dropped and the first keeps its place and type. An empty description is
    // still written, unlike an absent one.
    const wire::Value s =
        schema::object({{"title", schema::string()},
                        {"count", schema::integer(), std::string("How many")},
                        {"score", schema::number(), std::nullopt, true},
                        {"done", schema::boolean()},
                        {"tags", schema::array(schema::string())},
                        {"kind", schema::stringEnum({"b", "a"})},
                        {"address", schema::object({{"city", schema::string()}}), std::string("")},
                        {"title", schema::integer()}});
    EXPECT_EQ(
        wire::toJson(s),
        R"({"type":"object","properties":{)"
        R"("title":{"type":"string"},)"
        R"("count":{"type":"integer","description":"How many"},)"
        R"("score":{"type":"number"},)"
        R"("done":{"type":"boolean"},)"
        R"("tags":{"type":"array","items":{"type":"string"}},)"
        R"("kind":{"type":"string","enum":["b","a"]},)"
        R"("address":{"type":"object","description":"","properties":{"city":{"type":"string"}},"required":["city"],"additionalProperties":false}},)"
        R"("required":["title","count","done","tags","kind","address"],"additionalProperties":false})");
    // An object without properties still writes "required", as an empty array.
    EXPECT_EQ(wire::toJson(schema::object({})),
              R"({"type":"object","properties":{},"required":[],"additionalProperties":false})");
}

TEST(JsonSchema, DescribedAndTitledKeepEveryOtherKeyInPlace)
{
    const auto parsed = [](const char* text) { return *wire::parseJson(text); };
    struct Case {
        const char* name;
        wire::Value built;
        const char* expected;
    };
    // The results are compared as text because key position is what matters. A description
    // replaces an old one in place, else follows "type", else goes first; a title always moves to
    // the front.
    const Case cases[] = {
        {"after type", schema::described(parsed(R"({"type":"string","enum":["a"]})"), "d"),
         R"({"type":"string","description":"d","enum":["a"]})"},
        {"replaced in place", schema::described(parsed(R"({"description":"old","type":"x"})"), "new"),
         R"({"description":"new","type":"x"})"},
        {"first without type", schema::described(parsed(R"({"enum":["a"]})"), "d"),
         R"({"description":"d","enum":["a"]})"},
        {"after a title", schema::described(parsed(R"({"title":"T","type":"object","properties":{}})"), "d"),
         R"({"title":"T","type":"object","description":"d","properties":{}})"},
        {"not an object", schema::described("text", "d"), R"("text")"},
        {"title first, old title gone",
         schema::titled("N", parsed(R"({"type":"string","title":"old","enum":["a"]})")),
         R"({"title":"N","type":"string","enum":["a"]})"},
        {"title of a non-object", schema::titled("N", 5), R"({"title":"N"})"},
        {"property description",
         schema::object({{"p", schema::titled("P", schema::boolean()), std::string("why")}}),
         R"({"type":"object","properties":{"p":{"title":"P","type":"boolean","description":"why"}},)"
         R"("required":["p"],"additionalProperties":false})"},
    };
    for (const Case& c : cases) EXPECT_EQ(wire::toJson(c.built), c.expected) << c.name;
}

// Values the client sends are written as the JSON back end writes them; a repeated key once, with the
// value Value::find reads.
TEST_F(GuidedTest, ToolParametersGoOutAsJson)
{
    // The values probe the writer's edges: bytes 1 and 2 become base64 "AQI=", -0.0 keeps its
    // sign, 1.0 its fraction, the largest 64-bit integer all its digits, and the invalid byte 0xFF
    // turns into U+FFFD.
    const wire::Value parameters = wire::Object{
        {"type", "object"},
        {"date", wire::Date{1.5}},
        {"data", wire::Bytes{1, 2}},
        {"reals", wire::RealArray(wire::makeRealArray(std::vector<double>{0.5, -0.0}))},
        {"twice", 1},
        {"twice", 2},
        {"big", std::numeric_limits<std::uint64_t>::max()},
        {"real", 1.0},
        {"bytes", "a\xFF"},
    };
    server.enqueue(ScriptedReply::text("done"));
    // The handler is left empty, which works because the queued reply is plain text and calls no
    // tool.
    const llm::ModelTool tool{"look", "", parameters, {}};
    ASSERT_TRUE(modelClient().respondWithTools("", "x", {tool}));
    // The replacement character's bytes sit in an ordinary literal, since escapes aren't processed
    // in raw strings.
    const std::string expected =
        R"("parameters":{"type":"object","date":1.5,"data":"AQI=","reals":[0.5,-0.0],"twice":1,)"
        R"("big":18446744073709551615,"real":1.0,"bytes":"a)"
        "\xEF\xBF\xBD"
        R"("})";
    EXPECT_NE(chats().at(0).body.find(expected), std::string::npos) << chats().at(0).body;
}

}  // namespace
}  // namespace lumisk::test
