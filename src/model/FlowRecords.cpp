/*
 * Compares flow records, builds a starter flow and searches its nodes and edges. The comparisons
 * written out here pass texts through wire::same and compare ids, enums and numbers with ==. The
 * lookups scan the vectors from the front and return pointers into them, so a result must not be
 * kept across a change to those vectors.
 */
#include "model/FlowRecords.hpp"

#include "lumisk/wire/Equality.hpp"

namespace lumisk::model {

using wire::same;

bool operator==(const BranchNode& a, const BranchNode& b)
{
    return same(a.field, b.field) && a.op == b.op && same(a.value, b.value);
}

bool operator==(const EndNode& a, const EndNode& b)
{
    return same(a.caseName, b.caseName) && a.carriesOutput == b.carriesOutput;
}

bool operator==(const FlowEdge& a, const FlowEdge& b)
{
    // The edge's own id counts too: two edges joining the same nodes by the same port differ when
    // their ids do.
    return a.id == b.id && a.fromNodeID == b.fromNodeID && same(a.fromPort, b.fromPort) &&
           a.toNodeID == b.toNodeID;
}

Flow Flow::makeNew(std::string name)
{
    Flow flow;
    flow.name = std::move(name);
    wire::AgentProperty request;
    request.name = "request";
    request.kind = wire::PropertyKind::string();
    request.description = "The flow's input";
    request.isOptional = false;
    flow.startInput.push_back(std::move(request));
    flow.nodes.push_back(FlowNode{Uuid::make(), StartNode{}, Point{80, 160}});
    return flow;
}

const FlowNode* Flow::node(const std::optional<Uuid>& id) const
{
    if (!id) return nullptr;
    for (const auto& n : nodes)
        if (n.id == *id) return &n;
    return nullptr;
}

std::vector<const FlowEdge*> Flow::edgesFrom(const Uuid& nodeID) const
{
    std::vector<const FlowEdge*> result;
    for (const auto& e : edges)
        if (e.fromNodeID == nodeID) result.push_back(&e);
    return result;
}

const FlowNode* Flow::startNode() const
{
    for (const auto& n : nodes)
        if (std::holds_alternative<StartNode>(n.kind)) return &n;
    return nullptr;
}

bool operator==(const Flow& a, const Flow& b)
{
    // The vectors compare in order, so the same nodes listed in another order make a different
    // flow.
    return a.id == b.id && same(a.name, b.name) && a.kind == b.kind && a.maxHops == b.maxHops &&
           a.maxHistoryTokens == b.maxHistoryTokens && a.startInput == b.startInput &&
           a.contextFields == b.contextFields && a.nodes == b.nodes && a.edges == b.edges;
}

}  // namespace lumisk::model
