#include "screens/flows/canvas/FlowCanvasView.hpp"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <algorithm>
#include <cmath>

#include "app/PageFactory.hpp"
#include "flows/FlowEditing.hpp"
#include "screens/flows/FlowNodeTitles.hpp"
#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"
#include "screens/flows/canvas/FlowCanvasOverlays.hpp"
#include "screens/flows/canvas/FlowRunBanner.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::AppState;

namespace {

double limitedZoom(double zoom)
{
    return std::min(FlowCanvasView::kMaxZoom, std::max(FlowCanvasView::kMinZoom, zoom));
}

// Zoom steps land on hundredths, so repeated steps never drift to labels like 99 %.
double snappedZoom(double zoom)
{
    return std::round(limitedZoom(zoom) * 100) / 100;
}

}  // namespace

FlowCanvasView::FlowCanvasView(AppState* state, FlowEditorView* editor, QWidget* parent)
    : QWidget(parent), state_(state), editor_(editor), flowID_(editor->flowID())
{
    build();
    connect(editor, &FlowEditorView::flowShown, this, &FlowCanvasView::showFlow);
}

FlowCanvasView::FlowCanvasView(AppState* state, const Uuid& flowID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID)
{
    build();
}

FlowCanvasView::~FlowCanvasView()
{
    // The items refer to the scene's document; they go before the view does.
    delete view_;
    delete scene_;
}

void FlowCanvasView::build()
{
    setMinimumSize(200, 160);
    scene_ = new FlowCanvasScene(state_, flowID_);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    surface_ = new QWidget(this);
    view_ = new FlowCanvasGraphicsView(scene_, surface_);
    banner_ = new FlowRunBanner(state_, surface_);
    palette_ = new FlowNodePalette(state_, surface_);
    palette_->setFlowID(flowID_);
    zoomControls_ = new FlowZoomControls(surface_);
    portChoice_ = new FlowPortChoiceCard(surface_);
    stack_->addWidget(surface_);

    empty_ = new app::PlaceholderPage(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                      QStringLiteral("Flow Not Found"), this);
    stack_->addWidget(empty_);

    view_->committed = [this] { return std::pair{zoomScale(), panOffset()}; };
    view_->onPanEnded = [this](QPointF translation) {
        viewState().pan.rx() += translation.x();
        viewState().pan.ry() += translation.y();
        applyViewState();
    };
    view_->onScrollPan = [this](QPointF delta) {
        viewState().pan.rx() += delta.x();
        viewState().pan.ry() += delta.y();
        applyViewState();
    };
    view_->onMagnifyEnded = [this](double s, QPointF pivot) { magnify(s, pivot); };
    view_->onWheelZoom = [this](double s, QPointF pivot) {
        // A wheel notch at a limit changes nothing, rather than sliding the content away.
        magnify(limitedZoom(s * zoomScale()) / zoomScale(), pivot);
    };
    view_->onBackgroundClick = [this] {
        // Only the selection: zoom, pan and the run path stay.
        if (state_) state_->setCanvasSelection(std::nullopt);
    };

    connect(zoomControls_, &FlowZoomControls::zoomInClicked, this, &FlowCanvasView::zoomIn);
    connect(zoomControls_, &FlowZoomControls::zoomOutClicked, this, &FlowCanvasView::zoomOut);
    connect(zoomControls_, &FlowZoomControls::resetClicked, this, &FlowCanvasView::resetZoomAndPan);
    connect(scene_, &FlowCanvasScene::portChoiceRequested, this, &FlowCanvasView::openPortChoice);
    connect(portChoice_, &FlowPortChoiceCard::portChosen, this,
            [this](const PendingPortChoice& choice, const std::optional<std::string>& port) {
                if (state_) flows::connect(*state_, flowID_, choice.fromNodeID, port, choice.toNodeID);
            });
    connect(scene_, &FlowCanvasScene::flowPresenceChanged, this, [this] { refreshOverlays(); });
    connect(scene_, &FlowCanvasScene::refreshed, this, [this] { refreshOverlays(); });

    applyViewState();
    refreshOverlays();
}

FlowEditorView::CanvasViewState& FlowCanvasView::viewState()
{
    if (editor_ && editor_->flowID() == flowID_) return editor_->canvasState();
    return ownState_;
}

double FlowCanvasView::zoomScale() const
{
    return const_cast<FlowCanvasView*>(this)->viewState().zoom;
}

