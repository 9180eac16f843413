/*
 * Paints a tinted rounded tile in three passes, each over the last: shadow layers, gradient
 * square, then the centred white symbol.
 */
#include "ui/AccentIconTile.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "ui/Colors.hpp"
#include "ui/Icons.hpp"

namespace lumisk::ui {

namespace {
constexpr int kShadowRoom = 6;  // below the tile, for the shadow (radius 4, 2 down)
}

AccentIconTile::AccentIconTile(QString systemImage, QColor tint, int size, std::optional<qreal> symbolSize,
                               QWidget* parent)
    : QWidget(parent),
      systemImage_(std::move(systemImage)),
      tint_(std::move(tint)),
      size_(size),
      symbolSize_(symbolSize)
{
    setFixedSize(size_, size_ + kShadowRoom);
    setAttribute(Qt::WA_TranslucentBackground);
}

void AccentIconTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, size_, size_);
    const qreal radius = cornerRadius();

    // A few widening, fading layers stand in for the blurred shadow.
    painter.setPen(Qt::NoPen);
    // Drawn from the widest layer to the narrowest, each with a quarter of the 0.35 strength, so
    // the overlap is densest near the tile. Layer 4 reaches 2 + 4 = 6 pixels below the tile,
    // exactly kShadowRoom; a larger offset or layer count needs more room.
    for (int layer = 4; layer >= 1; --layer) {
        painter.setBrush(Colors::faded(tint_, 0.35 / 4));
        painter.drawRoundedRect(
            tile.translated(0, 2).adjusted(-layer / 2.0, -layer / 4.0, layer / 2.0, layer), radius + layer,
            radius + layer);
    }

    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, tint_);
    gradient.setColorAt(1, Colors::faded(tint_, 0.72));
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, radius, radius);

    // For size 28 the default is 13.44, rounded to 13, and the offset is (28 - 13) / 2.0 = 7.5;
    // integer division would shift the symbol off centre.
    const int symbol = static_cast<int>(std::lround(symbolSize()));
    painter.drawPixmap(QPointF((size_ - symbol) / 2.0, (size_ - symbol) / 2.0),
                       Icons::pixmap(systemImage_, symbol, Qt::white));
}

}  // namespace lumisk::ui
