/*
 * Turns a left press and a left release that ends inside the row into one clicked() signal, and
 * accepts both events so they do not travel on to the parent widget.
 */
#include "screens/flows/debug/DebugClickableRow.hpp"

#include <QMouseEvent>

namespace lumisk::screens::debug {

DebugClickableRow::DebugClickableRow(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void DebugClickableRow::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void DebugClickableRow::mouseReleaseEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    if (pressed_ && event->button() == Qt::LeftButton && inside) emit clicked();
    pressed_ = false;
    event->accept();
}

}  // namespace lumisk::screens::debug
