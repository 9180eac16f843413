#pragma once
// The named fonts every screen draws text with. Sizes are pixel sizes (one point is one pixel at
// scale 1). Each token is made once, on first use, from the application's font family, so a family
// set before the first window applies everywhere. GUI thread only.

#include <QFont>

namespace lumisk::ui::Fonts {

const QFont& displayTitle();  // 26, bold: the welcome window's title
const QFont& pageTitle();     // title 2 style, bold: PageHeader
const QFont& sheetTitle();    // title 2 style, semibold
const QFont& cardTitle();     // headline style: SectionCard
const QFont& bodyText();      // 14
const QFont& bodySmall();     // 13: navigator rows, welcome window
const QFont& detailText();    // 12
const QFont& captionText();   // 11
const QFont& codeText();      // 13, monospaced
const QFont& codeSmall();     // 12, monospaced
const QFont& labelText();     // 12, semibold: field labels, SectionTitle
const QFont& labelSmall();    // 11, semibold

// The platform text styles that the shared views use directly.
const QFont& headline();     // 13, bold
const QFont& subheadline();  // 11
const QFont& callout();      // 12
const QFont& caption();      // 10
const QFont& caption2();     // 10

// The system font at a pixel size and weight; `monospaced` picks the fixed-pitch family.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A copy of `font` with another weight, or with letter spacing in pixels.
QFont withWeight(QFont font, QFont::Weight weight);
QFont withTracking(QFont font, qreal pixels);

}  // namespace lumisk::ui::Fonts
