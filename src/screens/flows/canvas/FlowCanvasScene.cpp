/*
 * Keeps a set of graphics items equal to one flow in the document and turns gestures on them into
 * document writes. Changes come in through the watcher to refresh(), which updates items first,
 * then selection and run marks, since those two are set on existing items. Gestures go the other
 * way: they write to the state and mostly leave the items to the notice that follows. The maps of
 * nodes, edges and edges per node must stay in step, as they share plain pointers to items the
 * scene owns.
 */
#include "screens/flows/canvas/FlowCanvasScene.hpp"

#include <QGuiApplication>
#include <QStyleHints>
#include <cmath>
#include <unordered_set>

#include "flows/FlowEditing.hpp"
#include "screens/flows/canvas/FlowEdgeItem.hpp"
#include "screens/flows/canvas/FlowNodeItem.hpp"
#include "screens/flows/canvas/FlowNodeLook.hpp"

namespace lumisk::screens {

using model::AppState;
using NodeState = model::FlowRunHighlight::NodeState;

namespace {

// Large and fixed, so the scene never works out its bounds; the view pans within it.
constexpr double kSceneExtent = 400000;

}  // namespace

FlowCanvasScene::FlowCanvasScene(AppState* state, const Uuid& flowID, QObject* parent)
    : QGraphicsScene(parent), state_(state), flowID_(flowID)
{
    qRegisterMetaType<PendingPortChoice>();
    setSceneRect(-kSceneExtent, -kSceneExtent, 2 * kSceneExtent, 2 * kSceneExtent);
    // Few hundred items that move often: a linear walk beats keeping a tree up to date.
    setItemIndexMethod(QGraphicsScene::NoIndex);
    draft_ = new FlowDraftConnectionItem;
    // Cards start at a z of 1, so the draft line passes under them.
    draft_->setZValue(0.5);
    draft_->hide();
    addItem(draft_);
    spinnerTimer_.setInterval(80);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        const model::FlowRunHighlight* run = highlight();
        // The run may have ended or moved on since the last tick, so the active node is looked up
        // each time.
        if (!run || !run->activeNodeID) return;
        if (FlowNodeItem* item = nodeItem(*run->activeNodeID)) item->advanceSpinner();
    });
    pendingClick_.setSingleShot(true);
    connect(&pendingClick_, &QTimer::timeout, this, [this] {
        // The node may have been deleted while the click waited; then nothing is selected.
        if (nodeItem(clickedNodeID_)) selectNode(clickedNodeID_);
    });
    watcher_ = new model::ChangeWatcher(
        state_,
        {AppState::Field::flows, AppState::Field::agents, AppState::Field::tools,
         AppState::Field::canvasSelection, AppState::Field::flowRunHighlight},
        [this](const model::Changes& changes) { refresh(changes); }, this);
    // Notices about other flows are of no use here. The filter follows the shown flow, so
    // setFlowID has to set it again.
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    // This may emit flowPresenceChanged before an outside listener can connect, so whoever creates
    // the scene reads flow() for the initial state.
    syncAll();
}

FlowCanvasScene::~FlowCanvasScene() = default;

// hadFlow_ is left as it was, so flowPresenceChanged fires just when one of the two flows exists
// and the other doesn't. The waiting click is dropped because it names a node of the old flow.
void FlowCanvasScene::setFlowID(const Uuid& flowID)
{
    if (flowID == flowID_) return;
    clearItems();
    pendingClick_.stop();
    flowID_ = flowID;
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    syncAll();
}

// state_ turns null when the state is destroyed, which then looks the same as a missing flow.
// Callers look the flow up again after a write instead of keeping the pointer.
const model::Flow* FlowCanvasScene::flow() const
{
    return state_ ? state_->flow(flowID_) : nullptr;
}

