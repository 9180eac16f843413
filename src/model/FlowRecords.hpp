#pragma once
// The records of a flow: nodes on a canvas wired by edges, with the flow's kind, hop limit, start
// input and context fields. References (agent, tool and node ids) are not checked here; validation
// reports broken ones. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/AgentTypes.hpp"

namespace lumisk::model {

using wire::FlowKind;
using wire::WireBranchOperator;

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// What a node does: one payload per case, in the stored order of the cases.
struct StartNode {
    friend bool operator==(const StartNode&, const StartNode&) = default;
};
struct AgentNode {
    Uuid agentID;
    friend bool operator==(const AgentNode&, const AgentNode&) = default;
};
struct BranchNode {
    std::string field;
    WireBranchOperator op = WireBranchOperator::equals;  // its `operator`
    std::string value;
    friend bool operator==(const BranchNode&, const BranchNode&);
};
struct ToolNode {
    Uuid toolID;
    friend bool operator==(const ToolNode&, const ToolNode&) = default;
};
struct EndNode {
    std::string caseName;
    bool carriesOutput = false;
    friend bool operator==(const EndNode&, const EndNode&);
};
using FlowNodeKind = std::variant<StartNode, AgentNode, BranchNode, ToolNode, EndNode>;

struct FlowNode {
    Uuid id = Uuid::make();
    FlowNodeKind kind;
    Point position;

    friend bool operator==(const FlowNode&, const FlowNode&) = default;
};

struct FlowEdge {
    Uuid id = Uuid::make();
    Uuid fromNodeID;
    std::optional<std::string> fromPort;
    Uuid toNodeID;

    friend bool operator==(const FlowEdge&, const FlowEdge&);
};

struct Flow {
    Uuid id = Uuid::make();
    std::string name;
    FlowKind kind = FlowKind::singleShot;
    std::int64_t maxHops = 6;
    std::int64_t maxHistoryTokens = 2000;
    std::vector<wire::AgentProperty> startInput;
    std::vector<wire::AgentProperty> contextFields;
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;

    // A new flow: single-shot, 6 hops, 2000 history tokens, the start input "request" (String,
    // "The flow's input") and one Start node at (80, 160).
    static Flow makeNew(std::string name);

    // The first node with the id; nothing for no id.
    const FlowNode* node(const std::optional<Uuid>& id) const;
    // The edges leaving a node, in edge-list order (`edges(from:)`; the field takes the name).
    std::vector<const FlowEdge*> edgesFrom(const Uuid& nodeID) const;
    // The first Start node.
    const FlowNode* startNode() const;

    friend bool operator==(const Flow&, const Flow&);
};

// What is selected on the canvas. Never stored.
struct CanvasSelection {
    enum class Case { node, edge };
    Case kind = Case::node;
    Uuid id;
    friend bool operator==(const CanvasSelection&, const CanvasSelection&) = default;
};

}  // namespace lumisk::model
