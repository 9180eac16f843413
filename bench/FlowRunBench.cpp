// The flow runner's own cost: a 10-node flow (Start, four agents, two tools, two branches, End) run
// against the stand-in server on loopback, which answers at once. "ModelRequests" times the requests
// alone (availability, then one answer per agent, as a run sends them), so that the runner's overhead
// is the difference between the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "lumisk/flow/FlowEngine.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Json.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

using namespace lumisk;
using wire::WireFlowDestination;
using wire::WireFlowRouting;

wire::WireAgentSpec agent(std::string name)
{
    wire::WireAgentSpec spec;
    spec.name = std::move(name);
    spec.instructions = "Answer in one sentence. Tier: {{context.tier}}";
    return spec;
}

WireFlowRouting single(WireFlowDestination next)
{
    return {WireFlowRouting::Single{std::move(next)}};
}

WireFlowDestination then(wire::WireAgentSpec a, WireFlowDestination next)
{
    return {WireFlowDestination::Agent{std::move(a), single(std::move(next))}};
}

WireFlowDestination tool(std::string name, WireFlowDestination next)
{
    return {WireFlowDestination::Tool{
        wire::WireToolSpec{std::move(name), R"({"status": "ok", "items": [1, 2, 3]})"}, std::move(next)}};
}

WireFlowDestination branch(WireFlowDestination otherwise)
{
    return {WireFlowDestination::Branch{"score", wire::WireBranchOperator::greaterThan, "5",
                                        WireFlowDestination{WireFlowDestination::End{"high", true}},
                                        std::move(otherwise)}};
}

// Start → A → tool → branch → B → tool → branch → C → D → End.
wire::WireFlowRunRequest tenNodes()
{
    WireFlowDestination tail = then(agent("D"), WireFlowDestination{WireFlowDestination::End{"done", true}});
    WireFlowDestination middle = then(agent("B"), tool("Lookup", branch(then(agent("C"), std::move(tail)))));
    wire::WireFlowSpec spec;
    spec.name = "Ten nodes";
    spec.maxHops = 20;
    spec.contextFields.push_back(wire::AgentProperty{});
    spec.contextFields.back().name = "tier";
    spec.firstAgent = agent("A");
    spec.routing = single(tool("Fetch", branch(std::move(middle))));
    return {spec, "", "", R"({"request":"How do I reset my password?","tier":"gold"})"};
}

llm::ModelConfiguration configuration(const standin::StandInModelServer& server)
{
    llm::ModelConfiguration c;
    c.baseURL = server.baseURL();
    return c;
}

class NullSink final : public flow::FlowSink {
public:
    void outputLine(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
    void consoleLine(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

void RunTenNodeFlow(benchmark::State& state)
{
    standin::StandInModelServer server;
    const llm::ModelClient client(configuration(server));
    const wire::WireFlowRunRequest request = tenNodes();
    NullSink sink;
    for (auto _ : state) {
        flow::FlowEngine engine(client, sink);
        if (engine.run(request) != flow::RunExit::completed) state.SkipWithError("the run failed");
    }
}
BENCHMARK(RunTenNodeFlow)->Unit(benchmark::kMillisecond);

// The same run writing its lines to /dev/null through the runner's own sink.
void RunTenNodeFlowPrinted(benchmark::State& state)
{
    standin::StandInModelServer server;
    const llm::ModelClient client(configuration(server));
    const wire::WireFlowRunRequest request = tenNodes();
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    flow::FileDescriptorSink sink(devNull, devNull);
    for (auto _ : state) {
        flow::FlowEngine engine(client, sink);
        if (engine.run(request) != flow::RunExit::completed) state.SkipWithError("the run failed");
    }
    close(devNull);
}
BENCHMARK(RunTenNodeFlowPrinted)->Unit(benchmark::kMillisecond);

// The model requests of one run alone: one availability probe, then per agent one more and its answer.
void ModelRequests(benchmark::State& state)
{
    standin::StandInModelServer server;
    const llm::ModelClient client(configuration(server));
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.availability());
        for (int agent = 0; agent < 4; ++agent) {
            benchmark::DoNotOptimize(client.availability());
            benchmark::DoNotOptimize(client.respond("Answer in one sentence. Tier: gold", "How do I reset?"));
        }
    }
}
BENCHMARK(ModelRequests)->Unit(benchmark::kMillisecond);

// The trace line of a prompt that carries a large retrieved context (1 MiB of English words with
// accented and CJK ones among them): every printed line is escaped whole, and this is the longest a
// run writes. "JsonAlone" writes the same event's JSON without the escaping: the difference is its cost.
flow::TraceEvent largePrompt()
{
    std::string prompt;
    const std::string_view pieces[] = {"Context ", "caf\u00E9 ", "section ", "\u4E2D\u6587 ", "line\n"};
    for (std::size_t i = 0; prompt.size() < (1u << 20); ++i) prompt += pieces[i % 5];
    return {"promptBuilt", "Writer", "Instructions:\nAnswer.\n\nPrompt:\n" + prompt, 0, 42};
}

void TraceLineOfALargePrompt(benchmark::State& state)
{
    const flow::TraceEvent event = largePrompt();
    for (auto _ : state) benchmark::DoNotOptimize(flow::traceLine(event));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event.detail.size()));
}
BENCHMARK(TraceLineOfALargePrompt)->Unit(benchmark::kMillisecond);

void TraceLineOfALargePromptJsonAlone(benchmark::State& state)
{
    const flow::TraceEvent event = largePrompt();
    for (auto _ : state) {
        std::string line;
        wire::appendJsonString(line, event.detail);
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event.detail.size()));
}
BENCHMARK(TraceLineOfALargePromptJsonAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
