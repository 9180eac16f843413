// Time from pressing Run to the first trace line on the canvas, with the runner already built: the
// readiness check, compiling the flow and writing its request, starting StudioCLI, the runner reading
// the request, and its first line read back into the document's highlight. The model is the stand-in
// server, answering at once, so model time is left out.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "RunBenchmarks.hpp"
#include "model/AppState.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

void BM_RunToFirstTraceLine(benchmark::State& st)
{
    standin::StandInModelServer server;
    setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
    const fs::path package = fs::temp_directory_path() / ("lumisk-run-start-" + Uuid::make().toString());
    fs::create_directories(package / ".build/debug");
    fs::copy_file(LUMISK_STUDIO_CLI, package / ".build/debug/StudioCLI");
    setenv("LUMISK_STUDIO_CORE_PATH", package.c_str(), 1);
    setenv("LUMISK_RUNTIME_PATH", LUMISK_RUNTIME_SOURCE_DIR, 1);
    setenv("XDG_CACHE_HOME", (package / "cache").c_str(), 1);
    runner::resetPackageLocatorForTesting();
    runner::FlowRunner::usePreparedCLIForTesting(package / ".build/debug/StudioCLI");

    model::AppState state;
    model::Agent agent = model::Agent::makeNew("Writer");
    agent.instructions = "Write.";
    model::Flow flow = model::Flow::makeNew("Drafting");
    model::FlowNode writer{Uuid::make(), model::AgentNode{agent.id}, {}};
    model::FlowNode end{Uuid::make(), model::EndNode{"done", true}, {}};
    flow.edges.push_back({Uuid::make(), flow.nodes[0].id, std::nullopt, writer.id});
    flow.edges.push_back({Uuid::make(), writer.id, std::nullopt, end.id});
    flow.nodes.push_back(writer);
    flow.nodes.push_back(end);
    state.setAgents({agent});
    state.setFlows({flow});

    auto runOnce = [&](bool measure) {
        server.enqueue(standin::ScriptedReply::text("ok"));
        QElapsedTimer timer;
        std::optional<qint64> firstLine;
        auto connection =
            QObject::connect(&state, &model::AppState::changed, [&](model::AppState::Field field) {
                if (field == model::AppState::Field::flowRunHighlight && !firstLine &&
                    state.flowRunHighlight() && !state.flowRunHighlight()->visitedNodeIDs.empty())
                    firstLine = timer.nsecsElapsed();
            });
        timer.start();
        runner::runFlow(state, flow.id);
        while (state.isRunningFlow()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(connection);
        if (!state.lastFlowRunOutcome() || state.lastFlowRunOutcome()->errorMessage) {
            st.SkipWithError("the run failed");
            return;
        }
        if (measure && firstLine) st.SetIterationTime(static_cast<double>(*firstLine) / 1e9);
    };
    runOnce(false);  // warm: the toolchain probe and the package paths are answered once per process
    for (auto _ : st) runOnce(true);
    fs::remove_all(package);
}
BENCHMARK(BM_RunToFirstTraceLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return lumisk::bench::runBenchmarks(argc, argv);
}
