// Compiling a flow of 200 nodes whose agents attach indexes of 100,000 chunks in all, with
// 384-dimension embeddings, and writing its run request file.
//
// The flow: Start, then 49 blocks of agent → tool → branch (true: the next block, false: an End),
// then a last agent → tool → End. Four agents each attach an index of 25,000 chunks searched by
// hybrid, so the request carries every chunk once with its embedding.
//
// Counters: the request file's size, the embeddings' own size (8 bytes a number), and the peak
// memory taken above what the project held before (VmHWM after resetting it, less VmRSS before).
// Arg 0: embeddings as a model server sends them (float-precision decimals, as JSON gives them);
// arg 1: every number at full double precision (17 digits written, the worst case).

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ProcessMemory.hpp"
#include "ServerNumbers.hpp"
#include "flows/FlowCompiler.hpp"
#include "heap/Heap.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace {

using namespace lumisk;
using namespace lumisk::model;
using Clock = std::chrono::steady_clock;

constexpr int kIndexes = 4;
constexpr int kChunksPerIndex = 25'000;
constexpr int kChunksPerSource = 50;
constexpr int kDimensions = 384;
constexpr int kBlocks = 49;

RAGIndex makeIndex(int number, bool fullPrecision, std::mt19937_64& random)
{
    std::normal_distribution<double> component(0.0, 0.05);
    RAGIndex index(Uuid::make(), "Index " + std::to_string(number));
    index.variants.front().settings.index = IndexKind::hybrid;
    const std::string sentence =
        "Owls are birds of prey that hunt mostly at night and swallow their prey whole. ";
    for (int s = 0; s < kChunksPerIndex / kChunksPerSource; ++s) {
        SourceDocument source;
        source.name = "Source " + std::to_string(s) + ".md";
        ChunkList chunks;
        chunks.reserve(kChunksPerSource);
        for (int c = 0; c < kChunksPerSource; ++c) {
            DocumentChunk chunk;
            chunk.breadcrumb = {source.name, "Chapter " + std::to_string(c / 10),
                                "Section " + std::to_string(c)};
            for (int k = 0; k < 20; ++k) chunk.text += sentence;  // 1,600 characters, about 400 tokens
            chunk.contextualNote = "This section of " + source.name + " describes hunting.";
            chunk.generatedQuestions = std::vector<std::string>{"When do owls hunt?", "What do owls eat?"};
            std::vector<double> embedding(kDimensions);
            for (double& x : embedding) {
                const double d = component(random);
                x = fullPrecision ? d : bench::serverNumber(static_cast<float>(d));
            }
            chunk.embedding = Embedding(std::move(embedding));
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    return index;
}

struct Project {
    Flow flow;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
    std::vector<RAGIndex> indexes;
};

Project makeProject(bool fullPrecision)
{
    std::mt19937_64 random(42);
    Project p;
    for (int i = 0; i < kIndexes; ++i) p.indexes.push_back(makeIndex(i, fullPrecision, random));
    p.flow = Flow::makeNew("Large");
    auto add = [&](FlowNodeKind kind) {
        p.flow.nodes.push_back(FlowNode{Uuid::make(), std::move(kind), {}});
        return p.flow.nodes.back().id;
    };
    auto connect = [&](Uuid from, Uuid to, std::optional<std::string> port = std::nullopt) {
        p.flow.edges.push_back(FlowEdge{Uuid::make(), from, std::move(port), to});
    };
    auto agentNode = [&](int number) {
        Agent agent = Agent::makeNew("Agent " + std::to_string(number));
        agent.instructions = "Read the request and answer in one paragraph.";
        agent.output =
            AgentOutputKind::object({AgentProperty{Uuid::make(), "score", PropertyKind::int_(), {}, false}});
        if (number % 10 == 0 && number / 10 < kIndexes)
            agent.ragAttachments = {AgentRAGAttachment{Uuid::make(), p.indexes[number / 10].id, 6, 0.01}};
        p.agents.push_back(agent);
        return add(AgentNode{agent.id});
    };
    auto toolNode = [&](int number) {
        ToolDefinition tool = ToolDefinition::makeNew("Tool " + std::to_string(number));
        tool.mockResponseJSON = R"({"status": "ok"})";
        p.tools.push_back(tool);
        return add(ToolNode{tool.id});
    };

    Uuid previous = p.flow.nodes.front().id;
    std::optional<std::string> port;
    for (int block = 0; block < kBlocks; ++block) {
        const Uuid agent = agentNode(block);
        connect(previous, agent, port);
        const Uuid tool = toolNode(block);
        connect(agent, tool);
        const Uuid branch = add(BranchNode{"score", WireBranchOperator::greaterThan, "3"});
        connect(tool, branch);
        connect(branch, add(EndNode{"stop" + std::to_string(block), true}), "false");
        previous = branch;
        port = "true";
    }
    const Uuid last = agentNode(kBlocks);
    connect(previous, last, port);
    const Uuid tool = toolNode(kBlocks);
    connect(last, tool);
    connect(tool, add(EndNode{"done", true}));
    return p;
}

// Starts a new peak: VmHWM is reset to the current resident size (Linux "clear_refs" 5).
bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

void BM_CompileAndWriteRequest(benchmark::State& state)
{
    const Project p = makeProject(state.range(0) == 1);
    const auto path = std::filesystem::temp_directory_path() /
                      ("LumiskRunRequest-bench-" + Uuid::make().toString() + ".json");
    double peakExtra = 0;
    double compileSeconds = 0;
    double writeSeconds = 0;
    std::uintmax_t fileBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        heap::returnFreedMemory();  // freed heap pages would hide the next iteration's growth
        const bool peakReset = resetPeak();
        const double before = bench::statusBytes("VmRSS");
        state.ResumeTiming();

        const auto started = Clock::now();
        auto compiled = flows::FlowSpecBuilder::build(p.flow, p.agents, p.tools, p.indexes);
        auto* spec = std::get_if<wire::WireFlowSpec>(&compiled);
        if (!spec) {
            state.SkipWithError("the flow didn't compile");
            break;
        }
        const auto compiledAt = Clock::now();
        const Status written =
            wire::writeRequestFile(path, {std::move(*spec), "/r", "/p", R"({"request":"hi"})"});
        compileSeconds += std::chrono::duration<double>(compiledAt - started).count();
        writeSeconds += std::chrono::duration<double>(Clock::now() - compiledAt).count();
        if (!written) {
            state.SkipWithError(written.error().message().c_str());
            break;
        }

        state.PauseTiming();
        if (peakReset) peakExtra = std::max(peakExtra, bench::statusBytes("VmHWM") - before);
        fileBytes = std::filesystem::file_size(path);
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    const double embeddingBytes = double{kIndexes} * kChunksPerIndex * kDimensions * sizeof(double);
    state.counters["compile_ms"] =
        benchmark::Counter(compileSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["write_ms"] = benchmark::Counter(writeSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
    state.counters["embeddings_MB"] = embeddingBytes / 1e6;
    state.counters["peak_extra_MB"] = peakExtra / 1e6;
    state.counters["peak_per_embeddings"] = peakExtra / embeddingBytes;
}
BENCHMARK(BM_CompileAndWriteRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the request back as the runner does: the time, and the peak memory above what the process
// held before, against the file's size; file_read_ms is the share of reading the file's bytes.
void BM_ReadRequest(benchmark::State& state)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("LumiskRunRequest-bench-" + Uuid::make().toString() + ".json");
    {
        const Project p = makeProject(false);
        auto compiled = flows::FlowSpecBuilder::build(p.flow, p.agents, p.tools, p.indexes);
        auto* spec = std::get_if<wire::WireFlowSpec>(&compiled);
        if (!spec || !wire::writeRequestFile(path, {std::move(*spec), "/r", "/p", R"({"request":"hi"})"})) {
            state.SkipWithError("the request couldn't be written");
            return;
        }
    }
    double peakExtra = 0;
    double fileSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        heap::returnFreedMemory();
        const bool peakReset = resetPeak();
        const double before = bench::statusBytes("VmRSS");
        state.ResumeTiming();
        auto request = wire::readFlowRunRequest(path);
        if (!request) {
            state.SkipWithError(request.error().message().c_str());
            break;
        }
        state.PauseTiming();
        if (peakReset) peakExtra = std::max(peakExtra, bench::statusBytes("VmHWM") - before);
        request = Error::badInput("");
        // The file's bytes alone, for the reader's share of the time.
        const auto started = Clock::now();
        benchmark::DoNotOptimize(readRegularFile(path, wire::kMaxRequestFileBytes));
        fileSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        state.ResumeTiming();
    }
    const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    state.counters["file_read_ms"] =
        benchmark::Counter(fileSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_extra_MB"] = peakExtra / 1e6;
    state.counters["peak_per_file"] = peakExtra / fileBytes;
}
BENCHMARK(BM_ReadRequest)->Unit(benchmark::kMillisecond)->Iterations(2);

// A chain of 5,000 agents (20,000 levels of nesting in its request): compiled, written and read back.
void BM_DeepChainRequest(benchmark::State& state)
{
    Project p;
    p.flow = Flow::makeNew("Chain");
    Uuid previous = p.flow.nodes.front().id;
    for (int i = 0; i < 5000; ++i) {
        Agent agent = Agent::makeNew("Agent " + std::to_string(i));
        p.agents.push_back(agent);
        p.flow.nodes.push_back(FlowNode{Uuid::make(), AgentNode{agent.id}, {}});
        p.flow.edges.push_back(FlowEdge{Uuid::make(), previous, std::nullopt, p.flow.nodes.back().id});
        previous = p.flow.nodes.back().id;
    }
    p.flow.nodes.push_back(FlowNode{Uuid::make(), EndNode{"done", true}, {}});
    p.flow.edges.push_back(FlowEdge{Uuid::make(), previous, std::nullopt, p.flow.nodes.back().id});
    const auto path = std::filesystem::temp_directory_path() /
                      ("LumiskRunRequest-bench-" + Uuid::make().toString() + ".json");
    for (auto _ : state) {
        auto compiled = flows::FlowSpecBuilder::build(p.flow, p.agents, p.tools, p.indexes);
        auto* spec = std::get_if<wire::WireFlowSpec>(&compiled);
        if (!spec || !wire::writeRequestFile(path, {std::move(*spec), "/r", "/p", R"({"request":"hi"})"})) {
            state.SkipWithError("the chain couldn't be compiled or written");
            break;
        }
        auto request = wire::readFlowRunRequest(path);
        if (!request) {
            state.SkipWithError(request.error().message().c_str());
            break;
        }
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_DeepChainRequest)->Unit(benchmark::kMillisecond);

// Compiling alone: the walk and the copies (chunk texts are composed as they are written).
void BM_CompileOnly(benchmark::State& state)
{
    const Project p = makeProject(false);
    for (auto _ : state) {
        auto compiled = flows::FlowSpecBuilder::build(p.flow, p.agents, p.tools, p.indexes);
        benchmark::DoNotOptimize(compiled);
    }
}
BENCHMARK(BM_CompileOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// One thread writing embedding numbers, the request's hot loop: arg 0 std::to_chars, arg 1 the
// studio's writer (the same text); arg 2 and 3 the same at full double precision; arg 4 and 5 the
// list writer (the same texts with commas between) on server floats and at full precision, as it runs
// here; arg 6 and 7 its AVX2 path, which it takes where AVX-512 is missing.
void BM_WriteEmbeddingNumbers(benchmark::State& state)
{
    const auto arg = state.range(0);
    const bool fullPrecision = arg < 4 ? arg >= 2 : arg % 2 == 1;
    const auto listPath = arg >= 6 ? text::detail::ListPath::avx2 : text::detail::ListPath::automatic;
    if (!text::detail::listPathAvailable(listPath)) {
        state.SkipWithError("this processor lacks AVX2");
        return;
    }
    std::mt19937_64 random(7);
    std::normal_distribution<double> component(0.0, 0.05);
    std::vector<double> numbers(1 << 20);
    for (double& x : numbers) {
        const double d = component(random);
        x = fullPrecision ? d : bench::serverNumber(static_cast<float>(d));
    }
    std::vector<char> text(numbers.size() * 25 + text::kShortestRoom);
    for (auto _ : state) {
        char* p = text.data();
        if (arg >= 4) {
            p = text::detail::writeShortestList(listPath, p, numbers.data(), numbers.size());
        } else if (arg % 2 == 1) {
            for (const double x : numbers) p = text::writeShortest(p, x);
        } else {
            for (const double x : numbers) p = std::to_chars(p, p + 24, x).ptr;
        }
        benchmark::DoNotOptimize(p);
    }
    state.counters["s_per_number"] =
        benchmark::Counter(static_cast<double>(numbers.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteEmbeddingNumbers)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
