#pragma once
// The document's operations on one flow's graph and settings, as the flow editor screens call
// them, and the questions they ask of it: its findings, whether it may run, which ports a
// connection may leave a node from.
//
// Every edit finds the flow by id (the first flow with it). When no flow has the id nothing
// changes, nothing is notified and no checkpoint is asked for. Otherwise the edit is one in-place
// change of AppState::flows naming the flow (also when it changed nothing, such as moving a node
// the flow lacks), followed by scheduleCheckpoint(): a burst of edits, such as the moves of a drag,
// becomes one undo step. The edits take what they are given, as the canvas offers it: they do not
// check that nodes exist, that a port exists on its node, or that an edge enters a Start node or
// leaves an End node; validation judges the graph that results.
//
// GUI thread only, like every AppState operation.

#include <optional>
#include <string>
#include <vector>

#include "flows/FlowValidation.hpp"
#include "model/AppState.hpp"

namespace lumisk::flows {

// ---- Graph edits (the canvas and the inspector) ----

// Appends a node with a fresh id, the kind and the position. The canvas selection stays.
void addNode(model::AppState& state, model::FlowNodeKind kind, const Uuid& flowID, model::Point at);
// Gives the first node with the id the position.
void moveNode(model::AppState& state, const Uuid& nodeID, const Uuid& flowID, model::Point to);
// Removes every edge leaving `from` by `port` (an absent port matches only an absent port), then
// appends the new edge last: a node keeps at most one edge per port, and the other ports' edges
// stay.
void connect(model::AppState& state, const Uuid& flowID, const Uuid& from, std::optional<std::string> port,
             const Uuid& to);
// Removes every node with the id and every edge into or out of it. A canvas selection of that
// node is cleared, even when the flow is gone; a selection of one of its edges is left alone.
void deleteNode(model::AppState& state, const Uuid& nodeID, const Uuid& flowID);
// Removes every edge with the id. A canvas selection of that edge is cleared, even when the flow
// is gone.
void deleteEdge(model::AppState& state, const Uuid& edgeID, const Uuid& flowID);

// ---- Flow settings (the flow inspector; its name field renames through AppState) ----

void setFlowKind(model::AppState& state, const Uuid& flowID, model::FlowKind kind);
void setMaxHops(model::AppState& state, const Uuid& flowID, std::int64_t maxHops);
void setMaxHistoryTokens(model::AppState& state, const Uuid& flowID, std::int64_t maxHistoryTokens);
void setStartInput(model::AppState& state, const Uuid& flowID, std::vector<model::AgentProperty> startInput);
void setContextFields(model::AppState& state, const Uuid& flowID,
                      std::vector<model::AgentProperty> contextFields);

// ---- Node settings (the node inspector) ----
// Each replaces one value of the first node with the id when that node is of the kind holding the
// value (texts as typed, nothing trimmed); the checkpoint is asked for whenever the flow exists,
// also when no node matched.

void setBranchField(model::AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string field);
void setBranchOperator(model::AppState& state, const Uuid& flowID, const Uuid& nodeID,
                       model::WireBranchOperator op);
void setBranchValue(model::AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string value);
void setEndCaseName(model::AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string caseName);
void setEndCarriesOutput(model::AppState& state, const Uuid& flowID, const Uuid& nodeID, bool carriesOutput);

// ---- Questions ----

// The findings of the flow against the project's current agents and tools; empty when no flow
// has the id. Worked out afresh on every call.
std::vector<FlowIssue> flowIssues(const model::AppState& state, const std::optional<Uuid>& flowID);
// The flow exists and has no finding of severity error; warnings never block.
bool canRunFlow(const model::AppState& state, const std::optional<Uuid>& flowID);

// The ports a connection may leave the node from, in order; an absent name is the single unnamed
// port. Start, tool and agents with a text or object output: one unnamed port; an agent with an
// enumeration output: one port per case, by name; a branch: "true" then "false"; an End node or
// an agent node whose agent was deleted: none, so nothing can be connected from it.
std::vector<std::optional<std::string>> outputPorts(const model::FlowNode& node,
                                                    const model::AppState& state);

}  // namespace lumisk::flows
