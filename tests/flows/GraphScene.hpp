#pragma once
// Builds a flow graph with its agents and tools by name, so a test reads as the graph it draws,
// and prints validation findings with node names for readable failures.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flows/FlowValidation.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"

namespace lumisk::flows::test {

using namespace lumisk::model;

struct GraphScene {
    Flow flow;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
    std::map<std::string, Uuid> ids;  // node names; a name with no node is a missing id

    GraphScene() { flow.nodes.clear(); }

    // The id of a name, made on first use.
    Uuid id(const std::string& name) { return ids.try_emplace(name, Uuid::make()).first->second; }

    Uuid node(const std::string& name, FlowNodeKind kind)
    {
        flow.nodes.push_back(FlowNode{id(name), std::move(kind), Point{}});
        return flow.nodes.back().id;
    }
    void edge(const std::string& from, const std::string& to, std::optional<std::string> port = std::nullopt)
    {
        flow.edges.push_back(FlowEdge{Uuid::make(), id(from), std::move(port), id(to)});
    }

    // Node kinds; an agent or tool name that was never added names a deleted one.
    AgentNode agent(const std::string& name) { return AgentNode{id("agent " + name)}; }
    ToolNode tool(const std::string& name) { return ToolNode{id("tool " + name)}; }
    static BranchNode branch(std::string field, WireBranchOperator op = WireBranchOperator::equals,
                             std::string value = "")
    {
        return BranchNode{std::move(field), op, std::move(value)};
    }
    static EndNode end(std::string caseName = "result", bool carriesOutput = true)
    {
        return EndNode{std::move(caseName), carriesOutput};
    }

    void addAgent(const std::string& name, AgentOutputKind output = AgentOutputKind::text())
    {
        Agent agent = Agent::makeNew(name);
        agent.id = id("agent " + name);
        agent.output = std::move(output);
        agents.push_back(std::move(agent));
    }
    void addTool(const std::string& name)
    {
        ToolDefinition tool = ToolDefinition::makeNew(name);
        tool.id = id("tool " + name);
        tools.push_back(std::move(tool));
    }

    std::vector<FlowIssue> validate() const { return flows::validate(flow, agents, tools); }

    // "E message @node" / "W message" per finding, in order.
    std::vector<std::string> describe(const std::vector<FlowIssue>& issues) const
    {
        std::vector<std::string> lines;
        for (const auto& issue : issues) {
            std::string line = issue.severity == FlowIssue::Severity::error ? "E " : "W ";
            line += issue.message;
            if (issue.nodeID) {
                line += " @";
                std::string name = issue.nodeID->toString();
                for (const auto& [key, value] : ids)
                    if (value == *issue.nodeID) name = key;
                line += name;
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }
};

inline AgentProperty property(std::string name, PropertyKind kind)
{
    AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    return p;
}

inline std::vector<AgentEnumCase> cases(const std::vector<std::string>& names)
{
    std::vector<AgentEnumCase> result;
    for (const auto& name : names) result.push_back(AgentEnumCase{Uuid::make(), name, std::nullopt});
    return result;
}

}  // namespace lumisk::flows::test
