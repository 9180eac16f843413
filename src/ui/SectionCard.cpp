/*
 * Builds a header row over an empty content layout for the caller to fill, and paints the card
 * behind them. The shadow is drawn inside the widget's own bounds, so the layout margins and the
 * painted card both allow for kShadowRoom.
 */
#include "ui/SectionCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"

namespace lumisk::ui {

namespace {
constexpr int kShadowRoom = 4;  // the margin the shadow is drawn in
constexpr qreal kRadius = 12;
}  // namespace

SectionCard::SectionCard(const QString& title, const QString& icon, const QColor& tint, QWidget* trailing,
                         QWidget* parent)
    : QFrame(parent)
{
    auto* column = new QVBoxLayout(this);
    // 16 of padding inside the card plus 4 for the shadow: 20 from the widget's edge.
    column->setContentsMargins(16 + kShadowRoom, 16 + kShadowRoom, 16 + kShadowRoom, 16 + kShadowRoom);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    if (!icon.isEmpty()) {
        auto* symbol = new QLabel(this);
        symbol->setPixmap(Icons::pixmap(icon, 13, tint));
        header->addWidget(symbol);
    }
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);  // a page or card may be titled with a name the user typed
    title_->setFont(Fonts::cardTitle());
    header->addWidget(title_);
    header->addStretch(1);
    if (trailing) header->addWidget(trailing);
    column->addLayout(header);

    content_ = new QVBoxLayout;
    content_->setSpacing(0);
    column->addLayout(content_);
}

void SectionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card sits one pixel up, leaving 3 above and 5 below: in a widget 200 by 100 it spans 4
    // to 196 across and 3 to 95 down.
    const QRectF card = QRectF(rect()).adjusted(kShadowRoom, kShadowRoom - 1, -kShadowRoom, -kShadowRoom - 1);
    painter.setPen(Qt::NoPen);
    // Three faint layers, each a pixel larger on every side than the next, add up where they
    // overlap, so the shadow fades outwards. The radius grows with the layer to keep the corners
    // parallel.
    for (int layer = 3; layer >= 1; --layer) {
        painter.setBrush(QColor(0, 0, 0, 5));
        painter.drawRoundedRect(card.translated(0, 3).adjusted(-layer, -layer, layer, layer), kRadius + layer,
                                kRadius + layer);
    }
    painter.setBrush(Colors::windowBackground());
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace lumisk::ui
