#pragma once
// Small helpers for the plain labels every screen builds: a text in a font token and a colour role.
// Their texts are plain text: names the user typed and file names are shown as typed, never as markup.

#include <QColor>
#include <QLabel>
#include <QLineEdit>

namespace lumisk::ui {

// A label in `font`, drawn in the secondary colour.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

// A label in `font` and `color`.
QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// Changes a widget's text colour while it is enabled; disabled, it has the style's dimmed text.
void setTextColor(QWidget* widget, const QColor& color);

// Sets the text only when it differs, so selection and layout are left alone (and a field's cursor
// and undo when the document echoes the field's own edit back).
void setTextIfChanged(QLabel* label, const QString& text);
void setTextIfChanged(QLineEdit* field, const QString& text);

// `text` for one line: each line break (a pasted name may hold one) becomes a space, so the text
// is drawn on one line instead of two lines squeezed into one line's height.
QString singleLine(const QString& text);

// A tooltip that shows `text` as typed. Tooltips take any text that looks like markup for markup,
// so such a text is handed over escaped. A long text shows its leading block (displayText).
QString plainToolTip(const QString& text);

}  // namespace lumisk::ui
