// Exporting a knowledge package (hybrid, so every file is written): each chunk has about 1,600
// characters of text with a tab, quotes and a line break to escape, a contextual note, and a
// 384-dimension embedding. Every third chunk has a parent section.
//
// BM_ExportPackage, BM_ChunksSource: writing a package of 20,000 chunks, and its chunk table's text.
// Set LUMISK_BENCH_PACKAGE_DIR to keep the last package written there; otherwise it goes to a
// temporary folder that is removed. Counters: the slices' MB in all, and their number.
//
// BM_ConfigureAndBuildPackage: the package configured afresh for release and its library built with
// CMake and Ninja, as a project that links it would, without a compiler cache. The runtime copy it
// carries is not built (a static library needs no other library built first). Counters: the first
// slice (Chunks.cpp) in MB, configure and build seconds, the build's CPU seconds, and the peak memory
// of the largest process of each (the compiler or the assembler when building) and of the export,
// from wait4's resource usage. LUMISK_BENCH_BUILD_JOBS bounds the compiles run at once.
//
// BM_LinkConsumer: a program that links the package, built for release over the runtime this build
// made: the package's library first (package_build_s), then the program, then the program linked
// again from its built objects (link_s, link_peak_MB). link_over_build is the one over the other.
// first_search_s: the program run once, loading the package and searching it (see there).
//
// BM_FirstVectorSearch: a package's first vector search once it is loaded, as its search section
// does it: the embeddings' texts read into numbers (from a file mapped afresh, as the program's
// constant data would be), the searcher made over the chunks, one query ranked. The query's
// embedding is at hand: the model server's time is not the package's. Counters: the reading's
// seconds, and the CPU seconds of the reading and of the whole search, every thread counted (what
// an idle machine spreads over its cores).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "PackageBuild.hpp"
#include "heap/Heap.hpp"
#include "lumisk/core/MappedFile.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"
#include "lumisk/retrieval/EmbeddingText.hpp"
#include "query/KnowledgePackageWriter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;
using Clock = std::chrono::steady_clock;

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
        // Floats widened to doubles, as the studio stores what the model server sends.
        std::uniform_real_distribution<float> value(-0.2f, 0.2f);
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
    std::size_t slices = 0;
    for (auto _ : state) {
        auto written =
            query::writeRAGPackage("FieldHandbookRAG", folder, settings, chunks, LUMISK_RUNTIME_SOURCE_DIR);
        if (!written) {
            state.SkipWithError(written.error().message().c_str());
            break;
        }
        bytes = 0;
        slices = 0;
        for (std::size_t number = 1; fs::exists(*written / "src" / query::chunkSliceFileName(number));
             ++number) {
            bytes += fs::file_size(*written / "src" / query::chunkSliceFileName(number));
            ++slices;
        }
    }
    state.counters["ChunksMB"] = static_cast<double>(bytes) / 1e6;
    state.counters["slices"] = static_cast<double>(slices);
    if (!keep) std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ExportPackage)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The chunk table's text alone, without writing it.
