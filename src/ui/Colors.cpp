/*
 * Supplies the colours in two kinds: fixed RGB values, and roles read from the application palette
 * at each call. A colour already stored by a caller therefore doesn't follow a later palette
 * change. Secondary and tertiary are derived from primary through faded.
 */
#include "ui/Colors.hpp"

#include <QApplication>
#include <QPalette>

namespace lumisk::ui::Colors {

QColor accent()
{
    return QColor(0x0a, 0x7a, 0xff);
}
QColor primary()
{
    return QApplication::palette().color(QPalette::WindowText);
}
QColor secondary()
{
    return faded(primary(), 0.55);
}
QColor tertiary()
{
    return faded(primary(), 0.3);
}
QColor windowBackground()
{
    return QApplication::palette().color(QPalette::Window);
}
QColor controlBackground()
{
    return QApplication::palette().color(QPalette::Base);
}

QColor blue()
{
    return QColor(0x0a, 0x84, 0xff);
}
QColor green()
{
    return QColor(0x28, 0xa7, 0x45);
}
QColor orange()
{
    return QColor(0xf0, 0x8c, 0x00);
}
QColor red()
{
    return QColor(0xe0, 0x36, 0x2c);
}
QColor purple()
{
    return QColor(0xa2, 0x4d, 0xd8);
}
QColor teal()
{
    return QColor(0x2a, 0xa8, 0xb8);
}
QColor indigo()
{
    return QColor(0x58, 0x56, 0xd6);
}
QColor pink()
{
    return QColor(0xe8, 0x3e, 0x7a);
}
QColor gray()
{
    return QColor(0x8e, 0x8e, 0x93);
}

QColor faded(QColor color, double opacity)
{
    // Scales the alpha the colour already has: fading secondary() by 0.5 gives about 0.275, not
    // 0.5.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor over(QColor top, QColor bottom)
{
    const float alpha = top.alphaF();
    // Black at alpha 0.25 over white gives 0 * 0.25 + 1 * 0.75 = 0.75 per channel. The result is
    // opaque; bottom's own alpha is ignored.
    const auto mix = [alpha](float a, float b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

QString css(const QColor& color)
{
    // Alpha is written as an integer from 0 to 255, like the channels.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

}  // namespace lumisk::ui::Colors
