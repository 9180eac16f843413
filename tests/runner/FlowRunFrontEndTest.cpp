// The document's run and chat operations over a stand-in runner: when a run may start, its input,
// the console, the highlight, the closing step, the request file, a run going on to its end after
// its window closes, and two windows running the same flow at once.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "FakeStudioCore.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "support/Await.hpp"
#include "support/TempDir.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;
using model::AppState;
using model::Flow;
using model::FlowConsoleLine;
using Kind = FlowConsoleLine::Kind;

// A runnable flow: Start -> Writer -> End, in a fresh document.
struct Document {
    // The state stays behind a pointer because AppState is a QObject: it can't be copied, and
    // spies and connections hold on to its address. Destroying the Document destroys the state
    // with it, which is how a test closes a window.
    std::unique_ptr<AppState> state = std::make_unique<AppState>();
    Uuid flowID;
    Uuid start, writer, end;

    // Takes nodes[0] as the Start node, so it depends on makeNew putting that node first. The
    // Writer node holds only the agent's id, so a run needs both lists set. A test makes the flow
    // unrunnable by emptying the agents alone.
    Document()
    {
        model::Agent agent = model::Agent::makeNew("Writer");
        agent.instructions = "Write.";
        Flow flow = Flow::makeNew("Drafting");
        start = flow.nodes[0].id;
        // Both nodes get their ids before they are copied into the flow, so the edges below and
        // the tests can name them.
        model::FlowNode w{Uuid::make(), model::AgentNode{agent.id}, {}};
        model::FlowNode e{Uuid::make(), model::EndNode{"done", true}, {}};
        writer = w.id;
        end = e.id;
        flow.nodes.push_back(w);
        flow.nodes.push_back(e);
        flow.edges.push_back({Uuid::make(), start, std::nullopt, writer});
        flow.edges.push_back({Uuid::make(), writer, std::nullopt, end});
        flowID = flow.id;
        state->setAgents({agent});
        state->setFlows({flow});
    }
    // Waits for the running flag to go down and returns false after two minutes. The flag is also
    // down before any run, so a true result shows only that nothing is running. The tests
    // therefore check the outcome or the console as well.
    bool waitForEnd() const
    {
        return test::holdsWithin(std::chrono::minutes(2), [&] { return !state->isRunningFlow(); });
    }
    // Copies the texts and drops the kinds. The copy is a snapshot, so take it after the run has
    // ended if the closing line matters.
    std::vector<std::string> console() const
    {
        std::vector<std::string> texts;
        for (const auto& line : state->flowConsoleLines()) texts.push_back(line.text);
        return texts;
    }
};

// The last argument replaces an existing value. The environment belongs to the whole test process
// and is inherited by the runners it starts, so tests that set a variable unset it again at their
// end.
void setVariable(const char* name, const std::string& value)
{
    setenv(name, value.c_str(), 1);
}

