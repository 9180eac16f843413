// Time from pressing Run to the first trace line on the canvas: the readiness check, compiling the
// flow and writing its request, starting StudioCLI, the runner reading the request, and its first line
// read back into the document's highlight. The model is the stand-in server, answering at once, so
// model time is left out.
//
// Flows (the second argument): 0, Start → Writer → End; 1, the same Writer attaching an index of
// 100,000 chunks with 384-dimension embeddings (searched by hybrid, so the request carries them all).
//
// BM_RunToFirstTraceLine: a later Run of the session, the runner known (the build tree's StudioCLI).
// BM_FirstRunOfSession: every iteration is a new session, with the toolchain probe, the package paths
// and the built runner forgotten, so that the run pays the first run's toolchain and up-to-date check
// on the studio's own build of the real packages (installed and built once into a folder of the
// build tree, as the studio does for its user). Nothing is prepared before the Run: opening a project
// starts no check.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "RandomEmbedding.hpp"
#include "RunBenchmarks.hpp"
#include "SourceFixtures.hpp"
#include "model/AppState.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

constexpr int kIndexChunks = 100'000;
constexpr int kChunksPerSource = 100;
constexpr int kDimensions = 384;

// One index of kIndexChunks chunks of about 700 bytes, each with a unit-length random embedding.
model::RAGIndex largeIndex()
{
    std::mt19937_64 random(7);
    model::RAGIndex index(Uuid::make(), "Handbook");
    index.variants.front().settings.index = model::IndexKind::hybrid;
    for (int s = 0; s < kIndexChunks / kChunksPerSource; ++s) {
        model::SourceDocument source;
        source.name = "Note " + std::to_string(s) + ".md";
        model::ChunkList chunks(kChunksPerSource);
        for (int c = 0; c < kChunksPerSource; ++c) {
            model::DocumentChunk& chunk = chunks[c];
            chunk.breadcrumb = {source.name, "Details"};
            chunk.text = bench::noteText(s * kChunksPerSource + c);
            chunk.embedding = model::Embedding(bench::randomUnitEmbedding(random, kDimensions));
        }
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    return index;
}

// Start → Writer → End in `state`, the Writer attaching the large index when asked; the flow's id.
Uuid makeFlow(model::AppState& state, bool withIndex)
{
    model::Agent agent = model::Agent::makeNew("Writer");
    agent.instructions = "Write.";
    if (withIndex) {
        model::RAGIndex index = largeIndex();
        agent.ragAttachments = {model::AgentRAGAttachment{Uuid::make(), index.id, 6, 0.01}};
        state.setRAGIndexes({std::move(index)});
    }
    model::Flow flow = model::Flow::makeNew("Drafting");
    model::FlowNode writer{Uuid::make(), model::AgentNode{agent.id}, {}};
    model::FlowNode end{Uuid::make(), model::EndNode{"done", true}, {}};
    flow.edges.push_back({Uuid::make(), flow.nodes[0].id, std::nullopt, writer.id});
    flow.edges.push_back({Uuid::make(), writer.id, std::nullopt, end.id});
    flow.nodes.push_back(writer);
    flow.nodes.push_back(end);
    state.setAgents({agent});
    state.setFlows({flow});
    return flow.id;
}

// One Run and its wait; the nanoseconds to the first trace line, or nothing when the run failed.
std::optional<qint64> runToEnd(model::AppState& state, const Uuid& flowID,
                               standin::StandInModelServer& server)
{
    server.enqueue(standin::ScriptedReply::text("ok"));
    QElapsedTimer timer;
    std::optional<qint64> firstLine;
    auto connection = QObject::connect(&state, &model::AppState::changed, [&](model::AppState::Field field) {
        if (field == model::AppState::Field::flowRunHighlight && !firstLine && state.flowRunHighlight() &&
            !state.flowRunHighlight()->visitedNodeIDs.empty())
            firstLine = timer.nsecsElapsed();
    });
    timer.start();
    runner::runFlow(state, flowID);
    while (state.isRunningFlow()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(connection);
    if (!state.lastFlowRunOutcome() || state.lastFlowRunOutcome()->errorMessage) return std::nullopt;
    return firstLine;
}

standin::StandInOptions serverOptions()
{
    standin::StandInOptions options;
    options.embeddingDimension = kDimensions;
    return options;
}

void pointAtServer(const standin::StandInModelServer& server)
{
    setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
}

void BM_RunToFirstTraceLine(benchmark::State& st)
{
    standin::StandInModelServer server(serverOptions());
    pointAtServer(server);
    const fs::path package = fs::temp_directory_path() / ("lumisk-run-start-" + Uuid::make().toString());
    fs::create_directories(package / ".build/debug");
    fs::copy_file(LUMISK_STUDIO_CLI, package / ".build/debug/StudioCLI");
    setenv("LUMISK_STUDIO_CORE_PATH", package.c_str(), 1);
    setenv("LUMISK_RUNTIME_PATH", LUMISK_RUNTIME_SOURCE_DIR, 1);
    setenv("XDG_CACHE_HOME", (package / "cache").c_str(), 1);
    runner::resetPackageLocatorForTesting();
    runner::FlowRunner::usePreparedCLIForTesting(package / ".build/debug/StudioCLI");

    model::AppState state;
    const Uuid flowID = makeFlow(state, st.range(0) != 0);
    // Warm: the toolchain probe and the package paths are answered once per process.
    if (!runToEnd(state, flowID, server)) st.SkipWithError("the run failed");
    for (auto _ : st) {
        const auto firstLine = runToEnd(state, flowID, server);
        if (!firstLine) {
            st.SkipWithError("the run failed");
            break;
        }
        st.SetIterationTime(static_cast<double>(*firstLine) / 1e9);
    }
    unsetenv("LUMISK_STUDIO_CORE_PATH");
    unsetenv("LUMISK_RUNTIME_PATH");
    runner::resetPackageLocatorForTesting();
    runner::FlowRunner::forgetPreparedCLIForTesting();
    fs::remove_all(package);
}
BENCHMARK(BM_RunToFirstTraceLine)
    ->ArgName("index")
    ->Arg(0)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunToFirstTraceLine)
    ->ArgName("index")
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The studio's data and cache folders for the first-run benchmark, in the build tree: the packages
// are installed there and the runner built once, kept for later runs of the benchmark.
void enterStudioHome()
{
    const fs::path home = LUMISK_RUN_START_HOME;
    for (const char* variable : {"LUMISK_RUNTIME_PATH", "LUMISK_STUDIO_CORE_PATH"}) unsetenv(variable);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("CCACHE_BASEDIR", home.c_str(), 1);
    if (!std::getenv("CMAKE_BUILD_PARALLEL_LEVEL")) setenv("CMAKE_BUILD_PARALLEL_LEVEL", "3", 1);
    if (!std::getenv("CMAKE_CXX_COMPILER_LAUNCHER") && !QStandardPaths::findExecutable("ccache").isEmpty())
        setenv("CMAKE_CXX_COMPILER_LAUNCHER", "ccache", 1);
}

// A new session: nothing of the earlier one is known.
void newSession()
{
    runner::resetPackageLocatorForTesting();
    runner::FlowRunner::forgetPreparedCLIForTesting();
}

void BM_FirstRunOfSession(benchmark::State& st)
{
    standin::StandInModelServer server(serverOptions());
    pointAtServer(server);
    enterStudioHome();
    model::AppState state;
    const Uuid flowID = makeFlow(state, st.range(0) != 0);
    // The first session ever installs the packages and builds the runner (minutes); not measured.
    newSession();
    if (!runToEnd(state, flowID, server)) st.SkipWithError("the run failed");

    for (auto _ : st) {
        newSession();
        const auto firstLine = runToEnd(state, flowID, server);
        if (!firstLine) {
            st.SkipWithError("the run failed");
            break;
        }
        st.SetIterationTime(static_cast<double>(*firstLine) / 1e9);
    }
    newSession();
}
BENCHMARK(BM_FirstRunOfSession)
    ->ArgName("index")
    ->Arg(0)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRunOfSession)
    ->ArgName("index")
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return lumisk::bench::runBenchmarks(argc, argv);
}
