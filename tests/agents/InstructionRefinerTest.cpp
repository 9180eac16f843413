// Instruction refinement: the setup text, the prompt, the guided request and reading its reply.
#include "AgentFixture.hpp"
#include "agents/InstructionRefiner.hpp"
#include "lumisk/llm/OutputFields.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/AppState.hpp"

namespace lumisk::agents {
namespace {

using namespace testing;
using model::AgentOutputKind;
using model::PropertyKind;
using standin::Json;
using test::ScriptedReply;
namespace Refiner = AgentInstructionRefiner;

// Each agent covers one branch of describe(): a plain and an empty enumeration, filled and empty
// objects, and an agent with nothing set but its name. In all five, the name, input and output
// lines appear, an empty input as "none", while the summary and placeholder lines drop out when
// there is nothing to put in them.
TEST(InstructionRefinerDescribeTest, SetupTextLines)
{
    auto triage = model::Agent::makeNew("Triage");
    triage.input = {property("ticket", PropertyKind::string()), property("priority", PropertyKind::int_())};
    triage.output = AgentOutputKind::enumeration({enumCase("question"), enumCase("complaint")});
    triage.contextFieldNames = {"customer"};

    auto bare = model::Agent::makeNew("Bare");
    auto spaced = model::Agent::makeNew("Spaced");
    // A summary of one space still counts as set. The expected "Summary:  " therefore ends in two
    // spaces, one from the label and one that is the summary itself.
    spaced.summary = " ";
    // An enumeration without cases stays an enumeration and prints "one of []"; it doesn't fall
    // back to "plain text".
    spaced.output = AgentOutputKind::enumeration({});
    auto listy = model::Agent::makeNew("Listy");
    listy.summary = "Finds tags.";
    listy.input = {property("text", PropertyKind::string())};
    // An array property prints its element type in brackets, as in "tags ([String])", and an
    // object property prints just "Object".
    listy.output = AgentOutputKind::object({property("tags", PropertyKind::array(PropertyKind::string())),
                                            property("meta", PropertyKind::object({}))});
    listy.contextFieldNames = {"a", "b"};
    auto emptyObject = model::Agent::makeNew("Empty");
    // An object without fields keeps its label, so the expected text ends in the space after the
    // colon. An editor that trims trailing spaces inside the literal would break this row.
    emptyObject.output = AgentOutputKind::object({});

    const std::pair<model::Agent, std::string> cases[] = {
        {triage,
         "Name: Triage\nInput fields: ticket (String), priority (Int)\nOutput: one of [question, complaint]\n"
         "Flow context placeholders in use: {{context.customer}}"},
        {bare, "Name: Bare\nInput: none\nOutput: plain text"},
        {spaced, "Name: Spaced\nSummary:  \nInput: none\nOutput: one of []"},
        {listy,
         "Name: Listy\nSummary: Finds tags.\nInput fields: text (String)\nOutput object fields: tags "
         "([String]), "
         "meta (Object)\nFlow context placeholders in use: {{context.a}}, {{context.b}}"},
        {emptyObject, "Name: Empty\nInput: none\nOutput object fields: "},
    };
    for (const auto& [agent, expected] : cases) EXPECT_EQ(Refiner::describe(agent), expected) << agent.name;
}

TEST(InstructionRefinerDescribeTest, PromptQuotesTheInstructionsEvenWhenEmpty)
{
    auto agent = model::Agent::makeNew("Bare");
    // Both checks end with this request, so the second one also proves that it follows the closing
    // quotes directly.
    const std::string tail =
        "\n\nRewrite the instructions to be clearer and more specific, and more likely to produce output "
        "that "
        "reliably matches the input/output fields above.";
    // With no instructions, the quote block still stands: the newline after the opening quotes and
    // the one before the closing quotes meet, which leaves one blank line between them.
    EXPECT_EQ(Refiner::prompt(agent),
              "Here is the agent's real setup:\nName: Bare\nInput: none\nOutput: plain text"
              "\n\nCurrent instructions:\n\"\"\"\n\n\"\"\"" +
                  tail);
    // Leading spaces and the final newline must survive. The text's own newline plus the one
    // before the closing quotes gives the "\n\n" expected below, and the placeholder passes
    // through unexpanded.
    agent.instructions = "  Greet {{context.user}}.\n";
    EXPECT_NE(Refiner::prompt(agent).find("\"\"\"\n  Greet {{context.user}}.\n\n\"\"\"" + tail),
              std::string::npos);
}

TEST(InstructionRefinerDescribeTest, ReplyNeedsBothTextFields)
{
    struct Case {
        const char* reply;
        // Empty means the reply must be accepted; otherwise this is the whole error message, not
        // just its start.
        std::optional<std::string> error;
    };
    // Only the first row is accepted, which also shows that an unknown "extra" field is ignored. A
    // number or a null counts as a missing text field and gives the same message as an absent one.
    const Case cases[] = {
        {R"({"instructions":" Be exact. ","summary":"Tightened.","extra":1})", std::nullopt},
        {R"({"instructions":"Be exact."})", R"(The model's reply has no text "summary")"},
        {R"({"summary":"Tightened."})", R"(The model's reply has no text "instructions")"},
        {R"({"instructions":5,"summary":"x"})", R"(The model's reply has no text "instructions")"},
        {R"({"instructions":"x","summary":null})", R"(The model's reply has no text "summary")"},
        {R"(["Be exact.","Tightened."])", "The model's reply isn't an object of refined instructions"},
    };
    for (const Case& c : cases) {
        // The parse result is dereferenced unchecked, so a row here must be valid JSON. Text that
        // isn't JSON is covered by the "not json" case of the refine() test instead.
        const auto result = Refiner::readReply(*llm::parseGeneratedContent(c.reply));
        if (!c.error) {
            ASSERT_TRUE(result) << c.reply;
            // The expected result is fixed to the first row's values, so another accepted row
            // would need its own expected result in Case.
            EXPECT_EQ(*result, (Refiner::Result{" Be exact. ", "Tightened."}));  // not trimmed
            continue;
        }
        ASSERT_FALSE(result) << c.reply;
        EXPECT_EQ(result.error().message(), *c.error);
    }
}

class InstructionRefinerTest : public AgentFixture {
protected:
    // The lambda runs as the member is initialised. GoogleTest builds a new fixture object for
    // each test, so no test sees another's changes to the agent.
    model::Agent agent = [] {
        auto a = model::Agent::makeNew("Triage");
        a.instructions = "sort tickets";
        return a;
    }();
};

TEST_F(InstructionRefinerTest, AsksOnceWithFixedInstructionsPromptAndSchema)
{
    // The reply is queued before refine() is called, so the server has an answer ready when the
    // request arrives.
    server.enqueue(
        ScriptedReply::text(R"({"instructions":"Sort each ticket.","summary":"Made it specific."})"));
    const auto result = wait(Refiner::refine(agent));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, (Refiner::Result{"Sort each ticket.", "Made it specific."}));

