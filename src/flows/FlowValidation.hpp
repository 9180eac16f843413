#pragma once
// Judges one flow against the project's agents and tools: the findings the flow editor lists and
// the one test of whether a flow may run or be exported (no finding of severity error).
//
// A flow read from a project file may be any graph: edges to or from ids no node has, cycles,
// several Start nodes, ports nothing offers, nodes naming deleted agents or tools, repeated ids.
// Validation names what matters of it as findings and never fails; a cycle is a valid flow (the
// hop limit ends it at run time).
//
// Threads: pure functions of their arguments; may run on any thread. Nothing is cached: every call
// rebuilds its lookup tables, and every finding gets a fresh id.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"

namespace lumisk::flows {

// One finding of validation.
struct FlowIssue {
    enum class Severity { error, warning };

    Uuid id = Uuid::make();  // fresh at every validation, so a problem's id differs each time
    Severity severity = Severity::error;
    std::string message;         // shown to the user unchanged
    std::optional<Uuid> nodeID;  // absent for a finding about the whole flow

    friend bool operator==(const FlowIssue&, const FlowIssue&);
};

// Agents by id; when two agents share an id, the first in project order.
using AgentsByID = std::unordered_map<Uuid, const model::Agent*>;
AgentsByID makeAgentsByID(const std::vector<model::Agent>& agents);

// The findings of the flow, in rule order: Start nodes, unreachable nodes, several incoming
// connections, each node in node order, End-name clashes, no reachable End, a chain of steps longer
// than a flow can run (FlowSpecBuilder::kMaxPathLength).
std::vector<FlowIssue> validate(const model::Flow& flow, const std::vector<model::Agent>& agents,
                                const std::vector<model::ToolDefinition>& tools);

// True when validate() would give no finding of severity error; stops at the first error.
bool isRunnable(const model::Flow& flow, const std::vector<model::Agent>& agents,
                const std::vector<model::ToolDefinition>& tools);

// The label a message gives a node: "This node" for none, the agent's name in double quotes,
// "This agent node", "This branch", "This tool node", "End (.<caseName>)" or "Start".
std::string nodeLabel(const model::FlowNode* node, const AgentsByID& agentsByID);

// The nearest agent before a node, following only the earliest incoming edge of each node and
// passing through branches and tools; nothing at a Start or End node, a missing node, a deleted
// agent, or when the walk comes back to a node it has passed. The pointers live as long as
// `agentsByID`'s agents.
const model::Agent* upstreamAgent(const model::FlowNode& node, const model::Flow& flow,
                                  const AgentsByID& agentsByID);
const model::AgentOutputKind* upstreamAgentOutput(const model::FlowNode& node, const model::Flow& flow,
                                                  const AgentsByID& agentsByID);

// Why a branch's field and operator do not fit the output of the agent upstream, or nothing when
// they fit.
std::optional<std::string> branchFieldIssue(const std::string& field, model::WireBranchOperator op,
                                            std::string_view value,
                                            const model::AgentOutputKind& upstreamOutput);

// The whole text reads as a number (text::readNumber), as the runner's branch test reads it: strtod
// in the C locale, nothing left over, no leading white space, not empty.
bool isNumberText(std::string_view value);

}  // namespace lumisk::flows
