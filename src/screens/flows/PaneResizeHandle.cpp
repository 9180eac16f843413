/*
 * Keeps a strip lying over a divider line and turns vertical drags on it into new heights. An
 * event filter on the line makes the strip follow it, and the drag handlers pass through pressY_
 * and dragStartHeight_: a press sets the first, the first real movement the second, and the
 * release clears both.
 */
#include "screens/flows/PaneResizeHandle.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>

namespace lumisk::screens {

PaneResizeHandle::PaneResizeHandle(QWidget* line, std::function<double()> height,
                                   std::function<void(double)> setHeight,
                                   std::function<std::pair<double, double>()> range)
    : QWidget(line->parentWidget()),
      line_(line),
      height_(std::move(height)),
      setHeight_(std::move(setHeight)),
      range_(std::move(range))
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QStringLiteral("Resize Debug Area"));
    line_->installEventFilter(this);
    place();
}

void PaneResizeHandle::place()
{
    const QRect line = line_->geometry();
    // Both widgets share a parent, so the line's geometry can be used directly. With a centre at y
    // 100, the strip covers 96 to 104.
    setGeometry(line.x(), line.center().y() - kStripHeight / 2, line.width(), kStripHeight);
    // A disabled handle (the pane below is collapsed) leaves a plain divider.
    setVisible(line_->isVisible() && isEnabled());
    raise();
}

bool PaneResizeHandle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == line_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaneResizeHandle::enterEvent(QEnterEvent*)
{
    // Override cursors form a stack, so the flag pairs each push with one pop.
    if (cursorPushed_) return;
    QApplication::setOverrideCursor(Qt::SizeVerCursor);
    cursorPushed_ = true;
}

void PaneResizeHandle::leaveEvent(QEvent*)
{
    if (!cursorPushed_) return;
    QApplication::restoreOverrideCursor();
    cursorPushed_ = false;
}

void PaneResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressY_ = event->globalPosition().y();
    dragStartHeight_.reset();
}

void PaneResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressY_) return;
    // Measured on the screen, so the strip's own movement doesn't change the translation.
    const double translation = event->globalPosition().y() - *pressY_;
    // Less than a pixel of movement doesn't start a drag, so a plain click writes no height.
    if (!dragStartHeight_ && std::abs(translation) < 1) return;
    if (!dragStartHeight_) dragStartHeight_ = height_();
    const auto [lowest, highest] = range_();
    // Counted from the starting height, not the last one, so clamping doesn't add up: from 200, 30
    // pixels up asks for 230, and a range of 100 to 220 gives 220. The upper limit is applied last
    // and wins if the limits cross.
    double next = *dragStartHeight_ - translation;
    if (next <= lowest) next = lowest;
    if (highest < next) next = highest;
    setHeight_(next);
}

void PaneResizeHandle::mouseReleaseEvent(QMouseEvent*)
{
    pressY_.reset();
    dragStartHeight_.reset();
}

}  // namespace lumisk::screens
