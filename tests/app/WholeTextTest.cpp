// The kit's whole text behind a cut one: its lead cut between characters, the tooltip that fits the
// screen and says when it is cut, the Copy that takes the whole (made off the GUI thread when large,
// the latest Copy winning), and an elided label's Copy, which leaves its parent's menu alone unless
// asked for. Then the flow and knowledge places that cut a model's or a file's text: each says it is
// cut and copies the whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QToolTip>
#include <chrono>
#include <initializer_list>

#include "model/AppState.hpp"
#include "screens/flows/debug/DebugClickableRow.hpp"
#include "screens/flows/debug/FlowConsoleView.hpp"
#include "screens/flows/debug/FlowTraceList.hpp"
#include "screens/knowledge/PlaygroundPageParts.hpp"
#include "support/Await.hpp"
#include "support/ToolTipChecks.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ClampedText.hpp"
#include "ui/DisplayText.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::app::test {
namespace {

using ui::WholeText;

bool clipboardHolds(const QString& text)
{
    return lumisk::test::holdsWithin(std::chrono::seconds(30),
                                     [&] { return QGuiApplication::clipboard()->text() == text; });
}

TEST(WholeTextTest, LeadsAreCutBetweenCharactersAndConvertOnlyThePart)
{
    // "é" as two bytes in UTF-8, one unit in UTF-16; "😀" as four bytes, two units.
    const std::string accented = std::string(10, 'a') + "é" + std::string(10, 'b');
    const std::string emoji = std::string(9, 'a') + "😀" + "tail";
    struct Row {
        const char* name;
        WholeText text;
        qsizetype chars;
        QString lead;
        bool longer;
    };
    const Row rows[] = {
        {"UTF-8 cut after an accented letter", WholeText(accented), 11, QString::fromUtf8("aaaaaaaaaaé"),
         true},
        {"UTF-8 never inside a surrogate pair", WholeText(emoji), 10, QStringLiteral("aaaaaaaaa"), true},
        {"UTF-8 shorter than the lead", WholeText(std::string("short")), 100, QStringLiteral("short"), false},
        {"QString", WholeText(QStringLiteral("abcdef")), 3, QStringLiteral("abc"), true},
        {"joined, the cut in the second",
         WholeText::joined({WholeText(QStringLiteral("ab")), WholeText(std::string("cd"))},
                           QStringLiteral("\t")),
         4, QStringLiteral("ab\tc"), true},
        {"empty", WholeText(), 10, QString(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text.leading(row.chars), row.lead);
        EXPECT_EQ(row.text.longerThan(row.chars), row.longer);
    }
    EXPECT_EQ(WholeText::joined({WholeText(QStringLiteral("ab")), WholeText(std::string("cd"))},
                                QStringLiteral("\n"))
                  .whole(),
              QStringLiteral("ab\ncd"));
}

// Tooltips, on whatever screen and fonts the test gets: within half the screen's height and its
// width; a text that fits comes back as given, with a note only when the view shows it cut; a longer
// one shows its start and says it is cut.
TEST(WholeTextTest, TheToolTipFitsTheScreenAndSaysWhenTheTextIsCut)
{
    std::string paragraphs;
    for (int i = 0; i < 20000; ++i) paragraphs += "line " + std::to_string(i) + "\n";
    struct Row {
        const char* name;
        WholeText text;
        ui::CutToolTipOptions options;
        QString startsWith;
        QString note;  // empty: none
    };
    const QString shownCut = QStringLiteral("Shown cut. Copy in the right-click menu copies the whole text.");
    const QString cutCopy =
        QStringLiteral("Cut here: the text goes on. Copy in the right-click menu copies it whole.");
    const Row rows[] = {
        {"short, not cut",
         WholeText(QStringLiteral("Bananas")),
         {false, false, true},
         QStringLiteral("Bananas"),
         {}},
        {"short, shown cut",
         WholeText(QStringLiteral("one\ntwo\nthree")),
         {},
         QStringLiteral("one\ntwo\nthree"),
         shownCut},
        {"a megabyte on one line", WholeText(std::string(1 << 20, 'x')), {}, QStringLiteral("xxxx"), cutCopy},
        {"twenty thousand lines", WholeText(paragraphs), {}, QStringLiteral("line 0\nline 1\n"), cutCopy},
        {"without Copy",
         WholeText(std::string(1 << 20, 'y')),
         {true, false, false},
         QStringLiteral("yyyy"),
         QStringLiteral("Cut here: the text goes on.")},
        {"one line", WholeText(QStringLiteral("a\nb")), {true, false, false}, QStringLiteral("a b"), {}},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QFontMetrics metrics(QToolTip::font());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString tip = ui::cutToolTip(row.text, screen.center(), row.options);
        EXPECT_TRUE(tip.startsWith(row.startsWith)) << ui::utf8(tip.left(100));
        if (row.note.isEmpty()) {
            EXPECT_EQ(tip, row.startsWith);
        } else {
            EXPECT_TRUE(tip.endsWith(QStringLiteral("\n\n") + row.note)) << ui::utf8(tip.right(200));
        }
        const QStringList lines = tip.split(QLatin1Char('\n'));
        EXPECT_LE(static_cast<int>(lines.size()) * metrics.lineSpacing(),
                  screen.height() / 2 + metrics.lineSpacing());
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), screen.width());
    }
    // Markup is shown as typed.
    const QString markup = ui::cutToolTip(WholeText(QStringLiteral("<b>bold</b>")), screen.center());
    EXPECT_TRUE(markup.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;"))) << ui::utf8(markup);
}

// A large text reaches the clipboard whole, made off the GUI thread; a Copy made after it, here a
// small one that lands at once, is not overwritten when the large one is ready.
TEST(WholeTextTest, CopyTakesTheWholeTextAndTheLatestCopyWins)
{
    std::string large;
    while (large.size() < (std::size_t{8} << 20)) large += "ünïcode text, ";
    const WholeText text(large);
    ASSERT_TRUE(text.isLarge());
    ui::copyWholeText(text);
    EXPECT_TRUE(clipboardHolds(ui::qs(large)));

    ui::copyWholeText(text);
    ui::copyWholeText(WholeText(QStringLiteral("small")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("small"));
    // The large copy's worker ends and its result is dropped.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("small"));
}

// An elided label offers Copy of its whole text only when asked to: otherwise the right-click goes to
// its parent, whose own menu stands.
TEST(WholeTextTest, AnElidedLabelCopiesItsWholeTextWhenAskedTo)
{
    QWidget parent;
    parent.resize(200, 40);
    bool parentAsked = false;
    parent.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&parent, &QWidget::customContextMenuRequested, &parent, [&] { parentAsked = true; });
    const QString name = QStringLiteral("A very long breadcrumb > of a file > with many sections > ") +
                         QString(5000, QLatin1Char('z'));
    auto* label = new ui::ElidedLabel(name, Qt::ElideMiddle, &parent);
    label->setGeometry(0, 0, 120, 30);
    parent.show();
    ASSERT_TRUE(label->isElided());

    const auto rightClick = [&] {
        QContextMenuEvent asked(QContextMenuEvent::Mouse, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(label, &asked);
    };
    rightClick();
    EXPECT_TRUE(parentAsked);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    label->setOffersCopy(true);
    parentAsked = false;
    QGuiApplication::clipboard()->clear();
    rightClick();
    EXPECT_FALSE(parentAsked);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_TRUE(clipboardHolds(name));

    // Its tooltip says it is cut and that Copy takes the whole.
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), label->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(label, &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Copy in the right-click menu")))
        << ui::utf8(QToolTip::text());
    QToolTip::hideText();
}

// Each flow and knowledge place that cuts a model's or a file's text, given megabytes: its tooltip
// says the text is cut, and Copy in its context menu (the console's copies its selected lines) puts the
// whole on the clipboard.
TEST(CutTextPlacesTest, FlowAndKnowledgePlacesSayTheyAreCutAndCopyTheWhole)
{
    std::string reply;
    while (reply.size() < (std::size_t{2} << 20)) reply += "0.1234567,19.90,";
    reply += " end";
    model::AppState state;
    model::FlowRunOutcome outcome;
    model::FlowTraceEvent event;
    event.kind = "node_finished";
    event.detail = reply;
    outcome.trace = {event};
    outcome.errorMessage = reply;
    outcome.resultLine = reply;
    state.setLastFlowRunOutcome(outcome);
    model::FlowConsoleLine line;
    line.text = reply;
    state.setFlowConsoleLines({line});

    screens::debug::FlowTraceList trace(&state);
    screens::debug::FlowConsoleView console(&state);
    model::RetrievedChunk chunk;
    chunk.breadcrumb = {"Prices"};
    chunk.snippet = reply;
    screens::RetrievedCard card(chunk);
    for (QWidget* page : std::initializer_list<QWidget*>{&trace, &console, &card}) {
        page->resize(600, 400);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
    }
    QListView* consoleList = console.list();
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30),
                                          [&] { return consoleList->model()->rowCount() == 1; }));
    consoleList->selectAll();
    ASSERT_EQ(trace.rows().size(), 1u);

    struct Place {
        const char* name;
        QWidget* widget;
        QPoint at;
    };
    const Place places[] = {
        {"trace row's detail", trace.rows().front()->findChildren<ui::ClampedLabel*>().back(), {}},
        {"trace's error", trace.errorLabel(), {}},
        {"console line", consoleList->viewport(),
         consoleList->visualRect(consoleList->model()->index(0, 0)).center()},
        {"retrieved chunk's snippet", card.snippetLabel(), {}},
    };
    const QString whole = ui::qs(reply);
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.widget, nullptr);
        const std::optional<QPoint> at = place.at.isNull() ? std::nullopt : std::optional(place.at);
        const QString tip = lumisk::test::toolTipAt(place.widget, at);
        EXPECT_TRUE(tip.startsWith(QStringLiteral("0.1234567,19.90,"))) << ui::utf8(tip.left(80));
        EXPECT_TRUE(tip.contains(QStringLiteral("Cut here"))) << ui::utf8(tip.right(120));
        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(lumisk::test::chooseInContextMenu(place.widget, QStringLiteral("Copy"), at));
        EXPECT_TRUE(clipboardHolds(whole));
    }
}

}  // namespace
}  // namespace lumisk::app::test
