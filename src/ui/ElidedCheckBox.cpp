#include "ui/ElidedCheckBox.hpp"

#include <QEvent>
#include <QKeySequence>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "ui/Labels.hpp"

namespace lumisk::ui {

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // Narrower than the label when the column is: the label is cut instead of widening the column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setShortcut(QKeySequence());
}

void ElidedCheckBox::setText(const QString& text)
{
    QCheckBox::setText(text);
    // A name's letter toggles nothing, and an Alt+letter of the window stays the window's.
    setShortcut(QKeySequence());
    refreshToolTip();
}

void ElidedCheckBox::setKeptTail(const QString& tail)
{
    tail_ = tail;
    updateGeometry();
    update();
    refreshToolTip();
}

int ElidedCheckBox::labelRoom() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
}

QStyleOptionButton ElidedCheckBox::optionFor(const QString& shown) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&"));
    return option;
}

bool ElidedCheckBox::isElided() const
{
    return shownText() != singleLine(text());
}

QString ElidedCheckBox::shownText() const
{
    const QString whole = singleLine(text());
    const QFontMetrics metrics(font());
    const int room = labelRoom();
    // Measured as the style draws it: a label that fits is never cut by rounding.
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    const bool keepsTail = !tail_.isEmpty() && whole.endsWith(tail_) && whole.size() > tail_.size();
    if (keepsTail) {
        const int headRoom = room - metrics.horizontalAdvance(tail_);
        const QString head = whole.left(whole.size() - tail_.size());
        if (headRoom >= metrics.horizontalAdvance(QStringLiteral("\u2026")))
            return metrics.elidedText(head, Qt::ElideRight, headRoom) + tail_;
    }
    return metrics.elidedText(whole, Qt::ElideRight, room);
}

QSize ElidedCheckBox::sizeHint() const
{
    // Measured as it is drawn: on one line, each "&" as typed (the base would take it for a shortcut
    // mark and measure a line break as a second line).
    ensurePolished();
    const QStyleOptionButton option = optionFor(singleLine(text()));
    QSize contents =
        style()->itemTextRect(fontMetrics(), QRect(), Qt::TextShowMnemonic, false, option.text).size();
    if (!option.icon.isNull())
        contents = QSize(contents.width() + option.iconSize.width() + 4,
                         std::max(contents.height(), option.iconSize.height()));
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, contents, this);
}

QSize ElidedCheckBox::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize whole = sizeHint();
    const int textWidth = metrics.horizontalAdvance(singleLine(text()));
    const int least =
        metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3 + metrics.horizontalAdvance(tail_);
    return {whole.width() - textWidth + std::min(textWidth, least), whole.height()};
}

void ElidedCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    const QStyleOptionButton option = optionFor(shownText());
    painter.drawControl(QStyle::CE_CheckBox, option);
}

void ElidedCheckBox::resizeEvent(QResizeEvent* event)
{
    QCheckBox::resizeEvent(event);
    refreshToolTip();
}

void ElidedCheckBox::changeEvent(QEvent* event)
{
    QCheckBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refreshToolTip();
}

void ElidedCheckBox::refreshToolTip()
{
    setToolTip(isElided() ? plainToolTip(text()) : QString());
}

}  // namespace lumisk::ui
