// The runner bridge against a stand-in runner: the output protocol, the outcome rules, the build's
// console lines, serialised builds, and pipes that never stall.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FakeStudioCore.hpp"
#include "runner/FlowRunner.hpp"
#include "support/Await.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;
using FlowRunner::outcomeOf;
using FlowRunner::parseTraceEvent;

// Checks the runner bridge at two levels. The pure functions, parseTraceEvent and outcomeOf, get
// literal strings, while whole runs go through FlowRunner::run with small shell bodies that a
// FakeStudioCore wraps into requests. runScript drives such a run to its end and keeps the console
// lines, the live events and the outcome for comparison. Whether the runner counts as prepared is
// remembered for the process, so the build tests make their own core and call
// forgetPreparedCLIForTesting where they need a new session. The tests of FlowRunnerRunTest share
// one core that has already been built.
TEST(FlowRunnerTest, TraceLinesFollowTheProtocolTable)
{
    struct Case {
        const char* line;
        bool isEvent;
        std::optional<std::string> node;
        std::optional<std::int64_t> tokenEstimate;
    };
    // The required fields are strict and the optional ones lenient. elapsedMS must be a whole
    // number that fits 64 signed bits: 12.0 is taken as 12, but 12.5, "12", true and
    // 9223372036854775808 (one past the largest) turn the line down. A node or tokenEstimate of
    // the wrong type is left empty and the line still counts as an event.
    const Case cases[] = {
        {R"({"kind":"nodeEntered","detail":"input: hi","elapsedMS":12,"node":"Writer"})", true, "Writer", {}},
        {R"({"kind":"nodeEntered","detail":"d","elapsedMS":12.5})", false, {}, {}},
        {R"({"kind":"nodeEntered","detail":"d","elapsedMS":"12"})", false, {}, {}},
        {R"({"kind":"nodeEntered","elapsedMS":12})", false, {}, {}},
        {R"({"kind":3,"detail":"d","elapsedMS":12})", false, {}, {}},
        {R"({"kind":"k","detail":"d","elapsedMS":true})", false, {}, {}},
        {R"({"kind":"k","detail":"d","elapsedMS":9223372036854775808})", false, {}, {}},
        {R"({"kind":"k","detail":"d","elapsedMS":12,"node":7,"tokenEstimate":"40"})", true, {}, {}},
        {R"({"kind":"k","detail":"d","elapsedMS":12.0,"tokenEstimate":40,"extra":[1]})", true, {}, 40},
        {R"([{"kind":"k","detail":"d","elapsedMS":1}])", false, {}, {}},
        {"RESULT: 42", false, {}, {}},
        {"{not json", false, {}, {}},
        {"", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto event = parseTraceEvent(c.line);
        ASSERT_EQ(event.has_value(), c.isEvent);
        if (!event) continue;
        EXPECT_EQ(event->node, c.node);
        EXPECT_EQ(event->tokenEstimate, c.tokenEstimate);
        // Holds for each accepted row because they all carry 12, so a new accepted row must use 12
        // too.
        EXPECT_EQ(event->elapsedMS, 12);
    }
    // Equality of events takes in the id, which is why two parses of the same text compare as
    // different.
    const auto a = parseTraceEvent(R"({"kind":"k","detail":"d","elapsedMS":1})");
    const auto b = parseTraceEvent(R"({"kind":"k","detail":"d","elapsedMS":1})");
    EXPECT_NE(*a, *b);  // a fresh id each time
}

TEST(FlowRunnerTest, OutcomeRules)
{
    const std::string event = R"({"kind":"flowStarted","detail":"{}","elapsedMS":1})";
    {
        // A result line must begin with RESULT: in its first column, so the indented second one is
        // passed over, as is the blank line. The last line counts without a closing line feed, and
        // resultLine is the last entry of resultLines.
        const auto o = outcomeOf(0, "RESULT: 1\n RESULT: 2\nRESULT: 3\n\nRESULT: 4", "");
        EXPECT_EQ(o.resultLines, (std::vector<std::string>{"RESULT: 1", "RESULT: 3", "RESULT: 4"}));
        EXPECT_EQ(o.resultLine, "RESULT: 4");
        EXPECT_EQ(o.errorMessage, std::nullopt);
    }
    {
        const auto o = outcomeOf(0, event + "\n", "");
        EXPECT_EQ(o.trace.size(), 1u);
        EXPECT_EQ(o.resultLine, std::nullopt);
        EXPECT_EQ(o.errorMessage, std::nullopt);  // only trace events: succeeded
        EXPECT_EQ(o.rawOutput, event + "\n");     // empty standard error adds no line feed
    }
    {
        // The two streams are joined with one line feed even when standard output already ends in
        // some: two from the text and one from the join make the three before "console". Exit code
        // 0 alone is not success; a trace event or a result line has to be there.
        const auto o = outcomeOf(0, "just text\n\n", "console");
        EXPECT_EQ(o.errorMessage, "No trace or result came back — see the console tab.");
        EXPECT_EQ(o.rawOutput, "just text\n\n\nconsole");
    }
    {
        // The exit code is decisive: the event and the result here are both well formed, yet exit
        // 3 drops them and only the message is kept.
        const auto o = outcomeOf(3, event + "\nRESULT: x\n", "✗ boom");
        EXPECT_EQ(o.errorMessage, "Run failed (exit 3) — see the console tab.");
        EXPECT_TRUE(o.trace.empty());
        EXPECT_TRUE(o.resultLines.empty());
        EXPECT_EQ(o.resultLine, std::nullopt);
    }
}

TEST(FlowRunnerTest, PackageDirectoryIsInTheCachesFolder)
{
    const Uuid id = Uuid::make();
    setenv("XDG_CACHE_HOME", "/tmp/cache-home", 1);
    // Only the path is compared. The id is its last part, so different ids get different build
    // folders.
    EXPECT_EQ(FlowRunner::packageDirectory(id), fs::path("/tmp/cache-home/Lumisk/Builds/" + id.toString()));
    unsetenv("XDG_CACHE_HOME");
}

// What one run gave its callbacks and returned.
struct RunRecord {
    std::vector<std::string> console;
    // Events as they arrived during the run. They are kept apart from outcome.trace because a
    // failed run can have events here and none there.
    std::vector<FlowTraceEvent> live;
    FlowRunOutcome outcome;
};

// Runs a shell body to its end and gathers what came back. Both callbacks hold a reference to the
// local record, which is sound because test::wait returns only when the run has finished.
RunRecord runScript(const test::FakeStudioCore& core, const std::string& body)
{
    RunRecord record;
    record.outcome = test::wait(FlowRunner::run(
        core.request(body), [&](const std::string& line) { record.console.push_back(line); },
        [&](const FlowTraceEvent& e) { record.live.push_back(e); }));
    return record;
}

TEST(FlowRunnerTest, BuildsOncePerProcessWithItsConsoleLines)
{
    test::FakeStudioCore core;
    const RunRecord first = runScript(core, "echo 'RESULT: one'\n");
    ASSERT_EQ(first.outcome.errorMessage, std::nullopt) << first.outcome.rawOutput;
    // At least the opening line, one indented line of build output and the closing line.
    ASSERT_GE(first.console.size(), 3u);
    EXPECT_EQ(
        first.console.front(),
        "▸ Building Lumisk's build tools — this happens once after installing or updating the app and can "
        "take a minute…");
    // Build output is passed on with two spaces in front, which tells it from the bridge's own
    // lines. A blank line would therefore show up as just those two spaces.
    EXPECT_NE(std::find(first.console.begin(), first.console.end(), "  compiling"), first.console.end());
    for (const std::string& line : first.console) EXPECT_NE(line, "  ");  // blank lines are dropped
    EXPECT_TRUE(first.console.back().starts_with("▸ Build tools ready in ")) << first.console.back();
    EXPECT_EQ(first.outcome.resultLine, "RESULT: one");
    EXPECT_EQ(core.builds(), 1);

    // Standard output doesn't go to the console callback, and this body writes nothing to standard
    // error, so an empty console shows that no preparation took place.
    const RunRecord second = runScript(core, "echo 'RESULT: two'\n");
    EXPECT_TRUE(second.console.empty());  // no build, no build lines
    EXPECT_EQ(second.outcome.resultLine, "RESULT: two");
    EXPECT_EQ(core.builds(), 1);

    // The runner deleted between runs: built again.
    fs::remove(core.runner());
    // Being remembered as prepared is not enough: the runner's file must still exist. With the
    // file gone the message is the one for building, not the one for checking.
    const RunRecord third = runScript(core, "echo 'RESULT: three'\n");
    ASSERT_FALSE(third.console.empty());
    EXPECT_TRUE(third.console.front().starts_with("▸ Building Lumisk's build tools"));
    EXPECT_EQ(core.builds(), 2);

    // A new process with the runner already there checks once that it is up to date.
    FlowRunner::forgetPreparedCLIForTesting();
    const RunRecord fourth = runScript(core, "echo 'RESULT: four'\n");
    ASSERT_FALSE(fourth.console.empty());
    EXPECT_EQ(fourth.console.front(), "▸ Checking Lumisk's build tools are up to date…");
}

TEST(FlowRunnerTest, TwoFirstRunsAtOnceBuildOnce)
{
    test::FakeStudioCore core;
    std::vector<std::string> console;
    FlowRunOutcome a;
    FlowRunOutcome b;
    // This lambda is a coroutine that uses its captures after it has been suspended, so it is a
    // named local that outlives both tasks. A temporary lambda would leave them with dangling
    // captures.
    auto run = [&](FlowRunOutcome& into, const char* text) -> QCoro::Task<> {
        auto running = FlowRunner::run(
            core.request(std::string("echo 'RESULT: ") + text + "'\n"),
            [&](const std::string& line) { console.push_back(line); }, [](const FlowTraceEvent&) {});
        into = co_await std::move(running);
    };
    // Both runs are started before either is waited for, so the second one meets a build that is
    // still going on.
    auto doneA = test::whenDone(run(a, "a"));
    auto doneB = test::whenDone(run(b, "b"));
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(2), [&] { return *doneA && *doneB; }));
    EXPECT_EQ(core.builds(), 1);
    EXPECT_EQ(a.resultLine, "RESULT: a");
    EXPECT_EQ(b.resultLine, "RESULT: b");
    // Both runs write to the same console vector, so a single closing line means that only one of
    // them reported the build.
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& l) { return l.starts_with("▸ Build tools ready in "); }),
              1);
}

