// The glossary and the small shared views.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>

#include "ShellFixture.hpp"
#include "app/NavigatorView.hpp"
#include "screens/knowledge/StatusBadges.hpp"
#include "ui/AccentIconTile.hpp"
#include "ui/CodeBlock.hpp"
#include "ui/GlossaryPopover.hpp"
#include "ui/GlossaryTopic.hpp"
#include "ui/HelpButton.hpp"
#include "ui/LabeledSlider.hpp"
#include "ui/Pill.hpp"
#include "ui/ScoreText.hpp"
#include "ui/SectionTitle.hpp"
#include "ui/Text.hpp"
#include "ui/TopicDiagram.hpp"

namespace lumisk::app::test {
namespace {

TEST(Glossary, TopicsAreNamedByTheirCaseNamesExactly)
{
    // The count is pinned, so a topic added or removed must be matched here.
    EXPECT_EQ(allGlossaryTopics().size(), 9u);
    // Each topic must survive the trip to its raw name and back, which also proves that no two
    // topics share a name.
    for (GlossaryTopic topic : allGlossaryTopics()) EXPECT_EQ(glossaryTopic(rawValue(topic)), topic);
    EXPECT_EQ(glossaryTopic(QStringLiteral("contextBudget")), GlossaryTopic::contextBudget);
    // Lookup is an exact match: a different first letter, the spaced title and an empty string all
    // give nullopt, not some default topic.
    for (const char* text : {"ContextBudget", "Context budget", ""})
        EXPECT_EQ(glossaryTopic(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(Glossary, TooltipsAskWhatTheLowerCasedTitleIs)
{
    // The title is lower-cased inside the question, so a title that starts with a capital, such as
    // "Top-k", reads "What is top-k?".
    const std::pair<GlossaryTopic, const char*> cases[] = {
        {GlossaryTopic::chunkingStrategy, "What is chunking strategy?"},
        {GlossaryTopic::chunkSize, "What is target chunk size?"},
        {GlossaryTopic::topK, "What is top-k?"},
        {GlossaryTopic::rerank, "What is rerank with model?"},
        {GlossaryTopic::contextBudget, "What is context budget?"}};
    for (const auto& [topic, tooltip] : cases) {
        EXPECT_EQ(helpTooltip(topic), QString::fromLatin1(tooltip));
        // The button must carry the same text as the helper, so the two can't drift apart.
        EXPECT_EQ(HelpButton(topic).toolTip(), QString::fromLatin1(tooltip));
    }
    // A list item in an explanation starts after a blank line with a bullet character, as plain
    // text.
    EXPECT_TRUE(explanation(GlossaryTopic::index).contains(QStringLiteral("\n\n\u2022 Hybrid")));
    EXPECT_FALSE(explanation(GlossaryTopic::index).contains(QStringLiteral("Apple")));
}

TEST(Glossary, TheButtonOpensItsPopoverAndASecondClickLeavesItOpen)
{
    QWidget host;
    // The host owns the button, and as a stack object it deletes the button when the test ends.
    auto* button = new HelpButton(GlossaryTopic::queryTransform, &host);
    host.show();
    button->click();
    ASSERT_TRUE(button->isPresented());
    // Kept so that the second click can be shown to leave this same popover up, not to close it or
    // replace it with a new one.
    GlossaryPopover* popover = button->popover();
    button->click();
    EXPECT_TRUE(button->isPresented());
    EXPECT_EQ(button->popover(), popover);
    // The longest explanation scrolls inside the 460 limit; the width stays 340 for the content.
    EXPECT_LE(popover->height(), GlossaryPopover::kMaxHeight + 2 * popover->frameWidth());
    // Measured on the scrolled content, because the popover's own width may also include its
    // frame.
    EXPECT_EQ(popover->scrollArea()->widget()->width(), GlossaryPopover::kWidth);
    // Closing the popover itself, without going through the button, must also reset the button's
    // presented state.
    popover->close();
    EXPECT_FALSE(button->isPresented());
}

TEST(Glossary, ContextBudgetSegmentsKeepAMinimumWidth)
{
    // The values fit a bar 260 wide that stands for 3000 tokens: 120 tokens give 10.4, 2400 give
    // 208 and 440 give 38.13. The 40 tokens would give 3.47 and are raised to 4, without taking
    // the difference from the other segments.
    const std::vector<double> widths = TopicDiagram::contextBudgetWidths();
    ASSERT_EQ(widths.size(), 4u);
    EXPECT_NEAR(widths[0], 10.4, 0.01);
    EXPECT_NEAR(widths[1], 208.0, 0.01);
    EXPECT_DOUBLE_EQ(widths[2], 4.0);  // 40 of 3000 tokens is narrower than 4
    EXPECT_NEAR(widths[3], 38.13, 0.01);
}

TEST(Glossary, EveryDiagramFitsInsideItsArea)
{
    // Drawn on a transparent image: anything cut off at the right or bottom edge leaves ink there.
    for (GlossaryTopic topic : allGlossaryTopics()) {
        TopicDiagram diagram(topic);
        // The diagram is never shown, so no layout sizes it; its own size hint is the area it has
        // to fit.
        diagram.resize(diagram.sizeHint());
        // Guards against a passing result from an empty diagram, which would have no edge pixels
        // to find ink on.
        EXPECT_GT(diagram.height(), 20);
        QImage image(diagram.size(), QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, so without this fill the edge scan could find
        // ink that nobody drew.
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which could otherwise paint the
        // edges and count as ink.
        diagram.render(&image, {}, {}, QWidget::DrawChildren);
        bool inkOnEdge = false;
        for (int y = 0; y < image.height(); ++y)
            inkOnEdge = inkOnEdge || qAlpha(image.pixel(image.width() - 1, y)) > 0;
        for (int x = 0; x < image.width(); ++x)
            inkOnEdge = inkOnEdge || qAlpha(image.pixel(x, image.height() - 1)) > 0;
        EXPECT_FALSE(inkOnEdge) << utf8(rawValue(topic));
    }
}

TEST(SharedViews, BadgesScoresTilesAndTitles)
{
    // The empty page count is tried with 1 and 3 because the noun changes with it: "1 empty page",
    // but "3 empty pages".
    const std::pair<model::SourceStatus, const char*> statuses[] = {
        {model::SourceStatus::ready(), "Ready"},
        {model::SourceStatus::oversized(3), "3 oversized"},
        {model::SourceStatus::emptyPage(1), "1 empty page"},
        {model::SourceStatus::emptyPage(3), "3 empty pages"}};
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(StatusBadge(status).text(), QString::fromLatin1(text));
    EXPECT_EQ(QuestionStatusBadge(model::QuestionStatus::failing).text(), QStringLiteral("Failing"));

    // The default locale is process-wide and scores follow it when they are formatted, hence the
    // German comma. The US locale set next stays in force for later tests in the same process.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ScoreText::format(0.5), QStringLiteral("0,50"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(ScoreText(QStringLiteral("MRR"), 0.5, true).valueText(), QStringLiteral("0.50"));

    // Both measures scale with the tile's side: 36 × 0.32 = 11.52 for the corner and 36 × 0.48 =
    // 17.28 for the symbol.
    const AccentIconTile tile(QStringLiteral("folder"), Qt::blue, 36);
    EXPECT_DOUBLE_EQ(tile.cornerRadius(), 11.52);
    EXPECT_DOUBLE_EQ(tile.symbolSize(), 17.28);

    const SectionTitle plain(QStringLiteral("Sources"));
    // The label's text itself is upper-cased, so code that reads it back gets "SOURCES".
    EXPECT_EQ(plain.titleLabel()->text(), QStringLiteral("SOURCES"));
    // Without a detail there is no label at all, so callers must check for null.
    EXPECT_EQ(plain.detailLabel(), nullptr);
}

TEST(SharedViews, CodeBlockCopiesItsCodeUntilTheCodeChanges)
{
    CodeBlock block(QStringLiteral("let x = 1"), QStringLiteral("Swift"));
    ASSERT_NE(block.copyButton(), nullptr);
    EXPECT_EQ(block.copyButton()->text(), QStringLiteral("Copy"));
    block.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("let x = 1"));
    EXPECT_EQ(block.copyButton()->text(), QStringLiteral("Copied"));
    // New code makes "Copied" untrue, since the clipboard still holds the old code, so the button
    // goes back to "Copy".
    block.setCode(QStringLiteral("let y = 2"));
    EXPECT_EQ(block.copyButton()->text(), QStringLiteral("Copy"));
    // With false as the third argument the block has no button, and the accessor returns null.
    EXPECT_EQ(CodeBlock(QStringLiteral("x"), {}, false).copyButton(), nullptr);
}

}  // namespace
}  // namespace lumisk::app::test

namespace lumisk::app::test {
namespace {

TEST(SharedViews, LabeledSliderReportsOnlyTheUsersMoves)
{
    LabeledSlider slider(QStringLiteral("Top-k"), 6, 1, 20, QStringLiteral("6"), GlossaryTopic::topK);
    ASSERT_NE(slider.helpButton(), nullptr);
    EXPECT_EQ(slider.helpButton()->toolTip(), QStringLiteral("What is top-k?"));
    std::vector<double> edits;
    QObject::connect(&slider, &LabeledSlider::valueEdited,
                     [&edits](double value) { edits.push_back(value); });
    // A value set by the program stays silent, so a view can push its model's value in without
    // getting it back as an edit.
    slider.setValue(10);
    EXPECT_TRUE(edits.empty());
    // Moving the inner slider does count as an edit. It is reported once and in the caller's
    // range, so the far end arrives as 20 whatever steps the inner slider uses.
    slider.slider()->setValue(slider.slider()->maximum());  // as a drag to the end would
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_DOUBLE_EQ(edits[0], 20);
    // The help button exists only when a topic is given.
    EXPECT_EQ(LabeledSlider(QStringLiteral("x"), 1, 0, 1, QStringLiteral("1")).helpButton(), nullptr);
}

}  // namespace
}  // namespace lumisk::app::test

namespace lumisk::app::test {
namespace {

TEST(Navigator, TheMonogramIsTheNamesFirstCharacterAsWritten)
{
    // A character here is what a reader sees as one, not one QChar: the ZWJ emoji is three code
    // points in five UTF-16 units, and the flag is two code points in four. Taking only the first
    // unit would split them.
    const std::pair<const char*, const char*> cases[] = {
        {"Field Guide", "F"},
        {"field guide", "f"},  // case unchanged
        {"", ""},
        {"\U0001F469\u200D\U0001F4BB Notes", "\U0001F469\u200D\U0001F4BB"},  // a ZWJ emoji sequence
        {"e\u0301clair", "e\u0301"},                                         // e + combining acute
        {"\U0001F1EB\U0001F1F7 Voyage", "\U0001F1EB\U0001F1F7"},             // a flag
        {"\U0001D49Clpha", "\U0001D49C"},                                    // a letter past the BMP
        {"\u1112\u1161\u11AB\uAD6D", "\u1112\u1161\u11AB"},                  // a syllable in jamo
    };
    for (const auto& [name, monogram] : cases)
        EXPECT_EQ(NavigatorView::monogram(name), QString::fromUtf8(monogram)) << name;
}

TEST_F(ShellFixture, TheWelcomeWindowOpensCentredEachTimeWithoutAMinimizeButton)
{
    run(studio->launch({}));
    WelcomeWindow* welcome = studio->welcomeWindow();
    ASSERT_NE(welcome, nullptr);
    // The native window handle and the final geometry can be relied on only once the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome));
    ASSERT_NE(welcome->windowHandle(), nullptr);
    // The widget's flags and the native window's are both checked, as the native ones are what the
    // platform is given.
    for (const Qt::WindowFlags flags : {welcome->windowFlags(), welcome->windowHandle()->flags()}) {
        // This hint turns off the default title bar buttons, so the close button has to be asked
        // for by name.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    }

    // Centred up to the frame, which the platform may add around the content once it is shown.
    const auto expectCentred = [](QWidget* window, const char* when) {
        SCOPED_TRACE(when);
        // The available area leaves out panels and task bars, so its centre can differ from that
        // of the full screen.
        const QPoint centre = window->screen()->availableGeometry().center();
        const QPoint shown = window->geometry().center();
        // geometry() leaves out the frame while frameGeometry() includes it, so the difference is
        // the frame's size. It widens the tolerance below; the extra 1 covers integer rounding of
        // the centres.
        const QSize frame = window->frameGeometry().size() - window->size();
        EXPECT_LE(std::abs(shown.x() - centre.x()), 1 + frame.width()) << shown.x() << " vs " << centre.x();
        EXPECT_LE(std::abs(shown.y() - centre.y()), 1 + frame.height()) << shown.y() << " vs " << centre.y();
    };
    expectCentred(welcome, "at launch");
    // Moved far enough that a window which kept its old position would fail the next check.
    welcome->move(welcome->pos() + QPoint(-137, 123));  // dragged aside
    // Hiding and showing keeps the same window object, so centring must happen on each show and
    // not just on creation.
    welcome->hide();
    welcome->show();
    expectCentred(welcome, "shown again");
    welcome->move(welcome->pos() + QPoint(151, -119));
    welcome->close();
    QApplication::processEvents();
    studio->welcomeAction()->trigger();  // Ctrl+Shift+1
    // The window is fetched again, since reopening after a close may give a different object from
    // `welcome`.
    ASSERT_NE(studio->welcomeWindow(), nullptr);
    expectCentred(studio->welcomeWindow(), "opened again");
}

}  // namespace
}  // namespace lumisk::app::test
