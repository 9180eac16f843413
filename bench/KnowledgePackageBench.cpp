// Exporting a knowledge package (hybrid, so every file is written): each chunk has about 1,600
// characters of text with a tab, quotes and a line break to escape, a contextual note, and a
// 384-dimension embedding. Every third chunk has a parent section.
//
// BM_ExportPackage, BM_ChunksSource: writing a package of 20,000 chunks, and its chunk table's text.
// Set LUMISK_BENCH_PACKAGE_DIR to keep the last package written there; otherwise it goes to a
// temporary folder that is removed. Counters: the slices' MB in all, and their number.
//
// BM_ConfigureAndBuildPackage: what a user meets who adds the exported package to a program of their
// own (add_subdirectory, nothing installed) and builds it for release with CMake and Ninja, without a
// compiler cache: the package configured and built whole, the part of the runtime it carries that it
// uses included (package_s = configure_s + build_s, the build's CPU seconds and its largest process:
// the compiler or the assembler); then the program (program_s) and the program linked again from its
// built objects (link_s, link_cpu_s, link_peak_MB). Ninja runs as many jobs as `cmake --build` gives
// it by default, or LUMISK_BENCH_BUILD_JOBS when set (jobs: 0 for the default). The program is kept
// for the first-search benchmarks of the same run.
//
// BM_FirstVectorSearch, BM_FirstKeywordSearch, BM_FirstHybridSearch: that program run afresh, five
// times, each run asking one question: by the package's own search (Hybrid), or by the keyword or
// vector index the package carries for every index kind. The time is from the start of the process
// to the answer on its output, the program's loading included; the query's embedding comes from the
// stand-in model server in this process, over loopback. Counters: the median and the worst of the
// five (the benchmark's time is the median), the median CPU seconds of a whole run, every thread
// counted, and the largest run's peak memory.
//
// Set LUMISK_BENCH_KEEP_PACKAGE to keep the program and its package in the build folder's
// knowledge-build-home after the run, and to use one kept there by an earlier run instead of building
// it again.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PackageBuild.hpp"
#include "heap/Heap.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

namespace fs = std::filesystem;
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

// The program a user writes around the exported package, and where it is built.
struct Program {
    fs::path home, package, source, build, log;
    bench::ChildRun configured, built, program, linked;
    bool ok = false;
};

constexpr const char* kPackageName = "FieldHandbookRAG";

// The program: `consumer <hybrid|keyword|vector> <question>` prints the ids found, one line each,
// then "found N". It links the package as its user would and searches it; the keyword and vector
// indexes come from the package's own sources (src/), as its search section uses them.
void writeProgram(const Program& p)
{
    fs::create_directories(p.source);
    std::ofstream(p.source / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(Consumer LANGUAGES CXX)\n"
           "add_subdirectory(\""
        << p.package.generic_string()
        << "\" \"${CMAKE_CURRENT_BINARY_DIR}/package\")\n"
           "add_executable(consumer main.cpp)\n"
           "target_include_directories(consumer PRIVATE \""
        << (p.package / "src").generic_string()
        << "\")\n"
           "target_link_libraries(consumer PRIVATE FieldHandbookRAG Lumisk::search)\n";
    std::ofstream(p.source / "main.cpp") << R"cpp(#include <FieldHandbookRAG/FieldHandbookRAG.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Chunks.hpp"
#include "KeywordIndex.hpp"
#include "VectorIndex.hpp"
#include "lumisk/llm/ModelClient.hpp"

                                                  int main(int argc, char** argv)
                                                  {
                                                      if (argc < 3) return 2;
                                                      const std::string mode = argv[1];
                                                      const std::string_view question = argv[2];
                                                      std::vector<std::string_view> ids;
                                                      if (mode == "hybrid") {
                                                          for (const auto& chunk : FieldHandbookRAG::search(question)) ids.push_back(chunk.id);
                                                      } else if (mode == "keyword") {
                                                          const FieldHandbookRAG::KeywordIndex index(FieldHandbookRAG::ragChunks());
                                                          for (const auto& hit : index.search(question, 10)) ids.push_back(hit.chunk.id);
                                                      } else if (mode == "vector") {
                                                          const lumisk::llm::ModelClient client(lumisk::llm::loadModelConfiguration());
                                                          const FieldHandbookRAG::VectorIndex index(FieldHandbookRAG::ragChunks(), "en", client);
                                                          for (const auto& hit : index.search(question, 10)) ids.push_back(hit.chunk.id);
                                                      } else {
                                                          return 2;
                                                      }
                                                      std::string out;
                                                      for (const std::string_view id : ids) (out += id) += '\n';
                                                      out += "found " + std::to_string(ids.size()) + "\n";
                                                      std::fwrite(out.data(), 1, out.size(), stdout);
                                                      std::fflush(stdout);
                                                      return 0;
                                                  }
    )cpp";
}

bool keepPackage()
{
    return std::getenv("LUMISK_BENCH_KEEP_PACKAGE") != nullptr;
}

