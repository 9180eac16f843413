// The flow package export's front end over a stand-in export tool: which flows go, the outcome
// rules, the package name, and a tool that prints more than a pipe holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FakeStudioCore.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runner/FlowExport.hpp"
#include "support/Await.hpp"
#include "support/TempDir.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;

TEST(FlowExportTest, OutcomeRules)
{
    struct Case {
        const char* name;
        int exit;
        std::string out;
        std::string err;
        bool success;
        std::string raw;
    };
    // Success takes both exit code 0 and the marker on standard output; either one alone fails.
    // The raw output is standard output, then a line break and standard error if there is any, so
    // "done" with its own line break is followed by a blank line. Each invalid byte becomes the
    // replacement character U+FFFD.
    const Case cases[] = {
        {"marker and exit 0", 0, "Writing\nEXPORT_SUCCEEDED\n", "", true, "Writing\nEXPORT_SUCCEEDED\n"},
        {"marker only on standard error", 0, "done\n", "EXPORT_SUCCEEDED\n", false,
         "done\n\nEXPORT_SUCCEEDED\n"},
        {"exit 1 after the marker", 1, "EXPORT_SUCCEEDED\n", "boom", false, "EXPORT_SUCCEEDED\n\nboom"},
        // Output that isn't UTF-8 still shows, and still carries the marker.
        {"invalid UTF-8", 0, "caf\xE9\nEXPORT_SUCCEEDED\n", "\xFF", true,
         "caf\xEF\xBF\xBD\nEXPORT_SUCCEEDED\n\n\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportOutcome outcome = exportOutcomeOf(c.exit, c.out, c.err);
        EXPECT_EQ(outcome.isSuccess, c.success);
        EXPECT_EQ(outcome.message,
                  c.success ? "Export succeeded." : "Export failed — see the details below.");
        EXPECT_EQ(outcome.rawOutput, c.raw);
    }
}

// Characters other than letters and digits are dropped, then a leading digit gets a P in front:
// "2024 Plan" becomes 2024Plan and then P2024Plan. A name with nothing left falls back to
// LumiskProject.
TEST(FlowExportTest, PackageNamesFromProjectNames)
{
    EXPECT_EQ(flowPackageName("My Project 2"), "MyProject2");
    EXPECT_EQ(flowPackageName("2024 Plan"), "P2024Plan");
    EXPECT_EQ(flowPackageName("!?. -"), "LumiskProject");
    EXPECT_EQ(flowPackageName(""), "LumiskProject");
    EXPECT_EQ(flowPackageName("Café"), "Café");
    EXPECT_EQ(flowPackageName("٣ نجوم"), "P٣نجوم");  // an Arabic-Indic digit is a digit too
}

// A project with a flow that exports and a flow whose agent was deleted.
struct Project {
    std::vector<model::Flow> flows;
    std::vector<model::Agent> agents;

    // Builds start, writer, end. The returned reference holds only until the next add, which may
    // move the vector's elements.
    model::Flow& add(const std::string& name, bool broken)
    {
        model::Agent agent = model::Agent::makeNew("Writer of " + name);
        agent.instructions = "Write.";
        model::Flow flow = model::Flow::makeNew(name);
        model::FlowNode w{Uuid::make(), model::AgentNode{agent.id}, {}};
        model::FlowNode e{Uuid::make(), model::EndNode{"done", true}, {}};
        flow.edges.push_back({Uuid::make(), flow.nodes[0].id, std::nullopt, w.id});
        flow.edges.push_back({Uuid::make(), w.id, std::nullopt, e.id});
        flow.nodes.push_back(w);
        flow.nodes.push_back(e);
        // The flow of a broken entry still names its agent by id, but the agent is missing from
        // the list, and that is the error the export finds.
        if (!broken) agents.push_back(agent);
        flows.push_back(flow);
        return flows.back();
    }
    ExportOutcome exportTo(const fs::path& destination) const
    {
        return test::wait(exportFlows(flows, agents, {}, {}, "Pkg", destination));
    }
};

class FlowExportRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { core = new test::FakeStudioCore; }
    // Deleting the core also unsets its path variables and resets the package locator, so tests
    // outside this suite don't inherit them.
    static void TearDownTestSuite()
    {
        delete core;
        core = nullptr;
    }
    void SetUp() override
    {
        // Temporary files go to a directory of this test's own, where a leftover request file
        // would show.
        setenv("TMPDIR", requests.path().c_str(), 1);
        setenv("LUMISK_TEST_CAPTURE", capture().c_str(), 1);
        const fs::path script = scripts.write("export.sh", "echo EXPORT_SUCCEEDED\n");
        setenv("LUMISK_TEST_EXPORT_SCRIPT", script.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        unsetenv("LUMISK_TEST_CAPTURE");
        unsetenv("LUMISK_TEST_EXPORT_SCRIPT");
    }
    // Kept apart from the requests directory, which has to end up empty.
    fs::path capture() const { return scripts.file("request.json"); }

    static test::FakeStudioCore* core;
    test::TempDir requests;
    test::TempDir scripts;
};
test::FakeStudioCore* FlowExportRunTest::core = nullptr;

TEST_F(FlowExportRunTest, FlowsWithErrorsAreSkippedAndNamed)
{
    Project p;
    p.add("Good", false);
    p.add("Bad one", true);
    p.add("Bad two", true);
    const ExportOutcome outcome = p.exportTo(scripts.path());
    EXPECT_TRUE(outcome.isSuccess) << outcome.rawOutput;
    EXPECT_EQ(outcome.message, "Export succeeded. (skipped, had errors: Bad one, Bad two)");
    // Reads the request the tool was really given, which shows that the bad flows were left out
    // before the tool ran.
    const auto request = wire::readProjectExportRequest(capture()).value();
    ASSERT_EQ(request.flows.size(), 1u);
    EXPECT_EQ(request.packageName, "Pkg");
    EXPECT_EQ(request.destinationDirectory, scripts.path().string());
    // Polls because the request may be removed a little after the outcome arrives.
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return fs::is_empty(requests.path()); }));
}

