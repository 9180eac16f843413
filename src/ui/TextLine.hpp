#pragma once
// One line of text drawn whole. A font's height (ascent plus descent) can stop a row of pixels short
// of its lowest glyphs: at small sizes DejaVu Sans draws the underscore and the descenders below its
// descent, so a box exactly one font height tall shows "repo_url" as "repo url". Every box that holds
// one line of text is sized and filled through these. GUI thread only.

#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace lumisk::ui {

// The height of a box that holds one line in `font` with every glyph whole: the ascent plus the depth
// of the font's lowest glyphs, never less than the font's height.
int oneLineHeight(const QFont& font);

// Where a line of `lineHeight` sits in `area` for the vertical part of `alignment` (centred when it
// names none), on whole pixels.
QRect oneLineBox(const QRect& area, int lineHeight, Qt::Alignment alignment);

// Draws `text` on one line in the painter's font, placed in `area` by `flags` (alignment flags): the
// line's box comes from oneLineBox, so a low glyph is never cut by the box.
void drawOneLine(QPainter& painter, const QRect& area, int flags, const QString& text);

}  // namespace lumisk::ui
