/*
 * Paints a tab as a rounded pill with an optional symbol and its title, and reports the widths the
 * strip plans with. setSelected and setShowsSymbol store a flag and ask for a repaint; paintEvent
 * reads both, and contentWidth follows the symbol flag so that what is drawn stays centred.
 */
#include "ui/TabStripButton.hpp"

#include <QPainter>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::ui {

namespace {
constexpr int kSymbol = 10, kSpacing = 5, kPadY = 5;
}

TabStripButton::TabStripButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol)
{
    setText(title);
    setAccessibleName(title);
    setFont(Fonts::withWeight(Fonts::systemFont(12), QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TabStripButton::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    // The selection is kept outside QAbstractButton's checked state, so assistive tools are told
    // here.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

int TabStripButton::widthWithSymbol() const
{
    return kSymbol + kSpacing + QFontMetrics(font()).horizontalAdvance(text()) + 2 * kMinPadding;
}

void TabStripButton::setShowsSymbol(bool shows)
{
    if (shows == showsSymbol_) return;
    showsSymbol_ = shows;
    // The size hints don't depend on this flag, so a repaint is enough and the strip's choice
    // can't feed back into its own layout.
    update();
}

int TabStripButton::contentWidth() const
{
    const int title = QFontMetrics(font()).horizontalAdvance(text());
    return showsSymbol() ? kSymbol + kSpacing + title : title;
}

QSize TabStripButton::sizeHint() const
{
    // widthWithSymbol holds 3 on either side; this raises it to 5. A title 40 wide gives 61 there,
    // 65 here and 46 as the minimum.
    return {widthWithSymbol() + 2 * (kPadding - kMinPadding), oneLineHeight(font()) + 2 * kPadY};
}

QSize TabStripButton::minimumSizeHint() const
{
    return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * kMinPadding, sizeHint().height()};
}

void TabStripButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::accent());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    } else if (isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::faded(Colors::primary(), 0.08));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor ink = selected_ ? QColor(Qt::white) : Colors::primary();
    const int left = (width() - contentWidth()) / 2;
    int textLeft = left;
    if (showsSymbol()) {
        painter.drawPixmap(left, (height() - kSymbol) / 2, Icons::pixmap(symbol_, kSymbol, ink));
        textLeft += kSymbol + kSpacing;
    }
    painter.setPen(ink);
    painter.setFont(font());
    drawOneLine(painter, QRect(textLeft, 0, width() - textLeft, height()), Qt::AlignVCenter | Qt::AlignLeft,
                text());
}

}  // namespace lumisk::ui
