/*
 * Changes one flow in the application state and answers questions about it. Edits run through
 * editFlow(), which finds the flow by id and applies the change as a function; settings of a
 * single node go through editNodePayload() on top of that. Deletions then drop the canvas
 * selection if it was on the deleted item. The questions only read the state and leave the
 * judgement of a flow to validation.
 */
#include "flows/FlowEditing.hpp"

#include <algorithm>

#include "lumisk/core/Overloaded.hpp"
#include "lumisk/wire/Equality.hpp"

namespace lumisk::flows {

using model::AppState;
using model::CanvasSelection;
using model::Flow;
using model::FlowEdge;
using model::FlowNode;

namespace {

// One observed change of the flow, then a checkpoint; nothing at all when the flow is gone.
void editFlow(AppState& state, const Uuid& flowID, const std::function<void(Flow&)>& change)
{
    if (state.updateFlow(flowID, change)) state.scheduleCheckpoint();
}

// Kind and id must both match, so a selection on anything else survives the deletion.
void clearSelectionOf(AppState& state, CanvasSelection::Case kind, const Uuid& id)
{
    if (state.canvasSelection() == CanvasSelection{kind, id}) state.setCanvasSelection(std::nullopt);
}

// The pointer leads into flow.nodes, so it must not be used after nodes are added or removed. When
// an id repeats, the first node is meant.
FlowNode* firstNode(Flow& flow, const Uuid& nodeID)
{
    auto found =
        std::find_if(flow.nodes.begin(), flow.nodes.end(), [&](const FlowNode& n) { return n.id == nodeID; });
    return found == flow.nodes.end() ? nullptr : &*found;
}

// Changes one value of a node's kind payload when the node has the payload's kind.
template <class Payload>
void editNodePayload(AppState& state, const Uuid& flowID, const Uuid& nodeID,
                     const std::function<void(Payload&)>& change)
{
    editFlow(state, flowID, [&](Flow& flow) {
        FlowNode* node = firstNode(flow, nodeID);
        if (!node) return;
        // A node of another kind is left as it is, so setting a branch's field on an end node
        // changes nothing.
        if (auto* payload = std::get_if<Payload>(&node->kind)) change(*payload);
    });
}

}  // namespace

// ---- Graph edits ----

void addNode(AppState& state, model::FlowNodeKind kind, const Uuid& flowID, model::Point at)
{
    // The lambda moves from `kind`, so it is good for one run. The node gets a fresh id and goes
    // last, which keeps the order of the others.
    editFlow(state, flowID, [&](Flow& flow) {
        flow.nodes.push_back(FlowNode{Uuid::make(), std::move(kind), at});
    });
}

void moveNode(AppState& state, const Uuid& nodeID, const Uuid& flowID, model::Point to)
{
    editFlow(state, flowID, [&](Flow& flow) {
        if (FlowNode* node = firstNode(flow, nodeID)) node->position = to;
    });
}

// An output port leads to one place: connecting a branch's "true" port again replaces its earlier
// edge and leaves "false" alone. A node may still take in several edges.
void connect(AppState& state, const Uuid& flowID, const Uuid& from, std::optional<std::string> port,
             const Uuid& to)
{
    editFlow(state, flowID, [&](Flow& flow) {
        std::erase_if(flow.edges, [&](const FlowEdge& edge) {
            return edge.fromNodeID == from && wire::same(edge.fromPort, port);
        });
        // Added after the removal, which would otherwise erase the new edge too. The port can be
        // moved here because the comparison above is done with it.
        flow.edges.push_back(FlowEdge{Uuid::make(), from, std::move(port), to});
    });
}

void deleteNode(AppState& state, const Uuid& nodeID, const Uuid& flowID)
{
    editFlow(state, flowID, [&](Flow& flow) {
        std::erase_if(flow.nodes, [&](const FlowNode& node) { return node.id == nodeID; });
        // Edges on both sides of the node go in the same change. One left behind would point at
        // nothing, and compiling a flow that reaches it stops with missingNode.
        std::erase_if(flow.edges, [&](const FlowEdge& edge) {
            return edge.fromNodeID == nodeID || edge.toNodeID == nodeID;
        });
    });
    // Runs even when the flow was not found, so a selection of that node is not left over.
    clearSelectionOf(state, CanvasSelection::Case::node, nodeID);
}

void deleteEdge(AppState& state, const Uuid& edgeID, const Uuid& flowID)
{
    editFlow(state, flowID, [&](Flow& flow) {
        std::erase_if(flow.edges, [&](const FlowEdge& edge) { return edge.id == edgeID; });
    });
    clearSelectionOf(state, CanvasSelection::Case::edge, edgeID);
}

// ---- Flow settings ----

void setFlowKind(AppState& state, const Uuid& flowID, model::FlowKind kind)
{
    editFlow(state, flowID, [&](Flow& flow) { flow.kind = kind; });
}

void setMaxHops(AppState& state, const Uuid& flowID, std::int64_t maxHops)
{
    editFlow(state, flowID, [&](Flow& flow) { flow.maxHops = maxHops; });
}

void setMaxHistoryTokens(AppState& state, const Uuid& flowID, std::int64_t maxHistoryTokens)
{
    editFlow(state, flowID, [&](Flow& flow) { flow.maxHistoryTokens = maxHistoryTokens; });
}

void setStartInput(AppState& state, const Uuid& flowID, std::vector<model::AgentProperty> startInput)
{
    // The list is moved into the flow, so the lambda can deliver it only once.
    editFlow(state, flowID, [&](Flow& flow) { flow.startInput = std::move(startInput); });
}

void setContextFields(AppState& state, const Uuid& flowID, std::vector<model::AgentProperty> contextFields)
{
    editFlow(state, flowID, [&](Flow& flow) { flow.contextFields = std::move(contextFields); });
}

// ---- Node settings ----

void setBranchField(AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string field)
{
    editNodePayload<model::BranchNode>(state, flowID, nodeID,
                                       [&](model::BranchNode& branch) { branch.field = std::move(field); });
}

void setBranchOperator(AppState& state, const Uuid& flowID, const Uuid& nodeID, model::WireBranchOperator op)
{
    editNodePayload<model::BranchNode>(state, flowID, nodeID,
                                       [&](model::BranchNode& branch) { branch.op = op; });
}

void setBranchValue(AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string value)
{
    editNodePayload<model::BranchNode>(state, flowID, nodeID,
                                       [&](model::BranchNode& branch) { branch.value = std::move(value); });
}

void setEndCaseName(AppState& state, const Uuid& flowID, const Uuid& nodeID, std::string caseName)
{
    editNodePayload<model::EndNode>(state, flowID, nodeID,
                                    [&](model::EndNode& end) { end.caseName = std::move(caseName); });
}

void setEndCarriesOutput(AppState& state, const Uuid& flowID, const Uuid& nodeID, bool carriesOutput)
{
    editNodePayload<model::EndNode>(state, flowID, nodeID,
                                    [&](model::EndNode& end) { end.carriesOutput = carriesOutput; });
}

// ---- Questions ----

std::vector<FlowIssue> flowIssues(const AppState& state, const std::optional<Uuid>& flowID)
{
    // A flow that is not found gives an empty list, the same as a flow without findings. Ask
    // canRunFlow() to learn whether it can run, as that returns false for a flow that is gone.
    const Flow* flow = state.flow(flowID);
    if (!flow) return {};
    return validate(*flow, state.agents(), state.tools());
}

bool canRunFlow(const AppState& state, const std::optional<Uuid>& flowID)
{
    const Flow* flow = state.flow(flowID);
    return flow && isRunnable(*flow, state.agents(), state.tools());
}

// Each entry is one port to draw an edge from. A nullopt entry is the single unnamed port, while
// an empty list means that no edge can leave the node.
std::vector<std::optional<std::string>> outputPorts(const FlowNode& node, const AppState& state)
{
    using Ports = std::vector<std::optional<std::string>>;
    const Ports unnamed{std::nullopt};
    return std::visit(Overloaded{
                          [&](const model::StartNode&) { return unnamed; },
                          [&](const model::AgentNode& payload) {
                              const model::Agent* agent = state.agent(payload.agentID);
                              // With its agent deleted, the node's cases are unknown, so it offers
                              // no port at all.
                              if (!agent) return Ports{};
                              const auto* cases = agent->output.enumerationCases();
                              if (!cases) return unnamed;
                              Ports ports;
                              // One port per case, in the order of the cases. The compiler matches
                              // an edge's fromPort against these same names.
                              for (const auto& enumCase : *cases) ports.emplace_back(enumCase.name);
                              return ports;
                          },
                          [](const model::BranchNode&) {
                              // The compiler looks for edges under exactly these two names and
                              // needs both, so they must stay the same in both places.
                              return Ports{"true", "false"};
                          },
                          [&](const model::ToolNode&) { return unnamed; },
                          [](const model::EndNode&) { return Ports{}; },
                      },
                      node.kind);
}

}  // namespace lumisk::flows