// A run of another flow counts as no run, so the cards and edges here stay unmarked.
const model::FlowRunHighlight* FlowCanvasScene::highlight() const
{
    if (!state_) return nullptr;
    const auto& run = state_->flowRunHighlight();
    return run && run->flowID == flowID_ ? &*run : nullptr;
}

FlowNodeItem* FlowCanvasScene::nodeItem(const Uuid& id) const
{
    const auto found = nodes_.find(id);
    return found == nodes_.end() ? nullptr : found->second;
}

FlowEdgeItem* FlowCanvasScene::edgeItem(const Uuid& id) const
{
    const auto found = edges_.find(id);
    return found == edges_.end() ? nullptr : found->second;
}

void FlowCanvasScene::flush()
{
    watcher_->flush();
}

// ---- Following the document ----

void FlowCanvasScene::refresh(const model::Changes& changes)
{
    // Cards show data of their agent or tool, so a change there means new looks even when the flow
    // itself is the same.
    const bool namesChanged = changes.has(AppState::Field::agents) || changes.has(AppState::Field::tools);
    if (changes.has(AppState::Field::flows) || namesChanged) syncItems(namesChanged);
    if (changes.has(AppState::Field::canvasSelection)) syncSelection();
    if (changes.has(AppState::Field::flowRunHighlight)) syncRunMarks();
    // Sent last, so listeners that ask for items or marks find them already up to date.
    emit refreshed(changes);
}

void FlowCanvasScene::syncAll()
{
    syncItems(true);
    syncSelection();
    syncRunMarks();
}

// Deleting an item also takes it out of the scene. The draft line is hidden, not deleted, because
// it serves for the scene's whole life. hadFlow_ is left to the caller.
void FlowCanvasScene::clearItems()
{
    for (auto& [id, item] : nodes_) delete item;
    for (auto& [id, item] : edges_) delete item;
    nodes_.clear();
    edges_.clear();
    edgesAt_.clear();
    selectedNodeID_.reset();
    draggingNodeID_.reset();
    draggingTranslation_ = {};
    connectionDrag_.reset();
    draft_->hide();
    startInput_.clear();
}

