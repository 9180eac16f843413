/*
 * Turns a flow node into display text by visiting its kind, looking agents and tools up by id in
 * the state at each call.
 */
#include "screens/flows/FlowNodeTitles.hpp"

#include <variant>

namespace lumisk::screens {

std::string nodeTitle(const model::FlowNode& node, const model::AppState& state)
{
    // One overload per node kind: std::visit won't compile if a kind has none. An agent or tool id
    // without a match gives the "Deleted" text instead of failing.
    struct Title {
        const model::AppState& state;
        std::string operator()(const model::StartNode&) const { return "Start"; }
        std::string operator()(const model::AgentNode& agent) const
        {
            const model::Agent* found = state.agent(agent.agentID);
            return found ? found->name : "Deleted Agent";
        }
        std::string operator()(const model::BranchNode&) const { return "Branch"; }
        std::string operator()(const model::ToolNode& tool) const
        {
            const model::ToolDefinition* found = state.tool(tool.toolID);
            return found ? found->name : "Deleted Tool";
        }
        std::string operator()(const model::EndNode& end) const { return "." + end.caseName; }
    };
    return std::visit(Title{state}, node.kind);
}

std::string nodeLabel(const model::FlowNode* node, const model::AppState& state)
{
    return node ? nodeTitle(*node, state) : "?";
}

}  // namespace lumisk::screens
