// Single-shot runs of the flow engine against the scripted stand-in server: the trace the studio
// reads, step by step, and the ways a run fails.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "FlowFixture.hpp"
#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/flow/FlowSession.hpp"
#include "lumisk/flow/FlowTools.hpp"
#include "lumisk/text/Text.hpp"
#include "support/LongBranch.hpp"

namespace lumisk::flow::testing {
namespace {

using test::ScriptedReply;
using Op = wire::WireBranchOperator;

// A keyword-searchable chunk whose packed text is `packed`, or its text when that is empty.
wire::WireRAGChunk ragChunk(const char* id, const char* breadcrumb, const std::string& text,
                            const std::string& packed = {})
{
    // A keyword search matches against searchableText, while packableText is what ends up in the
    // agent's instructions. Tests that need to tell the two apart pass a different packed text.
    wire::WireRAGChunk c;
    // The parse result is dereferenced unchecked, so a test has to pass a well-formed UUID.
    c.id = *Uuid::parse(id);
    c.breadcrumb = breadcrumb;
    c.searchableText = text;
    c.packableText = packed.empty() ? text : packed;
    return c;
}

// The scripted server, the recording sink, the tools pointer and run() come from the fixture. A
// test queues its replies before calling run(), one for each chat it expects and in the order the
// agents ask. Afterwards it reads the trace through events(), kinds() and eventsOf(), the RESULT
// lines through results() and the requests through chats().
class FlowEngineTest : public FlowFixture {
protected:
    // Classifier (enumeration) → by case: refund → Refund checker (object) → branch amount > 100:
    // then → tool Escalate → Writer (text) → End "escalated" carrying the output; otherwise → End
    // "approved" without output. other → End "other".
    static WireFlowSpec triage(std::int64_t maxHops = 10)
    {
        // The placeholder resolves because customerTier is also declared in contextFields below. A
        // name that isn't declared there would stay in the instructions as literal text.
        WireAgentSpec classifier =
            agentSpec("Classifier", "Sort the request.\nCustomer tier: {{context.customerTier}}",
                      AgentOutputKind::enumeration({enumCase("refund"), enumCase("other")}));
        // The amount is declared as a double because the branch after this agent compares it with
        // 100. The property name and the name given to branchOn have to stay the same.
        WireAgentSpec checker = agentSpec(
            "Refund checker", "Read the amount.",
            AgentOutputKind::object({property("amount", wire::PropertyKind::double_()), property("reason")}));
        WireAgentSpec writer = agentSpec("Writer", "Tell the customer what happens next.");

        // The flow is built from its far end backwards, since each destination is moved into the
        // one that leads to it. After std::move(escalate) the local variable must not be used
        // again.
        WireFlowDestination escalate =
            toolThen("Escalate", R"({"ticket": "T-1"})", agentThen(writer, single(endAt("escalated", true))));
        WireFlowDestination check =
            agentThen(checker, single(branchOn("amount", Op::greaterThan, "100", std::move(escalate),
                                               endAt("approved", false))));
        // Routes are keyed by the case name the classifier answers with. Both of its cases need an
        // entry here, because an answer without a route fails the run.
        std::map<std::string, WireFlowDestination> routes;
        routes.emplace("refund", std::move(check));
        routes.emplace("other", endAt("other", false));
        // The longest way through this flow leaves five nodes: classifier, checker, branch, tool
        // and writer. The default of 10 hops therefore never interferes, and tests of the limit
        // pass 2 or 3.
        WireFlowSpec spec = flowSpec(std::move(classifier), byCase(std::move(routes)), maxHops);
        // customerTier is listed twice on purpose: startInput describes what the run is given, and
        // contextFields makes the value available to placeholders and to a tool's context.
        spec.startInput = {property("request"), property("customerTier")};
        spec.contextFields = {property("customerTier")};
        return spec;
    }

    // Having two members matters: the first agent then reads the whole object, indented. With a
    // single text member it would read just that text.
    static constexpr const char* kInput = R"({"request":"My order never arrived","customerTier":"gold"})";
};

TEST_F(FlowEngineTest, AgentBranchToolAgentEndPrintsTheWholeTrace)
{
    // The replies are for the classifier, the checker and the writer, in that order. An
    // enumeration agent answers with a JSON string, quotes included, while the trace shows the
    // bare case name. The amount of 250 is above 100, so the run takes the tool's side of the
    // branch.
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "never arrived"})"));
    server.enqueue(ScriptedReply::text("Escalated as T-1.\nWe'll write soon."));
    ASSERT_EQ(run(runRequest(triage(), kInput)), RunExit::completed);

    // An agent reads JSON input indented by two spaces, although kInput is compact. The
    // flowStarted event keeps the compact form.
    const std::string classifierInput =
        "{\n  \"request\": \"My order never arrived\",\n  \"customerTier\": \"gold\"\n}";
    const std::string classifierInstructions = "Sort the request.\nCustomer tier: gold";
    // The object output is written again without spaces, so this differs from the reply text,
    // which has a space after each colon and comma.
    const std::string checkerOutput = R"({"amount":250,"reason":"never arrived"})";
    // After a tool the next agent reads the last agent's output, a blank line and then the tool
    // results under the tool's name. A JSON response is indented here, whereas the toolCalled
    // event shows it exactly as the mock wrote it.
    const std::string writerInput =
        "{\n  \"amount\": 250,\n  \"reason\": \"never arrived\"\n}\n\n"
        "Tool results:\nEscalate: {\n  \"ticket\": \"T-1\"\n}";
    const std::string answer = "Escalated as T-1.\nWe'll write soon.";
    // The estimate is the sum of two separate estimates. The "Instructions:" and "Prompt:"
    // headings in the event's detail are not counted, so estimating the whole detail would give
    // another number.
    const auto estimate = [](const std::string& instructions, const std::string& prompt) {
        return text::estimateTokens(instructions) + text::estimateTokens(prompt);
    };

