#include "ui/ElidedCheckBox.hpp"

#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "ui/Labels.hpp"

namespace lumisk::ui {

ElidedCheckBox::ElidedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    // Narrower than the label when the column is: the label is cut instead of widening the column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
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

QString ElidedCheckBox::shownText() const
{
    const QString whole = text();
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
    // The base measures the label with each "&" taken as a shortcut mark; it is drawn as typed.
    const QFontMetrics metrics(font());
    QSize hint = QCheckBox::sizeHint();
    hint.rwidth() += metrics.horizontalAdvance(text()) - metrics.size(Qt::TextShowMnemonic, text()).width();
    return hint;
}

bool ElidedCheckBox::event(QEvent* event)
{
    // An "&" in a name makes the base register a shortcut; a name's letter toggles nothing.
    if (event->type() == QEvent::Shortcut) return true;
    return QCheckBox::event(event);
}

QSize ElidedCheckBox::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize whole = sizeHint();
    const int textWidth = metrics.horizontalAdvance(text());
    const int least =
        metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3 + metrics.horizontalAdvance(tail_);
    return {whole.width() - textWidth + std::min(textWidth, least), whole.height()};
}

void ElidedCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText().replace(QLatin1Char('&'), QStringLiteral("&&"));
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
