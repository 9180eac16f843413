// Exporting a knowledge package of 20,000 chunks (hybrid, so every file is written): each chunk has
// about 1,600 characters of text with a tab, quotes and a line break to escape, a contextual note,
// and a 384-dimension embedding. Every third chunk has a parent section.
//
// Set LUMISK_BENCH_PACKAGE_DIR to keep the last package written there (to time its compilation);
// otherwise it goes to a temporary folder that is removed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "query/KnowledgePackageWriter.hpp"

namespace {

using namespace lumisk;

std::vector<model::ChunkEntry> corpus(int count)
{
    static const char* words[] = {"river", "stone", "north", "field", "rope",    "knot",    "weather",
                                  "storm", "camp",  "water", "map",   "compass", "shelter", "signal"};
    std::mt19937 random(7);
    auto source = std::make_shared<model::SourceDocument>();
    source->name = "handbook.md";
    std::vector<model::ChunkEntry> chunks;
    chunks.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        model::DocumentChunk chunk;
        chunk.breadcrumb = {"Field Handbook", "Part " + std::to_string(i / 100),
                            "Section " + std::to_string(i)};
        std::string text = "Step\t\"" + std::to_string(i) + "\":\n";
        while (text.size() < 1600) {
            text += words[random() % 14];
            text += ' ';
        }
        chunk.text = text;
        chunk.tokenCount = 400;
        chunk.contextualNote = "This section explains step " + std::to_string(i) + " of the field routine.";
        if (i % 3 == 0) chunk.parentText = text + text;
        std::uniform_real_distribution<double> value(-0.2, 0.2);
        std::vector<double> embedding(384);
        for (double& v : embedding) v = value(random);
        chunk.embedding = model::Embedding(std::move(embedding));
        chunks.push_back({source, std::move(chunk)});
    }
    return chunks;
}

void BM_ExportPackage(benchmark::State& state)
{
    const auto chunks = corpus(static_cast<int>(state.range(0)));
    const char* keep = std::getenv("LUMISK_BENCH_PACKAGE_DIR");
    const std::filesystem::path folder = keep ? std::filesystem::path(keep)
                                              : std::filesystem::temp_directory_path() /
                                                    ("lumisk-package-bench-" + std::to_string(::getpid()));
    model::BuildSettings settings;
    settings.index = model::IndexKind::hybrid;
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        auto written =
            query::writeRAGPackage("FieldHandbookRAG", folder, settings, chunks, LUMISK_RUNTIME_SOURCE_DIR);
        if (!written) {
            state.SkipWithError(written.error().message().c_str());
            break;
        }
        bytes = std::filesystem::file_size(*written / "src" / "Chunks.cpp");
    }
    state.counters["ChunksMB"] = static_cast<double>(bytes) / 1e6;
    if (!keep) std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExportPackage)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The chunk table's text alone, without writing it.
void BM_ChunksSource(benchmark::State& state)
{
    const auto chunks = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(query::chunksSource("FieldHandbookRAG", chunks));
}
BENCHMARK(BM_ChunksSource)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
