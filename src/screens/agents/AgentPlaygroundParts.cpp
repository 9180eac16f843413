/*
 * Paints a rounded tint of the primary colour behind whatever callers add to the box's layout,
 * whose margins hold that content away from the edge.
 */
#include "screens/agents/AgentPlaygroundParts.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/Colors.hpp"

namespace lumisk::screens {

TintedBox::TintedBox(int padding, int radius, double fill, double border, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), border_(border)
{
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(0);
}

void TintedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width so the border isn't cut off at the widget's edge: a box 100
    // wide is outlined from 0.5 to 99.5.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(border_ > 0 ? QPen(ui::Colors::faded(ui::Colors::primary(), border_), 1)
                               : QPen(Qt::NoPen));
    painter.setBrush(ui::Colors::faded(ui::Colors::primary(), fill_));
    painter.drawRoundedRect(shape, radius_, radius_);
}

}  // namespace lumisk::screens
