#pragma once
// Colours by role. The accent marks what is selected, current or primary; orange a warning that
// needs the user; green success; red failure; secondary carries captions, counts and times.
// Primary and secondary follow the application palette, so a dark palette keeps its contrast.

#include <QColor>
#include <QString>

namespace lumisk::ui::Colors {

QColor accent();
QColor primary();    // the text colour
QColor secondary();  // the text colour at half strength
QColor tertiary();   // the text colour at a quarter strength
QColor windowBackground();
QColor controlBackground();

QColor blue();
QColor green();
QColor orange();
QColor red();
QColor purple();
QColor teal();
QColor indigo();
QColor pink();
QColor gray();

// `color` at the given opacity (0…1).
QColor faded(QColor color, double opacity);
// The colour of `top` painted over an opaque `bottom`: one fill instead of two.
QColor over(QColor top, QColor bottom);

// "rgba(r, g, b, a)" for style sheets.
QString css(const QColor& color);

}  // namespace lumisk::ui::Colors