    // The node stays empty for events that belong to no named node: the start, a branch and the
    // finish. Only promptBuilt carries a token estimate, so the other rows leave it at nullopt and
    // the comparison checks that it is absent.
    struct Expected {
        const char* kind;
        std::optional<std::string> node;
        std::string detail;
        std::optional<std::int64_t> tokenEstimate = std::nullopt;
    };
    const std::vector<Expected> expected{
        {"flowStarted", std::nullopt, kInput},
        {"nodeEntered", "Classifier", "input: " + classifierInput},
        {"promptBuilt", "Classifier",
         "Instructions:\n" + classifierInstructions + "\n\nPrompt:\n" + classifierInput,
         estimate(classifierInstructions, classifierInput)},
        {"outputReceived", "Classifier", "refund"},
        {"routeTaken", "Classifier", "refund"},
        // The case only chose the route: the checker reads what the classifier read.
        {"nodeEntered", "Refund checker", "input: " + classifierInput},
        {"promptBuilt", "Refund checker", "Instructions:\nRead the amount.\n\nPrompt:\n" + classifierInput,
         estimate("Read the amount.", classifierInput)},
        {"outputReceived", "Refund checker", checkerOutput},
        {"branch", std::nullopt, "amount greaterThan 100 (got 250) -> true"},
        {"toolCalled", "Escalate", R"({"ticket": "T-1"})"},
        {"nodeEntered", "Writer", "input: " + writerInput},
        {"promptBuilt", "Writer",
         "Instructions:\nTell the customer what happens next.\n\nPrompt:\n" + writerInput,
         estimate("Tell the customer what happens next.", writerInput)},
        {"outputReceived", "Writer", answer},
        {"flowFinished", std::nullopt, answer},
    };
    const std::vector<Event> trace = events();
    // This has to be an ASSERT, since the loop below indexes trace by the length of expected. The
    // printed kinds show which event is missing or extra.
    ASSERT_EQ(trace.size(), expected.size()) << ::testing::PrintToString(kinds());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i) + " " + expected[i].kind);
        EXPECT_EQ(trace[i].kind, expected[i].kind);
        EXPECT_EQ(trace[i].node, expected[i].node);
        EXPECT_EQ(trace[i].detail, expected[i].detail);
        EXPECT_EQ(trace[i].tokenEstimate, expected[i].tokenEstimate);
    }
    // The result comes last, its line break written as U+2028.
    ASSERT_EQ(sink.output.back(), "RESULT: Escalated as T-1.\u2028We'll write soon.");
    // output also holds the trace lines, so checking its last line alone would not notice a second
    // result.
    EXPECT_EQ(results().size(), 1u);

    // Each agent asked the model once, with the instructions and input the trace shows.
    ASSERT_EQ(chats().size(), 3u);
    // rfind with position 0 tests for a prefix. An enumeration agent's system message goes on
    // after its instructions and a blank line, so only its beginning is compared. The writer
    // answers in plain text, and its message is compared whole.
    EXPECT_EQ(chats()[0].json["messages"][0]["content"].get<std::string>().rfind(
                  classifierInstructions + "\n\n", 0),
              0u);
    EXPECT_EQ(chats()[0].json["messages"][1]["content"], classifierInput);
    EXPECT_EQ(chats()[1].json["messages"][1]["content"], classifierInput);
    EXPECT_EQ(chats()[2].json["messages"][0]["content"], "Tell the customer what happens next.");
    EXPECT_EQ(chats()[2].json["messages"][1]["content"], writerInput);

    EXPECT_EQ(sink.console.front(), "\u25B8 Running \u201CClassifier\u201D\u2026");
    EXPECT_EQ(sink.console.back(), "\u25B8 Finished at End (.escalated)");
    // The writer's answer contains a line break, so this would catch an answer or prompt printed
    // raw to the console.
    for (const std::string& line : sink.console) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A program's function of a tool gets the tool's declared arguments from the last output and then the
// flow context, and what it returns goes on as the mock would; one that throws fails the run there.
TEST_F(FlowEngineTest, AProgramsToolFunctionAnswersForTheMock)
{
    // Records each call together with the function number it was made with. The throws flag is
    // switched on between the two runs, so the same binding serves both the answer and the
    // failure.
    struct Program final : ToolFunctions {
        std::vector<std::pair<std::size_t, ToolCall>> calls;
        bool throws = false;
        std::string callTool(std::size_t function, const ToolCall& call) override
        {
            calls.emplace_back(function, call);
            if (throws) throw std::runtime_error("no ticket system");
            return "Ticket T-9";
        }
    } program;
    WireFlowSpec spec = triage();
    // The pointers lead into spec, which is why the arguments set through them below are seen by
    // the run. Each copy of spec made for a request has to come after that change.
    const std::vector<const wire::WireToolSpec*> steps = toolSteps(spec);
    ASSERT_EQ(steps.size(), 1u);
    // The cast is allowed because spec itself isn't const. The three arguments cover the three
    // sources: customerTier is found only in the context, amount only in the last output, and
    // missing in neither, so it is left out of argumentsJSON. The members come in declared order,
    // not in the order of their sources.
    const_cast<wire::WireToolSpec*>(steps[0])->arguments =
        std::vector<wire::AgentProperty>{property("customerTier"), property("amount"), property("missing")};
    // The flow has one tool step, so the list has one entry. A 7 instead of a 0 shows that
    // callTool receives the number from this list and not the position of the step.
    const std::size_t functions[] = {7};
    const ToolBinding binding{&program, functions};
    // The fixture keeps only a pointer, and the binding in turn refers to program and functions.
    // All three have to stay alive until the last run of this test.
    tools = &binding;

    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "never arrived"})"));
    server.enqueue(ScriptedReply::text("Escalated."));
    ASSERT_EQ(run(runRequest(spec, kInput)), RunExit::completed);
    ASSERT_EQ(program.calls.size(), 1u);
    EXPECT_EQ(program.calls[0].first, 7u);
    const ToolCall& call = program.calls[0].second;
    EXPECT_EQ(call.argumentsJSON, R"({"customerTier":"gold","amount":250})");
    EXPECT_EQ(call.lastOutputJSON, R"({"amount":250,"reason":"never arrived"})");
    EXPECT_EQ(call.contextJSON, R"({"customerTier":"gold"})");
    // The mock's text is handed over unchanged, with its space after the colon, while the two JSON
    // values above are compact.
    EXPECT_EQ(call.mockResponse, R"({"ticket": "T-1"})");
    const std::vector<Event> trace = events();
    const auto called =
        std::find_if(trace.begin(), trace.end(), [](const Event& e) { return e.kind == "toolCalled"; });
    ASSERT_NE(called, trace.end());
    // The trace shows what the function returned instead of the mock. That text isn't JSON, so the
    // writer's prompt below takes it as it is, without indenting.
    EXPECT_EQ(called->detail, "Ticket T-9");
    ASSERT_EQ(chats().size(), 3u);
    EXPECT_EQ(
        chats()[2].json["messages"][1]["content"],
        "{\n  \"amount\": 250,\n  \"reason\": \"never arrived\"\n}\n\nTool results:\nEscalate: Ticket T-9");

    // The second run needs two replies only, because it ends at the tool and the writer is never
    // asked. The requests are cleared first so that the count of two at the end covers this run
    // alone.
    program.throws = true;
    server.clearRequests();
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "never arrived"})"));
    ASSERT_EQ(run(runRequest(spec, kInput)), RunExit::failed);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().node, "Escalate");
    EXPECT_EQ(events().back().detail, "The program\u2019s function of this tool failed: no ticket system");
    EXPECT_EQ(chats().size(), 2u);
}

