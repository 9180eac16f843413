#include "ui/TabStripButton.hpp"

#include <QPainter>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"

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
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize TabStripButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {kSymbol + kSpacing + metrics.horizontalAdvance(text()) + 2 * kPadding,
            metrics.height() + 2 * kPadY};
}

QSize TabStripButton::minimumSizeHint() const
{
    return sizeHint() - QSize(2 * kPadding, 0);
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
    const QFontMetrics metrics(font());
    const int content = kSymbol + kSpacing + metrics.horizontalAdvance(text());
    const int left = (width() - content) / 2;
    painter.drawPixmap(left, (height() - kSymbol) / 2, Icons::pixmap(symbol_, kSymbol, ink));
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRect(left + kSymbol + kSpacing, 0, width() - left - kSymbol - kSpacing, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace lumisk::ui
