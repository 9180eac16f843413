#include "ui/BandedPainting.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace lumisk::ui {

namespace {

// Under the raster engine's threshold for handing spans to its pool (a stroke gives two a row).
constexpr int kBandRows = 32;

}  // namespace

void drawRoundedRectInBands(QPainter* painter, const QRectF& rect, qreal radius)
{
    const qreal pen = painter->pen().style() == Qt::NoPen ? 0 : std::max<qreal>(1, painter->pen().widthF());
    const QRectF outer = rect.adjusted(-pen, -pen, pen, pen);
    const int top = static_cast<int>(std::floor(outer.top()));
    const int bottom = static_cast<int>(std::ceil(outer.bottom()));
    const int left = static_cast<int>(std::floor(outer.left()));
    const int right = static_cast<int>(std::ceil(outer.right()));
    // Bands are whole device rows only under a move by whole pixels.
    const QTransform& moved = painter->transform();
    const bool wholePixels = moved.type() <= QTransform::TxTranslate &&
                             moved.dx() == std::floor(moved.dx()) && moved.dy() == std::floor(moved.dy());
    if (bottom - top <= kBandRows || !wholePixels) {
        painter->drawRoundedRect(rect, radius, radius);
        return;
    }
    // A band's piece reaches this far past the band, so that its own corners fall outside the clip.
    const int margin = static_cast<int>(std::ceil(radius + pen)) + 2;
    for (int from = top; from < bottom; from += kBandRows) {
        const int to = std::min(bottom, from + kBandRows);
        QRectF piece = rect;
        // Moved by whole pixels only, and kept taller than two corners (a shorter one has smaller
        // corners): the rows in the band are then those of the whole shape.
        const qreal pieceTop = std::min<qreal>(from - margin, rect.bottom() - 2 * margin);
        const qreal pieceBottom = std::max<qreal>(to + margin, rect.top() + 2 * margin);
        if (const qreal up = std::floor(pieceTop - rect.top()); up > 0) piece.setTop(rect.top() + up);
        if (const qreal down = std::floor(rect.bottom() - pieceBottom); down > 0)
            piece.setBottom(rect.bottom() - down);
        painter->save();
        painter->setClipRect(QRect(left, from, right - left, to - from), Qt::IntersectClip);
        painter->drawRoundedRect(piece, radius, radius);
        painter->restore();
    }
}

}  // namespace lumisk::ui
