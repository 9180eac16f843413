#pragma once
// The graphics view under the canvas's overlays. It only navigates: it shows the scene at a zoom
// and pan (a model point p appears at pan + zoom × p in the pane), draws the grid, and turns
// presses on empty canvas, wheel events and pinches into pans, zooms and the background click.
// It commits nothing itself: the canvas view owns the committed zoom and pan and hears of every
// gesture's end through the callbacks.

#include <QGraphicsView>
#include <QTimer>
#include <functional>

namespace lumisk::screens {

class FlowCanvasGraphicsView : public QGraphicsView {
    Q_OBJECT

public:
    explicit FlowCanvasGraphicsView(QGraphicsScene* scene, QWidget* parent = nullptr);

    // Shows the scene at the zoom and pan (the committed values, or a gesture's live ones).
    void showAt(double zoom, QPointF pan);
    double shownZoom() const { return zoom_; }
    QPointF shownPan() const { return pan_; }
    // The pane point where a model point is shown, and back.
    QPointF paneFromModel(QPointF model) const { return pan_ + zoom_ * model; }
    QPointF modelFromPane(QPointF pane) const { return (pane - pan_) / zoom_; }
    // The last pointer location over the canvas, in pane coordinates; (0, 0) before any.
    QPointF hoverLocation() const { return hover_; }

    // The gestures' commits, set by the canvas view.
    std::function<void(QPointF translation)> onPanEnded;
    std::function<void(QPointF delta)> onScrollPan;
    // A pinch of magnification s pivoting on a pane point.
    std::function<void(double s, QPointF pivot)> onMagnifyEnded;
    // Ctrl + wheel, the pinch of a mouse: one notch magnifies by 1.1 about the pointer.
    std::function<void(double s, QPointF pivot)> onWheelZoom;
    // While a pan or pinch runs: the live zoom and pan to show.
    std::function<std::pair<double, QPointF>()> committed;
    std::function<void()> onBackgroundClick;

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // True when the press lands on an item that takes it (a card, a handle, a bubble).
    bool isOnItem(QPoint pane) const;
    void applyScroll();
    // While the zoom moves, cached items are drawn from pixmaps made at the zoom the motion began
    // from instead of being painted again at every step; they are painted sharp once it rests.
    void zoomMoved(double from, double to);
    void zoomRested();

    double zoom_ = 1;
    QPointF pan_;
    QPointF hover_;

    bool isBackgroundPress_ = false;
    bool isPanning_ = false;
    QPoint pressAt_;
    double magnify_ = 1;
    bool isPinching_ = false;

    QTimer zoomRest_;
    // The zoom the moving pixmaps were made at; 0 while the zoom rests.
    double cachedZoom_ = 0;
};

}  // namespace lumisk::screens