// Each row gives a flow a single field "f", stores the sample and checks the JSON the run would
// get. A sample that doesn't fit its kind falls back to zero or false and doesn't stop the run.
TEST(FlowRunFrontEndTest, StartInputFromTheSampleValues)
{
    struct Case {
        wire::PropertyKind kind;
        const char* sample;  // nullptr: no sample stored
        const char* json;
    };
    using K = wire::PropertyKind;
    // Numbers must fit as a whole: "+7" gives 7, while "12abc", " 7" and a value too big for the
    // type give 0. Reals must also be finite, so "inf", "nan" and "1e999" give 0. Booleans are
    // looser: leading space is skipped in " t", and "+007" counts as true. Strings and
    // enumerations pass through untouched, spaces included.
    const Case cases[] = {
        {K::int_(), "12", R"({"f":12})"},
        {K::int_(), "+7", R"({"f":7})"},
        {K::int_(), "-3", R"({"f":-3})"},
        {K::int_(), "1.5", R"({"f":0})"},
        {K::int_(), " 7", R"({"f":0})"},
        {K::int_(), "12abc", R"({"f":0})"},
        {K::int_(), "", R"({"f":0})"},
        {K::int_(), nullptr, R"({"f":0})"},
        {K::int_(), "99999999999999999999", R"({"f":0})"},
        {K::double_(), "2.5", R"({"f":2.5})"},
        {K::double_(), "1e3", R"({"f":1000})"},
        {K::double_(), "abc", R"({"f":0})"},
        {K::double_(), " 2", R"({"f":0})"},
        {K::double_(), "inf", R"({"f":0})"},
        {K::double_(), "nan", R"({"f":0})"},
        {K::double_(), "1e999", R"({"f":0})"},
        {K::bool_(), "yes", R"({"f":true})"},
        {K::bool_(), "true", R"({"f":true})"},
        {K::bool_(), "1", R"({"f":true})"},
        {K::bool_(), " t", R"({"f":true})"},
        {K::bool_(), "+007", R"({"f":true})"},
        {K::bool_(), "no", R"({"f":false})"},
        {K::bool_(), "false", R"({"f":false})"},
        {K::bool_(), "0", R"({"f":false})"},
        {K::bool_(), "", R"({"f":false})"},
        {K::string(), " spaced ", R"({"f":" spaced "})"},
        {K::enumeration({}), "refund", R"({"f":"refund"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample ? c.sample : "(none)");
        Flow flow = Flow::makeNew("F");
        flow.startInput = {wire::AgentProperty{Uuid::make(), "f", c.kind, std::nullopt, false}};
        std::map<std::string, std::string> samples;
        // A null sample leaves the key out of the map, while "" is stored as an empty value. The
        // two cases reach startInputJSON differently, though both give 0 for an integer.
        if (c.sample) samples["f"] = c.sample;
        const std::string json = startInputJSON(flow, samples);
        // Compare as values: how a real is spelled is the writer's business.
        EXPECT_EQ(wire::parseJson(json).value(), wire::parseJson(c.json).value()) << json;
    }
    // A flow without fields runs with "{}"; a later field of the same name replaces the earlier one.
    Flow empty = Flow::makeNew("E");
    empty.startInput.clear();
    EXPECT_EQ(startInputJSON(empty, {}), "{}");
    Flow twice = Flow::makeNew("T");
    // The sample is "5" and the later field is an integer, so the result is the number 5 and not
    // the string "5".
    twice.startInput = {wire::AgentProperty{Uuid::make(), "n", K::string(), std::nullopt, false},
                        wire::AgentProperty{Uuid::make(), "n", K::int_(), std::nullopt, false}};
    EXPECT_EQ(startInputJSON(twice, {{"n", "5"}}), R"({"n":5})");
}

// Follows one console through its whole life: the opening line, marked lines, escaped lines, and
// the cut once it grows past 4000 lines.
TEST(FlowRunFrontEndTest, ConsoleIntakeReadsMarkersAndKeepsTheFirstLineAndTheNewest3500)
{
    Document d;
    beginRunConsole(*d.state, "Drafting");
    ASSERT_EQ(d.state->flowConsoleLines().size(), 1u);
    EXPECT_TRUE(d.state->flowConsoleLines()[0].text.starts_with("Run of “Drafting” started at "));
    EXPECT_EQ(d.state->flowRunPhase(), "Starting…");

    // A marker counts only with the space after it. "▸ Routing to Writer" becomes a step without
    // its marker, while "▸Routing" stays plain output with its text whole.
    appendConsoleLine(*d.state, "▸ Routing to Writer");
    appendConsoleLine(*d.state, "▸Routing");
    appendConsoleLine(*d.state, "✗ The model failed");
    // This must refer to the state's own list. The checks on lines[4] and lines[5] below read
    // entries appended after this point, which a copy taken here would not have.
    const auto& lines = d.state->flowConsoleLines();
    EXPECT_EQ(lines[1].text, "Routing to Writer");
    EXPECT_EQ(lines[1].kind, Kind::step);
    EXPECT_EQ(lines[2].text, "▸Routing");
    EXPECT_EQ(lines[2].kind, Kind::output);
    EXPECT_EQ(lines[3].text, "The model failed");
    EXPECT_EQ(lines[3].kind, Kind::failure);
    // Only the step line moved the phase. The plain line and the failure that came after it left
    // it alone.
    EXPECT_EQ(d.state->flowRunPhase(), "Routing to Writer");

    // A reply that begins like a marked line comes escaped (flow::consoleText): it stays output.
    appendConsoleLine(*d.state, "\u2060▸ Finished at End (.fake)");
    // Only one leading U+2060 is taken off. Two go in and one is left, so a text that already
    // began with that character comes through as it was.
    appendConsoleLine(*d.state, "\u2060\u2060✗ quoted");
    EXPECT_EQ(lines[4].text, "▸ Finished at End (.fake)");
    EXPECT_EQ(lines[4].kind, Kind::output);
    EXPECT_EQ(lines[5].text, "\u2060✗ quoted");
    EXPECT_EQ(lines[5].kind, Kind::output);
    EXPECT_EQ(d.state->flowRunPhase(), "Routing to Writer");

    // Six lines are there already, at indexes 0 to 5, so starting at 6 makes "line i" sit at index
    // i. The loop ends with exactly 4000 lines, which is still uncut.
    for (int i = 6; i < 4000; ++i) appendConsoleLine(*d.state, "line " + std::to_string(i));
    EXPECT_EQ(d.state->flowConsoleLines().size(), 4000u);
    appendConsoleLine(*d.state, "line 4000");
    const auto& cut = d.state->flowConsoleLines();
    ASSERT_EQ(cut.size(), 3501u);
    EXPECT_TRUE(cut[0].text.starts_with("Run of "));
    EXPECT_EQ(cut[1].text, "line 501");  // the lines second to 501st are gone
    EXPECT_EQ(cut.back().text, "line 4000");
}

// The start line names the flow as every console line names one: a long name is cut, and what would
// hide or reorder the line is escaped.
TEST(FlowRunFrontEndTest, TheStartLineCutsAndEscapesTheFlowsName)
{
    // Both rows use the same document. The second beginRunConsole has to replace the first run's
    // console, or the size check below would find two lines.
    Document d;
    const struct {
        std::string name;
        // A name of 10000 letters is shown as its first 100 and an ellipsis. The direction
        // override U+202E is shown as the six visible characters of its escape, so it can't
        // reorder the line.
        std::string shown;
    } rows[] = {
        {std::string(10000, 'n'), std::string(100, 'n') + "\u2026"},
        {"inv\u202EFDP", "inv\\u202EFDP"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        beginRunConsole(*d.state, row.name);
        ASSERT_EQ(d.state->flowConsoleLines().size(), 1u);
        const std::string& line = d.state->flowConsoleLines()[0].text;
        EXPECT_TRUE(line.starts_with("Run of \u201C" + row.shown + "\u201D started at ")) << line;
    }
}

// Covers the reasons for refusing a start: an unknown flow, a blank message, a node whose agent is
// gone, and a run already going. A refusal must not emit a single change signal, so the window
// shows no trace of it.
TEST(FlowRunFrontEndTest, RefusedStartsChangeNothing)
{
    Document d;
    // The spy is made after the document is filled, so the changes of the setup don't count.
    QSignalSpy changes(d.state.get(), &AppState::changed);
    runFlow(*d.state, Uuid::make());  // no such flow
    // The text is nothing but white space, which leaves no message to send.
    sendConversationMessage(*d.state, d.flowID, " \n\t ");
    EXPECT_EQ(changes.count(), 0);

    Document broken;
    broken.state->setAgents({});  // the Writer node now names a deleted agent
    // Made after the agents are removed, so that only the refused calls could raise the count.
    QSignalSpy brokenChanges(broken.state.get(), &AppState::changed);
    runFlow(*broken.state, broken.flowID);
    sendConversationMessage(*broken.state, broken.flowID, "hi");
    EXPECT_EQ(brokenChanges.count(), 0);

    Document busy;
    // The flag is set by hand and no process is behind it. It alone must keep both operations from
    // starting.
    busy.state->setIsRunningFlow(true);
    QSignalSpy busyChanges(busy.state.get(), &AppState::changed);
    runFlow(*busy.state, busy.flowID);
    sendConversationMessage(*busy.state, busy.flowID, "hi");
    EXPECT_EQ(busyChanges.count(), 0);
    // The refused message must not be kept in the conversation either, or the next turn would send
    // it.
    EXPECT_TRUE(busy.state->conversationMessages().empty());
}

// Makes the toolchain probe fail and checks that the run still closes in the normal way: a failure
// line, a finished highlight, and phase and start time cleared.
TEST(FlowRunFrontEndTest, WithoutTheToolchainTheRunFailsWithTheMessageAndWritesNoRequest)
{
    test::TempDir temp;
    // An own temporary folder lets the test prove at the end that nothing was written to it.
    setVariable("TMPDIR", temp.path().string());
    // The command "false" exits with an error and does nothing else, so the probe fails whatever
    // is installed on the machine.
    resetPackageLocatorForTesting(std::vector<ProbeCommand>{{"false", {}}});
    Document d;
    // Seen running, however soon the failed probe ends the run (inside the call, on a busy machine).
    bool wasRunning = false;
    QObject::connect(d.state.get(), &AppState::changed, d.state.get(), [&](AppState::Field field) {
        if (field == AppState::Field::isRunningFlow && d.state->isRunningFlow()) wasRunning = true;
    });
    runFlow(*d.state, d.flowID);
    ASSERT_TRUE(d.waitForEnd());
    EXPECT_TRUE(wasRunning);
    const auto lines = d.console();
    // Just two lines, the start and the failure. No step or output line may come between them,
    // since no runner was started.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Run of “Drafting” started at "));
    EXPECT_TRUE(lines[1].starts_with("Failed after "));
    EXPECT_NE(lines[1].find(" s: Running and exporting flows needs CMake and a C++20 compiler."),
              std::string::npos);
    EXPECT_EQ(d.state->flowConsoleLines()[1].kind, Kind::failure);
    ASSERT_TRUE(d.state->flowRunHighlight().has_value());
    // The value is optional, so this asks for a definite failure. An empty value, as a highlight
    // has before its run ends, would not pass.
    EXPECT_EQ(d.state->flowRunHighlight()->succeeded, false);
    EXPECT_FALSE(d.state->flowRunHighlight()->isLive);
    EXPECT_EQ(d.state->flowRunPhase(), std::nullopt);
    EXPECT_EQ(d.state->flowRunStartedAt(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    // The locator's probes are shared by the process, like TMPDIR. Both are put back so that later
    // tests don't meet the failing probe.
    resetPackageLocatorForTesting();
    unsetenv("TMPDIR");
}

// The stand-in runner copies its request (and its mode) where the test says, then runs the test's
// script with the request's path.
class FrontEndRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The request and its mode are copied before the test's script starts, because the request
        // is removed after the run. "exec" puts the script in the place of the shell, so its
        // output and exit code are the runner's own.
        core = new test::FakeStudioCore(
            "#!/bin/sh\n"
            "cp \"$1\" \"$LUMISK_TEST_CAPTURE\"\n"
            "stat -c %a \"$1\" > \"$LUMISK_TEST_CAPTURE.mode\"\n"
            "exec /bin/sh \"$LUMISK_TEST_SCRIPT\" \"$1\"\n");
    }
    static void TearDownTestSuite()
    {
        delete core;
        core = nullptr;
    }
    void SetUp() override
    {
        // Requests get a folder apart from scripts and captures. An empty requests folder then
        // means that the request was removed.
        setVariable("TMPDIR", requests.path().string());
        setVariable("LUMISK_TEST_CAPTURE", capture().string());
        // The default script reports a result and no events, which is enough for tests that look
        // only at the request or the outcome.
        useScript("echo 'RESULT: ok'\n");
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        unsetenv("LUMISK_TEST_CAPTURE");
        unsetenv("LUMISK_TEST_SCRIPT");
    }
    // Each call writes a file under a new name and points the variable at it. Call it before the
    // run starts: a runner already started keeps the environment it was given.
    void useScript(const std::string& body)
    {
        const fs::path file = scripts.write("script-" + Uuid::make().toString() + ".sh", body);
        setVariable("LUMISK_TEST_SCRIPT", file.string());
    }
    // There is one capture file, and each run writes over it. capturedRequest therefore reads the
    // latest request, and a test with several turns must read it between them.
    fs::path capture() const { return scripts.file("request.json"); }
    wire::WireFlowRunRequest capturedRequest() const { return wire::readFlowRunRequest(capture()).value(); }

    static test::FakeStudioCore* core;
    test::TempDir requests;
    test::TempDir scripts;
};
test::FakeStudioCore* FrontEndRunTest::core = nullptr;

TEST_F(FrontEndRunTest, ARunStreamsIntoTheConsoleAndTheHighlightAndCloses)
{
    // Progress goes to standard error as marked text. Events go to standard output as one JSON
    // object a line, followed by the result line.
    useScript(
        "echo '▸ Running “Writer”…' >&2\n"
        "echo '{\"kind\":\"flowStarted\",\"detail\":\"{}\",\"elapsedMS\":0}'\n"
        "echo '{\"kind\":\"nodeEntered\",\"node\":\"Writer\",\"detail\":\"input: {}\",\"elapsedMS\":1}'\n"
        "echo '{\"kind\":\"outputReceived\",\"detail\":\"draft\",\"elapsedMS\":2}'\n"
        "echo '{\"kind\":\"flowFinished\",\"detail\":\"draft\",\"elapsedMS\":3}'\n"
        "echo 'RESULT: draft'\n");
    Document d;
    d.state->setFlowSampleInputValues({{"request", "hello"}});
    runFlow(*d.state, d.flowID);
    ASSERT_TRUE(d.waitForEnd());
    const auto& outcome = d.state->lastFlowRunOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->errorMessage, std::nullopt) << outcome->rawOutput;
    EXPECT_EQ(outcome->resultLine, "RESULT: draft");
    const auto lines = d.console();
    // The marker is gone from the text because the line was taken in as a step. It is searched for
    // anywhere, so its place among the other lines doesn't matter.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Running “Writer”…"), lines.end());
    EXPECT_TRUE(lines.back().starts_with("Finished in "));
    EXPECT_TRUE(lines.back().find(" s — the result is in the Trace tab.") != std::string::npos)
        << lines.back();
    EXPECT_EQ(d.state->flowConsoleLines().back().kind, Kind::success);

    const auto& highlight = d.state->flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    // The script names only Writer. Start comes from flowStarted and End from flowFinished, and
    // the two connections between them are worked out from the flow.
    EXPECT_EQ(highlight->visitedNodeIDs, (std::vector<Uuid>{d.start, d.writer, d.end}));
    EXPECT_EQ(highlight->visitedEdgeIDs.size(), 2u);
    EXPECT_EQ(highlight->succeeded, true);
    EXPECT_EQ(highlight->values.at(d.end).output, "draft");

    // The request: the compiled flow, the input, the flow's package folder; 0600, removed after.
    const auto request = capturedRequest();
    EXPECT_EQ(request.inputJSON, R"({"request":"hello"})");
    // The package folder's last part is the flow's id, so it stays the same when the flow is
    // renamed.
    EXPECT_EQ(fs::path(request.packageDirectory).filename(), d.flowID.toString());
    // "stat" ends its output with a line break, which is part of the text read back.
    EXPECT_EQ(test::readFile(capture().string() + ".mode"), "600\n");
    // The request may go shortly after the running flag does, so the test waits for it and doesn't
    // check just once.
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return fs::is_empty(requests.path()); }));
}

