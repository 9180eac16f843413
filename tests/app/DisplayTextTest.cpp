// The bounded part of a long text that screens lay out: cut between characters as the reader sees
// them, an ellipsis only when text was left out, the UTF-8 path giving what the QString path gives;
// the kit's widgets that take such a text (tooltips, one-line labels, code blocks) and the screens'
// places that take a model's text (run value bubbles, console rows), which show a bounded lead while
// what is copied stays whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <string>

#include "model/AppState.hpp"
#include "screens/flows/canvas/RunValueBubble.hpp"
#include "screens/flows/debug/FlowConsoleView.hpp"
#include "support/Await.hpp"
#include "ui/CodeBlock.hpp"
#include "ui/DisplayText.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Text.hpp"

namespace lumisk::app::test {
namespace {

using namespace lumisk::ui;

const QString kEllipsis = QStringLiteral("\u2026");

TEST(DisplayTextTest, CutsBetweenCharactersAsTheReaderSeesThem)
{
    const QString clef = QStringLiteral("\U0001D11E");  // a surrogate pair
    const QString eAcute = QStringLiteral("e\u0301");   // a letter and its combining accent
    struct Case {
        const char* name;
        QString text;
        qsizetype maxChars;
        QString slice;
    };
    const Case cases[] = {
        {"a short text is whole", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"an empty text", QString(), 0, QString()},
        {"cut at the bound", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"a surrogate pair across the bound stays out whole",
         QStringLiteral("ab") + clef + QStringLiteral("c"), 3, QStringLiteral("ab")},
        {"a surrogate pair before the bound stays in", QStringLiteral("ab") + clef + QStringLiteral("c"), 4,
         QStringLiteral("ab") + clef},
        {"an accent is never parted from its letter", QStringLiteral("ab") + eAcute + QStringLiteral("x"), 3,
         QStringLiteral("ab")},
        {"a bound of nothing", QStringLiteral("abc"), 0, QString()},
        {"an accent at the very start goes with its letter", eAcute + QStringLiteral("x"), 1, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displaySlice(c.text, c.maxChars), c.slice);
        const bool cut = c.slice.size() < c.text.size();
        EXPECT_EQ(displayText(c.text, c.maxChars), cut ? c.slice + kEllipsis : c.text);
        // The UTF-8 path converts only the lead, and gives the same.
        EXPECT_EQ(displayText(std::string_view(utf8(c.text)), c.maxChars), displayText(c.text, c.maxChars));
    }
}

TEST(DisplayTextTest, TheUtf8PathCutsLongTextsAsTheQStringPathDoes)
{
    // Multi-byte characters of every width around the bound, and far more text past it than the
    // UTF-8 path converts.
    for (const QString& unit : {QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("\u6f22"),
                                QStringLiteral("\U0001F600"), QStringLiteral("e\u0301")}) {
        SCOPED_TRACE(utf8(unit));
        const QString text = unit.repeated(kBlockChars + 1);
        const QString shown = displayText(std::string_view(utf8(text)));
        EXPECT_EQ(shown, displayText(text));
        EXPECT_TRUE(shown.endsWith(kEllipsis));
        EXPECT_LE(shown.size(), kBlockChars + 1);
    }
}

TEST(DisplayTextTest, EndsKeepBothEndsOfALongText)
{
    const QString text =
        QStringLiteral("head/") + QString(3 * kLineChars, QLatin1Char('m')) + QStringLiteral("/tail");
    const QString shown = displayEnds(text, kLineChars);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("head/")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/tail")));
    EXPECT_TRUE(shown.contains(kEllipsis));
    EXPECT_LE(shown.size(), kLineChars + 1);
    EXPECT_EQ(displayEnds(QStringLiteral("short"), kLineChars), QStringLiteral("short"));
}

// The kit's widgets on a text far longer than any screen shows: what they lay out is bounded.
TEST(DisplayTextTest, KitWidgetsShowABoundedPartOfALongText)
{
    const QString longText = QStringLiteral("[0.25,").repeated(2'000'000);

    const QString tip = plainToolTip(longText);
    EXPECT_TRUE(tip.startsWith(QStringLiteral("[0.25,[0.25,")));
    EXPECT_LE(tip.size(), kBlockChars + 1);

    ElidedLabel elided(longText);
    elided.resize(300, elided.sizeHint().height());
    EXPECT_EQ(elided.text(), longText);
    EXPECT_TRUE(elided.isElided());
    EXPECT_LE(
        elided.sizeHint().width(),
        QFontMetrics(elided.font()).horizontalAdvance(QLatin1Char('W')) * static_cast<int>(kLineChars) + 100);
    ElidedLabel middle(QStringLiteral("start ") + longText + QStringLiteral(" end"), Qt::ElideMiddle);
    middle.resize(300, middle.sizeHint().height());
    EXPECT_TRUE(middle.isElided());
    (void)middle.grab();  // paints without laying out the whole text
}

// A code block shows a long code in a long text view, its lead with a note past the bound, and Copy
// copies it whole.
TEST(DisplayTextTest, ACodeBlockShowsItsLeadAndCopiesTheWholeCode)
{
    const QString code = QStringLiteral("{\"values\":[") + QStringLiteral("19.90,").repeated(1'000'000) +
                         QStringLiteral("1]}");
    CodeBlock block(code, QStringLiteral("Output"));
    block.resize(600, 300);
    block.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&block));
    ASSERT_NE(block.codeView(), nullptr);
    EXPECT_TRUE(block.codeView()->isCut());
    EXPECT_TRUE(code.startsWith(block.codeView()->shownText()));
    EXPECT_LE(block.codeView()->shownText().size(), ui::kLongTextShownChars);
    EXPECT_FALSE(block.codeView()->cutNote().isEmpty());
    QTest::mouseClick(block.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
}

std::string longReply()
{
    std::string text;
    while (text.size() < (std::size_t{2} << 20)) text += "0.1234567,19.90,";
    return text;
}

// A shown text: the reply's lead, a block's worth at most, ending in "…".
void expectLead(const QString& shown, const QString& prefix = {})
{
    EXPECT_TRUE(shown.startsWith(prefix + QStringLiteral("0.1234567,19.90,"))) << utf8(shown.left(80));
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    EXPECT_LE(shown.size(), prefix.size() + kBlockChars + 1);
}

TEST(LongTextPlacesTest, RunValueBubbleTextsAreBounded)
{
    const std::string reply = longReply();
    struct Case {
        const char* name;
        model::FlowNodeRunValue value;
        bool isRunning;
        QString prefix;
    };
    model::FlowNodeRunValue output, input, error;
    output.output = reply;
    input.input = reply;
    error.error = reply;
    const Case cases[] = {
        {"an output", output, false, {}},
        {"an input while running", input, true, QStringLiteral("input: ")},
        {"an input", input, false, {}},
        {"an error", error, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectLead(screens::runValueText(c.value, c.isRunning), c.prefix);
    }
}

// A console line shows its lead; Copy takes the selected lines whole.
TEST(LongTextPlacesTest, ConsoleRowsShowTheirLeadAndCopyWhole)
{
    const std::string reply = longReply();
    model::AppState state;
    model::FlowConsoleLine line;
    line.text = reply;
    line.kind = model::FlowConsoleLine::Kind::output;
    model::FlowConsoleLine next;
    next.text = "done";
    state.setFlowConsoleLines({line, next});
    screens::debug::FlowConsoleView view(&state);
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QListView* list = view.list();
    ASSERT_TRUE(
        lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return list->model()->rowCount() == 2; }));
    expectLead(list->model()->index(0, 0).data().toString());
    (void)view.grab();  // each row measured and painted on its lead

    list->setFocus();
    list->selectAll();
    QTest::keySequence(list, QKeySequence::Copy);
    // Megabytes: the clipboard's data is made off the GUI thread.
    const QString whole = qs(reply) + QStringLiteral("\ndone");
    EXPECT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30),
                                          [&] { return QGuiApplication::clipboard()->text() == whole; }));
}

}  // namespace
}  // namespace lumisk::app::test
