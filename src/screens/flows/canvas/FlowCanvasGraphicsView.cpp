#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"

#include <QGraphicsItem>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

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
    setCacheMode(QGraphicsView::CacheBackground);
    setMouseTracking(true);
    applyScroll();
}

void FlowCanvasGraphicsView::showAt(double zoom, QPointF pan)
{
    if (zoom != zoom_) {
        zoom_ = zoom;
        setTransform(QTransform::fromScale(zoom_, zoom_));
        resetCachedContent();
    }
    pan_ = pan;
    applyScroll();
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
    painter->save();
    painter->resetTransform();
    const QRect pane = viewport()->rect();
    painter->fillRect(pane, Colors::windowBackground());
    painter->fillRect(pane, Colors::faded(Colors::primary(), 0.02));
    // Lines on model multiples of 24, one point wide whatever the zoom; none when they would crowd.
    const double spacing = zoom_ * 24;
    if (spacing > 4) {
        const auto start = [spacing](double offset) {
            double phase = std::fmod(offset, spacing);
            if (phase < 0) phase += spacing;
            return phase - spacing;
        };
        QVector<QLineF> lines;
        for (double x = start(pan_.x()); x < pane.width(); x += spacing)
            lines.append(QLineF(x, 0, x, pane.height()));
        for (double y = start(pan_.y()); y < pane.height(); y += spacing)
            lines.append(QLineF(0, y, pane.width(), y));
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(Colors::faded(Colors::secondary(), 0.08), 1));
        painter->drawLines(lines);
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