TEST_F(FrontEndRunTest, AFailingRunMarksTheFailedNode)
{
    // The run stops inside Writer: no error event and no flowFinished, only a marked line and exit
    // code 1.
    useScript(
        "echo '{\"kind\":\"flowStarted\",\"detail\":\"{}\",\"elapsedMS\":0}'\n"
        "echo '{\"kind\":\"nodeEntered\",\"node\":\"Writer\",\"detail\":\"input: {}\",\"elapsedMS\":1}'\n"
        "echo '✗ The model is unavailable' >&2\n"
        "exit 1\n");
    Document d;
    runFlow(*d.state, d.flowID);
    ASSERT_TRUE(d.waitForEnd());
    EXPECT_EQ(d.state->lastFlowRunOutcome()->errorMessage, "Run failed (exit 1) — see the console tab.");
    const auto lines = d.console();
    // The runner's own failure line comes first, and the closing step adds its line after it. The
    // order shows that the output was taken in before the run was closed.
    EXPECT_EQ(lines[lines.size() - 2], "The model is unavailable");
    EXPECT_TRUE(lines.back().starts_with("Failed after "));
    EXPECT_TRUE(lines.back().find(" s: Run failed (exit 1) — see the console tab.") != std::string::npos);
    // No event named a failed node. Writer is marked because it was the active node when the run
    // closed as failed.
    EXPECT_EQ(d.state->flowRunHighlight()->failedNodeID, d.writer);
    EXPECT_EQ(d.state->flowRunHighlight()->state(d.writer), model::FlowRunHighlight::NodeState::failed);
}