// The program over a package of `count` chunks, exported and built once per run (or kept from an
// earlier one with LUMISK_BENCH_KEEP_PACKAGE).
Program& program(int count)
{
    static std::map<int, Program> programs;
    if (const auto found = programs.find(count); found != programs.end()) return found->second;
    Program& p = programs[count];
    p.home = fs::path(LUMISK_KNOWLEDGE_BUILD_HOME) / ("program-" + std::to_string(count));
    p.package = p.home / "out" / kPackageName;
    p.source = p.home / "program";
    p.build = p.home / "build";
    p.log = p.home / "build.log";
    if (keepPackage() && fs::exists(p.build / "consumer")) {
        p.ok = true;
        return p;
    }
    fs::remove_all(p.home);
    fs::create_directories(p.home / "out");
    unsetenv("CMAKE_CXX_COMPILER_LAUNCHER");
    unsetenv("CMAKE_BUILD_PARALLEL_LEVEL");
    // The export is forked: hand back what earlier benchmarks freed, so that it starts small.
    heap::returnFreedMemory();
    const bench::ChildRun exported = bench::runForked([&] {
        model::BuildSettings settings;
        settings.index = model::IndexKind::hybrid;
        return query::writeRAGPackage(kPackageName, p.home / "out", settings, corpus(count),
                                      LUMISK_RUNTIME_SOURCE_DIR)
            .ok();
    });
    if (!exported.ok) return p;
    writeProgram(p);
    const std::vector<std::string> configure{
        "cmake",          "-S", p.source.string(), "-B",
        p.build.string(), "-G", "Ninja",           "-DCMAKE_BUILD_TYPE=Release"};
    const auto buildTarget = [&](const std::vector<std::string>& target) {
        std::vector<std::string> command{"cmake", "--build", p.build.string()};
        command.insert(command.end(), target.begin(), target.end());
        bench::appendBuildJobs(command);
        return bench::runChild(command, p.log);
    };
    if (!(p.configured = bench::runChild(configure, p.log)).ok) return p;
    if (!(p.built = buildTarget({"--target", kPackageName})).ok) return p;
    if (!(p.program = buildTarget({})).ok) return p;
    fs::remove(p.build / "consumer");
    p.ok = (p.linked = buildTarget({})).ok;
    return p;
}

void BM_ConfigureAndBuildPackage(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Program& p = program(count);
        if (!p.ok || p.built.seconds == 0) {
            state.SkipWithError(
                p.ok ? "the program was kept from an earlier run: nothing was built"
                     : ("the package or the program didn't build; see " + p.log.string()).c_str());
            return;
        }
        state.SetIterationTime(p.configured.seconds + p.built.seconds);
        const char* jobs = std::getenv("LUMISK_BENCH_BUILD_JOBS");
        state.counters["jobs"] = jobs && *jobs ? std::atof(jobs) : 0;
        state.counters["package_s"] = p.configured.seconds + p.built.seconds;
        state.counters["configure_s"] = p.configured.seconds;
        state.counters["build_s"] = p.built.seconds;
        state.counters["build_cpu_s"] = p.built.cpuSeconds;
        state.counters["build_peak_MB"] = p.built.peakBytes / 1e6;
        state.counters["configure_peak_MB"] = p.configured.peakBytes / 1e6;
        state.counters["program_s"] = p.program.seconds;
        state.counters["link_s"] = p.linked.seconds;
        state.counters["link_cpu_s"] = p.linked.cpuSeconds;
        state.counters["link_peak_MB"] = p.linked.peakBytes / 1e6;
    }
}
BENCHMARK(BM_ConfigureAndBuildPackage)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Five fresh runs of the program asking `mode`'s question; see the top of the file.
void firstSearch(benchmark::State& state, const char* mode)
{
    const int count = static_cast<int>(state.range(0));
    const Program& p = program(count);
    if (!p.ok) {
        state.SkipWithError(("the program didn't build; see " + p.log.string()).c_str());
        return;
    }
    standin::StandInOptions options;
    options.embeddingDimension = 384;
    standin::StandInModelServer server(options);
    if (!server.listening()) {
        state.SkipWithError("the stand-in model server didn't start");
        return;
    }
    const fs::path config = p.home / "config";  // no model.conf
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
    setenv("LUMISK_EMBEDDING_MODEL", "stand-in-embedding", 1);
    unsetenv("LUMISK_API_KEY");
    constexpr int kRuns = 5;
    std::vector<double> answered, cpu;
    double peak = 0;
    for (auto _ : state) {
        answered.clear();
        cpu.clear();
        for (int run = 0; run < kRuns; ++run) {
            std::string out;
            const bench::ChildRun searched = bench::runChildReading(
                {(p.build / "consumer").string(), mode, "river stone compass"}, p.log, out, "found ");
            const bool found =
                out.find("found 0\n") == std::string::npos && out.find("found ") != std::string::npos;
            if (!searched.ok || !found) {
                state.SkipWithError(("the program's search found nothing or failed: " + out).c_str());
                return;
            }
            answered.push_back(searched.answeredSeconds);
            cpu.push_back(searched.cpuSeconds);
            peak = std::max(peak, searched.peakBytes);
        }
        std::sort(answered.begin(), answered.end());
        std::sort(cpu.begin(), cpu.end());
        state.SetIterationTime(answered[kRuns / 2]);
    }
    state.counters["median_s"] = answered[kRuns / 2];
    state.counters["worst_s"] = answered.back();
    state.counters["cpu_s"] = cpu[kRuns / 2];
    state.counters["peak_MB"] = peak / 1e6;
}

void BM_FirstVectorSearch(benchmark::State& state)
{
    firstSearch(state, "vector");
}
void BM_FirstKeywordSearch(benchmark::State& state)
{
    firstSearch(state, "keyword");
}
void BM_FirstHybridSearch(benchmark::State& state)
{
    firstSearch(state, "hybrid");
}
BENCHMARK(BM_FirstVectorSearch)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstKeywordSearch)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstHybridSearch)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!keepPackage()) fs::remove_all(LUMISK_KNOWLEDGE_BUILD_HOME);
    return 0;
}
