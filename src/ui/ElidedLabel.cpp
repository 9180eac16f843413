#include "ui/ElidedLabel.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "ui/DisplayText.hpp"
#include "ui/Labels.hpp"
#include "ui/TextLine.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::ui {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent), mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // Never wider than the whole text: a short one ("1") would otherwise get more room than it
    // fills and stand off the edge it is aligned to.
    const int cut = metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3;
    return {text().isEmpty() ? cut : std::min(cut, sizeHint().width()), lineHeight()};
}

int ElidedLabel::lineHeight() const
{
    const QMargins margins = contentsMargins();
    return oneLineHeight(font()) + margins.top() + margins.bottom() + 2 * margin();
}

QString ElidedLabel::shownLine() const
{
    // One line shows no more than kLineChars; cut in the middle, it shows both ends.
    return singleLine(mode_ == Qt::ElideMiddle ? displayEnds(text(), 2 * kLineChars)
                                               : displaySlice(text(), kLineChars));
}

QSize ElidedLabel::sizeHint() const
{
    const QString line = shownLine();
    if (line == text()) {
        const QSize label = QLabel::sizeHint();
        return {label.width(), std::max(label.height(), lineHeight())};
    }
    // QLabel would size the text as several lines. As wide as QLabel measures one line (its text's
    // bounds, rounded up), so the text with a space in place of the break gets the same width.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const int frame = 2 * margin();
    const QRect bounds = metrics.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                              static_cast<int>(alignment()), line);
    return {bounds.width() + margins.left() + margins.right() + frame,
            oneLineHeight(font()) + margins.top() + margins.bottom() + frame};
}

bool ElidedLabel::isElided() const
{
    const QString line = shownLine();
    return QFontMetrics(font()).elidedText(line, mode_, contentsRect().width()) != line ||
           text().size() > (mode_ == Qt::ElideMiddle ? 2 * kLineChars : kLineChars);
}

bool ElidedLabel::event(QEvent* event)
{
    // Asked when the tooltip is wanted, so it always matches what is drawn at the current width.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QPoint at = static_cast<QHelpEvent*>(event)->globalPos();
        if (isElided())
            QToolTip::showText(at, cutToolTip(WholeText(text()), at, {true, offersCopy_, offersCopy_}), this);
        else
            QToolTip::hideText();
        return true;
    }
    if (event->type() == QEvent::ContextMenu && offersCopy_) {
        wholeTextMenu([whole = WholeText(text())] { return whole; }, this)
            ->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = QFontMetrics(font()).elidedText(shownLine(), mode_, area.width());
    painter.setPen(palette().color(foregroundRole()));
    drawOneLine(painter, area, static_cast<int>(alignment()), shown);
}

ElidedLabel* elidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                         Qt::TextElideMode mode)
{
    auto* label = new ElidedLabel(text, mode, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

}  // namespace lumisk::ui