// Compares the flow with the items and touches just what differs. Nodes go before edges, since an
// edge's ends are read from the node items. With looksMayChange, each card's look is made again
// even if its node is equal.
void FlowCanvasScene::syncItems(bool looksMayChange)
{
    const model::Flow* shown = flow();
    if (!shown) {
        if (hadFlow_) {
            clearItems();
            hadFlow_ = false;
            emit flowPresenceChanged(false);
        }
        return;
    }
    const bool appeared = !hadFlow_;
    // The start input belongs to the flow, not to a node, so comparing nodes alone would miss a
    // change that the Start card has to show.
    const bool startInputChanged = appeared || shown->startInput != startInput_;
    if (startInputChanged) startInput_ = shown->startInput;

    // Nodes: the first of a repeated id is the one drawn.
    bool nodeSetChanged = false;
    std::vector<Uuid> moved;
    std::unordered_set<Uuid> seen;
    seen.reserve(shown->nodes.size());
    for (std::size_t index = 0; index < shown->nodes.size(); ++index) {
        const model::FlowNode& node = shown->nodes[index];
        // A skipped repeat still uses up an index, which leaves a gap in the z values but keeps
        // their order.
        if (!seen.insert(node.id).second) continue;
        FlowNodeItem* item = nodeItem(node.id);
        bool needsLook =
            looksMayChange || (startInputChanged && std::holds_alternative<model::StartNode>(node.kind));
        if (!item) {
            item = new FlowNodeItem(this, node);
            addItem(item);
            nodes_.emplace(node.id, item);
            nodeSetChanged = true;
            needsLook = true;
        } else if (!(item->node() == node)) {
            // A mere move keeps the look. Both comparisons need the old node, so they come before
            // setNode replaces it.
            needsLook = needsLook || !(item->node().kind == node.kind);
            if (!(item->node().position == node.position)) moved.push_back(node.id);
            item->setNode(node);
        }
        if (needsLook) item->setLook(flowNodeLook(node, *shown, *state_));
        // Later nodes lie on top of earlier ones, also while dragged.
        const double z = 1.0 + static_cast<double>(index);
        if (item->zValue() != z) item->setZValue(z);
    }
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        // Forget the drag and the selection of a node that is gone, so neither outlives its card.
        if (draggingNodeID_ == it->first) draggingNodeID_.reset();
        if (selectedNodeID_ == it->first) selectedNodeID_.reset();
        delete it->second;
        it = nodes_.erase(it);
        nodeSetChanged = true;
    }

    // Edges, stacked in list order: a new edge is the newest item.
    bool edgeSetChanged = false;
    std::unordered_set<Uuid> seenEdges;
    seenEdges.reserve(shown->edges.size());
    for (const model::FlowEdge& edge : shown->edges) {
        if (!seenEdges.insert(edge.id).second) continue;
        FlowEdgeItem* item = edgeItem(edge.id);
        if (!item) {
            item = new FlowEdgeItem(edge);
            addItem(item);
            edges_.emplace(edge.id, item);
            edgeSetChanged = true;
        } else if (!(item->edge() == edge)) {
            // A changed end puts the edge under another node in edgesAt_, so the index must be
            // rebuilt. Other changes, such as the port, just go to the item.
            if (item->edge().fromNodeID != edge.fromNodeID || item->edge().toNodeID != edge.toNodeID)
                edgeSetChanged = true;
            item->setEdge(edge);
        }
    }
    for (auto it = edges_.begin(); it != edges_.end();) {
        if (seenEdges.contains(it->first)) {
            ++it;
            continue;
        }
        // edgesAt_ still holds this pointer until it is rebuilt below. Setting edgeSetChanged is
        // what forces that, so nothing may read edgesAt_ in between.
        delete it->second;
        it = edges_.erase(it);
        edgeSetChanged = true;
    }

    // A change in the nodes counts as well: an edge whose missing node has appeared must now be
    // drawn, and one whose node has gone must vanish.
    if (nodeSetChanged || edgeSetChanged) {
        edgesAt_.clear();
        std::vector<FlowEdgeItem*> all;
        all.reserve(edges_.size());
        for (auto& [id, item] : edges_) {
            edgesAt_[item->edge().fromNodeID].push_back(item);
            // An edge from a node to itself is listed once, not twice.
            if (item->edge().toNodeID != item->edge().fromNodeID)
                edgesAt_[item->edge().toNodeID].push_back(item);
            all.push_back(item);
        }
        syncEdgeEnds(all);
    } else {
        // Without added or removed items, just the edges at moved nodes need new ends. An edge
        // between two moved nodes is set twice, with the same result.
        for (const Uuid& id : moved) {
            const auto found = edgesAt_.find(id);
            if (found != edgesAt_.end()) syncEdgeEnds(found->second);
        }
    }
    // New items know neither the selection nor the run, and the notice may name flows alone, so
    // both are applied here.
    if (nodeSetChanged || edgeSetChanged) {
        syncSelection();
        syncRunMarks();
    }
    if (appeared) {
        // Set before the signal and after the items are made, so a listener finds the flow
        // complete.
        hadFlow_ = true;
        emit flowPresenceChanged(true);
    }
}

// Reads the positions of the card items, not the stored ones, so edges follow a card during a
// drag. Call it after the card has been moved.
void FlowCanvasScene::syncEdgeEnds(const std::vector<FlowEdgeItem*>& edges)
{
    for (FlowEdgeItem* edge : edges) {
        const FlowNodeItem* from = nodeItem(edge->edge().fromNodeID);
        const FlowNodeItem* to = nodeItem(edge->edge().toNodeID);
        // An edge to or from a missing node is not drawn, label and all.
        if (from && to)
            edge->setEnds(std::pair{from->pos(), to->pos()});
        else
            edge->setEnds(std::nullopt);
    }
}