// Amounts, order numbers and ids reach every reader with the text a person or a model wrote, wherever
// a double would change them: the run input the first agent reads and its placeholders, an object
// output the next agent reads, fills placeholders with, hands a tool as arguments and ends with, and a
// tool's response. Branches still compare them as numbers.
TEST_F(FlowEngineTest, NumbersReachTheNextAgentAsWritten)
{
    // One number travels through the whole flow, and one tool response is read by the agent after
    // the tool. The response is kept apart from the number so that rows can also try arrays,
    // repeated keys and text that isn't JSON.
    struct Row {
        std::string number;    // in the run input and the models' replies
        std::string response;  // the tool's response
        std::string read;      // what the next agent reads of it
    };
    // Builds the usual row: for 2.5 the response is {"n": 2.5}, and the next agent reads the same
    // object indented, with the number's text untouched.
    const auto member = [](const std::string& number) {
        return Row{number, R"({"n": )" + number + "}", "{\n  \"n\": " + number + "\n}"};
    };
    std::vector<Row> rows;
    // Many of these change when they pass through a double or a 64-bit integer.
    // 18446744073709551616 is one past the largest unsigned 64-bit integer, 1e-400 would become 0,
    // 1e400 would become infinity, and 0.10 and 100000.0 would lose their last zero. Plain 250 and
    // 2.5 are there as ordinary values.
    for (const char* number : {"100000.0",
                               "18446744073709551615",
                               "18446744073709551616",
                               "9223372036854775807",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "123456789012345678901234567890",
                               "-0",
                               "-0.0",
                               "0.10",
                               "1.0",
                               "1E5",
                               "1e-400",
                               "-2.5E-330",
                               "4.9e-324",
                               "2.2250738585072014e-308",
                               "1.7976931348623157e308",
                               "3.14159265358979323846264338327950288",
                               "0.30000000000000000000000001",
                               "12345678901234567.5",
                               "250",
                               "2.5",
                               "1e400",
                               "-1E+400",
                               "1e99999999999999999999999"})
        rows.push_back(member(number));
    // An integer past a double's range, digits and all.
    rows.push_back(member("1" + std::string(400, '0') + "1"));
    // Nested arrays and objects check that the digits survive at every depth while the layout is
    // redone with two spaces a level.
    rows.push_back({"100000.0",
                    "[18446744073709551615, [1e-400, -0], {\"id\": 123456789012345678901234567890}]",
                    "[\n  18446744073709551615,\n  [\n    1e-400,\n    -0\n  ],\n  {\n    \"id\": "
                    "123456789012345678901234567890\n  }\n]"});
    // A key given twice keeps its last value, digits and all.
    rows.push_back({"0.10", R"({"id": 1, "id": 123456789012345678901234567891})",
                    "{\n  \"id\": 123456789012345678901234567891\n}"});
    // Text that isn't JSON goes on whole, as written.
    rows.push_back({"-0", R"({"n": 1e400)", R"({"n": 1e400)"});

    // Start {orderId, note} → Reader (object) → branch amount equals the number → tool Lookup, which a
    // program's function answers with the row's response → Writer (object) → End with its output.
    WireAgentSpec reader =
        agentSpec("Reader", "Find order {{context.orderId}}.",
                  AgentOutputKind::object({property("orderId", wire::PropertyKind::double_()),
                                           property("amount", wire::PropertyKind::double_())}));
    // Both placeholders must be filled from the context after the reader has answered. amount
    // isn't part of the start input, so it can only come from the reader's output.
    WireAgentSpec writer =
        agentSpec("Writer", "Write about order {{context.orderId}} of {{context.amount}}.",
                  AgentOutputKind::object({property("orderId", wire::PropertyKind::double_())}));
    // The mock "{}" is only a filler, since the bound function answers in its place. If it ever
    // reached the writer, the comparison with row.read would fail.
    WireFlowDestination lookup =
        toolThen("Lookup", "{}", agentThen(std::move(writer), single(endAt("done", true))));
    // std::get throws if the destination isn't a tool, so this also depends on toolThen putting
    // the tool outermost. The declared order, orderId before amount, is the order expected in
    // argumentsJSON.
    std::get<WireFlowDestination::Tool>(lookup.value).tool.arguments =
        std::vector<wire::AgentProperty>{property("orderId"), property("amount")};

    // Answers with whatever response the current row has put in, so one binding serves every row.
    struct Program final : ToolFunctions {
        std::string response;
        std::vector<ToolCall> calls;
        std::string callTool(std::size_t, const ToolCall& call) override
        {
            calls.push_back(call);
            return response;
        }
    } program;
    const std::size_t functions[] = {0};
    const ToolBinding binding{&program, functions};
    tools = &binding;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.number + " then " + row.response);
        const std::string& n = row.number;
        // lookup is copied here because every row needs it again. The branch compares the amount
        // with the same text it was given, so it must hold even for 1e400, where a double could no
        // longer tell numbers apart. Taking the wrong side would end at "mismatch" and skip the
        // tool and the writer.
        WireFlowDestination branch =
            branchOn("amount", Op::equals, n, WireFlowDestination(lookup), endAt("mismatch", false));
        WireFlowSpec spec = flowSpec(reader, single(std::move(branch)));
        spec.startInput = {property("orderId"), property("note")};
        spec.contextFields = {property("orderId"), property("amount")};
        program.response = row.response;
        // Calls and requests are emptied for each row, so the counts and the fixed positions used
        // below refer to this row only.
        program.calls.clear();
        server.clearRequests();
        // The number is pasted in without quotes, so the reply holds a JSON number with exactly
        // these characters. Going through a JSON library here could change the text before the
        // engine sees it.
        server.enqueue(ScriptedReply::text(R"({"orderId": )" + n + R"(, "amount": )" + n + "}"));
        server.enqueue(ScriptedReply::text(R"({"orderId": )" + n + "}"));
        ASSERT_EQ(run(runRequest(std::move(spec), R"({"orderId":)" + n + R"(,"note":"Where is it?"})")),
                  RunExit::completed);
        ASSERT_EQ(chats().size(), 2u);

        // The run input: the first agent's prompt and its placeholder.
        const std::string input = "{\n  \"orderId\": " + n + ",\n  \"note\": \"Where is it?\"\n}";
        EXPECT_EQ(chats()[0].json["messages"][1]["content"], input);
        EXPECT_EQ(eventsOf("promptBuilt").at(0).detail,
                  "Instructions:\nFind order " + n + ".\n\nPrompt:\n" + input);

        // The object output: the trace, the branch, the tool's arguments, the next agent and its
        // placeholders (amount comes from the output only).
        const std::string output = R"({"orderId":)" + n + R"(,"amount":)" + n + "}";
        // The reader's reply has spaces after its colons and commas. The trace drops them but must
        // leave the characters of the number alone.
        EXPECT_EQ(eventsOf("outputReceived").at(0).detail, output);
        EXPECT_EQ(eventsOf("branch").at(0).detail, "amount equals " + n + " (got " + n + ") -> true");
        ASSERT_EQ(program.calls.size(), 1u);
        EXPECT_EQ(program.calls[0].argumentsJSON, output);
        EXPECT_EQ(program.calls[0].lastOutputJSON, output);
        // Here amount comes before orderId although contextFields declares them the other way
        // round, whereas argumentsJSON above keeps the declared order.
        EXPECT_EQ(program.calls[0].contextJSON, R"({"amount":)" + n + R"(,"orderId":)" + n + "}");
        const std::string writerInput =
            "{\n  \"orderId\": " + n + ",\n  \"amount\": " + n + "\n}\n\nTool results:\nLookup: " + row.read;
        EXPECT_EQ(chats()[1].json["messages"][1]["content"], writerInput);
        EXPECT_EQ(eventsOf("promptBuilt").at(1).detail,
                  "Instructions:\nWrite about order " + n + " of " + n + ".\n\nPrompt:\n" + writerInput);
        EXPECT_EQ(eventsOf("toolCalled").at(0).detail, row.response);

        // The result.
        const std::string result = R"({"orderId":)" + n + "}";
        EXPECT_EQ(eventsOf("flowFinished").at(0).detail, result);
        EXPECT_EQ(results(), std::vector<std::string>{result});
    }
    // The flow below has no tool step, so the run goes without the binding made for the one above.
    tools = nullptr;

    server.clearRequests();
    server.enqueue(ScriptedReply::text("Done."));
    // None of these members is text, so the agent reads the whole object. Each number is one that
    // a double can't hold exactly.
    const std::string input =
        R"({"order":18446744073709551615,"weight":1e-400,"id":123456789012345678901234567890})";
    ASSERT_EQ(run(runRequest(flowSpec(agentSpec("Reader", "Read."), single(endAt("done", true))), input)),
              RunExit::completed);
    ASSERT_EQ(chats().size(), 1u);
    EXPECT_EQ(chats()[0].json["messages"][1]["content"],
              "{\n  \"order\": 18446744073709551615,\n  \"weight\": 1e-400,\n  \"id\": "
              "123456789012345678901234567890\n}");
}