TEST_F(FrontEndRunTest, ConversationTurnsSendTheWholeConversation)
{
    Document d;
    // The spaces and the line break around the text are trimmed before it is stored and sent.
    sendConversationMessage(*d.state, d.flowID, "  first \n");
    ASSERT_TRUE(d.waitForEnd());
    EXPECT_EQ(capturedRequest().inputJSON, R"(["first"])");
    sendConversationMessage(*d.state, d.flowID, "second");
    ASSERT_TRUE(d.waitForEnd());
    // The second request holds both messages, so the runner gets the whole conversation each time
    // and needs no memory between turns.
    EXPECT_EQ(capturedRequest().inputJSON, R"(["first","second"])");
    EXPECT_EQ(d.state->conversationMessages().at(d.flowID), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(d.console().back().find("the result is in the Chat tab.") != std::string::npos);
}

// Clearing empties the messages and the last outcome but doesn't stop the turn. When the turn
// ends, its outcome is stored all the same.
TEST_F(FrontEndRunTest, ClearingAConversationWhileATurnRunsKeepsTheTurnsOutcome)
{
    const fs::path go = scripts.file("go");
    // The script waits for the "go" file, so the turn can't end before the test has cleared the
    // conversation and checked the result.
    useScript("while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\necho 'RESULT: late'\n");
    Document d;
    sendConversationMessage(*d.state, d.flowID, "hello");
    ASSERT_TRUE(d.state->isRunningFlow());
    clearConversation(*d.state, d.flowID);
    EXPECT_TRUE(d.state->conversationMessages().empty());
    EXPECT_EQ(d.state->lastFlowRunOutcome(), std::nullopt);
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement. The script only asks whether the file exists, so it may be empty.
    std::ofstream(go.string()) << "";
    ASSERT_TRUE(d.waitForEnd());
    ASSERT_TRUE(d.state->lastFlowRunOutcome().has_value());
    EXPECT_EQ(d.state->lastFlowRunOutcome()->resultLine, "RESULT: late");
}

// A script that says it has started (its pid in `started`), holds until `go` exists, and then
// answers with `result` and says it has finished.
std::string heldScript(const fs::path& started, const fs::path& go, const std::string& result,
                       const fs::path& finished)
{
    // The pid is appended, so two runners leave two lines and lineCount tells how many have
    // started. The result stands in double quotes so that the shell fills in a value such as
    // $answer. The finish mark comes last, so a runner stopped earlier doesn't leave one.
    return "echo $$ >> '" + started.string() + "'\n" + "while [ ! -e '" + go.string() +
           "' ]; do sleep 0.02; done\n" +
           "echo '{\"kind\":\"flowStarted\",\"detail\":\"{}\",\"elapsedMS\":0}'\n" +
           "echo \"RESULT: " + result + "\"\n" + "echo done >> '" + finished.string() + "'\n";
}

// A file that doesn't exist yet gives 0, because reading from the unopened stream fails at once.
// That lets a test poll for a file the runner has still to create.
int lineCount(const fs::path& file)
{
    std::ifstream in(file);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

TEST_F(FrontEndRunTest, ClosingTheWindowLetsItsRunFinishAndRemovesTheRequest)
{
    const fs::path started = scripts.file("started"), go = scripts.file("go"),
                   finished = scripts.file("finished");
    useScript(heldScript(started, go, "late", finished));
    // Held by pointer so that the window can be closed in the middle of the test.
    auto d = std::make_unique<Document>();
    runFlow(*d->state, d->flowID);
    // The window must not close before the runner is at work, or the test would cover a run that
    // is still starting.
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(2), [&] { return lineCount(started) == 1; }));
    d.reset();  // the window closes while its runner works
    EXPECT_EQ(childProcessCount(), 1);
    std::ofstream(go.string()) << "";
    // The state went with the window, so there is no running flag to ask. The count of child
    // processes tells when the run is over.
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(2), [&] { return childProcessCount() == 0; }));
    // The mark is written after the answer, so it is there only if the script ran through to its
    // last line.
    EXPECT_EQ(lineCount(finished), 1);  // the runner went on to its end
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return fs::is_empty(requests.path()); }));
}

