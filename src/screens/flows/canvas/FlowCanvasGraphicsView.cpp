#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"

#include <QGraphicsItem>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "screens/flows/canvas/FlowNodeItem.hpp"
#include "screens/flows/canvas/FlowNodeLook.hpp"
#include "ui/Colors.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

FlowCanvasGraphicsView::FlowCanvasGraphicsView(QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setDragMode(QGraphicsView::NoDrag);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
    setMouseTracking(true);
    // The grid paints every pixel of the pane, so the pane's own background fill is never seen.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Room for every card of a large flow drawn small.
    if (QPixmapCache::cacheLimit() < 64 * 1024) QPixmapCache::setCacheLimit(64 * 1024);
    zoomRest_.setSingleShot(true);
    zoomRest_.setInterval(150);
    connect(&zoomRest_, &QTimer::timeout, this, &FlowCanvasGraphicsView::zoomRested);
    applyScroll();
}

void FlowCanvasGraphicsView::showAt(double zoom, QPointF pan)
{
    if (zoom != zoom_) {
        zoomMoved(zoom_, zoom);
        zoom_ = zoom;
        setTransform(QTransform::fromScale(zoom_, zoom_));
    }
    pan_ = pan;
    applyScroll();
}

void FlowCanvasGraphicsView::zoomMoved(double from, double to)
{
    zoomRest_.start();
    if (!scene()) return;
    // The pixmaps are made again when the zoom has moved twice as far from them, so that neither
    // the blur nor their memory grows without bound over a long pinch. Above 100 % they would grow
    // with the square of the zoom for a blur that lasts only while the zoom moves.
    const bool isMoving = cachedZoom_ > 0;
    const double base = isMoving ? cachedZoom_ : std::min(from, 1.0);
    const bool isNear = to >= base / 2 && (to <= base * 2 || base >= 1);
    if (isMoving && isNear) return;
    cachedZoom_ = isNear ? base : std::min(to, 1.0);
    const double resolution = cachedZoom_ * devicePixelRatioF();
    for (QGraphicsItem* item : scene()->items())
        if (auto* card = qgraphicsitem_cast<FlowNodeItem*>(item)) card->setMotionResolution(resolution);
}

void FlowCanvasGraphicsView::zoomRested()
{
    if (cachedZoom_ == 0) return;
    cachedZoom_ = 0;
    if (!scene()) return;
    for (QGraphicsItem* item : scene()->items())
        if (auto* card = qgraphicsitem_cast<FlowNodeItem*>(item)) card->setMotionResolution(0);
}

void FlowCanvasGraphicsView::applyScroll()
{
    // With a pure scaling transform, the view shows scene point p at zoom × p − scroll.
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(-pan_.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(-pan_.y())));
}

void FlowCanvasGraphicsView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    applyScroll();
}

void FlowCanvasGraphicsView::drawBackground(QPainter* painter, const QRectF&)
{
    FlowNodeItem::beginFrame();
    painter->save();
    painter->resetTransform();
    // Everything here is opaque and pixel-aligned, so the raster engine fills it directly: through
    // the antialiasing rasterizer, lines a pane tall are handed out to worker threads row by row,
    // which costs more than drawing.
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QRect pane = viewport()->rect();
    const QColor paper = canvasPaper();
    painter->fillRect(pane, paper);
    // Lines on model multiples of 24, one point wide whatever the zoom; none when they would crowd.
    const double spacing = zoom_ * 24;
    if (spacing > 4) {
        const auto start = [spacing](double offset) {
            double phase = std::fmod(offset, spacing);
            if (phase < 0) phase += spacing;
            return phase - spacing;
        };
        const QColor line = Colors::over(Colors::faded(Colors::secondary(), 0.08), paper);
        for (double x = start(pan_.x()); x < pane.width(); x += spacing)
            painter->fillRect(QRect(static_cast<int>(std::lround(x)), 0, 1, pane.height()), line);
        for (double y = start(pan_.y()); y < pane.height(); y += spacing)
            painter->fillRect(QRect(0, static_cast<int>(std::lround(y)), pane.width(), 1), line);
    }
    painter->restore();
}

bool FlowCanvasGraphicsView::isOnItem(QPoint pane) const
{
    for (QGraphicsItem* item : items(pane))
        if (item->isVisible() && (item->acceptedMouseButtons() & Qt::LeftButton)) return true;
    return false;
}

void FlowCanvasGraphicsView::mousePressEvent(QMouseEvent* event)
{
    hover_ = event->position();
    if (event->button() == Qt::LeftButton && !isOnItem(event->position().toPoint())) {
        // Empty canvas (a grid line or an edge counts as empty): a click or a pan.
        isBackgroundPress_ = true;
        isPanning_ = false;
        pressAt_ = event->position().toPoint();
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void FlowCanvasGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    hover_ = event->position();
    if (isBackgroundPress_) {
        const QPoint travel = event->position().toPoint() - pressAt_;
        if (!isPanning_ && std::hypot(travel.x(), travel.y()) < FlowCardMetrics::kDragThreshold) return;
        isPanning_ = true;
        // Live: only what is shown moves; the committed pan changes when the drag ends.
        const auto [zoom, pan] = committed ? committed() : std::pair{zoom_, pan_};
        showAt(zoom, pan + QPointF(travel));
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void FlowCanvasGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (isBackgroundPress_ && event->button() == Qt::LeftButton) {
        isBackgroundPress_ = false;
        const QPoint travel = event->position().toPoint() - pressAt_;
        if (isPanning_) {
            isPanning_ = false;
            if (onPanEnded) onPanEnded(QPointF(travel));
        } else if (onBackgroundClick) {
            onBackgroundClick();
        }
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void FlowCanvasGraphicsView::wheelEvent(QWheelEvent* event)
{
    hover_ = event->position();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl + wheel stands in for the pinch where there is no touchpad: each notch is a small
        // pinch about the pointer.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0 && onWheelZoom) onWheelZoom(std::pow(1.1, steps), event->position());
        event->accept();
        return;
    }
    if (!event->pixelDelta().isNull()) {
        // A touchpad's precise scroll pans 1:1, whatever the zoom.
        if (onScrollPan) onScrollPan(QPointF(event->pixelDelta()));
        event->accept();
        return;
    }
    // A line-based mouse wheel passes on.
    event->ignore();
}

bool FlowCanvasGraphicsView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const auto [zoom, pan] = committed ? committed() : std::pair{zoom_, pan_};
        switch (gesture->gestureType()) {
            case Qt::BeginNativeGesture:
                magnify_ = 1;
                isPinching_ = false;
                break;
            case Qt::ZoomNativeGesture: {
                isPinching_ = true;
                magnify_ *= 1 + gesture->value();
                // The model point under the pointer stays there while the content grows or shrinks.
                const QPointF shift = magnify_ * pan + (1 - magnify_) * hover_ - pan;
                showAt(zoom * magnify_, pan + shift);
                break;
            }
            case Qt::EndNativeGesture:
                if (isPinching_ && onMagnifyEnded) onMagnifyEnded(magnify_, hover_);
                isPinching_ = false;
                magnify_ = 1;
                break;
            default:
                break;
        }
        return true;
    }
    return QGraphicsView::viewportEvent(event);
}

}  // namespace lumisk::screens