TEST_F(FlowEngineTest, FalseBranchEndsAtTheOtherEndWithItsCaseName)
{
    server.enqueue(ScriptedReply::text(R"("refund")"));
    // The amount arrives as the string "80" although it is declared as a double. The branch still
    // compares numbers: 80 is not above 100. Compared as text, "80" would sort after "100" and the
    // run would wrongly take the tool's side.
    server.enqueue(ScriptedReply::text(R"({"amount": "80", "reason": "late"})"));
    ASSERT_EQ(run(runRequest(triage(), kInput)), RunExit::completed);
    EXPECT_EQ(eventsOf("branch").at(0).detail, "amount greaterThan 100 (got 80) -> false");
    // An End that carries no output gives its case name with a leading dot, both in the finishing
    // event and as the result.
    EXPECT_EQ(eventsOf("flowFinished").at(0).detail, ".approved");
    EXPECT_EQ(results(), std::vector<std::string>{".approved"});
    EXPECT_TRUE(eventsOf("toolCalled").empty());
    EXPECT_EQ(chats().size(), 2u);
}

TEST_F(FlowEngineTest, FirstAgentReadsTheOneTextMemberAndMissingContextIsEmpty)
{
    server.enqueue(ScriptedReply::text(R"("other")"));
    // The input has a single member and it is text, so the agent reads Hello by itself and not an
    // object. customerTier is a declared context field without a value, so its placeholder becomes
    // empty text and the label in front of it stays.
    ASSERT_EQ(run(runRequest(triage(), R"({"request":"Hello"})")), RunExit::completed);
    EXPECT_EQ(eventsOf("nodeEntered").at(0).detail, "input: Hello");
    EXPECT_EQ(chats().at(0).json["messages"][1]["content"], "Hello");
    EXPECT_EQ(eventsOf("promptBuilt")
                  .at(0)
                  .detail.rfind("Instructions:\nSort the request.\nCustomer tier: \n\n", 0),
              0u);
    EXPECT_EQ(results(), std::vector<std::string>{".other"});
}

