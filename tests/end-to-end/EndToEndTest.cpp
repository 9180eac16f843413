// The studio's run and export operations through the real packages: the build tree's carried
// packages are installed into the shared end-to-end data folder, the bridge builds the real StudioCLI
// there with CMake, and flows run against the scripted stand-in model server: one window's runs, two
// windows running the same flow, and a run whose window closes.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

#include "EndToEndHome.hpp"
#include "lumisk/core/Uuid.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/FlowExport.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::runner {
namespace {

namespace fs = std::filesystem;
using model::AppState;
using model::FlowConsoleLine;
using test::ScriptedReply;

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

class EndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::EndToEndHome::enter(); }
    static void TearDownTestSuite() { test::EndToEndHome::leave(); }
    void SetUp() override
    {
        ASSERT_TRUE(server.listening());
        setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
        setenv("LUMISK_API_KEY", test::kTestApiKey, 1);
        setenv("LUMISK_MODEL_CONNECT_TIMEOUT", "2", 1);
        setenv("LUMISK_MODEL_IDLE_TIMEOUT", "30", 1);

        model::Agent agent = model::Agent::makeNew("Writer");
        agent.instructions = "Write a short answer.";
        model::Flow flow = model::Flow::makeNew("Drafting");
        start = flow.nodes[0].id;
        model::FlowNode w{Uuid::make(), model::AgentNode{agent.id}, {}};
        model::FlowNode e{Uuid::make(), model::EndNode{"done", true}, {}};
        writer = w.id;
        end = e.id;
        flow.nodes.push_back(w);
        flow.nodes.push_back(e);
        flow.edges.push_back({Uuid::make(), start, std::nullopt, writer});
        flow.edges.push_back({Uuid::make(), writer, std::nullopt, end});
        flowID = flow.id;
        state.setAgents({agent});
        state.setFlows({flow});
        state.setFlowSampleInputValues({{"request", "Say hello"}});
    }

    void runAndWait()
    {
        runFlow(state, flowID);
        ASSERT_TRUE(state.isRunningFlow());
        ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(20), [&] { return !state.isRunningFlow(); }));
    }
    std::vector<std::string> console() const
    {
        std::vector<std::string> texts;
        for (const auto& line : state.flowConsoleLines()) texts.push_back(line.text);
        return texts;
    }

    test::StandInModelServer server{test::StandInOptions{.apiKey = test::kTestApiKey}};
    AppState state;
    Uuid flowID, start, writer, end;
};

TEST_F(EndToEndTest, TheFirstRunBuildsTheRunnerAndTheSecondBuildsNothing)
{
    // What the earlier tests built goes: this is the first run after installing.
    test::EndToEndHome::clear();
    server.enqueue(ScriptedReply::text("Hello there."));
    runAndWait();
    const auto first = console();
    ASSERT_TRUE(state.lastFlowRunOutcome().has_value());
    ASSERT_EQ(state.lastFlowRunOutcome()->errorMessage, std::nullopt)
        << state.lastFlowRunOutcome()->rawOutput << "\n"
        << testing::PrintToString(first);
    EXPECT_TRUE(
        fs::exists(test::EndToEndHome::installedPackage(kStudioCorePackageName) / ".build/debug/StudioCLI"));
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(
        first[1],
        "Building Lumisk's build tools — this happens once after installing or updating the app and can take "
        "a minute…");
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& l) { return startsWith(l, "  "); }));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [](const auto& l) { return startsWith(l, "Build tools ready in "); }));
    EXPECT_TRUE(startsWith(first.back(), "Finished in "));
    EXPECT_EQ(state.lastFlowRunOutcome()->resultLine, "RESULT: Hello there.");

    const auto& highlight = state.flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    EXPECT_EQ(highlight->visitedNodeIDs, (std::vector<Uuid>{start, writer, end}));
    EXPECT_EQ(highlight->visitedEdgeIDs.size(), 2u);
    EXPECT_EQ(highlight->values.at(writer).output, "Hello there.");
    EXPECT_EQ(highlight->succeeded, true);

    server.enqueue(ScriptedReply::text("Hello again."));
    runAndWait();
    const auto second = console();
    for (const std::string& line : second) {
        EXPECT_FALSE(startsWith(line, "Building") || startsWith(line, "Checking") || startsWith(line, "  "))
            << line;
    }
    EXPECT_TRUE(startsWith(second.back(), "Finished in "));
    EXPECT_TRUE(second.back().find(" — the result is in the Trace tab.") != std::string::npos);
    EXPECT_EQ(state.lastFlowRunOutcome()->resultLine, "RESULT: Hello again.");
}

