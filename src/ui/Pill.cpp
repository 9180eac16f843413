/*
 * Paints a capsule at a size computed from its font, text and optional symbol. sizeHint() and
 * paintEvent() add up the same paddings and symbol side, so a change to one needs the same change
 * in the other.
 */
#include "ui/Pill.hpp"

#include <QPainter>
#include <QPainterPath>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::ui {

namespace {
constexpr int kPadX = 8, kPadY = 3, kSpacing = 4;
QFont pillFont()
{
    return Fonts::withWeight(Fonts::captionText(), QFont::Medium);
}
}  // namespace

Pill::Pill(QString text, QColor tint, QString systemImage, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), tint_(std::move(tint)), systemImage_(std::move(systemImage))
{
    setFont(pillFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted, not held in a child label, so this name is what assistive tools can
    // read; setText() keeps it in step.
    setAccessibleName(text_);
}

void Pill::setText(const QString& text)
{
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    // The width depends on the text, so the layout must ask again; a new tint needs only a
    // repaint.
    updateGeometry();
    update();
}

void Pill::setTint(const QColor& tint)
{
    tint_ = tint;
    update();
}

QSize Pill::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text_) + 2 * kPadX;
    // The symbol is a square as high as the font: a text 40 wide at font height 14 gives 40 + 16 +
    // 14 + 4 = 74.
    if (!systemImage_.isEmpty()) width += metrics.height() + kSpacing;
    return {width, oneLineHeight(font()) + 2 * kPadY};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the 1-pixel border lies on whole pixels inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(Colors::faded(tint_, 0.3), 1));
    painter.setBrush(Colors::faded(tint_, 0.15));
    painter.drawRoundedRect(box, radius, radius);

    const QFontMetrics metrics(font());
    int x = kPadX;
    if (!systemImage_.isEmpty()) {
        const int side = metrics.height();
        painter.drawPixmap(x, (height() - side) / 2, Icons::pixmap(systemImage_, side, tint_));
        x += side + kSpacing;
    }
    painter.setPen(tint_);
    // Given less than its width, the text ends in "…" rather than being cut mid-letter.
    const QRect area(x, 0, width() - x - kPadX + 1, height());
    drawOneLine(painter, area, Qt::AlignVCenter | Qt::AlignLeft,
                metrics.elidedText(text_, Qt::ElideRight, area.width()));
}

}  // namespace lumisk::ui
