// Chains of agents as long as a flow may be: each validates, compiles, is read by StudioCLI and
// exported by ExportCLI. A request nests about four levels per agent, so these run far past any fixed
// depth limit of a JSON reader or writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FlowDrawing.hpp"
#include "RunnerProcess.hpp"
#include "flows/FlowValidation.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

// Start → Agent 1 → … → Agent n → End, each agent its own.
Project chainOf(std::size_t agents)
{
    Project p;
    p.flow = model::Flow::makeNew("Long chain");
    Uuid previous = p.start();
    for (std::size_t i = 1; i <= agents; ++i) {
        const Uuid next = p.agent("Agent " + std::to_string(i), "Pass it on.");
        p.connect(previous, next);
        previous = next;
    }
    p.connect(previous, p.end("done", true));
    return p;
}

struct ChainCase {
    std::size_t agents;
    // Run to its End; the others stop at a hop limit of 2 once read, so that they stay cheap.
    bool runsToEnd;
};

class LongChainTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    std::map<std::string, std::string> environment() const
    {
        return {{"LUMISK_MODEL_URL", server.baseURL()},
                {"LUMISK_API_KEY", kTestApiKey},
                {"LUMISK_MODEL_CONNECT_TIMEOUT", "2"},
                {"LUMISK_MODEL_IDLE_TIMEOUT", "30"},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
    }

    TempDir dir;
    StandInModelServer server{StandInOptions{.apiKey = kTestApiKey}};
};

TEST_F(LongChainTest, ChainsValidateCompileRunAndExport)
{
    const std::vector<ChainCase> cases = {
        {100, false}, {255, false}, {256, false}, {1000, true}, {5000, false},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.agents) + " agents");
        Project p = chainOf(c.agents);
        p.flow.maxHops = c.runsToEnd ? static_cast<std::int64_t>(c.agents) : 2;

        for (const flows::FlowIssue& issue : flows::validate(p.flow, p.agents, p.tools))
            EXPECT_NE(issue.severity, flows::FlowIssue::Severity::error) << issue.message;
        const wire::WireFlowSpec spec = p.compile();
        EXPECT_EQ(wire::longestPath(spec), c.agents);

        const fs::path folder = dir.path() / std::to_string(c.agents);
        fs::create_directories(folder / "export");
        const fs::path runFile = folder / "LumiskRunRequest-1.json";
        const wire::WireFlowRunRequest runRequest{spec, LUMISK_RUNTIME_SOURCE_DIR,
                                                  (folder / "Builds" / "F").string(), R"({"q":"hello"})"};
        ASSERT_TRUE(wire::writeRequestFile(runFile, runRequest));
        RunnerProcess runner(LUMISK_STUDIO_CLI, {runFile.string()}, environment());
        ASSERT_TRUE(runner.started());
        const int status = runner.finish();
        const std::string console = runner.consoleLines.empty() ? "" : runner.consoleLines.back();
        if (c.runsToEnd) {
            EXPECT_EQ(status, 0) << console;
            EXPECT_EQ(console, "\u25B8 Finished at End (.done)");
            const auto entered = std::count_if(
                runner.outputLines.begin(), runner.outputLines.end(), [](const std::string& line) {
                    return line.find(R"("kind":"nodeEntered")") != std::string::npos;
                });
            EXPECT_EQ(entered, static_cast<std::ptrdiff_t>(c.agents));
        } else {
            // Read whole: the run got as far as the hop limit, not a refusal of the request (2).
            EXPECT_EQ(status, 1) << console;
            EXPECT_NE(console.find("Stopped after 2 hops"), std::string::npos) << console;
        }

        const fs::path exportFile = folder / "LumiskExportRequest-1.json";
        const wire::WireProjectExportRequest exportRequest{
            {spec}, "ChainFlows", (folder / "export").string(), LUMISK_RUNTIME_SOURCE_DIR};
        ASSERT_TRUE(wire::writeRequestFile(exportFile, exportRequest));
        RunnerProcess exporter(LUMISK_EXPORT_CLI, {exportFile.string()}, {});
        ASSERT_TRUE(exporter.started());
        EXPECT_EQ(exporter.finish(), 0) << ::testing::PrintToString(exporter.consoleLines);
        EXPECT_EQ(exporter.outputLines, std::vector<std::string>{"EXPORT_SUCCEEDED"});
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace lumisk::test
