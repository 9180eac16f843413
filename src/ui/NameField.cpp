/*
 * When the text is too wide and the field isn't focused, this paints the panel and the shortened
 * text itself; otherwise it leaves painting to QLineEdit. The width of textArea() decides both
 * whether the text is cut and where it is drawn, so the two agree.
 */
#include "ui/NameField.hpp"

#include <QPainter>
#include <QStyleOptionFrame>

#include "ui/Labels.hpp"

namespace lumisk::ui {

namespace {
// QLineEdit's own inset of its text within the contents rectangle.
constexpr int kInsetX = 2, kInsetY = 1;
}  // namespace

NameField::NameField(QWidget* parent) : QLineEdit(parent) {}

QRect NameField::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    return contents.marginsRemoved(textMargins()).adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
}

QString NameField::shownText() const
{
    return fontMetrics().elidedText(singleLine(text()), Qt::ElideRight, textArea().width());
}

bool NameField::isElided() const
{
    // Compared with singleLine(text()), not text(), so a change that singleLine() alone makes
    // doesn't count as a cut.
    return shownText() != singleLine(text());
}

void NameField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    setCursorPosition(0);  // editing again starts from the name's start, as shown
}

void NameField::paintEvent(QPaintEvent* event)
{
    // With the focus, the cursor and selection must show, and the drawing below has neither.
    if (hasFocus() || !isElided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(textArea(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

}  // namespace lumisk::ui
