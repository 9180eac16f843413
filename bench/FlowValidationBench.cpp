// Validation of a 500-node flow, as the flow editor asks for it on every edit (findings and
// runnability). Two shapes: a mixed flow of agents, tools, branches and Ends, and a long chain of
// tools and branches behind one agent, where every branch walks the whole chain back to it.

#include <benchmark/benchmark.h>

#include "flows/FlowValidation.hpp"

namespace {

using namespace lumisk;
using namespace lumisk::model;

constexpr int kNodes = 500;

struct Project {
    Flow flow;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
};

AgentProperty property(std::string name, PropertyKind kind)
{
    AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    return p;
}

Project makeProject()
{
    Project project;
    for (int i = 0; i < 20; ++i) {
        Agent agent = Agent::makeNew("Agent " + std::to_string(i));
        agent.output = AgentOutputKind::object(
            {property("title", PropertyKind::string()), property("score", PropertyKind::double_()),
             property("tags", PropertyKind::array(PropertyKind::string()))});
        project.agents.push_back(std::move(agent));
        project.tools.push_back(ToolDefinition::makeNew("tool" + std::to_string(i)));
    }
    project.flow.nodes.clear();
    return project;
}

Uuid add(Flow& flow, FlowNodeKind kind)
{
    flow.nodes.push_back(FlowNode{Uuid::make(), std::move(kind), Point{}});
    return flow.nodes.back().id;
}

void link(Flow& flow, const Uuid& from, const Uuid& to, std::optional<std::string> port = std::nullopt)
{
    flow.edges.push_back(FlowEdge{Uuid::make(), from, std::move(port), to});
}

// start → (agent → tool → branch: true goes on, false ends)… → End.
Project mixedFlow()
{
    Project project = makeProject();
    Flow& flow = project.flow;
    Uuid previous = add(flow, StartNode{});
    std::optional<std::string> port;  // Start's single port, then each branch's "true"
    int step = 0;
    while (static_cast<int>(flow.nodes.size()) + 5 <= kNodes) {
        const Uuid agent = add(flow, AgentNode{project.agents[step % 20].id});
        const Uuid tool = add(flow, ToolNode{project.tools[step % 20].id});
        const Uuid branch = add(flow, BranchNode{"score", WireBranchOperator::greaterThan, "0.5"});
        const Uuid end = add(flow, EndNode{"rejected" + std::to_string(step), true});
        link(flow, previous, agent, port);
        link(flow, agent, tool);
        link(flow, tool, branch);
        link(flow, branch, end, "false");
        previous = branch;
        port = "true";
        ++step;
    }
    link(flow, previous, add(flow, EndNode{"result", true}), "true");
    return project;
}

// start → agent → (tool → branch)… : each branch reads through every node before it.
Project chainFlow()
{
    Project project = makeProject();
    Flow& flow = project.flow;
    Uuid previous = add(flow, StartNode{});
    const Uuid agent = add(flow, AgentNode{project.agents[0].id});
    link(flow, previous, agent);
    previous = agent;
    std::optional<std::string> port;  // the agent's single port, then each branch's "false"
    while (static_cast<int>(flow.nodes.size()) + 3 <= kNodes) {
        const Uuid tool = add(flow, ToolNode{project.tools[0].id});
        const Uuid branch = add(flow, BranchNode{"tags", WireBranchOperator::isEmpty, ""});
        link(flow, previous, tool, port);
        port = "false";
        link(flow, tool, branch);
        link(flow, branch, add(flow, EndNode{"empty", true}), "true");
        previous = branch;
    }
    return project;
}

void BM_ValidateMixedFlow(benchmark::State& state)
{
    const Project project = mixedFlow();
    for (auto _ : state)
        benchmark::DoNotOptimize(flows::validate(project.flow, project.agents, project.tools));
    state.counters["nodes"] = static_cast<double>(project.flow.nodes.size());
    state.counters["findings"] =
        static_cast<double>(flows::validate(project.flow, project.agents, project.tools).size());
}
BENCHMARK(BM_ValidateMixedFlow)->Unit(benchmark::kMicrosecond);

void BM_RunnableMixedFlow(benchmark::State& state)
{
    const Project project = mixedFlow();
    for (auto _ : state)
        benchmark::DoNotOptimize(flows::isRunnable(project.flow, project.agents, project.tools));
}
BENCHMARK(BM_RunnableMixedFlow)->Unit(benchmark::kMicrosecond);

void BM_ValidateLongChain(benchmark::State& state)
{
    const Project project = chainFlow();
    for (auto _ : state)
        benchmark::DoNotOptimize(flows::validate(project.flow, project.agents, project.tools));
    state.counters["nodes"] = static_cast<double>(project.flow.nodes.size());
    state.counters["findings"] =
        static_cast<double>(flows::validate(project.flow, project.agents, project.tools).size());
}
BENCHMARK(BM_ValidateLongChain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