TEST_F(FlowEngineTest, AgentAfterAnEnumerationAgentReadsWhatThatAgentRead)
{
    const auto router = [](const char* name) {
        return agentSpec(name, "Pick a topic.",
                         AgentOutputKind::enumeration({enumCase("git"), enumCase("other")}));
    };
    // The destination for git differs between the cases below, while "other" always goes to an
    // End, so that each case a router may answer has a route.
    const auto routes = [](WireFlowDestination git) {
        std::map<std::string, WireFlowDestination> destinations;
        destinations.emplace("git", std::move(git));
        destinations.emplace("other", endAt("other", false));
        return byCase(std::move(destinations));
    };
    // The specialist's index: searched for the question it finds the chunk on undoing, searched for
    // the case name "git" it would find the one that says git most.
    const auto chunk = [](const char* id, const char* breadcrumb, const char* text) {
        return ragChunk(id, breadcrumb, text);
    };
    // With topK 1 and a threshold of 0 the search returns just its best chunk, so the breadcrumb
    // in the trace tells which text was searched for.
    wire::WireRAGAttachment index;
    index.indexKind = wire::WireRAGIndexKind::keyword;
    index.topK = 1;
    index.threshold = 0;
    index.chunks = std::vector<wire::WireRAGChunk>{
        chunk("40000000-0000-4000-8000-000000000001", "Git > Basics", "Git is git: git tracks files."),
        chunk("40000000-0000-4000-8000-000000000002", "Git > Undo", "To undo a commit, revert it.")};
    WireAgentSpec gitHelper = agentSpec("Git Helper", "Answer about git.");
    gitHelper.ragAttachments = {index};
    const WireAgentSpec writer = agentSpec("Writer", "Polish the answer.");
    const std::string question = "How do I undo a commit?";
    const std::string toolResults = "\n\nTool results:\nDocs: Use git revert.";

    // Each case lists one reply for each agent entered, in the order of the run. The replies are
    // plain pointers, and one of them points into question, so question has to outlive the cases.
    struct Case {
        const char* name;
        WireFlowSpec spec;
        std::vector<const char*> replies;
        std::vector<std::pair<std::string, std::string>> entered;  // agent, what it read
    };
    const Case cases[] = {
        {"router, then a specialist that searches its index, then a writer",
         flowSpec(router("Router"),
                  routes(agentThen(gitHelper, single(agentThen(writer, single(endAt("done", true))))))),
         {R"("git")", "Revert it.", "Run git revert."},
         {{"Router", question}, {"Git Helper", question}, {"Writer", "Revert it."}}},
        {"a tool between router and specialist adds its results to the question",
         flowSpec(router("Router"), routes(toolThen("Docs", "Use git revert.",
                                                    agentThen(gitHelper, single(endAt("done", true)))))),
         {R"("git")", "Revert it."},
         {{"Router", question}, {"Git Helper", question + toolResults}}},
        {"two routers in a row both hand on the question",
         flowSpec(router("Router"),
                  routes(agentThen(router("Second router"),
                                   routes(agentThen(gitHelper, single(endAt("done", true))))))),
         {R"("git")", R"("git")", "Revert it."},
         {{"Router", question}, {"Second router", question}, {"Git Helper", question}}},
        {"a router after a text agent hands on what it read, tool results included",
         flowSpec(agentSpec("Rewriter", "Restate."),
                  single(toolThen("Docs", "Use git revert.",
                                  agentThen(router("Router"),
                                            routes(agentThen(gitHelper, single(endAt("done", true)))))))),
         {question.c_str(), R"("git")", "Revert it."},
         {{"Rewriter", question},
          {"Router", question + toolResults},
          {"Git Helper", question + toolResults}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        for (const char* reply : c.replies) server.enqueue(ScriptedReply::text(reply));
        ASSERT_EQ(run(runRequest(c.spec, R"({"question":"How do I undo a commit?"})")), RunExit::completed)
            << ::testing::PrintToString(sink.console);
        const std::vector<Event> entered = eventsOf("nodeEntered");
        ASSERT_EQ(entered.size(), c.entered.size());
        // One chat for each agent entered. As an ASSERT it also protects the indexing of chats()
        // in the loop below.
        ASSERT_EQ(chats().size(), c.entered.size());
        for (std::size_t i = 0; i < entered.size(); ++i) {
            EXPECT_EQ(entered[i].node, c.entered[i].first);
            EXPECT_EQ(entered[i].detail, "input: " + c.entered[i].second);
            EXPECT_EQ(chats()[i].json["messages"][1]["content"], c.entered[i].second) << c.entered[i].first;
        }
        const std::vector<Event> retrieved = eventsOf("ragRetrieved");
        // Only Git Helper has an index, so one retrieval is expected in every case. The score is
        // left out of the comparison, which stops at the opening of the bracket.
        ASSERT_EQ(retrieved.size(), 1u);
        EXPECT_EQ(retrieved[0].node, "Git Helper");
        EXPECT_EQ(retrieved[0].detail.rfind("[1] Git > Undo (score ", 0), 0u) << retrieved[0].detail;
    }
}

TEST_F(FlowEngineTest, ObjectOutputFillsContextFieldsForLaterAgents)
{
    WireAgentSpec reader =
        agentSpec("Reader", "Read.", AgentOutputKind::object({property("city"), property("days")}));
    WireAgentSpec writer =
        agentSpec("Writer", "City {{context.city}}, days {{context.days}}, tier {{context.tier}}.");
    WireFlowSpec spec = flowSpec(reader, single(agentThen(writer, single(endAt("done", true)))));
    // days is left out on purpose. A name that isn't declared here keeps its placeholder text,
    // unlike a declared field without a value, which becomes empty.
    spec.contextFields = {property("city"), property("tier")};
    server.enqueue(ScriptedReply::text(R"({"city": "Oslo", "days": "3"})"));
    server.enqueue(ScriptedReply::text("Fine."));
    ASSERT_EQ(run(runRequest(spec, R"({"request":"Trip","tier":7})")), RunExit::completed);
    // city comes from the output, tier from the start input (as compact JSON); days is no context field.
    EXPECT_EQ(chats().at(1).json["messages"][0]["content"], "City Oslo, days {{context.days}}, tier 7.");
    EXPECT_EQ(results(), std::vector<std::string>{"Fine."});
}

TEST_F(FlowEngineTest, RetrievalKeepsTheHitsAndPromptOfTheAgentStep)
{
    // The prefix makes the packed text differ from the searched text, so the last check can tell
    // which of the two was put into the instructions.
    auto chunk = [](const char* id, const char* breadcrumb, const char* text) {
        return ragChunk(id, breadcrumb, text, std::string("Packed: ") + text);
    };
    wire::WireRAGAttachment attachment;
    attachment.indexKind = wire::WireRAGIndexKind::keyword;
    attachment.topK = 2;
    attachment.threshold = 0;
    attachment.chunks = std::vector<wire::WireRAGChunk>{
        chunk("30000000-0000-4000-8000-000000000001", "Refunds > Timing", "Refunds take five days."),
        chunk("30000000-0000-4000-8000-000000000002", "Shipping", "Parcels travel by train."),
        chunk("30000000-0000-4000-8000-000000000003", "Refunds", "Refunds need the receipt.")};
    WireAgentSpec answerer = agentSpec("Answerer", "Answer from the context.");
    answerer.ragAttachments = {attachment};
    // The same chunks are attached a second time, but with a threshold nothing can pass. This
    // attachment must leave no mark: no second ragRetrieved event and nothing added to the
    // instructions.
    wire::WireRAGAttachment strict = attachment;
    strict.threshold = 2.0;  // no fused score reaches it
    answerer.ragAttachments.push_back(strict);
    server.enqueue(ScriptedReply::text("Five days."));
    ASSERT_EQ(run(runRequest(flowSpec(answerer, single(endAt("done", true))),
                             R"({"q":"How long do refunds take?"})")),
              RunExit::completed);

    // The same retrieval and instructions as the runtime's agent step over the same chunks.
    agent::Attachment same;
    // The id strings are all created before the first view takes one. Growing the vector while
    // views are being made could move strings that a view still refers to.
    std::vector<std::string> ids;
    for (const wire::WireRAGChunk& c : *attachment.chunks) ids.push_back(c.id.toString());
    for (std::size_t i = 0; i < attachment.chunks->size(); ++i) {
        const wire::WireRAGChunk& c = (*attachment.chunks)[i];
        retrieval::ChunkView view;
        view.id = ids[i];
        view.searchText = c.searchableText;
        view.text = c.packableText;
        view.breadcrumb = {c.breadcrumb};
        same.chunks.push_back(view);
    }
    same.topK = 2;
    const auto context =
        agent::retrieveContext(std::vector<agent::Attachment>{same}, "How long do refunds take?", {});
    // Three chunks are attached and topK is 2, so one has to be dropped. The check also guards the
    // indexing of the hits below.
    ASSERT_EQ(context.at(0).chunks.size(), 2u);
    const std::string instructions = agent::composeInstructions("Answer from the context.", context);

    const std::vector<Event> retrieved = eventsOf("ragRetrieved");
    ASSERT_EQ(retrieved.size(), 1u);
    EXPECT_EQ(retrieved[0].node, "Answerer");
    std::string expectedDetail;
    // Rebuilds the event's detail: hits are numbered from 1, stand one to a line without a line
    // break at the end, and show their score with two decimals.
    for (std::size_t i = 0; i < context[0].chunks.size(); ++i) {
        char score[32];
        std::snprintf(score, sizeof score, "%.2f", context[0].chunks[i].score);
        if (i > 0) expectedDetail += "\n";
        expectedDetail +=
            "[" + std::to_string(i + 1) + "] " + context[0].chunks[i].breadcrumb + " (score " + score + ")";
    }
    EXPECT_EQ(retrieved[0].detail, expectedDetail);
    EXPECT_EQ(context[0].chunks[0].breadcrumb, "Refunds > Timing");
    EXPECT_EQ(eventsOf("promptBuilt").at(0).detail,
              "Instructions:\n" + instructions + "\n\nPrompt:\nHow long do refunds take?");
    EXPECT_EQ(chats().at(0).json["messages"][0]["content"], instructions);
    EXPECT_NE(instructions.find("\n\nContext:\n[1] Refunds > Timing: Packed: Refunds take five days."),
              std::string::npos);
}

TEST_F(FlowEngineTest, RetrievalThatKeepsNothingSaysSo)
{
    wire::WireRAGAttachment attachment;
    attachment.topK = 3;
    attachment.threshold = 0.5;
    // An empty list is set explicitly, so the attachment has chunks to search but can't produce a
    // hit. The run must still report the retrieval and go on.
    attachment.chunks = std::vector<wire::WireRAGChunk>{};
    WireAgentSpec answerer = agentSpec("Answerer", "Answer.");
    answerer.ragAttachments = {attachment};
    server.enqueue(ScriptedReply::text("No idea."));
    ASSERT_EQ(run(runRequest(flowSpec(answerer, single(endAt("done", true))), R"("Anything?")")),
              RunExit::completed);
    EXPECT_EQ(eventsOf("ragRetrieved").at(0).detail, "No chunk passed the threshold.");
    // Without a hit the instructions stay exactly as written, with no "Context:" heading over
    // nothing.
    EXPECT_EQ(chats().at(0).json["messages"][0]["content"], "Answer.");
}

TEST_F(FlowEngineTest, HopLimitStopsTheRunAtTheNodeItLeaves)
{
    // Classifier (1) → Refund checker (2) → branch (3) → tool (4): the limit of 3 stops at the tool.
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "x"})"));
    ASSERT_EQ(run(runRequest(triage(3), kInput)), RunExit::failed);
    const std::vector<Event> trace = events();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().kind, "error");
    EXPECT_EQ(trace.back().node, "Escalate");
    EXPECT_EQ(trace.back().detail, "Stopped after 3 hops \u2014 raise Max hops in the flow inspector.");
    // The limit is checked when the run leaves a node, so the tool has already been called and
    // traced when the error comes. A program's function would have run as well.
    EXPECT_EQ(trace[trace.size() - 2].kind, "toolCalled");
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(
        sink.console.back(),
        "\u2717 \u201CEscalate\u201D: Stopped after 3 hops \u2014 raise Max hops in the flow inspector.");

    // Leaving the branch is a hop too.
    server.enqueue(ScriptedReply::text(R"("refund")"));
    server.enqueue(ScriptedReply::text(R"({"amount": 250, "reason": "x"})"));
    // With a limit of 2, leaving the classifier and the checker uses it up, and leaving the branch
    // is one too many. A branch has no name, so the error carries no node, and the branch event
    // with its outcome still comes first.
    ASSERT_EQ(run(runRequest(triage(2), kInput)), RunExit::failed);
    EXPECT_EQ(events().back().node, std::nullopt);
    EXPECT_EQ(events().back().detail, "Stopped after 2 hops \u2014 raise Max hops in the flow inspector.");
    EXPECT_EQ(events()[events().size() - 2].kind, "branch");
}