TEST_F(EndToEndTest, AFailingRunMarksTheFailedNode)
{
    ScriptedReply broken = ScriptedReply::httpStatus(500, R"({"error":{"message":"the model crashed"}})");
    server.enqueue(broken);
    runAndWait();
    ASSERT_TRUE(state.lastFlowRunOutcome().has_value());
    EXPECT_EQ(state.lastFlowRunOutcome()->errorMessage, "Run failed (exit 1) — see the console tab.");
    const auto lines = console();
    EXPECT_TRUE(startsWith(lines.back(), "Failed after ")) << lines.back();
    EXPECT_EQ(state.flowConsoleLines().back().kind, FlowConsoleLine::Kind::failure);
    const auto& highlight = state.flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    EXPECT_EQ(highlight->failedNodeID, writer);
    EXPECT_EQ(highlight->succeeded, false);
    // The runner's explanation reached the console while it ran.
    EXPECT_TRUE(
        std::any_of(state.flowConsoleLines().begin(), state.flowConsoleLines().end() - 1,
                    [](const FlowConsoleLine& l) { return l.kind == FlowConsoleLine::Kind::failure; }));
}

// The request files of runs still going or not yet cleaned up, in the temp folder.
int requestFilesIn(const fs::path& folder)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += startsWith(entry.path().filename().string(), "LumiskRunRequest-") ? 1 : 0;
    return count;
}

std::size_t chatRequests(const test::StandInModelServer& server)
{
    return server.requests("/v1/chat/completions").size();
}

TEST_F(EndToEndTest, TwoWindowsRunTheSameFlowEachWithItsOwnRun)
{
    AppState first;
    AppState second;
    for (auto [document, sample] : {std::pair{&first, "sample-alpha"}, std::pair{&second, "sample-beta"}}) {
        document->setAgents(state.agents());
        document->setFlows(state.flows());
        document->setFlowSampleInputValues({{"request", sample}});
    }
    // The first answer waits, so that the second window's runner asks while the first one's works.
    ScriptedReply slow = ScriptedReply::text("An answer.");
    slow.delaySeconds = 1;
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text("An answer."));
    runFlow(first, flowID);
    runFlow(second, flowID);
    EXPECT_TRUE(first.isRunningFlow());
    EXPECT_TRUE(second.isRunningFlow());
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5),
                                  [&] { return !first.isRunningFlow() && !second.isRunningFlow(); }));
    for (auto [document, sample] : {std::pair{&first, "sample-alpha"}, std::pair{&second, "sample-beta"}}) {
        SCOPED_TRACE(sample);
        const auto& outcome = document->lastFlowRunOutcome();
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome->errorMessage, std::nullopt) << outcome->rawOutput;
        EXPECT_EQ(outcome->resultLine, "RESULT: An answer.");
        // Each window's run is its own: the Writer received that window's sample.
        const auto& highlight = document->flowRunHighlight();
        ASSERT_TRUE(highlight.has_value());
        EXPECT_EQ(highlight->succeeded, true);
        EXPECT_EQ(highlight->values.at(writer).input, std::string(sample));
        EXPECT_TRUE(startsWith(document->flowConsoleLines().back().text, "Finished in "));
    }
    EXPECT_EQ(chatRequests(server), 2u);
}

