#pragma once
// The flow on the canvas as graphics items: one card item per node and one line item per edge,
// each keyed by its id. The flow in AppState is the truth: the scene follows the document's
// notices of the shown flow, its agents and tools, the canvas selection and the run highlight, and
// adds, removes, moves or restyles only the items whose part of the flow changed.
//
// The gestures the cards report land here: a click selects its node once it can no longer become a
// double click, a double click opens the node's agent or tool; a node drag moves the card and its edges live
// and writes the position once, on release (one undo step); a connection drag draws a dashed draft line and,
// on release, connects to the node under it by the source's single port or asks which port through
// portChoiceRequested().
//
// GUI thread only. All coordinates are model coordinates.

#include <QGraphicsScene>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

namespace lumisk::screens {

class FlowDraftConnectionItem;
class FlowEdgeItem;
class FlowNodeItem;

// A connection being dragged out of a card.
struct ConnectionDrag {
    Uuid fromNodeID;
    QPointF start;
    QPointF current;
};

// An open choice of the port a new edge leaves by.
struct PendingPortChoice {
    Uuid id = Uuid::make();
    Uuid fromNodeID;
    Uuid toNodeID;
    std::vector<std::optional<std::string>> ports;
};

class FlowCanvasScene : public QGraphicsScene {
    Q_OBJECT

public:
    FlowCanvasScene(model::AppState* state, const Uuid& flowID, QObject* parent = nullptr);
    ~FlowCanvasScene() override;

    model::AppState* appState() const { return state_; }
    const Uuid& flowID() const { return flowID_; }
    // Shows another flow: every item is made afresh.
    void setFlowID(const Uuid& flowID);
    // The shown flow, or null when no flow has the id ("Flow Not Found").
    const model::Flow* flow() const;
    // The run highlight when it is of the shown flow.
    const model::FlowRunHighlight* highlight() const;

    FlowNodeItem* nodeItem(const Uuid& id) const;
    FlowEdgeItem* edgeItem(const Uuid& id) const;
    std::size_t nodeItemCount() const { return nodes_.size(); }
    std::size_t edgeItemCount() const { return edges_.size(); }
    // Brings the items up to the document now (tests and the benchmark; otherwise once per turn).
    void flush();

    // ---- From the cards ----
    void selectNode(const Uuid& id);
    // A single click on a card: the node is selected once the click can no longer become a double
    // click (the system's double-click interval), so a double click never selects first.
    void clickNode(const Uuid& id);
    bool hasPendingClick() const { return pendingClick_.isActive(); }
    // Opens the agent or tool of the node in its editor; any other node is selected. A single
    // click still waiting is dropped: it was the first half of this double click.
    void openNode(const Uuid& id);
    void deleteNode(const Uuid& id);
    void nodeDragChanged(const Uuid& id, QPointF translation);
    void nodeDragEnded(const Uuid& id, QPointF translation);
    void connectionDragChanged(const Uuid& from, QPointF start, QPointF current);
    void connectionDragEnded(const Uuid& from, QPointF at);
    const std::optional<ConnectionDrag>& connectionDrag() const { return connectionDrag_; }
    std::optional<Uuid> draggingNodeID() const { return draggingNodeID_; }

    // The first node, in node-list order, other than `source` whose live position lies within 95
    // across and 50 up or down of `at` (inclusive).
    std::optional<Uuid> dropTarget(const model::Flow& flow, const Uuid& source, QPointF at) const;
    // The node's position, moved by the drag in progress when it is the dragged node.
    QPointF livePosition(const model::FlowNode& node) const;

signals:
    // The flow appeared or went away.
    void flowPresenceChanged(bool present);
    // A release over a target from a source with several ports.
    void portChoiceRequested(const lumisk::screens::PendingPortChoice& choice);
    // The document changed in what the overlays show (the highlight, the agents or tools).
    void refreshed(const lumisk::model::Changes& changes);

private:
    void refresh(const model::Changes& changes);
    void syncAll();
    void syncItems(bool looksMayChange);
    void syncSelection();
    void syncRunMarks();
    void syncEdgeEnds(const std::vector<FlowEdgeItem*>& edges);
    void clearItems();
    void updateSpinnerTimer();

    QPointer<model::AppState> state_;
    Uuid flowID_;
    model::ChangeWatcher* watcher_ = nullptr;
    bool hadFlow_ = false;

    std::unordered_map<Uuid, FlowNodeItem*> nodes_;
    std::unordered_map<Uuid, FlowEdgeItem*> edges_;
    // The edges at each node, so a moved node moves only its own edges.
    std::unordered_map<Uuid, std::vector<FlowEdgeItem*>> edgesAt_;
    std::optional<Uuid> selectedNodeID_;
    std::vector<wire::AgentProperty> startInput_;  // the Start cards' subtitle, as last drawn

    std::optional<Uuid> draggingNodeID_;
    QPointF draggingTranslation_;
    std::optional<ConnectionDrag> connectionDrag_;
    FlowDraftConnectionItem* draft_ = nullptr;
    QTimer spinnerTimer_;
    QTimer pendingClick_;
    Uuid clickedNodeID_;
};

}  // namespace lumisk::screens

Q_DECLARE_METATYPE(lumisk::screens::PendingPortChoice)
