#pragma once
// The run drawn on the flow canvas: what a run visited, where it is or failed, and what each node
// saw. A minimal record for now; the flow runner fills it. Never stored.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/FlowRecords.hpp"

namespace lumisk::model {

// What one node received and produced during a run.
struct FlowNodeRunValue {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::int64_t> tokenEstimate;
    std::optional<std::string> retrieval;
    std::optional<std::string> error;
    std::optional<std::int64_t> step;

    friend bool operator==(const FlowNodeRunValue&, const FlowNodeRunValue&) = default;
};

struct FlowRunHighlight {
    std::set<Uuid> visitedNodeIDs;
    std::set<Uuid> visitedEdgeIDs;
    std::optional<Uuid> lastEdgeID;
    std::optional<Uuid> activeNodeID;
    std::optional<Uuid> failedNodeID;
    std::map<Uuid, FlowNodeRunValue> valuesByNode;
    bool isLive = false;
    bool succeeded = false;
    // The flow as it was when the run started, so the drawing survives later edits.
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;
    std::map<Uuid, std::string> agentNames;
    std::map<Uuid, std::string> toolNames;

    friend bool operator==(const FlowRunHighlight&, const FlowRunHighlight&) = default;
};

}  // namespace lumisk::model
