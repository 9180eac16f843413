// The kit's long text view: selecting with the mouse and the keyboard and copying what is selected;
// a text of a mebibyte shown whole while only what shows is laid out; past the bound a note and a
// Copy that takes the whole text; a run without a break point that wraps within the width; and
// sizes asked again and again without a fresh layout.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFontMetricsF>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "ShellFixture.hpp"
#include "ui/Fonts.hpp"
#include "ui/LongTextView.hpp"

namespace lumisk::app::test {
namespace {

using ui::LongTextView;

const QFont& monoFont()
{
    static const QFont font = ui::Fonts::systemFont(12, QFont::Normal, true);
    return font;
}

// A view in a scroll area of `size`, as the screens hold one, shown and painted.
struct Shown {
    QScrollArea scroller;
    LongTextView* view;

    explicit Shown(QSize size)
    {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        view = new LongTextView(content);
        view->setFont(monoFont());
        view->setContentsMargins(8, 8, 8, 8);
        column->addWidget(view);
        column->addStretch(1);
        scroller.setWidget(content);
        scroller.setWidgetResizable(true);
        scroller.resize(size);
        scroller.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&scroller));
    }
    void paint()
    {
        settle();
        (void)scroller.grab();
        settle();
    }
    // The middle of the text's `line`-th line (from 0), `x` pixels into it.
    QPoint lineAt(int line, int x = 1) const
    {
        const qreal height = QFontMetricsF(monoFont()).height();
        return {view->contentsRect().left() + x,
                view->contentsRect().top() + static_cast<int>(height * (line + 0.5))};
    }
    // Copy with Ctrl+C, and the clipboard once the view has put the text there.
    QString copied()
    {
        QSignalSpy done(view, &LongTextView::copied);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        if (done.isEmpty()) EXPECT_TRUE(done.wait(20000));
        return QGuiApplication::clipboard()->text();
    }
};

struct Selecting {
    const char* name;
    std::function<void(Shown&)> select;
    QString expected;
};

TEST(LongTextViewTest, SelectingWithTheMouseOrTheKeysCopiesWhatIsSelected)
{
    const QString text = QStringLiteral("alpha beta\ngamma delta\r\nepsilon");
    const auto click = [](Shown& shown, QPoint at, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(shown.view, Qt::LeftButton, keys, at);
    };
    const auto keys = [](Shown& shown, Qt::Key key, Qt::KeyboardModifiers mods, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(shown.view, key, mods);
    };
    const Selecting cases[] = {
        {"a drag over two lines",
         [](Shown& shown) {
             QTest::mousePress(shown.view, Qt::LeftButton, {}, shown.lineAt(0));
             QTest::mouseMove(shown.view, shown.lineAt(1, shown.view->width() - 2));
             QTest::mouseRelease(shown.view, Qt::LeftButton, {}, shown.lineAt(1, shown.view->width() - 2));
         },
         QStringLiteral("alpha beta\ngamma delta")},
        {"a click, then a shift-click",
         [&](Shown& shown) {
             click(shown, shown.lineAt(1));
             click(shown, shown.lineAt(2, shown.view->width() - 2), Qt::ShiftModifier);
         },
         QStringLiteral("gamma delta\r\nepsilon")},
        {"Shift+End from a line's start",
         [&](Shown& shown) {
             click(shown, shown.lineAt(0));
             keys(shown, Qt::Key_End, Qt::ShiftModifier);
         },
         QStringLiteral("alpha beta")},
        {"Shift+Down and Shift+Right",
         [&](Shown& shown) {
             click(shown, shown.lineAt(0));
             keys(shown, Qt::Key_Down, Qt::ShiftModifier);
             keys(shown, Qt::Key_Right, Qt::ShiftModifier, 5);
         },
         QStringLiteral("alpha beta\ngamma")},
        {"Shift+Left from the end",
         [&](Shown& shown) {
             click(shown, shown.lineAt(0));
             keys(shown, Qt::Key_End, Qt::ControlModifier);
             keys(shown, Qt::Key_Left, Qt::ShiftModifier, 7);
         },
         QStringLiteral("epsilon")},
        {"Ctrl+A", [&](Shown& shown) { keys(shown, Qt::Key_A, Qt::ControlModifier); }, text},
        {"nothing selected", [&](Shown& shown) { click(shown, shown.lineAt(1)); }, text},
    };
    for (const Selecting& c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown(QSize(500, 300));
        shown.view->setText(text);
        shown.paint();
        shown.view->setFocus();
        c.select(shown);
        EXPECT_EQ(shown.copied(), c.expected);
        // The context menu's Copy copies the same.
        QGuiApplication::clipboard()->clear();
        QSignalSpy done(shown.view, &LongTextView::copied);
        shown.view->copyAction()->trigger();
        if (done.isEmpty()) EXPECT_TRUE(done.wait(20000));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
    }
}

