/*
 * Lays out and paints one tab button by hand: symbol, title and, for a positive count, a badge
 * capsule, placed left to right with the same constants that sizeHint() adds up. The setters store
 * their state and ask for a new layout and a repaint only when something changed. paintEvent()
 * then reads that state together with the hover flag, which the enter and leave events keep.
 */
#include "screens/flows/debug/DebugTabButton.hpp"

#include <QPainter>
#include <algorithm>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;

namespace {
constexpr int kSymbol = 11, kSpacing = 5, kPadX = 8, kBadgePadX = 5, kBadgeMinWidth = 16, kBadgeHeight = 15;

const QFont& badgeFont()
{
    // Built on first use and then kept; badgeWidth() and paintEvent() share it, so the capsule is
    // measured in the font its digits are drawn in.
    static const QFont font = [] {
        QFont f = Fonts::systemFont(10, QFont::Bold);
        f.setStyleHint(QFont::Monospace);
        return f;
    }();
    return font;
}
}  // namespace

DebugTabButton::DebugTabButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void DebugTabButton::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    updateGeometry();
    update();
}

void DebugTabButton::setCount(std::optional<int> count, const QColor& tint)
{
    if (count == count_ && tint == countTint_) return;
    count_ = count;
    countTint_ = tint;
    updateGeometry();
    update();
}

QString DebugTabButton::badgeText() const
{
    return count_ && *count_ >= 1 ? QString::number(*count_) : QString();
}

QFont DebugTabButton::titleFont() const
{
    return Fonts::withWeight(Fonts::detailText(), selected_ ? QFont::DemiBold : QFont::Medium);
}

int DebugTabButton::badgeWidth() const
{
    const QString badge = badgeText();
    if (badge.isEmpty()) return 0;
    // A short number still gets a 16 pixel capsule: digits 6 wide give max(16, 6 + 10) = 16, while
    // digits 20 wide give 30.
    return std::max(kBadgeMinWidth, QFontMetrics(badgeFont()).horizontalAdvance(badge) + 2 * kBadgePadX);
}

QSize DebugTabButton::sizeHint() const
{
    // Measured in the semibold title so that selecting a tab never shifts its neighbours.
    const QFontMetrics metrics(Fonts::withWeight(Fonts::detailText(), QFont::DemiBold));
    // Without a badge this is 8 + 11 + 5 + title + 8, so a 40 pixel title gives 72; a badge of
    // minimum width adds 5 + 16 and makes it 93.
    int width = kPadX + kSymbol + kSpacing + metrics.horizontalAdvance(text()) + kPadX;
    if (const int badge = badgeWidth(); badge > 0) width += kSpacing + badge;
    return {width, kHeight};
}

void DebugTabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Selection wins over hover, so a selected tab keeps its fill under the mouse; 0 means no
    // background is drawn.
    const double fill = selected_ ? 0.09 : (hovered_ || isDown()) ? 0.05 : 0;
    if (fill > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::faded(Colors::primary(), fill));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor ink = selected_ ? Colors::primary() : Colors::secondary();
    int x = kPadX;
    painter.drawPixmap(x, (height() - kSymbol) / 2, Icons::pixmap(symbol_, kSymbol, ink));
    x += kSymbol + kSpacing;
    const QFont font = titleFont();
    const int titleWidth = QFontMetrics(font).horizontalAdvance(text());
    painter.setPen(ink);
    painter.setFont(font);
    drawOneLine(painter, QRect(x, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    // The title is measured in its current weight here, so an unselected tab's badge can sit
    // further left, and the width sizeHint() reserved for the semibold title is left over on the
    // right.
    x += titleWidth + kSpacing;
    if (const int badge = badgeWidth(); badge > 0) {
        const QRectF capsule(x, (height() - kBadgeHeight) / 2.0, badge, kBadgeHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(countTint_);
        painter.drawRoundedRect(capsule, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
        painter.setPen(Qt::white);
        painter.setFont(badgeFont());
        painter.drawText(capsule, Qt::AlignCenter, badgeText());
    }
}

void DebugTabButton::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DebugTabButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace lumisk::screens::debug
