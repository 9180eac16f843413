/*
 * Draws a faint full ring with a brighter arc over it, and a timer that runs between the show and
 * hide events moves the arc.
 */
#include "ui/Spinner.hpp"

#include <QPainter>
#include <algorithm>

#include "ui/Colors.hpp"

namespace lumisk::ui {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // 12 steps of 30 degrees at 80 ms make a turn in just under a second.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const qreal pen = std::max<qreal>(1.5, side / 10);
    const QRectF ring = QRectF(0, 0, side, side).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(Colors::faded(Colors::secondary(), 0.25), pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Colors::secondary(), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so the minus
    // turns the arc clockwise: step 3 starts at six o'clock.
    painter.drawArc(ring, -step_ * 30 * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event)
{
    timer_.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace lumisk::ui