// A text of prose just under the bound, with a long run without a break point: shown whole, but
// only what the scroll area shows is laid out; the keys reach its end and scroll to it; Select All
// copies it whole.
TEST(LongTextViewTest, AMebibyteIsShownWholeAndLaidOutOnlyWhereItShows)
{
    QString text;
    while (text.size() < ui::kLongTextShownChars - 20000)
        text += QStringLiteral("Refunds are granted within thirty days of purchase, ") +
                (text.size() % 7 == 0 ? QStringLiteral("\n\n") : QString());
    text += QString(10000, QLatin1Char('x')) + QStringLiteral(" the end");
    Shown shown(QSize(700, 500));
    shown.view->setText(text);
    shown.paint();
    EXPECT_FALSE(shown.view->isCut());
    EXPECT_EQ(shown.view->cutNote(), QString());
    EXPECT_EQ(shown.view->shownText(), text);
    const int laid = shown.view->laidPieceCount();
    EXPECT_GT(laid, 0);
    EXPECT_LT(laid, 20) << "only the pieces the scroll area shows";
    // Far taller than the scroll area: the whole text is there to scroll to.
    EXPECT_GT(shown.view->height(), 100 * shown.scroller.height());

    shown.view->setFocus();
    QTest::keyClick(shown.view, Qt::Key_End, Qt::ControlModifier);
    shown.paint();
    QScrollBar* bar = shown.scroller.verticalScrollBar();
    EXPECT_GT(bar->value(), bar->maximum() - shown.scroller.height()) << "scrolled to the end";
    EXPECT_LT(shown.view->laidPieceCount(), 40);
    QTest::keyClick(shown.view, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_TRUE(shown.view->selectedText().endsWith(QStringLiteral(" the end")));
    QTest::keyClick(shown.view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(shown.copied(), text);
}

// Past the bound, given as UTF-16 or as UTF-8: a note says how much is shown, and Copy takes the
// whole text, with nothing selected or with a selection that runs to the shown part's end; a
// selection within the shown part copies just that.
TEST(LongTextViewTest, PastTheBoundANoteShowsAndCopyTakesTheWholeText)
{
    std::string reply;
    while (reply.size() < (std::size_t{3} << 20)) reply += "0.1234567, 19.90, the café's ✓ 😀 ";
    const QString whole = QString::fromStdString(reply);
    for (const bool asUtf8 : {false, true}) {
        SCOPED_TRACE(asUtf8 ? "UTF-8" : "UTF-16");
        Shown shown(QSize(600, 400));
        if (asUtf8)
            shown.view->setUtf8Text(reply);
        else
            shown.view->setText(whole);
        shown.paint();
        ASSERT_TRUE(shown.view->isCut());
        EXPECT_EQ(shown.view->length(), whole.size());
        EXPECT_LE(shown.view->shownText().size(), ui::kLongTextShownChars);
        EXPECT_GT(shown.view->shownText().size(), ui::kLongTextShownChars - 8);
        EXPECT_TRUE(whole.startsWith(shown.view->shownText()));
        const QLocale locale;
        EXPECT_TRUE(shown.view->cutNote().contains(locale.toString(static_cast<qlonglong>(whole.size()))))
            << utf8(shown.view->cutNote());
        EXPECT_TRUE(shown.view->cutNote().contains(QStringLiteral("Copy takes the whole text")));
        EXPECT_EQ(shown.view->text(), whole);

        shown.view->setFocus();
        QGuiApplication::clipboard()->clear();
        EXPECT_EQ(shown.copied(), whole) << "nothing selected";
        QTest::keyClick(shown.view, Qt::Key_A, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        EXPECT_EQ(shown.copied(), whole) << "all selected";
        shown.view->setSelection(6, shown.view->shownText().size());
        EXPECT_EQ(shown.copied(), whole.mid(6)) << "to the shown part's end";
        shown.view->setSelection(2, 200000);
        EXPECT_EQ(shown.copied(), whole.mid(2, 200000 - 2)) << "within the shown part";
    }
}

// A run of letters without a break point wraps within the width, however narrow; the view asks for
// no more width than a few characters.
TEST(LongTextViewTest, ARunWithoutABreakPointWrapsWithinTheWidth)
{
    const QString run(10000, QLatin1Char('W'));
    Shown shown(QSize(320, 400));
    shown.view->setText(run);
    shown.paint();
    const qreal advance = QFontMetricsF(monoFont()).horizontalAdvance(QLatin1Char('W'));
    const qreal lineHeight = QFontMetricsF(monoFont()).height();
    const int textWidth = shown.view->contentsRect().width();
    EXPECT_LE(shown.view->width(), shown.scroller.viewport()->width());
    const int lines = static_cast<int>(std::round((shown.view->height() - 16) / lineHeight));
    EXPECT_GE(lines, static_cast<int>(10000 * advance / textWidth))
        << "every letter on a line within the width";
    EXPECT_LE(shown.view->minimumSizeHint().width(), static_cast<int>(advance * 8) + 16);
}

// A layout pass asks for the height at a few widths, again and again: only painting lays pieces
// out, once per width and font.
TEST(LongTextViewTest, SizesAreReadWithoutAFreshLayout)
{
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("line %1 of a reply that runs on for a while\n").arg(i);
    Shown shown(QSize(600, 400));
    shown.view->setText(text);
    shown.paint();
    const int laid = shown.view->laidPieceCount();
    const int height = shown.view->heightForWidth(shown.view->width());
    for (int i = 0; i < 50; ++i) {
        (void)shown.view->sizeHint();
        (void)shown.view->minimumSizeHint();
        EXPECT_EQ(shown.view->heightForWidth(shown.view->width()), height);
        (void)shown.view->heightForWidth(shown.view->width() / 2 + i);
    }
    shown.paint();
    EXPECT_EQ(shown.view->laidPieceCount(), laid);
    // Another font: laid out afresh, in it.
    shown.view->setFont(ui::Fonts::systemFont(16));
    shown.paint();
    EXPECT_GT(shown.view->laidPieceCount(), 0);
    EXPECT_NE(shown.view->heightForWidth(shown.view->width()), height);
}

}  // namespace
}  // namespace lumisk::app::test
