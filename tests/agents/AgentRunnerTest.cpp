// Agent runs against the stand-in server: retrieval from attached indexes, the instructions and schema
// sent, reading the reply, every failure as a result, and runs bound to their agent.
#include <cmath>
#include <limits>

#include "AgentFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/AppState.hpp"

namespace lumisk::agents {
namespace {

using namespace testing;
using model::AgentOutputKind;
using model::IndexKind;
using model::PropertyKind;
using standin::Json;
using test::ScriptedReply;

// The tests configure an agent, script the server's reply, run the agent to its end on the event
// loop, and compare the result with the requests the server recorded. A reply has to be queued
// before the run that consumes it, and recorded requests add up through a test unless it clears
// them. Some tests call the retrieval step directly and need no reply. The last group starts runs
// from an application state by agent id, so the agent or the whole state can change or vanish
// while a run is pending.
std::vector<std::string> breadcrumbsOf(const AgentRetrievedContext& entry)
{
    std::vector<std::string> out;
    for (const auto& chunk : entry.chunks) out.push_back(chunk.breadcrumb);
    return out;
}

// GoogleTest builds a new fixture for each test, so what one test sets on the agent never reaches
// another. The base class is built first, so the server and the client pointing at it exist before
// the agent does.
class AgentRunnerTest : public AgentFixture {
protected:
    // These instructions open each system message the tests on this fixture check; a test that
    // compares a whole message depends on this exact text.
    AgentRunnerTest() { agent.instructions = "Answer briefly."; }

    // Blocks until the coroutine has finished and returns its result by value. The indexes are
    // handed over separately from the agent, whose attachments refer to them by id only, so an
    // index has to be both attached and passed here to be searched.
    AgentRunResult run(const std::string& input, std::vector<model::RAGIndex> indexes = {})
    {
        return wait(runAgent(agent, std::move(indexes), input));
    }