// Runs one flow from two documents at the same time and checks that results, consoles and
// highlights don't mix. Both runners wait for the same file, so they are sure to overlap.
TEST_F(FrontEndRunTest, TwoWindowsRunTheSameFlowEachToItsOwnResult)
{
    const fs::path started = scripts.file("started"), go = scripts.file("go"),
                   finished = scripts.file("finished");
    // Each runner answers with the sample its request carries.
    useScript("if grep -q sample-alpha \"$1\"; then answer=alpha; else answer=beta; fi\n" +
              heldScript(started, go, "$answer", finished));
    Document first;
    Document second;
    // Each Document makes its own ids. Copying both lists gives the second window the first one's
    // flow, which is why both runs below use first.flowID.
    second.state->setAgents(first.state->agents());
    second.state->setFlows(first.state->flows());  // the same flow open in another window
    // The two samples are the only difference between the requests. The script looks for them to
    // choose its answer, so a request sent to the wrong run would show.
    first.state->setFlowSampleInputValues({{"request", "sample-alpha"}});
    second.state->setFlowSampleInputValues({{"request", "sample-beta"}});
    runFlow(*first.state, first.flowID);
    runFlow(*second.state, first.flowID);
    // Both runners are going at once.
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(2), [&] { return lineCount(started) == 2; }));
    EXPECT_TRUE(first.state->isRunningFlow());
    EXPECT_TRUE(second.state->isRunningFlow());
    // One file lets both runners go. Until now neither could finish, so both flags checked above
    // were up during real work.
    std::ofstream(go.string()) << "";
    ASSERT_TRUE(first.waitForEnd());
    ASSERT_TRUE(second.waitForEnd());
    // Each window is checked against its own answer, so results that changed places would fail
    // here.
    for (auto [d, result] : {std::pair{&first, "RESULT: alpha"}, std::pair{&second, "RESULT: beta"}}) {
        SCOPED_TRACE(result);
        ASSERT_TRUE(d->state->lastFlowRunOutcome().has_value());
        EXPECT_EQ(d->state->lastFlowRunOutcome()->errorMessage, std::nullopt)
            << d->state->lastFlowRunOutcome()->rawOutput;
        EXPECT_EQ(d->state->lastFlowRunOutcome()->resultLine, std::string(result));
        EXPECT_TRUE(d->console().back().starts_with("Finished in "));
        EXPECT_EQ(d->state->flowRunHighlight()->succeeded, true);
    }
    // Each runner wrote its own finish mark, so neither was stopped for the other's sake.
    EXPECT_EQ(lineCount(finished), 2);
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return fs::is_empty(requests.path()); }));
}

