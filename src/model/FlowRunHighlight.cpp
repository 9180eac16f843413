/*
 * Replays a run's trace events over a copied flow as a small state machine. apply() chooses by
 * event kind; the enter functions each supply a node test to enterNode(), which moves
 * currentNodeID, records what was passed and uses up pendingPort. Several later events write to
 * the node at currentNodeID, so the order of events matters. state() then reduces the collected
 * ids to one drawing state per node.
 */
#include "model/FlowRunHighlight.hpp"

#include <algorithm>

#include "lumisk/text/Text.hpp"

namespace lumisk::model {

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a suffix longer than
    // the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

template <class T>
std::map<Uuid, std::string> namesOf(const std::vector<T>& items)
{
    std::map<Uuid, std::string> names;
    for (const T& item : items) names.emplace(item.id, item.name);  // the first of an id stays
    return names;
}

std::optional<std::string> nameIn(const std::map<Uuid, std::string>& names, const Uuid& id)
{
    const auto found = names.find(id);
    // No value never equals a string, so a node whose agent or tool is absent from the names can't
    // match any event, not even one with an empty name.
    if (found == names.end()) return std::nullopt;
    return found->second;
}

}  // namespace

FlowRunHighlight FlowRunHighlight::make(const Flow& flow, const std::vector<Agent>& agents,
                                        const std::vector<ToolDefinition>& tools)
{
    FlowRunHighlight highlight;
    highlight.flowID = flow.id;
    highlight.nodes = flow.nodes;
    highlight.edges = flow.edges;
    highlight.agentNames = namesOf(agents);
    highlight.toolNames = namesOf(tools);
    highlight.isLive = true;
    return highlight;
}

const FlowNode* FlowRunHighlight::firstNode(const Uuid& id) const
{
    for (const FlowNode& node : nodes)
        if (node.id == id) return &node;
    return nullptr;
}

FlowNodeRunValue* FlowRunHighlight::valueOf(const std::optional<Uuid>& id)
{
    if (!id) return nullptr;
    const auto found = values.find(*id);
    // The pointer leads into the map: adding other nodes leaves it valid, but the clearing on
    // "flowStarted" doesn't.
    return found == values.end() ? nullptr : &found->second;
}

void FlowRunHighlight::markVisited(const Uuid& nodeID)
{
    if (std::find(visitedNodeIDs.begin(), visitedNodeIDs.end(), nodeID) == visitedNodeIDs.end())
        visitedNodeIDs.push_back(nodeID);
    if (values.count(nodeID)) return;  // a node reached again keeps its step
    // The step is the position in the visit order plus one: the third distinct node sits at index
    // 2 and gets step 3. Every visited node thus has a value, which lets apply() dereference
    // valueOf() unchecked right after a successful entry.
    const auto position =
        std::find(visitedNodeIDs.begin(), visitedNodeIDs.end(), nodeID) - visitedNodeIDs.begin();
    FlowNodeRunValue value;
    value.step = static_cast<std::int64_t>(position) + 1;
    values.emplace(nodeID, value);
}

// Moves the run to a node that passes the test. It first looks along the edges leaving the current
// node, then through all nodes in list order, and returns nothing when no node fits.
template <class Test>
std::optional<Uuid> FlowRunHighlight::enterNode(const Test& test)
{
    std::optional<Uuid> entered;
    if (currentNodeID) {
        const FlowEdge* chosen = nullptr;
        const FlowEdge* firstKept = nullptr;
        for (const FlowEdge& edge : edges) {
            if (edge.fromNodeID != *currentNodeID) continue;
            const FlowNode* target = firstNode(edge.toNodeID);
            if (!target || !test(*target)) continue;
            if (!firstKept) firstKept = &edge;
            // With edges "true" to one End node and "false" to another, a pending "false" skips
            // the first edge and picks the second. firstKept remembers the first for when no port
            // matches.
            if (!chosen && edge.fromPort && pendingPort && *edge.fromPort == *pendingPort) chosen = &edge;
        }
        if (!chosen) chosen = firstKept;
        if (chosen) {
            visitedEdgeIDs.insert(chosen->id);
            lastEdgeID = chosen->id;
            currentNodeID = chosen->toNodeID;
            markVisited(chosen->toNodeID);
            entered = chosen->toNodeID;
        }
    }
    if (!entered) {
        for (const FlowNode& node : nodes) {
            if (!test(node)) continue;
            currentNodeID = node.id;
            // The run jumped here without following a connection, so there is no last edge to
            // show.
            lastEdgeID.reset();
            markVisited(node.id);
            entered = node.id;
            break;
        }
    }
    // Spent even when no node was entered, so an old choice can't steer a later move.
    pendingPort.reset();
    return entered;
}

std::optional<Uuid> FlowRunHighlight::enterAgentNode(const std::string& name)
{
    return enterNode([&](const FlowNode& node) {
        const auto* agent = std::get_if<AgentNode>(&node.kind);
        return agent && nameIn(agentNames, agent->agentID) == name;
    });
}

std::optional<Uuid> FlowRunHighlight::enterToolNode(const std::string& name)
{
    return enterNode([&](const FlowNode& node) {
        const auto* tool = std::get_if<ToolNode>(&node.kind);
        return tool && nameIn(toolNames, tool->toolID) == name;
    });
}

std::optional<Uuid> FlowRunHighlight::enterBranchNode()
{
    return enterNode([](const FlowNode& node) { return std::holds_alternative<BranchNode>(node.kind); });
}

std::optional<Uuid> FlowRunHighlight::enterEndNode()
{
    return enterNode([](const FlowNode& node) { return std::holds_alternative<EndNode>(node.kind); });
}

