// The kit's line-break helpers: long runs get invisible break chances between their characters (and
// only they), a copy from the label gives the text back as it was, and a name's line breaks become
// spaces for one-line display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QTest>
#include <algorithm>

#include "ui/BreakAnywhere.hpp"
#include "ui/ElidedCheckBox.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::ui::test {
namespace {

const QChar kChance(0x200B);

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(BreakableText, OnlyRunsLongerThanAWordGetBreakChances)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype chances;  // how many break chances are added
    };
    const QString accented = repeated(QStringLiteral("e\u0301"), 20);  // e and a combining accent
    const QString bold = repeated(QStringLiteral("\U0001D400"), 20);   // letters that are surrogate pairs
    const Case cases[] = {
        {"empty", QString(), 0},
        {"prose", QStringLiteral("Couldn't write the package to the chosen folder."), 0},
        {"a word of sixteen letters", QStringLiteral("see responsibilities here"), 0},
        {"a run of seventeen", QStringLiteral("see abcdefghijklmnopq here"), 16},
        {"a run of thirty", QStringLiteral("x ") + repeated(QStringLiteral("a"), 30), 29},
        {"a path breaks at its slashes", QStringLiteral("/home/user/Projects/Support/flows.json"), 0},
        {"accents stay on their letters", accented, 19},
        {"pairs stay whole", bold, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = breakableText(c.text);
        EXPECT_EQ(shown.count(kChance), c.chances);
        EXPECT_EQ(withoutBreakChances(shown), c.text);
        // Never inside a character: not after half a pair, not before an accent.
        for (qsizetype i = 1; i + 1 < shown.size(); ++i) {
            if (shown[i] != kChance) continue;
            EXPECT_FALSE(shown[i - 1].isHighSurrogate()) << i;
            EXPECT_NE(shown[i + 1], QChar(0x0301)) << i;
        }
    }
}

TEST(SingleLine, EveryKindOfLineBreakBecomesASpace)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Ticket triage"), QStringLiteral("Ticket triage")},
        {QStringLiteral("Ticket\ntriage"), QStringLiteral("Ticket triage")},
        {QStringLiteral("Ticket\r\ntriage"), QStringLiteral("Ticket triage")},
        {QStringLiteral("Ticket\rtriage"), QStringLiteral("Ticket triage")},
        {QStringLiteral("Ticket\u2028triage\u2029"), QStringLiteral("Ticket triage ")},
        {QStringLiteral("\n\nTwo"), QStringLiteral("  Two")},
        {QStringLiteral("tab\tstays"), QStringLiteral("tab\tstays")},
    };
    for (const auto& [text, line] : cases) EXPECT_EQ(singleLine(text), line) << utf8(text);
}

// A one-line label with a line break is one line high, like the same text with a space.
TEST(SingleLine, AnElidedLabelWithALineBreakIsOneLineHigh)
{
    ElidedLabel broken(QStringLiteral("Ticket\ntriage"));
    ElidedLabel spaced(QStringLiteral("Ticket triage"));
    EXPECT_EQ(broken.sizeHint(), spaced.sizeHint());
}

// A label gives way down to three ellipses, or to its whole text when that is narrower: a short
// count in a row keeps to the edge it is aligned to rather than taking more room than it fills.
TEST(ElidedLabelWidth, ItsLeastWidthIsThreeEllipsesOrTheWholeText)
{
    const QFontMetrics metrics(QApplication::font());
    const int cut = 3 * metrics.horizontalAdvance(QStringLiteral("\u2026"));
    for (const QString& text : {QString(), QStringLiteral("1"), QStringLiteral("4801"),
                                QStringLiteral("4801 documents \u00b7 13601 chunks")}) {
        SCOPED_TRACE(utf8(text));
        const ElidedLabel label(text);
        const int least = label.minimumSizeHint().width();
        EXPECT_EQ(least, text.isEmpty() ? cut : std::min(cut, label.sizeHint().width()));
    }

    // Right-aligned at the end of a row, a one-digit count ends where a long one does.
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    line->addStretch(1);
    auto* count = new ElidedLabel(QStringLiteral("1"), Qt::ElideRight, &row);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(count);
    row.resize(300, 40);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    EXPECT_EQ(count->width(), count->sizeHint().width());
    EXPECT_FALSE(count->isElided());
}

// Selecting all of a long run and copying it gives the text as given, without break chances.
// A name with "&" (an index called "R&D") is drawn as typed, at its full width, as a plain check box
// draws the same text with the "&" escaped, and makes no shortcut (the window's Alt+letters stay the
// menus'); a name with a line break is drawn on one line, as the same name with a space.
TEST(ElidedCheckBoxLabel, ANameIsDrawnAsTypedOnOneLine)
{
    const QString tail = QStringLiteral(" \u00b7 3 chunks");
    const struct {
        QString name;
        QString drawn;
    } cases[] = {
        {QStringLiteral("R&D") + tail, QStringLiteral("R&D") + tail},
        {QStringLiteral("A && B & C"), QStringLiteral("A && B & C")},
        {QStringLiteral("R&Fiction"), QStringLiteral("R&Fiction")},
        {QStringLiteral("Ticket\ntriage") + tail, QStringLiteral("Ticket triage") + tail},
        {QStringLiteral("Ticket\r\nR&D"), QStringLiteral("Ticket R&D")},
    };
    for (const auto& [name, drawn] : cases) {
        SCOPED_TRACE(name.toStdString());
        ElidedCheckBox box(name);
        box.setKeptTail(tail);
        EXPECT_TRUE(box.shortcut().isEmpty()) << box.shortcut().toString().toStdString();
        box.resize(box.sizeHint());
        EXPECT_FALSE(box.isElided());
        EXPECT_EQ(box.shownText(), drawn);
        QCheckBox plain(QString(drawn).replace(QLatin1Char('&'), QStringLiteral("&&")));
        EXPECT_EQ(box.sizeHint(), plain.sizeHint());
        plain.resize(box.size());
        EXPECT_EQ(box.grab().toImage(), plain.grab().toImage());
        box.setText(name + QStringLiteral(" &again"));
        EXPECT_TRUE(box.shortcut().isEmpty()) << box.shortcut().toString().toStdString();
    }
}

TEST(BreakAnywhereLabel, CopiesTheTextAsGiven)
{
    const QString path = QStringLiteral("/srv/") + repeated(QStringLiteral("abcdefghij"), 8);
    BreakAnywhereLabel label(path);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label.show();
    ASSERT_NE(label.text(), path);
    EXPECT_EQ(label.plainText(), path);
    label.setFocus();
    QTest::keyClick(&label, Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(label.hasSelectedText());
    QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), path);
}

}  // namespace
}  // namespace lumisk::ui::test
