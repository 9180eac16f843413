// The kit's clamped text: line breaks kept as written, a line limit that counts wrapped lines, an
// ellipsis only when text is left out; and the label built on it, which takes the height of its
// lines in a layout and gives up lines when it is given less.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QVBoxLayout>
#include <cmath>

#include "ShellFixture.hpp"
#include "ui/ClampedText.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Text.hpp"

namespace lumisk::app::test {
namespace {

using ui::ClampedText;

// A monospaced font, so that a width can be given in characters.
const QFont& mono()
{
    static const QFont font = ui::Fonts::systemFont(12, QFont::Normal, true);
    return font;
}

int charactersWide(int characters)
{
    return static_cast<int>(
        std::ceil(characters * QFontMetricsF(mono()).horizontalAdvance(QLatin1Char('x'))));
}

// A line of `text` cut to end in "…" within `characters`: as much of its start as fits beside the
// ellipsis in the font the test gets (whose ellipsis may be wider than a character, or come from
// another font).
QString endingIn(const QString& text, int characters)
{
    const QString ellipsis = QStringLiteral("\u2026");
    const QFontMetricsF metrics(mono());
    QString start = text;
    while (!start.isEmpty() && metrics.horizontalAdvance(start + ellipsis) > charactersWide(characters))
        start.chop(1);
    return start + ellipsis;
}

// Each line takes the font's height, rounded up to whole pixels.
int lineHeight()
{
    return static_cast<int>(std::ceil(QFontMetricsF(mono()).height()));
}

struct ClampCase {
    const char* name;
    QString text;
    int width;  // in characters
    int maxLines;
    QStringList lines;
    bool cut;
};

TEST(ClampedTextTest, LaysOutTextAsWrittenWithinItsLines)
{
    const QString x25(25, QLatin1Char('x'));
    // A run longer than any word (a pasted blob) wraps anywhere, its lines as written.
    const QString x600(600, QLatin1Char('x'));
    QStringList x600Lines;
    for (int i = 0; i < 15; ++i) x600Lines << QString(40, QLatin1Char('x'));
    const ClampCase cases[] = {
        {"a line break starts a line",
         QStringLiteral("sent to\nhim"),
         40,
         ClampedText::kAllLines,
         {QStringLiteral("sent to"), QStringLiteral("him")},
         false},
        {"CRLF and a lone CR are one break each",
         QStringLiteral("one\r\ntwo\rthree"),
         40,
         ClampedText::kAllLines,
         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")},
         false},
        {"a blank line stays",
         QStringLiteral("a\n\nb"),
         40,
         ClampedText::kAllLines,
         {QStringLiteral("a"), QString(), QStringLiteral("b")},
         false},
        {"wrapped lines count toward the limit",
         QStringLiteral("alpha beta gamma delta"),
         10,
         2,
         {QStringLiteral("alpha beta"), endingIn(QStringLiteral("gamma"), 10)},
         true},
        {"breaks and wrapping together",
         QStringLiteral("first line\nsecond is long and wraps"),
         10,
         3,
         {QStringLiteral("first line"), QStringLiteral("second is"),
          endingIn(QStringLiteral("long and"), 10)},
         true},
        {"exactly the limit has no ellipsis",
         QStringLiteral("a\nb"),
         40,
         2,
         {QStringLiteral("a"), QStringLiteral("b")},
         false},
        {"blank lines past the limit are no text left out",
         QStringLiteral("a\nb\n\n  \n"),
         40,
         2,
         {QStringLiteral("a"), QStringLiteral("b")},
         false},
        {"a full last line gives way to the ellipsis",
         QStringLiteral("abcdefghij\nmore"),
         10,
         1,
         {endingIn(QStringLiteral("abcdefghij"), 10)},
         true},
        {"blank lines before the cut give way to the ellipsis",
         QStringLiteral("Refunds\n\n\nStore credit"),
         40,
         3,
         {endingIn(QStringLiteral("Refunds"), 40)},
         true},
        {"a cut at a line break keeps the shown line whole",
         QStringLiteral("Refunds\nCustomers may ask"),
         40,
         1,
         {endingIn(QStringLiteral("Refunds"), 40)},
         true},
        {"the whole text when nothing limits it",
         QStringLiteral("alpha beta gamma delta"),
         10,
         ClampedText::kAllLines,
         {QStringLiteral("alpha beta"), QStringLiteral("gamma"), QStringLiteral("delta")},
         false},
        {"empty text is one empty line", QString(), 10, 2, {QString()}, false},
        {"a long unbroken word breaks anywhere",
         x25,
         10,
         ClampedText::kAllLines,
         {x25.left(10), x25.left(10), x25.left(5)},
         false},
        {"a long unbroken word cut at the limit",
         x25,
         10,
         2,
         {x25.left(10), endingIn(x25.left(10), 10)},
         true},
        {"a run longer than any word wraps anywhere", x600, 40, ClampedText::kAllLines, x600Lines, false},
        {"a run longer than any word cut at the limit",
         x600,
         40,
         2,
         {x600.left(40), endingIn(x600.left(40), 40)},
         true},
        // A reply of megabytes: only its lead is laid out.
        {"a very long line shows its lead",
         QString(3'000'000, QLatin1Char('x')),
         10,
         2,
         {x25.left(10), endingIn(x25.left(10), 10)},
         true},
        {"no line holds more than a line's bound, however wide",
         QString(ui::kLineChars + 10, QLatin1Char('x')),
         static_cast<int>(ui::kLineChars) + 100,
         1,
         {endingIn(QString(ui::kLineChars, QLatin1Char('x')), static_cast<int>(ui::kLineChars) + 100)},
         true},
        {"blank lines past the bound are no text left out",
         QStringLiteral("a") + QString(2 * ui::kLineChars, QLatin1Char('\n')),
         40,
         1,
         {QStringLiteral("a")},
         false},
    };
    for (const ClampCase& c : cases) {
        const ClampedText text(c.text, mono(), charactersWide(c.width), c.maxLines);
        EXPECT_EQ(text.lines(), c.lines) << c.name << ": " << ui::utf8(text.lines().join(QLatin1Char('|')));
        EXPECT_EQ(text.isCut(), c.cut) << c.name;
        EXPECT_EQ(text.lineCount(), c.lines.size()) << c.name;
        EXPECT_EQ(text.text(), c.text) << c.name;
        EXPECT_EQ(text.height(), c.lines.size() * lineHeight()) << c.name;
        EXPECT_LE(text.naturalWidth(), charactersWide(c.width)) << c.name;
    }
}

// Every line of a long text, as a label without a line limit shows it: a block's worth, cut with an
// ellipsis, while the text given stays whole.
TEST(ClampedTextTest, AllLinesOfAVeryLongTextStopAtABlock)
{
    const QString text = QStringLiteral("ab\n").repeated(1'000'000);
    const ClampedText clamped(text, mono(), charactersWide(40), ClampedText::kAllLines);
    EXPECT_TRUE(clamped.isCut());
    EXPECT_EQ(clamped.text(), text);
    const QStringList lines = clamped.lines();
    EXPECT_LE(lines.size(), ui::kBlockChars / 3 + 1);
    EXPECT_EQ(lines.front(), QStringLiteral("ab"));
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("\u2026")));
}