TEST_F(EndToEndTest, AWindowClosedMidRunLeavesItsRunnerToFinish)
{
    const fs::path requests = test::EndToEndHome::emptyFolder("requests");
    setenv("TMPDIR", requests.c_str(), 1);
    // Start -> Writer -> Reviewer -> End: the Reviewer is asked only when the runner goes on after the
    // Writer's answer.
    model::Agent reviewer = model::Agent::makeNew("Reviewer");
    reviewer.instructions = "Review the draft.";
    model::Flow flow = state.flows()[0];
    const Uuid reviewerNode = Uuid::make();
    flow.nodes.push_back({reviewerNode, model::AgentNode{reviewer.id}, {}});
    for (auto& edge : flow.edges)
        if (edge.fromNodeID == writer) edge.toNodeID = reviewerNode;
    flow.edges.push_back({Uuid::make(), reviewerNode, std::nullopt, end});
    auto window = std::make_unique<AppState>();
    window->setAgents({state.agents()[0], reviewer});
    window->setFlows({flow});

    ScriptedReply slow = ScriptedReply::text("A draft.");
    slow.delaySeconds = 1;
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text("Reviewed."));
    runFlow(*window, flowID);
    ASSERT_TRUE(window->isRunningFlow());
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5), [&] { return chatRequests(server) == 1; }));
    window.reset();  // the window closes while the Writer waits for its answer
    ASSERT_TRUE(test::holdsWithin(std::chrono::minutes(5), [&] { return childProcessCount() == 0; }));
    EXPECT_EQ(chatRequests(server), 2u);  // the runner went on to the Reviewer
    EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(30), [&] { return requestFilesIn(requests) == 0; }));
    unsetenv("TMPDIR");
}

TEST_F(EndToEndTest, TheExportWritesAPackageThatBuilds)
{
    const fs::path destination = test::EndToEndHome::emptyFolder("export");
    state.renameProject("Drafting Kit");
    const ExportOutcome outcome = test::wait(exportFlows(state, destination));
    ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;
    EXPECT_EQ(outcome.message, "Export succeeded.");
    const fs::path package = destination / "DraftingKit";
    ASSERT_TRUE(fs::exists(package / "CMakeLists.txt"));
    EXPECT_EQ(
        test::buildExportedPackage(package, "DraftingKit", test::EndToEndHome::emptyFolder("export-build")),
        "");
}

// Package and flow names that C++, CMake or the file system would not take as they are. One consumer
// project takes in a package for each reserved name, with CTest and CPack on (they keep "test" and
// "package" for themselves): it configures, so no target name was refused. The package named after a
// keyword carries the flows with the long and the reserved names, and it builds.
TEST_F(EndToEndTest, PackagesWithReservedAndLongNamesConfigureAndBuild)
{
    const auto repeated = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    std::vector<model::Flow> flows;
    for (const std::string& name :
         {std::string("Drafting"), repeated("a", 210), repeated("\u4E2D", 35), repeated("b", 255),
          repeated("c", 300), repeated("\u6587", 300), std::string("NULL"), std::string("int")}) {
        model::Flow flow = state.flows().front();
        flow.id = Uuid::make();
        flow.name = name;
        flows.push_back(flow);
    }
    const fs::path destination = test::EndToEndHome::emptyFolder("names");
    const std::string keyword = "int";
    const std::vector<std::string> reserved = {
        "all", "test", "install", "clean", "help", "package", repeated("\u4E2D", 34)};
    std::string consumer =
        "cmake_minimum_required(VERSION 3.25)\nproject(NamesConsumer LANGUAGES CXX)\nenable_testing()\n"
        "include(CPack)\n";
    for (std::size_t i = 0; i <= reserved.size(); ++i) {
        const std::string& packageName = i == 0 ? keyword : reserved[i - 1];
        SCOPED_TRACE(packageName);
        const ExportOutcome outcome =
            test::wait(exportFlows(i == 0 ? flows : std::vector<model::Flow>{flows.front()}, state.agents(),
                                   {}, {}, packageName, destination));
        ASSERT_TRUE(outcome.isSuccess) << outcome.rawOutput;
        ASSERT_TRUE(fs::exists(destination / packageName / "CMakeLists.txt"));
        consumer += "add_subdirectory(\"" + (destination / packageName).string() + "\" package" +
                    std::to_string(i) + ")\n";
    }
    EXPECT_EQ(test::carriedRuntimeDiffers(destination / keyword), "");
    const fs::path project = test::EndToEndHome::emptyFolder("names-consumer");
    std::ofstream(project / "CMakeLists.txt") << consumer;
    EXPECT_EQ(test::buildLibraryOnly(project, "int_", test::EndToEndHome::emptyFolder("names-build")), "");
}

}  // namespace
}  // namespace lumisk::runner