TEST_F(FlowEngineTest, CaseWithoutRouteFails)
{
    WireAgentSpec classifier = agentSpec(
        "Classifier", "Sort.", AgentOutputKind::enumeration({enumCase("refund"), enumCase("other")}));
    // Only refund gets a route, although the classifier may also answer other. The gap is noticed
    // during the run, once that case is chosen.
    std::map<std::string, WireFlowDestination> routes;
    routes.emplace("refund", endAt("refund", false));
    server.enqueue(ScriptedReply::text(R"("other")"));
    ASSERT_EQ(run(runRequest(flowSpec(classifier, byCase(std::move(routes))), R"("x")")), RunExit::failed);
    // routeTaken is printed before the destination is looked for, so the trace shows the chosen
    // case just ahead of the error.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"flowStarted", "nodeEntered", "promptBuilt",
                                                 "outputReceived", "routeTaken", "error"}));
    EXPECT_EQ(events().back().node, "Classifier");
    EXPECT_EQ(events().back().detail,
              "It answered \u201Cother\u201D, and no connection leaves by that case \u2014 connect it in the "
              "flow.");
    EXPECT_TRUE(results().empty());
    // The line names the agent once.
    EXPECT_EQ(
        sink.console.back(),
        "\u2717 \u201CClassifier\u201D: It answered \u201Cother\u201D, and no connection leaves by that "
        "case \u2014 connect it in the flow.");
}