// A label on a very long text: heightForWidth and painting lay out the lead once per width, the label
// keeps the whole text, and it elides.
TEST(ClampedTextTest, ALabelOnAVeryLongTextShowsItsLeadAndElides)
{
    const QString text = QStringLiteral("[19.90, 0.25, -3.5e-7, ").repeated(1'000'000);
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    auto* label = new ui::ClampedLabel(text, 2, &box);
    label->setFont(mono());
    column->addWidget(label);
    column->addStretch(1);
    for (const int width : {300, 900, 200, 300}) {
        box.resize(width, 400);
        box.show();
        QApplication::processEvents();
        (void)box.grab();
        const ClampedText shown = label->shown();
        EXPECT_EQ(shown.lineCount(), 2) << width;
        EXPECT_TRUE(shown.isCut()) << width;
        EXPECT_TRUE(shown.lines().back().endsWith(QStringLiteral("\u2026"))) << width;
        EXPECT_EQ(label->heightForWidth(label->width()), label->height()) << width;
    }
    EXPECT_EQ(label->text(), text);

    // Without a line limit and given the height of three lines, it shows the three that fit.
    auto* all = new ui::ClampedLabel(text, ClampedText::kAllLines, &box);
    all->setFont(mono());
    all->setFixedSize(300, 3 * lineHeight());
    column->addWidget(all);
    (void)box.grab();
    const ClampedText shown = all->shown();
    EXPECT_EQ(shown.lineCount(), 3);
    EXPECT_TRUE(shown.isCut());
    EXPECT_LE(shown.height(), all->contentsRect().height());
}

TEST(ClampedTextTest, ALabelTakesTheHeightOfItsLinesAndGivesUpLinesWhenShort)
{
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new ui::ClampedLabel(QStringLiteral("one\ntwo\nthree\nfour"), 3, &box);
    label->setFont(mono());
    column->addWidget(label);
    column->addStretch(1);
    box.resize(charactersWide(30), 200);
    box.show();
    settle();

    // The text stays as given; three lines show, the last cut.
    EXPECT_EQ(label->text(), QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_EQ(label->shown().lines(), (QStringList{QStringLiteral("one"), QStringLiteral("two"),
                                                   endingIn(QStringLiteral("three"), 30)}));
    EXPECT_EQ(label->height(), 3 * lineHeight());

    // A narrower label wraps, and wrapped lines count.
    label->setText(QStringLiteral("alpha beta gamma delta"));
    box.resize(charactersWide(10), 200);
    settle();
    EXPECT_EQ(label->shown().lines(),
              (QStringList{QStringLiteral("alpha beta"), QStringLiteral("gamma"), QStringLiteral("delta")}));

    // Held lower than its lines (a table row, say), it shows the lines that fit, the last cut.
    label->setText(QStringLiteral("one\ntwo\nthree"));
    column->setSizeConstraint(QLayout::SetNoConstraint);
    label->setFixedHeight(2 * lineHeight() + 1);
    settle();
    EXPECT_EQ(label->shown().lines(),
              (QStringList{QStringLiteral("one"), endingIn(QStringLiteral("two"), 10)}));
    label->setFixedHeight(lineHeight() / 2);
    settle();
    EXPECT_EQ(label->shown().lines(), QStringList{endingIn(QStringLiteral("one"), 10)});
}

}  // namespace
}  // namespace lumisk::app::test
