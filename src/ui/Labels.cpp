/*
 * Builds labels in a given font and colour and prepares strings for them. The label builders set
 * the plain-text format and then go through setTextColor, while the string helpers return new
 * strings and touch no widget.
 */
#include "ui/Labels.hpp"

#include <QTextDocument>

#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"

namespace lumisk::ui {

void setTextColor(QWidget* widget, const QColor& color)
{
    // The disabled group keeps the style's dimmed text, so a disabled control still looks disabled.
    QPalette palette = widget->palette();
    // Which role a widget draws its text with depends on its kind: labels use WindowText, text
    // fields Text and push buttons ButtonText.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    widget->setPalette(palette);
}

QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent)
{
    return coloredLabel(text, font, Colors::secondary(), parent);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text) label->setText(text);
}

void setTextIfChanged(QLineEdit* field, const QString& text)
{
    if (field->text() != text) field->setText(text);
}

QString singleLine(const QString& text)
{
    QString line = text;
    // The pair goes before the single characters, so that "a\r\nb" gets one space between the
    // letters and not two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QLatin1Char('\v') || c == QLatin1Char('\f'))
            c = QLatin1Char(' ');
    return line;
}

QString plainToolTip(const QString& text)
{
    // The markup test runs on the shortened text, since that is what the tooltip receives.
    const QString shown = displayText(text);
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

}  // namespace lumisk::ui