TEST_F(FlowExportRunTest, NoReadyFlowEndsBeforeTheTool)
{
    Project p;
    p.add("Bad", true);
    const ExportOutcome outcome = p.exportTo(scripts.path());
    EXPECT_EQ(outcome, (ExportOutcome{false,
                                      "No flow is ready to export — fix each flow's issues first (see its "
                                      "Issues tab).",
                                      ""}));
    // The tool copies its request here as its first step, so no file means it never ran.
    EXPECT_FALSE(fs::exists(capture()));
    // The request's marker is let go off the GUI thread.
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return fs::is_empty(requests.path()); }));
}

TEST_F(FlowExportRunTest, AFailedToolKeepsTheSkippedSuffix)
{
    Project p;
    p.add("Good", false);
    p.add("Bad", true);
    // The script exits with 0 but prints the marker on standard error, which doesn't count as
    // success.
    const fs::path script = scripts.write("fail.sh", "echo 'EXPORT_SUCCEEDED' >&2\necho partial\nexit 0\n");
    setenv("LUMISK_TEST_EXPORT_SCRIPT", script.c_str(), 1);
    const ExportOutcome outcome = p.exportTo(scripts.path());
    EXPECT_FALSE(outcome.isSuccess);
    EXPECT_EQ(outcome.message, "Export failed — see the details below. (skipped, had errors: Bad)");
    EXPECT_EQ(outcome.rawOutput.rfind("partial\n", 0), 0u) << outcome.rawOutput;
}

TEST_F(FlowExportRunTest, SeveralMegabytesOfOutputAreKept)
{
    // Both streams get 3,000,000 bytes at the same time, so a reader that emptied one pipe before
    // the other would leave the tool stuck. The wait keeps the marker last. The bare echo ends the
    // line that head cut short: 3,000,000 isn't a multiple of the 9 bytes in a progress line, and
    // the marker needs a line of its own.
    const fs::path request = scripts.write("big.sh",
                                           "yes 'a build log line' | head -c 3000000 >&2 &\n"
                                           "yes 'progress' | head -c 3000000 &\n"
                                           "wait\necho\necho EXPORT_SUCCEEDED\n");
    // Without this variable the tool runs its request file as the script, so big.sh is passed as
    // the request.
    unsetenv("LUMISK_TEST_EXPORT_SCRIPT");
    const ExportOutcome outcome = test::wait(runExportCLI(request));
    EXPECT_TRUE(outcome.isSuccess);
    EXPECT_GT(outcome.rawOutput.size(), 6000000u);
}

TEST(FlowExportTest, WithoutTheToolchainTheExportEndsAtOnce)
{
    // The probe command false exits with an error, which stands for a missing toolchain.
    resetPackageLocatorForTesting(std::vector<ProbeCommand>{{"false", {}}});
    Project p;
    p.add("Bad", true);  // not even validated
    // The toolchain is checked first: had the flow been looked at, the message would be that no
    // flow is ready.
    const ExportOutcome outcome = test::wait(exportFlows(p.flows, p.agents, {}, {}, "Pkg", "/nonexistent"));
    EXPECT_EQ(outcome, (ExportOutcome{false, kToolchainMissingMessage, ""}));
    // Puts the normal probes back, since the locator's setting outlives this test.
    resetPackageLocatorForTesting();
}

}  // namespace
}  // namespace lumisk::runner