void BM_ChunksSource(benchmark::State& state)
{
    const auto chunks = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(query::chunkSliceSources("FieldHandbookRAG", chunks));
}
BENCHMARK(BM_ChunksSource)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConfigureAndBuildPackage(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The export is forked: hand back what earlier benchmarks freed, so that it starts small.
    heap::returnFreedMemory();
    bench::configureAndBuildPackage(
        state, fs::path(LUMISK_KNOWLEDGE_BUILD_HOME) / std::to_string(count), "FieldHandbookRAG",
        "FieldHandbookRAG", fs::path("src") / "Chunks.cpp", "SliceMB", [count](const fs::path& out) {
            model::BuildSettings settings;
            settings.index = model::IndexKind::hybrid;
            return query::writeRAGPackage("FieldHandbookRAG", out, settings, corpus(count),
                                          LUMISK_RUNTIME_SOURCE_DIR)
                .ok();
        });
}
BENCHMARK(BM_ConfigureAndBuildPackage)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_LinkConsumer(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const fs::path home = fs::path(LUMISK_KNOWLEDGE_BUILD_HOME) / ("consumer-" + std::to_string(count));
    fs::remove_all(home);
    const fs::path out = home / "out", program = home / "program", build = home / "build";
    const fs::path log = home / "build.log";
    fs::create_directories(out);
    fs::create_directories(program);
    unsetenv("CMAKE_CXX_COMPILER_LAUNCHER");
    unsetenv("CMAKE_BUILD_PARALLEL_LEVEL");
    heap::returnFreedMemory();
    const bench::ChildRun exported = bench::runForked([&] {
        model::BuildSettings settings;
        settings.index = model::IndexKind::hybrid;
        return query::writeRAGPackage("FieldHandbookRAG", out, settings, corpus(count),
                                      LUMISK_RUNTIME_SOURCE_DIR)
            .ok();
    });
    if (!exported.ok) {
        state.SkipWithError("the export failed");
        return;
    }
    std::ofstream(program / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(Consumer LANGUAGES CXX)\n"
           "find_package(LumiskRuntime CONFIG REQUIRED)\n"
           "add_subdirectory(\""
        << (out / "FieldHandbookRAG").generic_string()
        << "\" package)\n"
           "add_executable(consumer main.cpp)\n"
           "target_link_libraries(consumer PRIVATE FieldHandbookRAG)\n";
    // The program searches only when asked, but its search takes in every chunk.
    std::ofstream(program / "main.cpp")
        << "#include <FieldHandbookRAG/FieldHandbookRAG.hpp>\n#include <cstdio>\n#include <string>\n\n"
           "int main(int argc, char** argv)\n{\n"
           "    if (argc > 1)\n"
           "        for (const auto& chunk : FieldHandbookRAG::search(argv[1])) "
           "std::puts(std::string(chunk.id).c_str());\n"
           "    return 0;\n}\n";
    const std::vector<std::string> configure{"cmake",
                                             "-S",
                                             program.string(),
                                             "-B",
                                             build.string(),
                                             "-G",
                                             "Ninja",
                                             "-DCMAKE_BUILD_TYPE=Release",
                                             "-DLumiskRuntime_DIR=" LUMISK_RUNTIME_BUILD_DIR};
    const auto buildTarget = [&](const std::string& target) {
        std::vector<std::string> command{"cmake", "--build", build.string(), "--target", target};
        bench::appendBuildJobs(command);
        return bench::runChild(command, log);
    };
    bench::ChildRun library, consumer, linked, searched;
    for (auto _ : state) {
        fs::remove_all(build);
        if (!bench::runChild(configure, log).ok || !(library = buildTarget("FieldHandbookRAG")).ok ||
            !(consumer = buildTarget("consumer")).ok) {
            state.SkipWithError(("the program didn't build; see " + log.string()).c_str());
            return;
        }
        fs::remove(build / "consumer");
        linked = buildTarget("consumer");
        if (!linked.ok) {
            state.SkipWithError(("the program didn't link; see " + log.string()).c_str());
            return;
        }
        state.SetIterationTime(linked.seconds);
        // The program's first search, the process whole: loading, the chunk table joined, every
        // embedding read and the keyword index built. The model server is one that isn't there, so
        // that the query's embedding (the server's time, not the package's) fails at once.
        const fs::path config = home / "config";
        fs::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("LUMISK_MODEL_URL", "http://127.0.0.1:9", 1);
        searched = bench::runChild({(build / "consumer").string(), "river stone"}, log);
        if (!searched.ok) {
            state.SkipWithError(("the program's search failed; see " + log.string()).c_str());
            return;
        }
    }
    state.counters["package_build_s"] = library.seconds;
    state.counters["package_build_peak_MB"] = library.peakBytes / 1e6;
    state.counters["program_build_s"] = consumer.seconds;
    state.counters["link_s"] = linked.seconds;
    state.counters["link_cpu_s"] = linked.cpuSeconds;
    state.counters["link_peak_MB"] = linked.peakBytes / 1e6;
    state.counters["link_over_build"] = linked.seconds / library.seconds;
    state.counters["first_search_s"] = searched.seconds;
    state.counters["first_search_cpu_s"] = searched.cpuSeconds;
    state.counters["first_search_peak_MB"] = searched.peakBytes / 1e6;
    fs::remove_all(home);
}
BENCHMARK(BM_LinkConsumer)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Arguments: the number of chunks; 0 for a Vector package, 1 for a Hybrid one (whose first search
// also builds the keyword index).
void BM_FirstVectorSearch(benchmark::State& state)
{
    const auto chunks = corpus(static_cast<int>(state.range(0)));
    const auto kind = state.range(1) ? retrieval::SearchKind::hybrid : retrieval::SearchKind::vector;

    // The embeddings' texts one after another in a file, as the literals lie in the program's data.
    const fs::path file = fs::temp_directory_path() / ("lumisk-embeddings-" + std::to_string(::getpid()));
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and size of each text
    {
        std::string all;
        for (const model::ChunkEntry& entry : chunks) {
            const std::size_t offset = all.size();
            retrieval::appendEmbeddingText(all, entry.chunk.embedding->values());
            spans.emplace_back(offset, all.size() - offset);
        }
        std::ofstream(file, std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size()));
    }
    std::vector<std::string> searchTexts;
    for (const model::ChunkEntry& entry : chunks) searchTexts.push_back(entry.chunk.searchText());
    // A distinct id each, as a package's chunks have: the hybrid case fuses its rankings by id.
    std::vector<std::string> ids;
    ids.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string digits = std::to_string(i);
        ids.push_back("00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits);
    }
    constexpr std::int64_t kTopK = 10;
    const std::vector<double> query(chunks[7].chunk.embedding->values().begin(),
                                    chunks[7].chunk.embedding->values().end());
    const retrieval::QueryEmbedder embedder = [&](const std::string&, const std::string&) {
        return std::optional<std::vector<double>>(query);
    };

    // CPU seconds of this process, every thread of the work pool included.
    const auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    };
    double readSeconds = 0, readCpu = 0, searchCpu = 0;
    for (auto _ : state) {
        auto mapped = MappedFile::open(file, std::size_t(1) << 40);
        if (!mapped) {
            state.SkipWithError(mapped.error().message().c_str());
            break;
        }
        const auto start = Clock::now();
        const double startCpu = cpuSeconds();
        std::vector<std::string_view> texts;
        texts.reserve(spans.size());
        for (const auto& [offset, size] : spans) texts.push_back(mapped->bytes().substr(offset, size));
        const retrieval::EmbeddingTable table = retrieval::readEmbeddingTexts(texts);
        readSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        readCpu = cpuSeconds() - startCpu;
        std::vector<retrieval::ChunkView> views;
        views.reserve(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const model::DocumentChunk& chunk = chunks[i].chunk;
            views.push_back({.id = ids[i],
                             .searchText = searchTexts[i],
                             .text = chunk.text,
                             .parentText = chunk.parentText ? *chunk.parentText : chunk.text,
                             .breadcrumb = {chunk.breadcrumb.begin(), chunk.breadcrumb.end()},
                             .tokenCount = chunk.tokenCount,
                             .embedding = table[i]});
        }
        const retrieval::ChunkSearcher searcher(kind, std::move(views), embedder, "en");
        const auto hits = searcher.search("river stone", kTopK);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        searchCpu = cpuSeconds() - startCpu;
        if (hits.empty() || (kind == retrieval::SearchKind::vector && hits.front().position != 7)) {
            state.SkipWithError("the query's own chunk was not found first");
            break;
        }
        if (static_cast<std::int64_t>(hits.size()) != kTopK) {
            state.SkipWithError(("the search found " + std::to_string(hits.size()) + " chunks, not the top " +
                                 std::to_string(kTopK))
                                    .c_str());
            break;
        }
    }
    state.counters["read_s"] = readSeconds;
    state.counters["read_cpu_s"] = readCpu;
    state.counters["cpu_s"] = searchCpu;
    std::error_code ignored;
    fs::remove(file, ignored);
}
BENCHMARK(BM_FirstVectorSearch)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