void FlowCanvasScene::syncSelection()
{
    std::optional<Uuid> selected;
    if (state_) {
        const auto& selection = state_->canvasSelection();
        // A selection of another kind counts as none here and clears the card's mark.
        if (selection && selection->kind == model::CanvasSelection::Case::node) selected = selection->id;
    }
    if (selectedNodeID_ && selectedNodeID_ != selected) {
        if (FlowNodeItem* item = nodeItem(*selectedNodeID_)) item->setCardSelected(false);
    }
    // Kept even when no card has this id yet; when the card is added, syncItems calls this again
    // and marks it.
    selectedNodeID_ = selected;
    if (selected) {
        if (FlowNodeItem* item = nodeItem(*selected)) item->setCardSelected(true);
    }
}

void FlowCanvasScene::syncRunMarks()
{
    const model::FlowRunHighlight* run = highlight();
    for (auto& [id, item] : nodes_) {
        // Starts out empty, so without a run this same loop wipes the old marks.
        FlowNodeItem::RunMark mark;
        if (run) {
            mark.state = run->state(id);
            const auto value = run->values.find(id);
            if (value != run->values.end()) mark.value = value->second;
        }
        item->setRunMark(mark);
    }
    for (auto& [id, item] : edges_) {
        FlowEdgeItem::Style style = FlowEdgeItem::Style::plain;
        if (run) {
            // An edge not visited is dimmed, and the last one stands out just while the run is
            // live. With edges A, B and C, A and B visited and B last, a live run gives visited,
            // last and dimmed; once it ends, B is drawn like A.
            if (!run->visitedEdgeIDs.contains(id))
                style = FlowEdgeItem::Style::dimmed;
            else if (run->isLive && run->lastEdgeID == id)
                style = FlowEdgeItem::Style::lastLive;
            else
                style = FlowEdgeItem::Style::visited;
        }
        item->setStyle(style);
    }
    updateSpinnerTimer();
}

void FlowCanvasScene::updateSpinnerTimer()
{
    const model::FlowRunHighlight* run = highlight();
    const bool spinning = run && run->activeNodeID && nodeItem(*run->activeNodeID);
    // A running timer isn't started again, as that would restart its interval and frequent run
    // updates could hold the spinner still. Without an active card it stops, so an idle canvas
    // isn't woken.
    if (spinning && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!spinning)
        spinnerTimer_.stop();
}

// ---- Gestures ----

void FlowCanvasScene::selectNode(const Uuid& id)
{
    // Writes the state alone; the card gets its mark when the notice reaches syncSelection.
    if (state_) state_->setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, id});
}

