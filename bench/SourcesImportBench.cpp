// A folder of 3,000 generated Markdown files imported from the Sources page of a shown knowledge
// workspace (offscreen), as "Add Folder…" does, into an empty index (Arg 0) and into one that already
// holds 20,000 sources (Arg 20000, read and chunked as an import would have before the page opens): the
// longest time the GUI thread's event loop went without turning, sampled by a 1 ms timer, while the files are
// read and until the build that ends the import has finished, and the checkpoint after it. Goal: no stall
// over 50 ms. Keyword index, no enrichment: no model server is involved, so the figure is the studio's own.
//
// Counters: existing (the sources held before), max_stall_ms (the longest gap between two turns), split into
// read_stall_ms (while files are read) and after_stall_ms (the build and the checkpoint), files, and the time
// to the end of reading and to the end of the build. On a loaded machine the figure includes the time the GUI
// thread waited for a core: compare runs on a quiet one.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <string>

#include "ScreenBenchmarks.hpp"
#include "SourceFixtures.hpp"
#include "StallMeter.hpp"
#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/SourceOperations.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "screens/Screens.hpp"
#include "screens/knowledge/RagWorkspace.hpp"

namespace {

namespace fs = std::filesystem;
using lumisk::model::AppState;

constexpr int kFiles = 3000;

using lumisk::bench::StallMeter;

// `count` notes other than the folder's, as sources of the selected index with their chunks, as if
// imported from files that have since gone.
void addExistingSources(AppState& state, int count)
{
    namespace ingestion = lumisk::knowledge::DocumentIngestion;
    const auto inputs = ingestion::ChunkingInputs::from(state.currentVariant().settings);
    state.updateSelectedIndex([&](lumisk::model::RAGIndex& index) {
        index.sources.reserve(index.sources.size() + static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            lumisk::model::SourceDocument source;
            source.name = "earlier" + std::to_string(i) + ".md";
            source.type = lumisk::model::SourceType::markdown;
            source.fileURL = lumisk::model::fileURLForPath("/home/ada/earlier/" + source.name);
            lumisk::model::ChunkList chunks =
                ingestion::chunkText(lumisk::bench::noteText(kFiles + i), source.name, inputs);
            ingestion::describeTextSource(source, chunks, inputs.targetTokens);
            index.chunksByDocument[source.id] = lumisk::Shared<lumisk::model::ChunkList>(std::move(chunks));
            index.sources.push_back(std::move(source));
        }
    });
}

void BM_FolderImportStall(benchmark::State& bench)
{
    const fs::path folder = lumisk::bench::writeNoteFolder(kFiles);
    const int existing = static_cast<int>(bench.range(0));
    for (auto _ : bench) {
        AppState state;
        lumisk::bench::searchByKeywordOnly(state);
        addExistingSources(state, existing);
        lumisk::screens::RagWorkspace workspace(&state, state.selectedIndex().id);
        workspace.resize(1280, 800);
        workspace.show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();

        const auto builtBefore = state.project().lastBuildFinishedAt;
        QElapsedTimer elapsed;
        elapsed.start();
        StallMeter meter;
        lumisk::knowledge::importFiles(state, {folder.string()});
        while (state.selectedIndex().isReadingSources)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double readMS = static_cast<double>(elapsed.elapsed());
        const double readStall = meter.takeLongestMS();
        while (state.project().lastBuildFinishedAt == builtBefore)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double builtMS = static_cast<double>(elapsed.elapsed());
        // The checkpoint that the import scheduled (a snapshot of 3,000 sources) lands within this.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 1000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

        bench.counters["existing"] = existing;
        bench.counters["read_stall_ms"] = readStall;
        bench.counters["after_stall_ms"] = meter.longestMS();
        bench.counters["max_stall_ms"] = std::max(readStall, meter.longestMS());
        bench.counters["files"] = static_cast<double>(state.selectedIndex().sources.size()) - existing;
        bench.counters["read_ms"] = readMS;
        bench.counters["built_ms"] = builtMS;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

BENCHMARK(BM_FolderImportStall)->Arg(0)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return lumisk::bench::runScreenBenchmarks(argc, argv);
}
