#include "ui/TextLine.hpp"

#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <algorithm>

namespace lumisk::ui {

int oneLineHeight(const QFont& font)
{
    // Shaping the probe for every row painted would cost; a font's answer never changes.
    static QHash<QString, int> known;
    const QString key = font.key();
    if (const auto found = known.constFind(key); found != known.constEnd()) return *found;
    const QFontMetrics metrics(font);
    // The glyphs that reach lowest in the fonts met so far; the tight bounds are the pixels drawn.
    const QRect ink = metrics.tightBoundingRect(QStringLiteral("_gjpqy,;|()[]{}"));
    const int below = std::max(metrics.descent(), ink.bottom() + 1);
    const int height = std::max(metrics.height(), metrics.ascent() + below);
    known.insert(key, height);
    return height;
}

QRect oneLineBox(const QRect& area, int lineHeight, Qt::Alignment alignment)
{
    int top = area.top() + (area.height() - lineHeight) / 2;
    if (alignment & Qt::AlignTop)
        top = area.top();
    else if (alignment & Qt::AlignBottom)
        top = area.top() + area.height() - lineHeight;
    return {area.left(), top, area.width(), lineHeight};
}

void drawOneLine(QPainter& painter, const QRect& area, int flags, const QString& text)
{
    const QRect box = oneLineBox(area, oneLineHeight(painter.font()), Qt::Alignment(flags));
    const int horizontal = flags & ~static_cast<int>(Qt::AlignVertical_Mask);
    painter.drawText(box, horizontal | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace lumisk::ui