// A build tool may leave a server running that holds the build's output open (a compiler cache's):
// the build step ends with the tool, not with that server. Here the configure step leaves a process
// that writes once the step has exited and been reaped, which only a step still reading would see.
TEST(FlowRunnerTest, ABuildStepEndsWithItsToolWhateverItLeavesRunning)
{
    test::FakeStudioCore core;
    // The package's own CMakeLists.txt is read first because the write below replaces it. The new
    // text is the old one with a command added, so the package still builds a working runner.
    std::ifstream in(core.path() / "CMakeLists.txt");
    const std::string lists((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The shell's parent is the configuring CMake, and $PPID keeps that value inside the
    // background subshell. kill -0 succeeds for a process that has exited but not been reaped, so
    // the loop ends only after the reaping. Sending the output to /dev/stdout hands the step's own
    // output to the leftover process instead of a pipe that execute_process would read to its end.
    core.write("CMakeLists.txt",
               lists +
                   "execute_process(COMMAND sh -c \"echo early from the holder; (while kill -0 $PPID "
                   "2>/dev/null; do sleep 0.05; done; sleep 1; echo late from the holder) &\"\n"
                   "  OUTPUT_FILE /dev/stdout ERROR_FILE /dev/stderr)\n");
    const RunRecord r = runScript(core, "echo 'RESULT: built'\n");
    ASSERT_EQ(r.outcome.errorMessage, std::nullopt) << r.outcome.rawOutput;
    EXPECT_EQ(r.outcome.resultLine, "RESULT: built");
    // The early line proves that this step's output reached the console. Without it, the check for
    // the missing late line could pass just because nothing was read.
    EXPECT_NE(std::find(r.console.begin(), r.console.end(), "  early from the holder"), r.console.end());
    for (const std::string& line : r.console) EXPECT_EQ(line.find("late from the holder"), std::string::npos);
}

TEST(FlowRunnerTest, AFailingBuildReportsItsOutput)
{
    test::FakeStudioCore core;
    // With NONE no language is enabled, so configuring reaches the fatal error without looking for
    // a compiler.
    core.write("CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.25)\nproject(Broken NONE)\n"
               "message(FATAL_ERROR \"no compiler here\")\n");
    const RunRecord r = runScript(core, "echo 'RESULT: never'\n");
    ASSERT_TRUE(r.outcome.errorMessage.has_value());
    // The exit code between the two parts of the message is left open, since it is the build
    // tool's to choose.
    EXPECT_TRUE(r.outcome.errorMessage->starts_with("Couldn't build StudioCLI (exit "));
    EXPECT_NE(r.outcome.errorMessage->find(") — see the console tab."), std::string::npos);
    EXPECT_NE(r.outcome.rawOutput.find("no compiler here"), std::string::npos);
    EXPECT_EQ(r.console.back(), "✗ Lumisk's build tools didn't compile — see the output above.");
    EXPECT_TRUE(r.outcome.trace.empty());
}

// The first run of a session prepares the runner itself: it checks an earlier session's build, or
// builds, and a build that failed is tried again by the next run.
TEST(FlowRunnerTest, TheFirstRunOfASessionPreparesTheRunner)
{
    const std::string checking = "▸ Checking Lumisk's build tools are up to date…";
    const std::string building = "▸ Building Lumisk's build tools";
    const std::string ready = "▸ Build tools ready in ";
    const std::string broken = "✗ Lumisk's build tools didn't compile — see the output above.";
    struct Case {
        const char* name;
        bool built;                        // a runner was built by an earlier session
        bool breaks;                       // the package no longer builds
        // Prefixes are enough because the closing line goes on with text that varies from run to
        // run.
        std::vector<std::string> console;  // the first run's lines, by prefix
        // Counted from the start of the session under test, without the earlier one. Checking runs
        // the build too: in the first row the count goes from 1 to 2, a difference of 1, and the
        // second run adds nothing. In the last row both runs try and fail, from 1 to 3, which
        // gives 2.
        int builds;                        // builds (or attempts) after two runs
    };
    const Case cases[] = {
        {"built earlier: checked", true, false, {checking, ready}, 1},
        {"no runner yet: built", false, false, {building, ready}, 1},
        {"no longer builds: tried by each run", true, true, {checking, broken}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeStudioCore core;
        int earlier = 0;
        if (c.built) {
            ASSERT_EQ(runScript(core, "echo 'RESULT: earlier'\n").outcome.errorMessage, std::nullopt);
            earlier = core.builds();
            FlowRunner::forgetPreparedCLIForTesting();  // a new session
        }
        // The line for the log has to come before the fatal error, because CMake stops processing
        // there and the attempt would go uncounted.
        if (c.breaks)  // each attempt still counts as a build
            core.write("CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.25)\nproject(Broken NONE)\n"
                       "file(APPEND \"${CMAKE_SOURCE_DIR}/builds.log\" \"built\\n\")\n"
                       "message(FATAL_ERROR \"no compiler here\")\n");
        const RunRecord first = runScript(core, "echo 'RESULT: now'\n");
        EXPECT_EQ(first.outcome.errorMessage.has_value(), c.breaks) << first.outcome.rawOutput;
        // The build output between the first and the last line is indented.
        std::vector<std::string> shown;
        for (const std::string& line : first.console)
            if (!line.starts_with("  ")) shown.push_back(line);
        // Must stop the test on a mismatch, as the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(shown.size(), c.console.size()) << testing::PrintToString(first.console);
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_TRUE(shown[i].starts_with(c.console[i])) << shown[i];
        // Only its effect on the build count matters: none after a successful preparation, one
        // more attempt after a failed one.
        runScript(core, "echo 'RESULT: again'\n");
        EXPECT_EQ(core.builds() - earlier, c.builds);
    }
}

// Shares one built core among the tests of a suite, so that each doesn't pay for a build. The warm
// run also keeps build lines out of later consoles, which some tests compare as a whole.
class FlowRunnerRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        core = new test::FakeStudioCore;
        const RunRecord warm = runScript(*core, "echo RESULT: warm\n");
        ASSERT_EQ(warm.outcome.errorMessage, std::nullopt) << warm.outcome.rawOutput;
    }
    static void TearDownTestSuite()
    {
        delete core;
        core = nullptr;
    }
    // Static because the suite's set-up runs once, before the fixture objects, and GoogleTest
    // makes a new object for each test.
    static test::FakeStudioCore* core;
};
test::FakeStudioCore* FlowRunnerRunTest::core = nullptr;

TEST_F(FlowRunnerRunTest, TwoMegabytesOnBothPipesAtOnceDoNotDeadlock)
{
    // Each stream carries 2 MiB, far more than a pipe holds, so a reader that drained one pipe
    // before turning to the other would leave the script blocked. head cuts the last line short
    // (2097152 is no multiple of its 26 bytes), and the bare echo ends that piece so that the
    // result starts a line of its own.
    const RunRecord r = runScript(*core,
                                  "yes 'output line of the runner' | head -c 2097152 &\n"
                                  "yes 'console line of the runner' | head -c 2097152 >&2 &\n"
                                  "wait\n"
                                  "echo\n"
                                  "echo 'RESULT: done'\n");
    EXPECT_EQ(r.outcome.errorMessage, std::nullopt);
    EXPECT_EQ(r.outcome.resultLine, "RESULT: done");
    EXPECT_GT(r.outcome.rawOutput.size(), 2u * 2097152u);
    // A console line is 27 bytes with its line feed, which gives 77672 whole lines. Dividing by 28
    // and taking off 2 sets a slightly lower bound of 74896.
    EXPECT_GT(r.console.size(), 2097152u / 28u - 2u);
}

TEST_F(FlowRunnerRunTest, InvalidUtf8IsReadWithReplacementCharacters)
{
    // The octal escapes write the bytes E9 and FF. Neither is valid UTF-8 where it stands, and
    // each becomes one U+FFFD, the bytes EF BF BD, while the text around it is kept.
    const RunRecord r = runScript(*core, "printf 'RESULT: caf\\351\\n'\nprintf 'bad \\377 byte\\n' >&2\n");
    EXPECT_EQ(r.outcome.resultLine, "RESULT: caf\xEF\xBF\xBD");
    EXPECT_EQ(r.console, (std::vector<std::string>{"bad \xEF\xBF\xBD byte"}));
}

TEST_F(FlowRunnerRunTest, ExitZeroWithOnlyTextFails)
{
    // The leading space keeps the second line from being a result, though the raw output still
    // holds both lines unchanged.
    const RunRecord r = runScript(*core, "echo 'hello there'\necho ' RESULT: indented'\n");
    EXPECT_EQ(r.outcome.errorMessage, "No trace or result came back — see the console tab.");
    EXPECT_EQ(r.outcome.rawOutput, "hello there\n RESULT: indented\n");
}

TEST_F(FlowRunnerRunTest, ANonZeroExitAfterTraceEventsKeepsNoTrace)
{
    const RunRecord r =
        runScript(*core,
                  "echo '{\"kind\":\"flowStarted\",\"detail\":\"{}\",\"elapsedMS\":0}'\n"
                  "echo '{\"kind\":\"nodeEntered\",\"node\":\"A\",\"detail\":\"input: x\",\"elapsedMS\":3}'\n"
                  "echo '✗ The model failed' >&2\n"
                  "exit 3\n");
    EXPECT_EQ(r.outcome.errorMessage, "Run failed (exit 3) — see the console tab.");
    EXPECT_TRUE(r.outcome.trace.empty());
    // The events were delivered while the script was running, before its exit code was known, so
    // both are here although the outcome's trace is empty.
    ASSERT_EQ(r.live.size(), 2u);
    EXPECT_EQ(r.live[1].node, "A");
    EXPECT_EQ(r.console, (std::vector<std::string>{"✗ The model failed"}));
}

TEST_F(FlowRunnerRunTest, AnEmptyStandardErrorAddsNoLineFeed)
{
    // printf leaves the last line open: it still counts as a result, and the raw output gains no
    // line feed for it.
    const RunRecord r = runScript(*core, "printf 'RESULT: a\\nRESULT: b'\n");
    EXPECT_EQ(r.outcome.rawOutput, "RESULT: a\nRESULT: b");
    EXPECT_EQ(r.outcome.resultLines, (std::vector<std::string>{"RESULT: a", "RESULT: b"}));
}

TEST_F(FlowRunnerRunTest, LiveEventsMatchTheOutcomesButForTheirIds)
{
    const RunRecord r = runScript(*core,
                                  "echo '{\"kind\":\"flowStarted\",\"detail\":\"{}\",\"elapsedMS\":0}'\n"
                                  "echo 'RESULT: ok'\n"
                                  "echo '{\"kind\":\"flowFinished\",\"detail\":\"ok\",\"elapsedMS\":5}'\n");
    ASSERT_EQ(r.live.size(), 2u);
    ASSERT_EQ(r.outcome.trace.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        FlowTraceEvent live = r.live[i];
        EXPECT_NE(live.id, r.outcome.trace[i].id);
        // Taking over the id on a copy lets the one comparison below cover all the other fields of
        // the event.
        live.id = r.outcome.trace[i].id;
        EXPECT_EQ(live, r.outcome.trace[i]);
    }
}

TEST_F(FlowRunnerRunTest, TheRunnerGetsNothingOnStandardInput)
{
    // read fails at once at the end of input. With an open but silent standard input the script
    // would wait here instead.
    const RunRecord r =
        runScript(*core, "if read line; then echo 'RESULT: read'; else echo 'RESULT: eof'; fi\n");
    EXPECT_EQ(r.outcome.resultLine, "RESULT: eof");
}

}  // namespace
}  // namespace lumisk::runner