// Finds which port of the current node a route's text means, or nothing when none fits.
std::optional<std::string> FlowRunHighlight::routePort(const std::string& detail) const
{
    if (!currentNodeID) return std::nullopt;
    std::vector<std::string> ports;
    for (const FlowEdge& edge : edges)
        if (edge.fromNodeID == *currentNodeID && edge.fromPort) ports.push_back(*edge.fromPort);
    const std::string trimmed(text::trimWhitespace(detail));
    // Three passes go from strict to loose, each over all ports. With ports "bill" and "billing",
    // the text "Intent.billing" fails the exact pass and matches ".billing" in the second. The
    // last pass alone would have returned "bill", which the text also contains.
    for (const std::string& port : ports)
        if (port == trimmed) return port;
    for (const std::string& port : ports)
        if (endsWith(trimmed, "." + port)) return port;
    const std::string folded = text::lowercased(trimmed);
    for (const std::string& port : ports)
        if (folded.find(text::lowercased(port)) != std::string::npos) return port;
    return std::nullopt;
}

std::optional<Uuid> FlowRunHighlight::nodeID(const std::string& named) const
{
    for (const FlowNode& node : nodes) {
        if (const auto* agent = std::get_if<AgentNode>(&node.kind);
            agent && nameIn(agentNames, agent->agentID) == named)
            return node.id;
        if (const auto* tool = std::get_if<ToolNode>(&node.kind);
            tool && nameIn(toolNames, tool->toolID) == named)
            return node.id;
    }
    return std::nullopt;
}

void FlowRunHighlight::apply(const FlowTraceEvent& event)
{
    const std::string& kind = event.kind;
    if (kind == "flowStarted") {
        // A repeated start clears the previous path, so steps count from 1 again.
        visitedNodeIDs.clear();
        visitedEdgeIDs.clear();
        values.clear();
        lastEdgeID.reset();
        pendingPort.reset();
        failedNodeID.reset();
        const auto start = std::find_if(nodes.begin(), nodes.end(), [](const FlowNode& node) {
            return std::holds_alternative<StartNode>(node.kind);
        });
        if (start == nodes.end()) return;
        currentNodeID = start->id;
        markVisited(start->id);
        values[start->id].output = event.detail;
        activeNodeID.reset();
    } else if (kind == "nodeEntered") {
        if (!event.node) return;
        const auto entered = enterAgentNode(*event.node);
        if (!entered) return;
        constexpr std::string_view prefix = "input: ";
        const std::string_view detail = event.detail;
        // "input: hello" is stored as "hello", and text without the prefix is kept whole. A detail
        // shorter than the prefix is fine, since substr() shortens the count to what is there.
        valueOf(entered)->input =
            std::string(detail.substr(0, prefix.size()) == prefix ? detail.substr(prefix.size()) : detail);
        activeNodeID = entered;
    } else if (kind == "ragRetrieved") {
        // The value goes to the node entered last. Before any node is current, valueOf() gives
        // null and the event is dropped.
        if (auto* value = valueOf(currentNodeID)) value->retrieval = event.detail;
    } else if (kind == "promptBuilt") {
        if (auto* value = valueOf(currentNodeID)) value->tokenEstimate = event.tokenEstimate;
    } else if (kind == "outputReceived") {
        if (auto* value = valueOf(currentNodeID)) value->output = event.detail;
        activeNodeID.reset();
    } else if (kind == "routeTaken") {
        // A route that matches no port clears an earlier choice, and the next move takes the first
        // fitting edge.
        pendingPort = routePort(event.detail);
    } else if (kind == "branch") {
        // Entering comes before setting the port, because enterNode() clears pendingPort. A detail
        // ending in "-> true" then makes the next move prefer the edge with port "true".
        const auto entered = enterBranchNode();
        if (!entered) return;
        valueOf(entered)->output = event.detail;
        if (endsWith(event.detail, "-> true"))
            pendingPort = "true";
        else if (endsWith(event.detail, "-> false"))
            pendingPort = "false";
    } else if (kind == "toolCalled") {
        if (!event.node) return;
        // A tool node becomes the current node but not the active one.
        if (const auto entered = enterToolNode(*event.node)) valueOf(entered)->output = event.detail;
    } else if (kind == "error") {
        std::optional<Uuid> failing = currentNodeID;
        // The name is consulted only when the run has no current node.
        if (!failing && event.node) failing = nodeID(*event.node);
        if (failing) {
            // A node found by name may never have been visited and so has no value; it is still
            // marked as failed below.
            if (auto* value = valueOf(failing)) value->error = event.detail;
            failedNodeID = failing;
        }
        activeNodeID.reset();
    } else if (kind == "flowFinished") {
        if (const auto entered = enterEndNode()) valueOf(entered)->output = event.detail;
        activeNodeID.reset();
    }
}

void FlowRunHighlight::finish(bool didSucceed)
{
    isLive = false;
    succeeded = didSucceed;
    // Must run before activeNodeID is reset, since the active node is the first choice for the
    // blame.
    if (!didSucceed && !failedNodeID) failedNodeID = activeNodeID ? activeNodeID : currentNodeID;
    activeNodeID.reset();
}

FlowRunHighlight::NodeState FlowRunHighlight::state(const Uuid& nodeID) const
{
    // The order sets the priority: a failed or active node is usually in the visited list too, and
    // would show as merely visited if that were tested first.
    if (failedNodeID == nodeID) return NodeState::failed;
    if (activeNodeID == nodeID) return NodeState::active;
    if (std::find(visitedNodeIDs.begin(), visitedNodeIDs.end(), nodeID) != visitedNodeIDs.end())
        return NodeState::visited;
    return NodeState::notReached;
}

}  // namespace lumisk::model