    // Exactly one request may be sent. This has to be an ASSERT, because the lines below index the
    // first chat.
    ASSERT_EQ(chats().size(), 1u);
    const Json body = chats()[0].json;
    const Json schema = body["response_format"]["json_schema"]["schema"];
    // This comparison alone would still pass if the schema function changed, since both sides
    // would change together. The literal text below pins the wording, the key order and the
    // required fields.
    EXPECT_EQ(schema, Json::parse(wire::toJson(Refiner::refinedInstructionsSchema())));
    EXPECT_EQ(
        schema.dump(),
        R"({"title":"RefinedAgentInstructions","type":"object","properties":{"instructions":{"type":"string",)"
        R"("description":"The rewritten instructions: clear, specific, and unambiguous. Preserve the original )"
        R"(intent and keep any {{context.field}} placeholders exactly as written."},"summary":{"type":"string",)"
        R"("description":"A one or two sentence summary of what was changed and why."}},)"
        R"("required":["instructions","summary"],"additionalProperties":false})");
    // rfind() with position 0 is a starts-with test: the fixed instructions and a blank line must
    // come first, and what follows them is left open.
    EXPECT_EQ(systemMessage(chats()[0]).rfind(std::string(Refiner::kRefinerInstructions) + "\n\n", 0), 0u);
    EXPECT_EQ(userMessage(chats()[0]), Refiner::prompt(agent));
}

TEST_F(InstructionRefinerTest, FailuresPassTheirDescriptionOn)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        // Only the start is compared, because the JSON message goes on with detail after its
        // colon.
        std::string messageStart;
    };
    const Case cases[] = {
        {"missing field", ScriptedReply::text(R"({"instructions":"x"})"),
         R"(The model's reply has no text "summary")"},
        {"not json", ScriptedReply::text("Here are better instructions"),
         "The model's reply isn't valid JSON: "},
        {"server error", ScriptedReply::httpStatus(503, R"({"error":{"message":"loading"}})"),
         "The model server at " + server.baseURL() + " answered 503"},
    };
    for (const Case& c : cases) {
        // One reply is queued per call, so each case meets its own reply rather than one left by
        // the case before.
        server.enqueue(c.reply);
        const auto result = wait(Refiner::refine(agent));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message().rfind(c.messageStart, 0), 0u)
            << c.name << ": " << result.error().message();
    }
}

TEST_F(InstructionRefinerTest, UnavailableModelFailsBeforeAnyRequest)
{
    auto configuration = configurationFor(server);
    // The address is swapped before the client below is built from the configuration. The
    // fixture's server keeps running, so its empty request list at the end shows that nothing went
    // there instead.
    configuration.baseURL = test::closedPortURL();
    services::ScopedModelClient scoped(configuration);
    const auto result = wait(Refiner::refine(agent));
    ASSERT_FALSE(result);
    // The category is checked apart from the text, so callers can tell an unreachable model from a
    // bad reply without reading the message.
    EXPECT_EQ(result.error().category(), Error::Category::unavailable);
    EXPECT_EQ(result.error().message(),
              "On-device model unavailable — start the local model server to refine instructions. "
              "Couldn't reach the model server at " +
                  configuration.baseURL + ": connection refused.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstructionRefinerTest, RefinementIsDroppedWhenItsAgentIsGone)
{
    model::AppState state;
    const Uuid id = state.addAgent();
    // Two replies cover the two calls that start while the agent exists. The third call starts
    // after the deletion and has none queued for it.
    server.enqueue(ScriptedReply::text(R"({"instructions":"a","summary":"b"})"));
    server.enqueue(ScriptedReply::text(R"({"instructions":"a","summary":"b"})"));

    const auto kept = wait(Refiner::refine(state, id));
    // The result has two layers: the outer one is empty when the agent is gone, the inner one
    // holds either the refinement or its error. Both must be set before the double dereference
    // below.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, (Refiner::Result{"a", "b"}));

    auto task = Refiner::refine(state, id);
    // The agent is deleted after the task is created and before it is waited for, so the id is
    // valid at the start but not when the result is due.
    state.deleteAgent(id);
    EXPECT_EQ(wait(std::move(task)), std::nullopt);
    // An id that is already unknown at the start gives the same empty outcome, not an error.
    EXPECT_EQ(wait(Refiner::refine(state, id)), std::nullopt);
}

}  // namespace
}  // namespace lumisk::agents
