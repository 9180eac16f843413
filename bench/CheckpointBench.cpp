// 200 undo checkpoints on a project of 100,000 chunks with 384-dimension embeddings.
// Reports the time per checkpoint and the peak memory while the undo history grows, as a ratio to
// the memory of the project alone (VmHWM and VmRSS of /proc/self/status, above the process's size
// before the project was built). Two edit patterns: typing (a rename before each checkpoint) and
// a chunk edit in a different source before each checkpoint.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "ProcessMemory.hpp"
#include "RunBenchmarks.hpp"
#include "heap/Heap.hpp"
#include "model/AppState.hpp"

namespace {

using namespace lumisk;
using namespace lumisk::model;

constexpr int kChunks = 100'000;
constexpr int kChunksPerSource = 50;
constexpr int kDimensions = 384;
constexpr int kCheckpoints = 200;

using lumisk::bench::statusBytes;

// Makes VmHWM start again from the current size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void fillProject(AppState& state)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const std::string sentence =
        "Owls are birds of prey that hunt mostly at night and swallow their prey whole. ";
    state.updateSelectedIndex([&](RAGIndex& index) {
        for (int s = 0; s < kChunks / kChunksPerSource; ++s) {
            SourceDocument source;
            source.name = "source-" + std::to_string(s) + ".md";
            source.type = SourceType::markdown;
            source.chunkCount = kChunksPerSource;
            source.fileURL = "/home/ada/Documents/" + source.name;
            ChunkList chunks;
            chunks.reserve(kChunksPerSource);
            for (int c = 0; c < kChunksPerSource; ++c) {
                DocumentChunk chunk;
                chunk.index = c;
                chunk.breadcrumb = {source.name, "Section " + std::to_string(c)};
                chunk.tokenCount = 120;
                for (int k = 0; k < 6; ++k) chunk.text += sentence;
                std::vector<double> values(kDimensions);
                for (double& v : values) v = unit(random);
                chunk.embedding = Embedding(std::move(values));
                chunks.push_back(std::move(chunk));
            }
            index.chunksByDocument.emplace(source.id, Shared<ChunkList>(std::move(chunks)));
            index.sources.push_back(std::move(source));
        }
    });
}

void runCheckpoints(benchmark::State& bench, bool editChunks)
{
    for (auto _ : bench) {
        const double before = statusBytes("VmRSS");
        auto stack = std::make_unique<UndoStack>();
        auto state = std::make_unique<AppState>();
        state->setUndoManager(stack.get());
        fillProject(*state);
        state->checkpoint();  // the baseline: the project as built
        const double project = statusBytes("VmRSS") - before;
        resetPeak();

        double totalMS = 0;
        double worstMS = 0;
        const auto sources = state->selectedIndex().sources;
        for (int i = 0; i < kCheckpoints; ++i) {
            if (editChunks) {
                const Uuid id = sources[static_cast<std::size_t>(i * 7) % sources.size()].id;
                state->updateSelectedIndex(
                    [&](RAGIndex& index) { index.chunksByDocument[id].edit()[0].text += "x"; });
            } else {
                state->renameRAGIndex(state->selectedRAGIndexID(), "Index " + std::to_string(i));
            }
            const auto start = std::chrono::steady_clock::now();
            state->checkpoint();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            totalMS += ms;
            worstMS = std::max(worstMS, ms);
        }
        const double peak = statusBytes("VmHWM") - before;
        benchmark::DoNotOptimize(stack->count());

        bench.counters["project_MB"] = project / 1e6;
        bench.counters["peak_MB"] = peak / 1e6;
        bench.counters["peak_ratio"] = peak / project;
        bench.counters["ms_per_checkpoint"] = totalMS / kCheckpoints;
        bench.counters["worst_ms"] = worstMS;
        state.reset();
        stack.reset();
        heap::returnFreedMemory();  // so the next run measures from a clean start
    }
}

void BM_CheckpointsWhileTyping(benchmark::State& bench)
{
    runCheckpoints(bench, false);
}
void BM_CheckpointsAfterChunkEdits(benchmark::State& bench)
{
    runCheckpoints(bench, true);
}

BENCHMARK(BM_CheckpointsWhileTyping)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckpointsAfterChunkEdits)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // AppState's checkpoint timer wants one
    return lumisk::bench::runBenchmarks(argc, argv);
}