QPointF FlowCanvasView::panOffset() const
{
    return const_cast<FlowCanvasView*>(this)->viewState().pan;
}

void FlowCanvasView::showFlow(const Uuid& flowID)
{
    if (flowID == flowID_) return;
    flowID_ = flowID;
    // Another flow starts at zoom 1 without pan (in the editor, the editor's state has started over).
    ownState_ = {};
    portChoice_->hide();
    palette_->setFlowID(flowID_);
    scene_->setFlowID(flowID_);
    applyViewState();
    refreshOverlays();
}

bool FlowCanvasView::isShowingFlow() const
{
    return stack_->currentWidget() == surface_;
}

// ---- Zoom and pan ----

void FlowCanvasView::applyViewState()
{
    view_->showAt(zoomScale(), panOffset());
    zoomControls_->setZoom(zoomScale());
}

void FlowCanvasView::setZoomScale(double zoom)
{
    viewState().zoom = zoom;
    applyViewState();
}

void FlowCanvasView::setPanOffset(QPointF pan)
{
    viewState().pan = pan;
    applyViewState();
}

void FlowCanvasView::zoomIn()
{
    // About the model origin's place in the pane: the pan stays.
    setZoomScale(snappedZoom(zoomScale() + 0.1));
}

void FlowCanvasView::zoomOut()
{
    setZoomScale(snappedZoom(zoomScale() - 0.1));
}

void FlowCanvasView::resetZoomAndPan()
{
    viewState().zoom = 1.0;
    viewState().pan = QPointF();
    applyViewState();
}

void FlowCanvasView::magnify(double s, QPointF pivot)
{
    // The pan keeps the pivot's model point under it for the unlimited magnification; the zoom is
    // then limited, so at a limit the point drifts.
    FlowEditorView::CanvasViewState& state = viewState();
    state.pan = s * state.pan + (1 - s) * pivot;
    state.zoom = limitedZoom(s * state.zoom);
    applyViewState();
}

// ---- Overlays ----

void FlowCanvasView::refreshOverlays()
{
    const bool present = scene_->flow() != nullptr;
    stack_->setCurrentWidget(present ? surface_ : empty_);
    if (!present) return;
    banner_->setHighlight(scene_->highlight());
    placeOverlays();
}

void FlowCanvasView::openPortChoice(const PendingPortChoice& choice)
{
    const model::Flow* flow = scene_->flow();
    if (!flow || !state_) return;
    const auto title = [&](const Uuid& id) {
        const model::FlowNode* node = flow->node(id);
        return node ? qs(nodeTitle(*node, *state_)) : QStringLiteral("this node");
    };
    portChoice_->showChoice(choice, title(choice.fromNodeID), title(choice.toNodeID));
    placeOverlays();
}

void FlowCanvasView::placeOverlays()
{
    const QRect pane = surface_->rect();
    view_->setGeometry(pane);
    if (banner_->isVisible()) {
        banner_->adjustSize();
        // The banner's capsule sits 10 below the top; its widget has room for the shadow around.
        banner_->move((pane.width() - banner_->width()) / 2, 10 - 8);
    }
    constexpr int kMargin = 14;
    palette_->setCompact(false);
    palette_->setCompact(palette_->sizeHint().width() > pane.width() - 2 * kMargin);
    const QSize paletteSize = palette_->sizeHint();
    const QRect palette((pane.width() - paletteSize.width()) / 2,
                        pane.height() - kMargin - paletteSize.height(), paletteSize.width(),
                        paletteSize.height());
    palette_->setGeometry(palette);
    const QSize zoomSize = zoomControls_->sizeHint();
    QRect zoom(pane.width() - kMargin - zoomSize.width(), pane.height() - kMargin - zoomSize.height(),
               zoomSize.width(), zoomSize.height());
    // Where the two would meet, the zoom controls stand above the palette.
    if (zoom.intersects(palette.adjusted(-6, 0, 6, 0))) zoom.moveBottom(palette.top() - 8);
    zoomControls_->setGeometry(zoom);
    if (portChoice_->isVisible()) {
        portChoice_->adjustSize();
        // Below the banner when there is one, so the banner never covers the card.
        const int top = banner_->isVisible() ? banner_->geometry().bottom() - 8 + 6 : 10;
        portChoice_->move((pane.width() - portChoice_->width()) / 2, top);
        portChoice_->raise();
    }
    banner_->raise();
    palette_->raise();
    zoomControls_->raise();
}

void FlowCanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

}  // namespace lumisk::screens
