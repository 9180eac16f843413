// The kit's banded painting: a tall rounded rectangle drawn a band of rows at a time comes out pixel
// for pixel as one call draws it: no band left out, no row blended twice (the translucent border would
// darken), no piece so short that its corners shrink.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ShellFixture.hpp"
#include "ui/BandedPainting.hpp"

namespace lumisk::app::test {
namespace {

struct BandCase {
    const char* name;
    QRectF rect;
    qreal radius;
    bool pen;
    QRect clip;     // the painter's own clip, kept by the bands; none when empty
    QPointF moved;  // the painter's translation
};

TEST(BandedPainting, ATallRoundedRectangleComesOutAsOneCallDrawsIt)
{
    const BandCase cases[] = {
        {"a card on half pixels", QRectF(10.5, 8.5, 600, 411), 8, true, {}, {}},
        {"a fill without a border", QRectF(10, 8, 600, 300), 6, false, {}, {}},
        {"a band's worth and one row", QRectF(4.5, 4.5, 80, 34), 8, true, {}, {}},
        {"off the pixel grid", QRectF(3.25, 7.75, 200.5, 257.3), 10, true, {}, {}},
        {"short: one call", QRectF(4.5, 4.5, 80, 20), 8, true, {}, {}},
        {"within the painter's clip", QRectF(10.5, 8.5, 600, 411), 8, true, QRect(0, 100, 300, 150), {}},
        {"moved by whole pixels", QRectF(0.5, 0.5, 600, 300), 8, true, {}, QPointF(10, 7)},
        {"moved by half a pixel", QRectF(0.5, 0.5, 600, 300), 8, true, {}, QPointF(10.5, 7.5)},
    };
    for (const BandCase& c : cases) {
        QImage whole(640, 440, QImage::Format_ARGB32_Premultiplied);
        whole.fill(QColor(236, 236, 236));
        QImage banded = whole;
        const auto paint = [&](QImage& image, bool bands) {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(c.pen ? QPen(QColor(0, 0, 0, 20), 1) : QPen(Qt::NoPen));
            painter.setBrush(QColor(250, 250, 250));
            if (!c.clip.isEmpty()) painter.setClipRect(c.clip);
            painter.translate(c.moved);
            if (bands)
                ui::drawRoundedRectInBands(&painter, c.rect, c.radius);
            else
                painter.drawRoundedRect(c.rect, c.radius, c.radius);
        };
        paint(whole, false);
        paint(banded, true);
        EXPECT_TRUE(whole == banded) << c.name;
    }
}

}  // namespace
}  // namespace lumisk::app::test
