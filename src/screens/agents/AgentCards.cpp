/*
 * Draws the two frames and empties layouts. Both frames paint their own background and leave their
 * content to a layout that callers fill through contentLayout().
 */
#include "screens/agents/AgentCards.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/Colors.hpp"

namespace lumisk::screens {

CardFrame::CardFrame(int padding, int radius, QWidget* parent) : QWidget(parent), radius_(radius)
{
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(10);
}

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide straddles its path, so the half-pixel inset keeps the border inside: at
    // a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ui::Colors::faded(ui::Colors::primary(), 0.08), 1));
    painter.setBrush(ui::Colors::faded(ui::Colors::primary(), 0.035));
    painter.drawRoundedRect(shape, radius_, radius_);
}

void CardFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}

RuledColumn::RuledColumn(int indent, int ruleWidth, QColor rule, int spacing, QWidget* parent)
    : QWidget(parent), indent_(indent), ruleWidth_(ruleWidth), rule_(rule)
{
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(indent, 0, 0, 0);
    content_->setSpacing(spacing);
}

void RuledColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, ruleWidth_, height()), rule_);
}

void clearLayout(QBoxLayout* layout)
{
    // takeAt(0) hands over ownership and returns null once the layout is empty. Widgets are
    // deleted at once, unlike in discard(), so this must not run from a signal of a widget in the
    // layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (auto* inner = qobject_cast<QBoxLayout*>(item->layout())) clearLayout(inner);
        delete item;
    }
}

}  // namespace lumisk::screens