// There is one waiting click. Clicking a second card within the interval replaces the first, so
// just the second gets selected.
void FlowCanvasScene::clickNode(const Uuid& id)
{
    clickedNodeID_ = id;
    pendingClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void FlowCanvasScene::openNode(const Uuid& id)
{
    pendingClick_.stop();
    const model::Flow* shown = flow();
    const model::FlowNode* node = shown ? shown->node(id) : nullptr;
    // A node was found, so state_ is set and is used below without a check.
    if (!node) return;
    // The ids as stored, whether or not the agent or tool still exists.
    if (const auto* agent = std::get_if<model::AgentNode>(&node->kind))
        state_->setSelectedNavigatorItem(model::NavigatorSelection::agent(agent->agentID));
    else if (const auto* tool = std::get_if<model::ToolNode>(&node->kind))
        state_->setSelectedNavigatorItem(model::NavigatorSelection::tool(tool->toolID));
    else
        selectNode(id);
}

// The card and the drawing of its edges follow from the notice, through syncItems.
void FlowCanvasScene::deleteNode(const Uuid& id)
{
    if (state_) flows::deleteNode(*state_, id, flowID_);
}

// The translation is the whole way from the start of the drag, not a step. For a node stored at
// (140, 140), (10, 0) and then (25, 5) show it at (165, 145). Nothing is written to the document
// yet.
void FlowCanvasScene::nodeDragChanged(const Uuid& id, QPointF translation)
{
    FlowNodeItem* item = nodeItem(id);
    if (!item) return;
    draggingNodeID_ = id;
    draggingTranslation_ = translation;
    item->setLiveTranslation(translation);
    const auto found = edgesAt_.find(id);
    if (found != edgesAt_.end()) syncEdgeEnds(found->second);
}

void FlowCanvasScene::nodeDragEnded(const Uuid& id, QPointF translation)
{
    // Cleared before the checks, so a drag whose node has vanished still ends.
    draggingNodeID_.reset();
    draggingTranslation_ = {};
    FlowNodeItem* item = nodeItem(id);
    if (!item || !state_) return;
    // Copied before the write, and still the position from before the drag, as live moves don't
    // change it.
    const model::Point stored = item->node().position;
    // One write per drag, at its end: one undo step. No snapping or clamping.
    flows::moveNode(*state_, id, flowID_, {stored.x + translation.x(), stored.y + translation.y()});
    // The card lands where it was dropped at once, not at the next refresh.
    const model::Flow* shown = flow();
    if (const model::FlowNode* moved = shown ? shown->node(id) : nullptr) item->setNode(*moved);
    item->setLiveTranslation({});
    // The item now equals the stored node, so the coming refresh won't count it as moved. Its
    // edges have to be brought along here.
    const auto found = edgesAt_.find(id);
    if (found != edgesAt_.end()) syncEdgeEnds(found->second);
}

void FlowCanvasScene::connectionDragChanged(const Uuid& from, QPointF start, QPointF current)
{
    connectionDrag_ = ConnectionDrag{from, start, current};
    draft_->setLine(start, current);
    draft_->show();
}

// The draft goes away whatever the outcome. No target under the point, a source that no longer
// exists or a source without output ports ends the gesture with no change.
void FlowCanvasScene::connectionDragEnded(const Uuid& from, QPointF at)
{
    connectionDrag_.reset();
    draft_->hide();
    const model::Flow* shown = flow();
    if (!shown || !state_) return;
    const std::optional<Uuid> target = dropTarget(*shown, from, at);
    const model::FlowNode* source = shown->node(from);
    if (!target || !source) return;
    auto ports = flows::outputPorts(*source, *state_);
    if (ports.empty()) return;
    if (ports.size() == 1) {
        flows::connect(*state_, flowID_, from, ports.front(), *target);
        return;
    }
    // Several ports: no edge is made here. The listener gets both nodes and the ports, and
    // connects once one is chosen.
    PendingPortChoice choice;
    choice.fromNodeID = from;
    choice.toNodeID = *target;
    choice.ports = std::move(ports);
    emit portChoiceRequested(choice);
}

// Where two cards overlap, the earlier in the list is taken, although the later is drawn on top. A
// node at (360, 140) takes points from 265 to 455 across and 90 to 190 down, edges included.
std::optional<Uuid> FlowCanvasScene::dropTarget(const model::Flow& flow, const Uuid& source, QPointF at) const
{
    for (const model::FlowNode& node : flow.nodes) {
        if (node.id == source) continue;
        const QPointF position = livePosition(node);
        if (std::abs(at.x() - position.x()) <= FlowCardMetrics::kDropHalfWidth &&
            std::abs(at.y() - position.y()) <= FlowCardMetrics::kDropHalfHeight)
            return node.id;
    }
    return std::nullopt;
}

QPointF FlowCanvasScene::livePosition(const model::FlowNode& node) const
{
    const QPointF stored(node.position.x, node.position.y);
    // With no drag running the id can't match, so a translation left over from a deleted node has
    // no effect.
    return draggingNodeID_ == node.id ? stored + draggingTranslation_ : stored;
}

}  // namespace lumisk::screens
