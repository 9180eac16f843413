#pragma once
// The flow editor's central pane: the shown flow's graph on an unbounded surface that pans and
// zooms, with the run banner at the top, the add-node palette at the bottom and the zoom controls
// at the bottom trailing corner. A flow id that matches no flow shows "Flow Not Found".
//
// Zoom and pan are the editor's view state of the flow, not project data: they are written when
// a gesture ends (a pan drag, a pinch, a touchpad scroll, a zoom control) and never make an undo
// step. Standing alone (tests, the benchmark) the canvas keeps that state itself.

#include <QPointer>
#include <QWidget>

#include "model/AppState.hpp"
#include "screens/flows/FlowEditorView.hpp"
#include "screens/flows/canvas/FlowCanvasScene.hpp"

class QStackedLayout;

namespace lumisk::screens {

class FlowCanvasGraphicsView;
class FlowNodePalette;
class FlowPortChoiceCard;
class FlowRunBanner;
class FlowZoomControls;

class FlowCanvasView : public QWidget {
    Q_OBJECT

public:
    static constexpr double kMinZoom = 0.25;
    static constexpr double kMaxZoom = 3.0;

    // In the editor: shows the editor's flow, follows it to another, and keeps zoom and pan in the
    // editor's state.
    FlowCanvasView(model::AppState* state, FlowEditorView* editor, QWidget* parent);
    // Alone, with its own view state.
    FlowCanvasView(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);
    ~FlowCanvasView() override;

    void showFlow(const Uuid& flowID);
    const Uuid& flowID() const { return flowID_; }

    // The committed zoom and pan.
    double zoomScale() const;
    QPointF panOffset() const;
    void setZoomScale(double zoom);
    void setPanOffset(QPointF pan);
    void zoomIn();
    void zoomOut();
    void resetZoomAndPan();
    // A pinch of magnification s about a pane point, committed as its end does.
    void magnify(double s, QPointF pivot);

    FlowCanvasScene* scene() const { return scene_; }
    FlowCanvasGraphicsView* graphicsView() const { return view_; }
    FlowRunBanner* banner() const { return banner_; }
    FlowNodePalette* palette() const { return palette_; }
    FlowZoomControls* zoomControls() const { return zoomControls_; }
    FlowPortChoiceCard* portChoiceCard() const { return portChoice_; }
    QWidget* emptyState() const { return empty_; }
    bool isShowingFlow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    FlowEditorView::CanvasViewState& viewState();
    void applyViewState();
    void refreshOverlays();
    void placeOverlays();
    void openPortChoice(const PendingPortChoice& choice);

    QPointer<model::AppState> state_;
    QPointer<FlowEditorView> editor_;
    Uuid flowID_;
    FlowEditorView::CanvasViewState ownState_;

    FlowCanvasScene* scene_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* surface_ = nullptr;
    QWidget* empty_ = nullptr;
    FlowCanvasGraphicsView* view_ = nullptr;
    FlowRunBanner* banner_ = nullptr;
    FlowNodePalette* palette_ = nullptr;
    FlowZoomControls* zoomControls_ = nullptr;
    FlowPortChoiceCard* portChoice_ = nullptr;
};

}  // namespace lumisk::screens
