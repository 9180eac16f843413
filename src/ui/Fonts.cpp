/*
 * Builds the shared text fonts and turns key sequences into display text. Each named font is a
 * function-local static made by systemFont and handed out by reference, while withWeight and
 * withTracking change only their own copy.
 */
#include "ui/Fonts.hpp"

#include <QFontDatabase>
#include <QKeySequence>

#include "ui/Text.hpp"

namespace lumisk::ui {

QString shortcutText(const char* portableSequence)
{
    return QKeySequence(QString::fromLatin1(portableSequence)).toString(QKeySequence::NativeText);
}

namespace Fonts {

QFont systemFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    // QFont() takes the application's default font, so a family set there carries over; the
    // fixed-pitch font comes from the font database instead.
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

QFont withTracking(QFont font, qreal pixels)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
    return font;
}

// The arguments go to systemFont unchanged, so a token that gives only a size, such as bodyText
// with 14, falls back to normal weight and the proportional family.
#define LUMISK_FONT(name, ...)                             \
    const QFont& name()                                    \
    {                                                      \
        static const QFont font = systemFont(__VA_ARGS__); \
        return font;                                       \
    }

LUMISK_FONT(displayTitle, 26, QFont::Bold)
LUMISK_FONT(pageTitle, 17, QFont::Bold)
LUMISK_FONT(sheetTitle, 17, QFont::DemiBold)
LUMISK_FONT(cardTitle, 13, QFont::Bold)
LUMISK_FONT(bodyText, 14)
LUMISK_FONT(bodySmall, 13)
LUMISK_FONT(detailText, 12)
LUMISK_FONT(captionText, 11)
LUMISK_FONT(codeText, 13, QFont::Normal, true)
LUMISK_FONT(codeSmall, 12, QFont::Normal, true)
LUMISK_FONT(labelText, 12, QFont::DemiBold)
LUMISK_FONT(labelSmall, 11, QFont::DemiBold)
LUMISK_FONT(headline, 13, QFont::Bold)
LUMISK_FONT(subheadline, 11)
LUMISK_FONT(callout, 12)
LUMISK_FONT(caption, 10)
LUMISK_FONT(caption2, 10)

#undef LUMISK_FONT

}  // namespace Fonts
}  // namespace lumisk::ui