TEST_F(FlowEngineTest, ModelUnavailableFailsAtTheFirstAgentWithoutAsking)
{
    llm::ModelConfiguration configuration = test::standInConfiguration(server);
    // Nothing listens at this address, so the failure is one of connecting and not an error status
    // from a server.
    configuration.baseURL = test::closedPortURL();
    ASSERT_EQ(run(runRequest(triage(), kInput), configuration), RunExit::failed);
    // There is no promptBuilt event: the model server is tried after the agent is entered but
    // before its prompt is traced.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"flowStarted", "nodeEntered", "error"}));
    const Event error = events().back();
    EXPECT_EQ(error.node, "Classifier");
    EXPECT_NE(error.detail.find("Couldn't reach the model server"), std::string::npos) << error.detail;
    EXPECT_NE(error.detail.find("start the local model server, then run the flow again."), std::string::npos);
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(sink.console.back().rfind("\u2717 \u201CClassifier\u201D: Couldn't reach the model server", 0),
              0u)
        << sink.console.back();
    // The configuration holds the test key, and the message about the failed connection must not
    // carry it into the printed lines.
    for (const std::string& line : sink.output) EXPECT_EQ(line.find(test::kTestApiKey), std::string::npos);
}

// A run asks the server for its models once, before its first chat: every later agent, and every
// turn of a conversation, goes on that answer, with the model configured or the first one listed.
TEST_F(FlowEngineTest, ARunAsksForTheModelListOnce)
{
    // The kind is switched after building, so the same two agents run once for each message of the
    // input list. Three messages make six chats, one for each of the six replies below.
    WireFlowSpec conversational =
        flowSpec(agentSpec("Helper", "Help."),
                 single(agentThen(agentSpec("Polisher", "Polish."), single(endAt("done", true)))));
    conversational.kind = wire::FlowKind::conversational;
    struct Row {
        const char* what;
        WireFlowSpec spec;
        std::string input;
        std::vector<std::string> replies;  // one a chat
    } const rows[] = {
        {"three agents of a single-shot run",
         triage(),
         kInput,
         {R"("refund")", R"({"amount": 250, "reason": "never arrived"})", "Escalated."}},
        {"two agents in each of three turns",
         conversational,
         R"(["Hi","My parcel is late.","Thanks"])",
         {"One.", "Two.", "Three.", "Four.", "Five.", "Six."}},
    };
    for (const Row& row : rows)
        for (const bool modelConfigured : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (modelConfigured ? ", model configured" : ", model listed"));
            server.clearRequests();
            for (const std::string& reply : row.replies) server.enqueue(ScriptedReply::text(reply));
            llm::ModelConfiguration configuration = test::standInConfiguration(server);
            // Without a configured model the run has to choose one from the server's list. The
            // expected number of list requests is the same in both cases.
            if (!modelConfigured) configuration.model.clear();
            ASSERT_EQ(run(runRequest(row.spec, row.input), configuration), RunExit::completed)
                << ::testing::PrintToString(sink.console);
            EXPECT_EQ(chats().size(), row.replies.size());
            const std::vector<test::RecordedRequest> requests = server.requests();
            ASSERT_FALSE(requests.empty());
            // Together these two checks fix both the order and the number: the list comes before
            // the first chat and is not asked for again by later agents or turns.
            EXPECT_EQ(requests.front().path, "/v1/models");
            EXPECT_EQ(server.requests("/v1/models").size(), 1u);
        }
}

TEST_F(FlowEngineTest, ModelFailureMidRunNamesTheAgent)
{
    server.enqueue(ScriptedReply::text(R"("refund")"));
    // The first agent succeeds, so the failure must be reported for the second one. The detail
    // starts with the shared prefix and has to include the message from the server's error body.
    server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"out of memory"}})"));
    ASSERT_EQ(run(runRequest(triage(), kInput)), RunExit::failed);
    const Event error = events().back();
    EXPECT_EQ(error.kind, "error");
    EXPECT_EQ(error.node, "Refund checker");
    EXPECT_EQ(error.detail.rfind(agent::kModelFailedPrefix, 0), 0u) << error.detail;
    EXPECT_NE(error.detail.find("out of memory"), std::string::npos);
    EXPECT_TRUE(results().empty());
}

TEST_F(FlowEngineTest, EnumerationAnswerOutsideItsCasesFails)
{
    // The reply is valid JSON but names none of the cases. It is refused before it counts as
    // output, so no outputReceived event is printed and no route is looked for.
    server.enqueue(ScriptedReply::text(R"("maybe")"));
    ASSERT_EQ(run(runRequest(triage(), kInput)), RunExit::failed);
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().node, "Classifier");
    EXPECT_TRUE(eventsOf("outputReceived").empty());
    EXPECT_TRUE(results().empty());
}