    model::Agent agent = model::Agent::makeNew("Helper");
};

// ---- Retrieval and instructions ----

TEST_F(AgentRunnerTest, TextOutputSendsInstructionsWithNumberedContextAndTheInputAsPrompt)
{
    // The query "router invoices" shares one word with Setup and one with Billing but none with
    // Misc, so two of the three chunks are hits. Billing alone has a parent text, which differs
    // from its own text so that the checks can tell which one was used.
    const auto handbook =
        makeIndex("Handbook", IndexKind::keyword,
                  {{{"Guide", "Setup"}, "router setup steps"},
                   {{"Guide", "Billing"}, "invoices billing monthly", "Billing: invoices come by email"},
                   {{"Misc"}, "cats purr loudly"}});
    const auto legal = makeIndex("Legal", IndexKind::keyword, {{{"Warranty"}, "router warranty terms"}});
    // A limit of 5 is more than either index holds and a threshold of 0 cuts no score, so only the
    // match itself decides what is kept.
    agent.ragAttachments = {attach(handbook, 5, 0), attach(legal, 5, 0)};
    server.enqueue(ScriptedReply::text("Reboot it."));

    const auto result = run("router invoices", {handbook, legal});
    ASSERT_FALSE(result.isError) << result.outputText;
    EXPECT_EQ(result.outputText, "Reboot it.");
    EXPECT_GT(result.durationSeconds, 0.0);
    EXPECT_TRUE(result.objectFields.empty());
    ASSERT_EQ(result.retrievedContext.size(), 2u);
    EXPECT_EQ(result.retrievedContext[0].ragIndexName, "Handbook");
    EXPECT_EQ(result.retrievedContext[1].ragIndexName, "Legal");
    // The hit was found by the chunk's own words, "invoices billing monthly", but what comes back,
    // and what the prompt carries, is the parent text.
    EXPECT_EQ(result.retrievedContext[0].chunks.at(1).text, "Billing: invoices come by email");

    ASSERT_EQ(chats().size(), 1u);
    // Numbering runs on across indexes: Handbook takes 1 and 2, Legal continues with 3. "Billing:
    // Billing:" is no slip, as the first ends the breadcrumb and the second begins the parent
    // text.
    EXPECT_EQ(systemMessage(chats()[0]),
              "Answer briefly.\n\nContext:\n"
              "[1] Guide > Setup: router setup steps\n\n"
              "[2] Guide > Billing: Billing: invoices come by email\n\n"
              "[3] Warranty: router warranty terms");
    EXPECT_EQ(userMessage(chats()[0]), "router invoices");
    EXPECT_FALSE(chats()[0].json.contains("response_format"));
    // Keyword indexes are searched without embedding the query, so this endpoint must stay
    // untouched.
    EXPECT_TRUE(embeddings().empty());
}

TEST_F(AgentRunnerTest, TopKAndThresholdDecideWhichHitsAreKept)
{
    // The first three texts are each three words long and differ only in how often "router"
    // occurs: once, twice, three times. Ranking has to reverse the order they were added in, which
    // shows that the order comes from the score. The fourth never matches, even at threshold 0.
    const auto index = makeIndex("Router", IndexKind::keyword,
                                 {{{"one"}, "router lamp lamp"},
                                  {{"two"}, "router router lamp"},
                                  {{"three"}, "router router router"},
                                  {{"none"}, "cats purr loudly"}});
    const knowledge::QueryEmbedder noEmbedder;
    // Calls retrieval alone, so no model is asked and no reply is queued. An EXPECT doesn't stop
    // the lambda, hence the fallback to an empty entry instead of indexing into an empty vector.
    auto retrieve = [&](std::int64_t topK, double threshold) {
        agent.ragAttachments = {attach(index, topK, threshold)};
        const auto context = retrieveContext(agent, {index}, "router", noEmbedder);
        EXPECT_EQ(context.size(), 1u);
        return context.empty() ? AgentRetrievedContext{} : context[0];
    };
    const auto all = retrieve(10, 0);
    ASSERT_EQ(breadcrumbsOf(all), (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_EQ(all.chunks[0].score, 1.0);
    // The middle score is measured, not written down, so the threshold cases below hold whatever
    // formula gives it. They do need it to lie below the top score of 1.0: were the two equal, the
    // step just above it would drop "three" as well.
    const double second = all.chunks[1].score;
    ASSERT_LT(second, 1.0);

    struct Case {
        std::int64_t topK;
        double threshold;
        std::vector<std::string> kept;
    };
    // The odd limits show a floor of one hit: 0 and -5 both keep the best chunk, and the largest
    // 64-bit value keeps all three without overflowing. nextafter gives the smallest double above
    // the middle score, which is enough to drop "two". A NaN threshold filters nothing, though a
    // plain `score >= threshold` would be false for each score and drop them all.
    const Case cases[] = {
        {2, 0, {"three", "two"}},
        {10, second, {"three", "two"}},  // a score equal to the threshold passes
        {10, std::nextafter(second, 2.0), {"three"}},
        {10, 1.0, {"three"}},
        {10, 1.5, {}},  // the entry stays, without chunks
        {0, 0, {"three"}},
        {-5, 0, {"three"}},
        {std::numeric_limits<std::int64_t>::max(), 0, {"three", "two", "one"}},
        {10, std::numeric_limits<double>::quiet_NaN(), {"three", "two", "one"}},
        {10, -std::numeric_limits<double>::infinity(), {"three", "two", "one"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(breadcrumbsOf(retrieve(c.topK, c.threshold)), c.kept) << c.topK << " " << c.threshold;
}

// Three kinds of nothing are told apart: an attachment whose index isn't there gives no entry, an
// index without chunks gives an entry without chunks, and a blank input gives no entries at all.
TEST_F(AgentRunnerTest, MissingEmptyAndBlankGiveLessContextNotFailures)
{
    const auto empty = makeIndex("Empty", IndexKind::hybrid, {});
    const auto full = makeIndex("Full", IndexKind::keyword, {{{"Doc"}, "router manual"}});
    model::AgentRAGAttachment gone;
    gone.ragIndexID = Uuid::make();
    gone.topK = 3;
    agent.ragAttachments = {gone, attach(empty, 3, 0), attach(full, 3, 0)};
    const knowledge::QueryEmbedder noEmbedder;

    // The indexes are passed as Full, Empty while the attachments name Empty before Full. The
    // entries come back in the attachments' order, and the unknown one is skipped without leaving
    // a gap.
    const auto context = retrieveContext(agent, {full, empty}, "router", noEmbedder);
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0].ragIndexName, "Empty");
    EXPECT_TRUE(context[0].chunks.empty());
    EXPECT_EQ(breadcrumbsOf(context[1]), std::vector<std::string>{"Doc"});
    EXPECT_NE(context[0].id, context[1].id);

    // A blank input searches nothing but is still the prompt.
    server.enqueue(ScriptedReply::text("Hello."));
    const auto result = run(" \n\t ", {full, empty});
    EXPECT_FALSE(result.isError);
    EXPECT_TRUE(result.retrievedContext.empty());
    // With nothing retrieved the message is the bare instructions, without a "Context:" heading.
    EXPECT_EQ(systemMessage(chats().at(0)), "Answer briefly.");
    // The blank input reaches the model untrimmed.
    EXPECT_EQ(userMessage(chats().at(0)), " \n\t ");
}

TEST_F(AgentRunnerTest, EmbeddedChunksAreSearchedByVectorOthersByKeyword)
{
    const auto hybrid = makeIndex("Hybrid", IndexKind::hybrid,
                                  {{{"Owls"}, "owls hunt at night"}, {{"Tea"}, "tea and biscuits"}}, true);
    // This index asks for vector search and its first chunk has an embedding; the chunk added next
    // has none, and that one gap is enough to send the whole index to keyword search.
    auto partly = makeIndex("Partly", IndexKind::vector, {{{"Owls"}, "owls hunt at night"}}, true);
    partly.chunksByDocument.begin()->second.edit().push_back(model::DocumentChunk{});  // no embedding

    // Here each chunk is embedded, yet the index kind alone leads to keyword search.
    const auto spotlight =
        makeIndex("Spotlight", IndexKind::spotlight, {{{"Owls"}, "owls hunt at night"}}, true);
    for (const auto& byKeyword : {partly, spotlight}) {
        agent.ragAttachments = {attach(byKeyword, 3, 0)};
        server.enqueue(ScriptedReply::text("ok"));
        EXPECT_EQ(breadcrumbsOf(run("owls", {byKeyword}).retrievedContext.at(0)),
                  std::vector<std::string>{"Owls"})
            << byKeyword.name;
    }
    // This has to be checked before the hybrid run below, because requests accumulate and that run
    // does embed its query.
    EXPECT_TRUE(embeddings().empty());

    agent.ragAttachments = {attach(hybrid, 3, 0)};
    server.enqueue(ScriptedReply::text("ok"));
    const auto result = run("owls hunt", {hybrid});
    // One request, for the query alone: the chunks already carry their vectors and aren't embedded
    // again.
    ASSERT_EQ(embeddings().size(), 1u);
    EXPECT_EQ(embeddings()[0].json["input"], Json::array({"owls hunt"}));
    ASSERT_FALSE(result.retrievedContext.at(0).chunks.empty());
    EXPECT_EQ(result.retrievedContext[0].chunks[0].breadcrumb, "Owls");
    EXPECT_EQ(result.retrievedContext[0].chunks[0].score, 1.0);
}

// ---- Typed output ----

TEST_F(AgentRunnerTest, EnumerationAsksWithTheCaseSchemaAndAnswersWithTheCase)
{
    const auto index = makeIndex("Handbook", IndexKind::keyword, {{{"Refunds"}, "refund within 30 days"}});
    agent.ragAttachments = {attach(index, 3, 0)};
    agent.output =
        AgentOutputKind::enumeration({enumCase("question", "Asks something"), enumCase("complaint")});
    // The reply is a JSON string, quotes included; the output text is the case name without them.
    server.enqueue(ScriptedReply::text(R"("complaint")"));

    const auto result = run("my refund is late", {index});
    ASSERT_FALSE(result.isError) << result.outputText;
    EXPECT_EQ(result.outputText, "complaint");
    EXPECT_TRUE(result.objectFields.empty());

    // chats() returns a new vector on each call, so the body is copied out of the temporary
    // instead of being held by reference.
    const Json body = chats().at(0).json;
    EXPECT_EQ(body["response_format"]["json_schema"]["name"], "Output");
    // Comparing the dumped text also fixes the order of the keys and of the cases. The description
    // "Asks something" isn't part of this schema.
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"].dump(),
              R"({"title":"Output","type":"string","enum":["question","complaint"]})");
    // rfind with position 0 can match only at the start, so this is a prefix test. For typed
    // output more text follows the context after a blank line, and its wording is left open here.
    EXPECT_EQ(systemMessage(chats()[0])
                  .rfind("Answer briefly.\n\nContext:\n[1] Refunds: refund within 30 days\n\n", 0),
              0u);
    EXPECT_EQ(userMessage(chats()[0]), "my refund is late");
}

TEST_F(AgentRunnerTest, ObjectRepliesAreReadOrReportedNeverThrown)
{
    // The properties cover strings, an integer, an array, a nested object and an enumeration, with
    // only the last one optional. Each case's expected values below are listed in this same order
    // and compared by position.
    agent.output = AgentOutputKind::object(
        {property("name", PropertyKind::string()), property("age", PropertyKind::int_()),
         property("tags", PropertyKind::array(PropertyKind::string())),
         property("address", PropertyKind::object({property("city", PropertyKind::string())})),
         property("mood", PropertyKind::enumeration({enumCase("calm", "Relaxed"), enumCase("tense")})),
         property("note", PropertyKind::string(), true)});
    using V = AgentOutputFieldValue;
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<std::string> errorStart;  // absent: a result with fields
        std::vector<V> values;
    };
    // In the first case 36.5 for an integer property shows as 37, and the array and object become
    // readable text. In the second, a null and an absent required property both count as missing,
    // and the undeclared "extra" is ignored. Markdown fences around the JSON are accepted. For
    // broken JSON only the start of the message is expected, since what follows the colon isn't
    // fixed here.
    const std::vector<Case> cases = {
        {"well formed",
         ScriptedReply::text(
             R"({"name":"Ada","age":36.5,"tags":["math","engines"],"address":{"city":"London"},"mood":"calm","note":"hi"})"),
         std::nullopt,
         {V::plain("Ada"), V::plain("37"), V::plain("[math, engines]"), V::plain("{ city: London }"),
          V::enumCase("calm", std::string("Relaxed")), V::plain("hi")}},
        {"partial",
         ScriptedReply::text(R"({"name":"Ada","age":null,"extra":true,"mood":"tense"})"),
         std::nullopt,
         {V::plain("Ada"), V::missing(), V::missing(), V::missing(), V::enumCase("tense"), V::missing()}},
        {"fenced",
         ScriptedReply::text("```json\n{\"name\":\"Ada\"}\n```"),
         std::nullopt,
         {V::plain("Ada"), V::missing(), V::missing(), V::missing(), V::missing(), V::missing()}},
        {"cut off",
         ScriptedReply::text(R"({"name": "Ad)"),
         "The on-device model failed: The model's reply isn't valid JSON: ",
         {}},
        {"not json",
         ScriptedReply::text("Sure, here you go"),
         "The on-device model failed: The model's reply isn't valid JSON: ",
         {}},
        {"array",
         ScriptedReply::text("[1,2]"),
         "The on-device model failed: The model's reply isn't an object: [1,2]",
         {}},
        {"string",
         ScriptedReply::text(R"("Ada")"),
         "The on-device model failed: The model's reply isn't an object: \"Ada\"",
         {}},
        {"server error",
         ScriptedReply::httpStatus(500, R"({"error":{"message":"out of memory"}})"),
         "The on-device model failed: The model server at " + server.baseURL() + " answered 500",
         {}},
        {"garbage body", ScriptedReply::malformed(), "The on-device model failed: ", {}},
    };
    for (const Case& c : cases) {
        server.enqueue(c.reply);
        const auto result = run("Tell me about Ada");
        if (c.errorStart) {
            EXPECT_TRUE(result.isError) << c.name;
            EXPECT_EQ(result.outputText.rfind(*c.errorStart, 0), 0u) << c.name << ": " << result.outputText;
            EXPECT_TRUE(result.objectFields.empty()) << c.name;
            // These runs did reach the server, so they took time; a run refused before the model
            // is asked reports exactly 0.
            EXPECT_GT(result.durationSeconds, 0.0) << c.name;
            continue;
        }
        ASSERT_FALSE(result.isError) << c.name << ": " << result.outputText;
        // The sizes must agree before the loop indexes both vectors with one counter.
        ASSERT_EQ(result.objectFields.size(), c.values.size()) << c.name;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(result.objectFields[i].value, c.values[i]) << c.name << " field " << i;
    }
    // The well-formed reply's text form is its JSON, in the order the model wrote it.
    server.enqueue(ScriptedReply::text(R"({"age":3,"name":"Bo"})"));
    // "age" comes before "name" although the definition declares them the other way round, so the
    // text can't have been rebuilt from the fields.
    EXPECT_EQ(run("x").outputText, R"({"age":3,"name":"Bo"})");
}

// The output text keeps the numbers as the model wrote them; the fields show them as their kinds
// say: a Double in its shortest form, an Int past 64 bits with the digits written.
TEST_F(AgentRunnerTest, ObjectRepliesKeepTheirNumbersAsWritten)
{
    agent.output = AgentOutputKind::object({property("price", PropertyKind::double_()),
                                            property("orderId", PropertyKind::int_()),
                                            property("note", PropertyKind::string())});
    server.enqueue(
        ScriptedReply::text(R"({"price": 19.90, "orderId": 123456789012345678901234567890, "note": 100.0})"));
    const auto result = run("order 7");
    ASSERT_FALSE(result.isError) << result.outputText;
    // Only the spaces after colons and commas are gone. The trailing zero of 19.90 is still here,
    // while the field below shows 19.9.
    EXPECT_EQ(result.outputText, R"({"price":19.90,"orderId":123456789012345678901234567890,"note":100.0})");
    using V = AgentOutputFieldValue;
    EXPECT_EQ(result.objectFields.at(0).value, V::plain("19.9"));
    EXPECT_EQ(result.objectFields.at(1).value, V::plain("123456789012345678901234567890"));
    // A string property that receives a number shows it as it was written, with its ".0".
    EXPECT_EQ(result.objectFields.at(2).value, V::plain("100.0"));

    // Past a double's range: read, and shown as the model wrote it.
    const std::string huge = "-1" + std::string(400, '0');
    // The integer is a minus sign, a 1 and 400 zeros. A double ends near 1.8e308, so going through
    // one would turn it and 1e400 into infinities, and 1e-400 into zero.
    server.enqueue(ScriptedReply::text(R"({"price": 1e400, "orderId": )" + huge + R"(, "note": 1e-400})"));
    const auto far = run("order 8");
    ASSERT_FALSE(far.isError) << far.outputText;
    EXPECT_EQ(far.outputText, R"({"price":1e400,"orderId":)" + huge + R"(,"note":1e-400})");
    EXPECT_EQ(far.objectFields.at(0).value, V::plain("1e400"));
    EXPECT_EQ(far.objectFields.at(1).value, V::plain(huge));
    EXPECT_EQ(far.objectFields.at(2).value, V::plain("1e-400"));
}

TEST_F(AgentRunnerTest, ObjectSchemaCarriesNestingArraysAndOptionals)
{
    agent.output = AgentOutputKind::object(
        {property("tags", PropertyKind::array(PropertyKind::string())),
         property("address", PropertyKind::object({property("city", PropertyKind::string())})),
         property("note", PropertyKind::string(), true)});
    // An empty object lacks the required "tags" and "address", and still the run isn't an error:
    // required members are asked for in the schema but not enforced on the reply.
    server.enqueue(ScriptedReply::text("{}"));
    EXPECT_FALSE(run("x").isError);
    // "note" is listed among the properties but not under "required", which is how an optional one
    // is expressed. The nested object takes its title from its property name and repeats the
    // required list and the ban on additional properties at its own level.
    EXPECT_EQ(
        chats().at(0).json["response_format"]["json_schema"]["schema"].dump(),
        R"({"title":"Output","type":"object","properties":{"tags":{"type":"array","items":{"type":"string"}},)"
        R"("address":{"title":"address","type":"object","properties":{"city":{"type":"string"}},)"
        R"("required":["city"],"additionalProperties":false},"note":{"type":"string"}},)"
        R"("required":["tags","address"],"additionalProperties":false})");
}

// An enumeration without cases is refused, but an object without properties is a legal request:
// its schema has an empty "properties" and an empty "required".
TEST_F(AgentRunnerTest, ObjectWithoutPropertiesStillRunsWithAnEmptyObjectSchema)
{
    agent.output = AgentOutputKind::object({});
    server.enqueue(ScriptedReply::text("{}"));
    const auto result = run("anything");
    EXPECT_FALSE(result.isError) << result.outputText;
    EXPECT_EQ(result.outputText, "{}");
    EXPECT_TRUE(result.objectFields.empty());
    EXPECT_EQ(
        chats().at(0).json["response_format"]["json_schema"]["schema"].dump(),
        R"({"title":"Output","type":"object","properties":{},"required":[],"additionalProperties":false})");
}

TEST_F(AgentRunnerTest, TypedOutputIsTheReplyAsAValueTree)
{
    // Only "name" is declared, so the other members in the object case show that the value tree
    // isn't filtered by the definition, unlike the object fields.
    const auto object = AgentOutputKind::object({property("name", PropertyKind::string())});
    struct Case {
        const char* name;
        AgentOutputKind output;
        ScriptedReply reply;
        wire::Value expected;
    };
    // The first number is 2^64 - 1, which fits an unsigned 64-bit integer but no signed one. 36 is
    // expected as an integer and 36.0 as a double. A failed run leaves null as its output,
    // whatever the reply held.
    const std::vector<Case> cases = {
        {"text", AgentOutputKind::text(), ScriptedReply::text("Reboot it."), "Reboot it."},
        {"case", AgentOutputKind::enumeration({enumCase("question"), enumCase("complaint")}),
         ScriptedReply::text(R"("complaint")"), "complaint"},
        // Members the definition doesn't declare, numbers of every kind and the order stay as sent.
        {"object", object,
         ScriptedReply::text(
             R"({"size":18446744073709551615,"name":"Ada","age":36,"score":36.0,"tags":[null,true]})"),
         wire::Object{{"size", std::uint64_t{18446744073709551615u}},
                      {"name", "Ada"},
                      {"age", 36},
                      {"score", 36.0},
                      {"tags", wire::Array{nullptr, true}}}},
        {"failure", object, ScriptedReply::text("[1]"), nullptr},
    };
    for (const Case& c : cases) {
        agent.output = c.output;
        server.enqueue(c.reply);
        const auto result = run("x");
        EXPECT_EQ(result.output, c.expected) << c.name << ": " << wire::toJson(result.output);
    }
}

// ---- Failures before the model is asked ----

TEST_F(AgentRunnerTest, EnumerationWithoutCasesIsRefusedAfterRetrieval)
{
    const auto index = makeIndex("Handbook", IndexKind::keyword, {{{"Doc"}, "router manual"}});
    agent.ragAttachments = {attach(index, 3, 0)};
    agent.output = AgentOutputKind::enumeration({});
    // No reply is queued, as the run must end without asking for one. The retrieval comes first,
    // so the refused result still shows which chunks were found.
    const auto result = run("router", {index});
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.outputText, "This output type has no cases/properties to generate yet.");
    EXPECT_EQ(result.durationSeconds, 0.0);
    ASSERT_EQ(result.retrievedContext.size(), 1u);
    EXPECT_EQ(breadcrumbsOf(result.retrievedContext[0]), std::vector<std::string>{"Doc"});
    EXPECT_TRUE(chats().empty());
}

// The duplicate is found while the schema is being prepared, so the run fails with a reason and no
// chat request is sent. `Output` in the message is the name the schema carries in a request.
TEST_F(AgentRunnerTest, OutputTypeThatCannotBeGuidedFailsWithItsReason)
{
    agent.output = AgentOutputKind::enumeration({enumCase("same"), enumCase("same")});
    const auto result = run("x");
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.outputText,
              "The on-device model failed: The enumeration `Output` has two cases named `same`");
    EXPECT_TRUE(chats().empty());
}

TEST_F(AgentRunnerTest, EnumerationReplyOutsideTheCasesIsAnError)
{
    agent.output = AgentOutputKind::enumeration({enumCase("question"), enumCase("complaint")});
    // The reply contains both case names, so a lenient search for a case inside the text would
    // pick one; only a reply equal to a case counts.
    server.enqueue(ScriptedReply::text(R"("question or complaint")"));
    const auto result = run("x");
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(result.outputText,
              "The on-device model failed: The model's reply isn't one of the output's cases: \"question or "
              "complaint\"");
}

// A server that echoes the key where the ~300-character cut of its message falls inside it: the text
// the studio shows for the run names the refusal without any 8 characters of the key.
TEST_F(AgentRunnerTest, KeyEchoedAcrossTheCutNeverShowsInTheResult)
{
    server.enqueue(ScriptedReply::httpStatus(401, test::keyEchoingErrorBody(280)));
    const auto result = run("Tell me about Ada");
    EXPECT_TRUE(result.isError);
    // The server's address stands before this part of the message, so it is searched for anywhere
    // instead of at the start.
    EXPECT_NE(result.outputText.find("answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut)),
              std::string::npos)
        << result.outputText;
    EXPECT_EQ(test::secretPieceIn(result.outputText), "") << result.outputText;
}

// Credentials in the server's URL and no API key: a server that echoes the Basic credentials libcurl
// sends for them across the cut of its message leaves no 8 characters of them or of the password in
// the text the studio shows.
TEST_F(AgentRunnerTest, URLCredentialsEchoedAcrossTheCutNeverShowInTheResult)
{
    for (const auto& [url, encoded] :
         {std::pair{test::withUserAndPassword(server.baseURL()), test::kTestBasicCredentials},
          std::pair{test::withTokenAsUser(server.baseURL()), test::kTestBasicToken}}) {
        SCOPED_TRACE(url);
        const std::string sent = std::string("Basic ") + encoded;
        auto configuration = configurationFor(server);
        configuration.baseURL = url;
        // With the key cleared, the URL is the only source of credentials, and the header checked
        // at the end of the loop has to come from it.
        configuration.apiKey.clear();
        // Declared inside the loop body, so each round's client is destroyed before the next URL
        // gets its own.
        services::ScopedModelClient scoped(configuration);
        // Drops the previous round's requests, which carried other credentials and would fail the
        // header check below.
        server.clearRequests();
        server.enqueue(ScriptedReply::httpStatus(401, test::keyEchoingErrorBody(280, sent)));
        const auto result = run("Tell me about Ada");
        EXPECT_TRUE(result.isError);
        EXPECT_NE(
            result.outputText.find("answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut)),
            std::string::npos)
            << result.outputText;
        EXPECT_EQ(test::secretPieceIn(result.outputText), "") << result.outputText;
        // Without a recorded chat request the loop below could pass without having compared
        // anything.
        ASSERT_FALSE(chats().empty());
        for (const test::RecordedRequest& r : server.requests()) EXPECT_EQ(r.authorization, sent);
    }
}

// The notice that the model is unavailable, then the server and the cause as the playground names them.
TEST_F(AgentRunnerTest, UnavailableModelEndsTheRunBeforeRetrievalNamingServerAndCause)
{
    // Hybrid and fully embedded, so a search would have to embed the query. That makes the later
    // check for no embedding requests a real test that retrieval never began.
    const auto index = makeIndex("Handbook", IndexKind::hybrid, {{{"Doc"}, "router manual"}}, true);
    agent.ragAttachments = {attach(index, 3, 0)};
    agent.output = AgentOutputKind::enumeration({enumCase("a")});

    // What to do names the cause's setting; only a server that can't be reached is to be started.
    const auto unavailable = [](const std::string& remedy) {
        return "On-device model unavailable — " + remedy + " to run this agent. ";
    };
    // The defaults describe the unreachable server: no scripted model list, and starting the
    // server as the remedy. The other cases name a remedy of their own.
    struct Case {
        const char* name;
        llm::ModelConfiguration configuration;
        std::string cause;
        std::optional<ScriptedReply> modelList = std::nullopt;
        std::string remedy = "start the local model server";
    };
    auto unreachable = configurationFor(server);
    unreachable.baseURL = test::closedPortURL();
    auto unknownModel = configurationFor(server);
    unknownModel.model = "no-such-model";
    const Case cases[] = {
        {"unreachable", unreachable,
         "Couldn't reach the model server at " + unreachable.baseURL + ": connection refused."},
        {"unknown model", unknownModel,
         "The model server at " + server.baseURL() + " doesn't list the model \"no-such-model\".",
         std::nullopt, "set LUMISK_MODEL to a model the server lists, or leave it unset"},
        {"key refused, echoed across the cut", configurationFor(server),
         "The model server at " + server.baseURL() +
             " answered 401 Unauthorized: " + std::string(llm::kServerTextLeftOut),
         ScriptedReply::httpStatus(401, test::keyEchoingErrorBody(280)),
         "set LUMISK_API_KEY to the key the server expects"},
        {"the list answered 500", configurationFor(server),
         "The model server at " + server.baseURL() + " answered 500 Internal Server Error: loading",
         ScriptedReply::httpStatus(500, R"({"error":{"message":"loading"}})"),
         "look in the running model server's log for why it answered an error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued for the model list's path alone, which is asked before anything else in a run;
        // the cases without one get the server's usual list or never reach it.
        if (c.modelList) server.enqueue("/v1/models", *c.modelList);
        services::ScopedModelClient scoped(c.configuration);
        const auto result = run("router", {index});
        EXPECT_TRUE(result.isError);
        // Only the start is compared: the notice with its remedy, then the cause. More text may
        // follow.
        EXPECT_EQ(result.outputText.rfind(unavailable(c.remedy) + c.cause, 0), 0u) << result.outputText;
        EXPECT_EQ(test::secretPieceIn(result.outputText), "") << result.outputText;
        EXPECT_EQ(result.durationSeconds, 0.0);
        EXPECT_TRUE(result.retrievedContext.empty());
        EXPECT_TRUE(result.objectFields.empty());
    }
    // Checked once after the loop: requests accumulate, so this covers all the cases together.
    EXPECT_TRUE(chats().empty());
    EXPECT_TRUE(embeddings().empty());
}

// ---- Runs bound to their agent ----

class BoundRunTest : public AgentRunnerTest {
protected:
    // Agents belong to the state and are changed through it by id, so the instructions are set in
    // a second step after the agent has been added.
    Uuid addAgent(const std::string& instructions)
    {
        const Uuid id = state.addAgent();
        state.updateAgent(id, [&](model::Agent& a) { a.instructions = instructions; });
        return id;
    }

    model::AppState state;
};

TEST_F(BoundRunTest, RunUsesTheAgentAsItWasWhenItStarted)
{
    const Uuid id = addAgent("Be terse.");
    server.enqueue(ScriptedReply::text("done"));
    // The task isn't waited for yet, which leaves room to edit the agent between the start of the
    // run and its end. The old instructions in the request show that the run works on a copy taken
    // at its start.
    auto task = runAgent(state, id, "go");
    state.updateAgent(id, [](model::Agent& a) { a.instructions = "Edited meanwhile."; });
    const auto result = wait(std::move(task));
    // A bound run gives an optional, empty when its result was dropped, so it is tested before it
    // is dereferenced.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outputText, "done");
    EXPECT_EQ(systemMessage(chats().at(0)), "Be terse.");
}

TEST_F(BoundRunTest, ResultIsDroppedWhenItsAgentOrWindowIsGone)
{
    // Each goes while the server holds the run's answer.
    auto held = ScriptedReply::text("done");
    // The server keeps such a reply back until release() is called, so the order of events here
    // doesn't depend on timing.
    held.waitsForRelease = true;
    const Uuid id = addAgent("Be terse.");
    server.enqueue(held);
    auto task = runAgent(state, id, "go");
    state.deleteAgent(id);

    // Held by pointer so that the test can destroy the state in the middle of a run. The run was
    // given a reference to it and must notice that it is gone before using it again.
    auto window = std::make_unique<model::AppState>();
    const Uuid other = window->addAgent();
    server.enqueue(held);
    auto orphan = runAgent(*window, other, "go");
    window.reset();
    // The release has to come before the waits, as neither run can finish while its reply is held.
    // Both results are then dropped, although the model did answer.
    server.release();
    EXPECT_EQ(wait(std::move(task)), std::nullopt);
    EXPECT_EQ(wait(std::move(orphan)), std::nullopt);
}

TEST_F(BoundRunTest, NoRunForAnUnknownAgent)
{
    EXPECT_EQ(wait(runAgent(state, Uuid::make(), "go")), std::nullopt);
    // Without a path this lists requests to each endpoint, so an unknown id doesn't even cause a
    // look at the model list.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace lumisk::agents
