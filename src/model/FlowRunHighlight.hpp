#pragma once
// The run drawn on the flow canvas: which nodes and connections a run (or one conversational turn)
// passed, which node works now, which failed, and what each node received, retrieved, estimated and
// produced. The run front end creates it when a run starts, applies every trace event the runner
// streams back, and finishes it when the run ends. Never stored; the next run replaces it.
//
// Trace events name nodes by display text (the agent's or the tool's name), so each event is mapped
// back onto the flow's nodes: from the node the run is at, along a connection to a node of the kind
// the event speaks of (leaving by the port a route or branch chose, when there is one), else the
// first such node of the flow. The flow and the names are copied at creation, so later edits of the
// flow don't change the drawing of a run.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AgentRecords.hpp"
#include "model/FlowRecords.hpp"
#include "model/RunRecords.hpp"

namespace lumisk::model {

// What one node received and produced during a run.
struct FlowNodeRunValue {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::int64_t> tokenEstimate;
    std::optional<std::string> retrieval;
    std::optional<std::string> error;
    std::int64_t step = 0;  // 1-based: the order in which the run first reached the node

    friend bool operator==(const FlowNodeRunValue&, const FlowNodeRunValue&) = default;
};

struct FlowRunHighlight {
    enum class NodeState { notReached, visited, active, failed };

    Uuid flowID;
    std::vector<Uuid> visitedNodeIDs;  // in the order of their first entry, each once
    std::set<Uuid> visitedEdgeIDs;
    std::optional<Uuid> lastEdgeID;
    std::optional<Uuid> activeNodeID;  // the agent node working now
    std::optional<Uuid> failedNodeID;
    std::map<Uuid, FlowNodeRunValue> values;  // an entry for every visited node
    bool isLive = false;
    std::optional<bool> succeeded;  // absent while live
    std::vector<FlowNode> nodes;    // the flow as it was when the run started
    std::vector<FlowEdge> edges;
    std::map<Uuid, std::string> agentNames;  // every agent of the project, id -> name
    std::map<Uuid, std::string> toolNames;
    std::optional<Uuid> currentNodeID;       // where the run is: the origin for following connections
    std::optional<std::string> pendingPort;  // the port the next connection should leave by

    // A live highlight of the flow, with the project's agent and tool names (the first of a
    // repeated id wins).
    static FlowRunHighlight make(const Flow& flow, const std::vector<Agent>& agents,
                                 const std::vector<ToolDefinition>& tools);

    // Applies one trace event, in the order the runner wrote them.
    void apply(const FlowTraceEvent& event);
    // Ends the live state; a failed run blames the active node, else the current one, unless an
    // error event already marked a node.
    void finish(bool succeeded);
    NodeState state(const Uuid& nodeID) const;

    // The parts of apply(), public for the canvas and the tests.
    void markVisited(const Uuid& nodeID);
    std::optional<Uuid> enterAgentNode(const std::string& name);
    std::optional<Uuid> enterToolNode(const std::string& name);
    std::optional<Uuid> enterBranchNode();
    std::optional<Uuid> enterEndNode();
    std::optional<std::string> routePort(const std::string& detail) const;
    std::optional<Uuid> nodeID(const std::string& named) const;

    friend bool operator==(const FlowRunHighlight&, const FlowRunHighlight&) = default;

private:
    template <class Test>
    std::optional<Uuid> enterNode(const Test& test);
    const FlowNode* firstNode(const Uuid& id) const;
    FlowNodeRunValue* valueOf(const std::optional<Uuid>& id);
};

}  // namespace lumisk::model
