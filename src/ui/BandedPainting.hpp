#pragma once
// Tall shapes painted a band of rows at a time. The raster engine hands a fill of more than about a
// hundred rows to its thread pool and waits for it, which on a busy machine can hold a frame up for
// tens of milliseconds; a band stays on the painting thread. Each band draws the same shape moved by
// whole pixels and clipped to its rows, so every pixel comes out as one call would draw it.

#include <QRectF>

class QPainter;

namespace lumisk::ui {

// QPainter::drawRoundedRect(rect, radius, radius) with the painter's pen and brush, a band at a time.
void drawRoundedRectInBands(QPainter* painter, const QRectF& rect, qreal radius);

}  // namespace lumisk::ui