// A run's events can reach the highlight while it runs, or only with the outcome at its end. Both
// ways must leave the same highlight.
TEST(FlowRunFrontEndTest, TheOutcomesTraceIsReplayedWhenNoEventCameLive)
{
    Document live;
    Document replayed;
    std::vector<model::FlowTraceEvent> trace;
    for (const char* line : {R"({"kind":"flowStarted","detail":"{}","elapsedMS":0})",
                             R"({"kind":"nodeEntered","node":"Writer","detail":"input: x","elapsedMS":1})",
                             R"({"kind":"flowFinished","detail":"y","elapsedMS":2})"})
        trace.push_back(*FlowRunner::parseTraceEvent(line));
    // Highlights hold node and flow ids, so both documents need the same flow before they can be
    // compared.
    replayed.state->setAgents(live.state->agents());
    replayed.state->setFlows(live.state->flows());
    for (Document* d : {&live, &replayed}) {
        // Puts both documents by hand into the state of a run in progress, with a fresh highlight
        // and no runner.
        d->state->setIsRunningFlow(true);
        d->state->setFlowRunHighlight(
            model::FlowRunHighlight::make(d->state->flows()[0], d->state->agents(), d->state->tools()));
    }
    // Only the first document gets the events live. The other's highlight is still untouched when
    // finishFlowRun is called, so its nodes can come only from the trace in the outcome.
    live.state->updateFlowRunHighlight([&](auto& h) {
        for (const auto& e : trace) h->apply(e);
    });
    model::FlowRunOutcome outcome;
    outcome.trace = trace;
    finishFlowRun(*live.state, outcome, kTracePlace);
    finishFlowRun(*replayed.state, outcome, kTracePlace);
    EXPECT_EQ(live.state->flowRunHighlight(), replayed.state->flowRunHighlight());
    // Two empty highlights would be equal too. The three visited nodes, Start, Writer and End,
    // show that the trace was really replayed.
    EXPECT_EQ(replayed.state->flowRunHighlight()->visitedNodeIDs.size(), 3u);
    EXPECT_FALSE(replayed.state->isRunningFlow());
    // Storing a finished highlight equal to the stored one notifies nobody.
    QSignalSpy changes(replayed.state.get(), &AppState::changed);
    replayed.state->setFlowRunHighlight(replayed.state->flowRunHighlight());
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace
}  // namespace lumisk::runner
