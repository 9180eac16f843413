// A generated folder of 3,000 and of 25,000 Markdown notes imported into an index, imported again
// (every file replaces its source) and re-scanned. Each phase is timed from the call until its files
// are stored, and reported per file: the three figures at 25,000 should stay within 1.3 times those
// at 3,000, since every file costs the same whatever the number of sources beside it. Keyword index,
// no enrichment: no model server is involved. The build and the checkpoint that end each phase are
// waited for outside the timing.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "RunBenchmarks.hpp"
#include "SourceFixtures.hpp"
#include "knowledge/SourceOperations.hpp"
#include "model/AppState.hpp"

namespace {

namespace fs = std::filesystem;
using lumisk::model::AppState;

// Microseconds per file from the call of `read` until its files are stored (the index no longer
// reading), then the build and the undo checkpoint after it waited for.
double microsecondsPerFile(AppState& state, int files, const std::function<QCoro::Task<>()>& read)
{
    const auto builtBefore = state.project().lastBuildFinishedAt;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 stored = -1;
    const auto watch = QObject::connect(&state, &AppState::itemChanged, [&] {
        if (stored < 0 && !state.selectedIndex().isReadingSources) stored = elapsed.nsecsElapsed();
    });
    QCoro::Task<> reading = read();
    while (stored < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(watch);
    QCoro::waitFor(std::move(reading));
    while (state.project().lastBuildFinishedAt == builtBefore || state.selectedIndex().isBuildUnderWay() ||
           state.isCheckpointPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return static_cast<double>(stored) / 1e3 / files;
}

void BM_FolderImportScale(benchmark::State& bench)
{
    const int files = static_cast<int>(bench.range(0));
    const fs::path folder = lumisk::bench::writeNoteFolder(files);
    const std::vector<std::string> paths{folder.string()};
    for (auto _ : bench) {
        AppState state;
        lumisk::bench::searchByKeywordOnly(state);

        using lumisk::knowledge::importFiles;
        bench.counters["first_us_per_file"] =
            microsecondsPerFile(state, files, [&] { return importFiles(state, paths); });
        bench.counters["again_us_per_file"] =
            microsecondsPerFile(state, files, [&] { return importFiles(state, paths); });
        bench.counters["rescan_us_per_file"] =
            microsecondsPerFile(state, files, [&] { return lumisk::knowledge::rescanSources(state); });
        bench.counters["sources"] = static_cast<double>(state.selectedIndex().sources.size());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(BM_FolderImportScale)->Arg(3000)->Arg(25000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return lumisk::bench::runBenchmarks(argc, argv);
}