// The processor time a thread has used.
std::chrono::nanoseconds threadTime(clockid_t clock)
{
    // The clock may belong to another thread, which is how the watcher below measures the run's
    // thread. Seconds and nanoseconds are added up into one duration.
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Keeps every line in `lines`. Once a trace event of `kind` is printed, the run's thread is watched
// from another one, and when it has worked `work` of processor time since (it is then inside the long
// work after the event) `cancel` is raised, as a signal or the studio would raise it.
class StopDuringWorkAfter final : public FlowSink {
public:
    // The prefix is the start of a printed trace line, so the match depends on kind being the
    // first key and on there being no space after the colon.
    StopDuringWorkAfter(RecordingSink& lines, CancelToken cancel, const std::string& kind,
                        std::chrono::milliseconds work)
        : lines_(lines), cancel_(std::move(cancel)), prefix_("{\"kind\":\"" + kind + "\""), work_(work)
    {
    }
    ~StopDuringWorkAfter() override
    {
        // The flag is set before joining. If the run ended early, its thread may use no more
        // processor time, and the watcher would otherwise wait for a mark that is never reached.
        ended_ = true;
        if (stopper_.joinable()) stopper_.join();
    }

    void outputLine(std::string_view line) override
    {
        lines_.outputLine(line);
        // A joinable thread means the watcher has already been started, so only the first matching
        // line counts. Assigning over a joinable std::thread would end the program.
        if (stopper_.joinable() || !line.starts_with(prefix_)) return;
        clockid_t clock{};
        // This is called on the thread that prints the event, so pthread_self() is the run's
        // thread. The clock id lets the watcher read that thread's processor time from outside.
        pthread_getcpuclockid(pthread_self(), &clock);
        // The mark is relative to what the thread has used so far. Counting processor time and not
        // elapsed time keeps a busy machine from raising the stop before the work has really
        // begun.
        const auto until = threadTime(clock) + work_;
        stopper_ = std::thread([this, clock, until] {
            while (!ended_ && threadTime(clock) < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // This is also reached when the destructor ended the wait, so the token is raised in
            // either case.
            cancel_.cancel();
        });
    }
    void consoleLine(std::string_view line) override { lines_.consoleLine(line); }

private:
    RecordingSink& lines_;
    const CancelToken cancel_;
    const std::string prefix_;
    const std::chrono::milliseconds work_;
    // Atomic because the destructor writes it on one thread while the watcher reads it on another.
    std::atomic<bool> ended_{false};
    std::thread stopper_;
};

// A stop raised while a branch writes a hexadecimal integer of a million digits in decimal (tens of
// seconds of work; reading both numbers takes milliseconds) ends the run undecided: no "branch" event,
// the stopped error last.
TEST_F(FlowEngineTest, StopEndsALongBranchTestUndecided)
{
    WireAgentSpec measurer = agentSpec("Measurer", "Measure it.", AgentOutputKind::object({property("n")}));
    // Both Ends carry the output, so a run that decided the branch either way would print a
    // result. The empty results below therefore show that it was left undecided.
    const WireFlowSpec spec =
        flowSpec(measurer, single(branchOn("n", Op::equals, test::longBranchDecimal(), endAt("same", true),
                                           endAt("different", true))));
    server.enqueue(ScriptedReply::text(test::longBranchOutput()));
    const CancelToken cancel = CancelToken::make();
    // This test calls the engine directly, because it needs its own sink around the recording one,
    // and so it starts from an empty recording itself.
    sink = RecordingSink();
    {
        // The inner block makes the destructor join the watcher before the trace is read. The sink
        // is declared before the engine, so it outlives it.
        StopDuringWorkAfter stopping(sink, cancel, "outputReceived", std::chrono::milliseconds(300));
        FlowEngine engine(client(), stopping, cancel);
        EXPECT_EQ(engine.run(runRequest(spec, R"({"q":"How large?"})")), RunExit::failed);
    }
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().detail, kRunStoppedMessage);
    // The reply was accepted before the stop, which shows that the run ended in the branch and not
    // while waiting for the model.
    EXPECT_EQ(eventsOf("outputReceived").size(), 1u);
    EXPECT_TRUE(eventsOf("branch").empty());
    EXPECT_TRUE(results().empty());
}

// A program's session stops as the runner does: its run and its turn fail as stopped with a raised
// token, without asking the model.
TEST_F(FlowEngineTest, SessionRunsStopWithTheirToken)
{
    // The token is raised before either session starts, so both calls have to notice it without
    // any timing involved.
    const CancelToken stop = CancelToken::make();
    stop.cancel();
    // A session takes its flow as JSON text, so the spec is encoded first. The check is an ASSERT
    // because the result is dereferenced on the next line.
    const Result<std::string> singleShot = wire::encodeJson(triage());
    ASSERT_TRUE(singleShot);
    FlowSession session(*singleShot, test::standInConfiguration(server));
    const FlowRun run = session.run(kInput, stop);
    EXPECT_FALSE(run.finished);
    // Only the end of the message is compared, which leaves room for text in front of it.
    EXPECT_TRUE(run.error.ends_with(kRunStoppedMessage)) << run.error;

    WireFlowSpec chat = flowSpec(agentSpec("Helper", "Help."), single(endAt("done", true)));
    chat.kind = wire::FlowKind::conversational;
    const Result<std::string> conversational = wire::encodeJson(chat);
    ASSERT_TRUE(conversational);
    FlowSession chatSession(*conversational, test::standInConfiguration(server));
    const FlowRun turn = chatSession.send("Hi", stop);
    EXPECT_FALSE(turn.finished);
    EXPECT_TRUE(turn.error.ends_with(kRunStoppedMessage)) << turn.error;
    // A stopped turn must not leave its message in the conversation, or the next turn would carry
    // on from a question that was never answered.
    EXPECT_TRUE(chatSession.history().empty());
    EXPECT_TRUE(chats().empty());
}

TEST_F(FlowEngineTest, CancelledRunStopsBeforeTheNextStep)
{
    const CancelToken cancel = CancelToken::make();
    // Raised before the engine exists, so the run must check its token before the first chat. No
    // reply is queued, as none should be needed.
    cancel.cancel();
    FlowEngine engine(client(), sink, cancel);
    EXPECT_EQ(engine.run(runRequest(triage(), kInput)), RunExit::failed);
    EXPECT_EQ(events().back().kind, "error");
    EXPECT_EQ(events().back().detail, kRunStoppedMessage);
    EXPECT_TRUE(chats().empty());
}

}  // namespace
}  // namespace lumisk::flow::testing
