// The top bar: Build button, rebuild warning, status area, tab strip and statistics chip.

#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>

#include "ShellFixture.hpp"
#include "app/AppTabs.hpp"
#include "app/TopBarView.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "support/Screenshots.hpp"
#include "support/ToolTipChecks.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/RelativeDate.hpp"
#include "ui/TabStrip.hpp"
#include "ui/TabStripButton.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::AppTab;
using model::RAGIndex;

// Gives each test a fresh project window and two shared edits: recording a finished build and
// changing the build settings. Both edits go through AppState and then settle, so a test changes
// the model and reads the result from the bar's widgets.
class TopBarFixture : public ShellFixture {
protected:
    // The loop over the status cases also calls this by hand after TearDown, so all three pointers
    // are fetched again on each run.
    void SetUp() override
    {
        ShellFixture::SetUp();
        window = newWindow();
        state = window->appState();
        bar = ragWorkspace(window)->topBar();
    }

    // The project as a finished build of the current settings leaves it.
    void markBuilt()
    {
        // The state takes the change through setProject, so the fields are set on a copy first.
        // The settings recorded are those of this moment, which is why a later build-time change
        // counts as a difference. Finishing 120 seconds ago gives the "2 min. ago" the tests
        // expect.
        model::Project project = state->project();
        project.lastBuiltDescription = "Build Succeeded";
        project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc().addSecs(-120));
        project.lastBuiltSettings = state->currentVariant().settings;
        state->setProject(project);
        settle();
    }

    // Edits a copy of the current variant and hands it back whole, then settles so that the
    // widgets can be read at once. Calls add up: a second change starts from the settings the
    // first one left.
    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state->currentVariant();
        change(variant.settings);
        state->updateCurrentVariant(variant);
        settle();
    }

    // These three point into the window of the latest SetUp. After a TearDown they must not be
    // used until SetUp has run again.
    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    TopBarView* bar = nullptr;
};

// Covers the state before any build record exists: Build is offered, but without a rebuild
// warning, since there is no earlier build whose settings could differ.
TEST_F(TopBarFixture, ANewProjectIsNotBuiltYet)
{
    EXPECT_TRUE(bar->buildButton()->isEnabled());
    // isHidden reads the widget's own hidden flag, so the check does not depend on whether the
    // window is on screen.
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->buildButton()->toolTip(),
              QStringLiteral("Build \u2014 re-chunk sources and apply enrichment (Ctrl+B)"));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Not built yet"));
    EXPECT_EQ(bar->chipLabel()->text(), QStringLiteral("0 chunks \u00b7 0 tok"));
    EXPECT_EQ(bar->tabButton(AppTab::sources)->accessibleDescription(), QStringLiteral("selected"));
    // The project page has no button in the strip, so tabButton returns null for it and callers
    // must not dereference that result.
    EXPECT_EQ(bar->tabButton(AppTab::project), nullptr);
}

// Walks one project through built, stale, enriching and embedding. The steps depend on their
// order, because the settings changed early on stay changed and the later phases must hide the
// warning in spite of them.
TEST_F(TopBarFixture, BuildTimeSettingsChangedSinceTheBuildAskForARebuild)
{
    markBuilt();
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Build Succeeded\n2 min. ago"));

    changeSettings([](model::BuildSettings& s) { s.topK += 3; });  // query-time only
    EXPECT_TRUE(bar->rebuildDot()->isHidden());

    // The topK change is still in place, so two settings now differ from the record. Only the
    // chunk size affects the built chunks, and it is what brings up the warning.
    changeSettings([](model::BuildSettings& s) { s.targetChunkSize += 100; });
    EXPECT_FALSE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->buildButton()->toolTip(),
              QStringLiteral("Settings changed since the last build \u2014 click to rebuild (Ctrl+B)"));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Needs rebuild\nsettings changed since 2 min. ago"));

    // While enriching: no warning, the progress instead, and Build (button and Ctrl+B) disabled.
    state->updateSelectedIndex([](RAGIndex& index) {
        // The flag and its progress are set in one update, so the bar never sees an enrichment
        // without its counts.
        index.isEnriching = true;
        index.enrichProgress = model::Progress{0, 0};
    });
    settle();
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_FALSE(bar->buildButton()->isEnabled());
    // The menu action is checked as well as the button, because Ctrl+B would otherwise still start
    // a build while the button is disabled.
    EXPECT_FALSE(studio->commands()->buildAction()->isEnabled());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Enriching chunks \u2014 0 of 0"));
    EXPECT_EQ(bar->progressBar()->value(), 0);
    // With a total of 0 the maximum is still 1: a QProgressBar whose minimum and maximum are both
    // 0 shows a moving busy indicator instead of an empty bar.
    EXPECT_EQ(bar->progressBar()->maximum(), 1);
    state->updateSelectedIndex([](RAGIndex& index) { index.enrichProgress = model::Progress{3, 8}; });
    settle();
    EXPECT_EQ(bar->statusText(), QStringLiteral("Enriching chunks \u2014 3 of 8"));
    EXPECT_EQ(bar->progressBar()->value(), 3);

    // Then the build embeds the chunks: still no warning and Build still disabled, until its record.
    state->updateSelectedIndex([](RAGIndex& index) {
        // Enrichment ends and embedding begins in the same update, so there is no idle moment
        // between them in which the warning could return or Build be enabled.
        index.isEnriching = false;
        index.enrichProgress.reset();
        index.isBuilding = true;
        index.buildProgress = model::Progress{5, 20};
    });
    settle();
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_FALSE(bar->buildButton()->isEnabled());
    EXPECT_FALSE(studio->commands()->buildAction()->isEnabled());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Embedding \u2014 5 of 20"));
    EXPECT_EQ(bar->progressBar()->value(), 5);
    // The tooltip is back to its plain wording although the chunk size still differs from the
    // recorded one, so it follows the warning dot and not the settings alone.
    EXPECT_EQ(bar->buildButton()->toolTip(),
              QStringLiteral("Build \u2014 re-chunk sources and apply enrichment (Ctrl+B)"));
}

TEST_F(TopBarFixture, TabButtonsSwitchThePageAndTheProjectPageHighlightsNone)
{
    // The click changes the selected tab at once, so the state is checked before settling; the
    // button's description is read afterwards.
    bar->tabButton(AppTab::playground)->click();
    EXPECT_EQ(state->selectedTab(), AppTab::playground);
    settle();
    EXPECT_EQ(bar->tabButton(AppTab::playground)->accessibleDescription(), QStringLiteral("selected"));
    // The project page is selected through the state, as it has no button to click. The playground
    // button must lose its mark without another button gaining one.
    state->setSelectedTab(AppTab::project);
    settle();
    for (AppTab tab : {AppTab::sources, AppTab::settings, AppTab::index, AppTab::evaluation,
                       AppTab::playground, AppTab::export_})
        EXPECT_TRUE(bar->tabButton(tab)->accessibleDescription().isEmpty());
}

TEST_F(TopBarFixture, TheChipAndHeaderCountTheSelectedIndexesSources)
{
    // The chip adds up all sources of the index: 4 + 1 chunks and 400 + 25 tokens give "5 chunks ·
    // 425 tok". The caption takes its chunk count from the same sources.
    state->updateSelectedIndex([](RAGIndex& index) {
        model::SourceDocument a, b;
        a.chunkCount = 4;
        a.tokenCount = 400;
        b.chunkCount = 1;
        b.tokenCount = 25;
        index.sources = {a};
        index.sources.push_back(b);
    });
    settle();
    EXPECT_EQ(bar->chipLabel()->text(), QStringLiteral("5 chunks \u00b7 425 tok"));
    EXPECT_EQ(ragWorkspace(window)->captionLabel()->text(), QStringLiteral("2 sources \u00b7 5 chunks"));
    // Removing the second source leaves 4 chunks and one source, which also checks the singular "1
    // source".
    state->updateSelectedIndex([](RAGIndex& index) { index.sources.pop_back(); });
    settle();
    EXPECT_EQ(ragWorkspace(window)->captionLabel()->text(), QStringLiteral("1 source \u00b7 4 chunks"));
}

TEST_F(TopBarFixture, ASelectionNamingNoIndexDropsTheHeaderButKeepsTheBar)
{
    // A newly made id matches no index of the project. Nothing settles here, so the header has to
    // be hidden by the time the selection call returns.
    state->setSelectedNavigatorItem(model::NavigatorSelection::rag(lumisk::Uuid::make()));
    RagWorkspace* workspace = ragWorkspace(window);
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(workspace->headerRow()->isHidden());
    EXPECT_FALSE(workspace->topBar()->isHidden());
}

// The index the screenshots show: two sources, 45 chunks and 8100 tokens in the chip.
void addSources(AppState& state)
{
    // Appends to what the index already holds and does not settle, so call it once per fresh
    // project and settle before reading the bar.
    state.updateSelectedIndex([](RAGIndex& index) {
        for (const int chunks : {14, 31}) {
            model::SourceDocument source;
            source.chunkCount = chunks;
            source.tokenCount = chunks * 180;
            index.sources.push_back(source);
        }
    });
}

// Whether the six tabs' symbols and titles fit the strip's 460, with the fonts at hand.
bool symbolsFit(const TopBarView& bar)
{
    // Six buttons have five gaps between them, hence the size less one. The sum uses measured
    // widths, so the answer follows the fonts of the machine.
    int needed = 2 * TabStrip::kInset + TabStrip::kSpacing * (static_cast<int>(tabStripTabs().size()) - 1);
    for (AppTab tab : tabStripTabs()) needed += bar.tabButton(tab)->widthWithSymbol();
    return needed <= TabStrip::kWidth;
}

using lumisk::test::expectWholeOrInToolTip;

// Where the strip lies in the bar: right of the Build button and the separator, which never change.
constexpr int kStripX = 85;

// The strip is 460 wide at its place, its buttons show their symbols exactly when they fit, every
// visible status line and the chip show whole or in a tooltip, and the status and chip keep clear
// of the strip and of each other inside the bar.
void expectTheBarsRow(const TopBarView& bar)
{
    EXPECT_EQ(bar.tabStrip()->x(), kStripX);
    EXPECT_EQ(bar.tabStrip()->width(), TabStrip::kWidth);
    // The expected answer is worked out from the fonts and applied to all tabs alike, so a row
    // with symbols on some buttons and not on others fails under any font.
    const bool symbols = symbolsFit(bar);
    for (AppTab tab : tabStripTabs()) {
        TabStripButton* button = bar.tabButton(tab);
        EXPECT_EQ(button->showsSymbol(), symbols) << utf8(button->text());
        // What is left of the button beside its content must cover the least padding on both
        // sides, otherwise the title would touch the edge.
        EXPECT_GE(button->width() - button->contentWidth(), 2 * TabStripButton::kMinPadding)
            << utf8(button->text());
    }
    QStackedWidget* status = bar.statusArea();
    EXPECT_LE(status->width(), 220);
    // Lines hidden within the current page are skipped, since their text is not on show.
    // Visibility is asked relative to the status area, so the window's own state does not matter.
    for (ElidedLabel* line : status->currentWidget()->findChildren<ElidedLabel*>())
        if (line->isVisibleTo(status)) expectWholeOrInToolTip(line);
    // findChildren leaves out the widget it is called on, so a page that is itself a single label
    // needs its own check.
    if (auto* line = qobject_cast<ElidedLabel*>(status->currentWidget())) expectWholeOrInToolTip(line);
    expectWholeOrInToolTip(bar.chipLabel());
    // The status area's position is mapped into the bar's coordinates so that it can be compared
    // with the strip and the chip.
    const QRect placed(status->mapTo(&bar, QPoint(0, 0)), status->size());
    // QRect::right is the last pixel inside the rectangle. A strip at 85 and 460 wide ends at 544,
    // so the status may start at 556 at the earliest, which leaves 11 pixels clear.
    EXPECT_GE(placed.left(), bar.tabStrip()->geometry().right() + 12);
    EXPECT_GE(bar.chip()->x(), placed.right() + 12);
    EXPECT_LE(bar.chip()->geometry().right(), bar.width() - 16);
    EXPECT_LE(status->height(), bar.height());
}

// One state of the bar: how to reach it from a fresh project with sources, and the exact status
// text it must show.
struct StatusCase {
    const char* name;
    // Runs after the window has been made anew, so it must read the fixture's pointers when called
    // and not keep earlier ones.
    std::function<void()> setUp;
    const char* expected;  // the status lines
};

// The strip keeps its 460 and its place in every state, at the smallest window and at a wide one;
// what gives way is the status and the chip.
TEST_F(TopBarFixture, InEveryStateTheStripKeepsItsPlaceAndTheStatusAndChipGiveWay)
{
    // Records a build first and then moves its finish time back. The second write is not settled
    // here; the loop does that once the case is set up.
    const auto builtAgo = [this](qint64 seconds) {
        markBuilt();
        model::Project project = state->project();
        project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc().addSecs(-seconds));
        state->setProject(project);
    };
    const auto enriching = [this](std::int64_t completed, std::int64_t total) {
        state->updateSelectedIndex([&](RAGIndex& index) {
            index.isEnriching = true;
            index.enrichProgress = model::Progress{completed, total};
        });
    };
    const auto reading = [this](std::optional<model::Progress> progress) {
        state->updateSelectedIndex([&](RAGIndex& index) {
            index.isReadingSources = true;
            index.readingProgress = progress;
        });
    };
    const auto building = [this](std::optional<model::Progress> progress) {
        state->updateSelectedIndex([&](RAGIndex& index) {
            index.isBuilding = true;
            index.buildProgress = progress;
        });
    };
    // Where two states overlap, the expected text shows which one wins: reading over enriching,
    // and building over a needed rebuild. The ages are picked near the changes of unit, such as 59
    // minutes and 330 days, shown as 11 months.
    const StatusCase cases[] = {
        {"never built", [] {}, "Not built yet"},
        {"built", [&] { builtAgo(120); }, "Build Succeeded\n2 min. ago"},
        {"built long ago", [&] { builtAgo(330 * 86400); }, "Build Succeeded\n11 mo. ago"},
        {"needs rebuild",
         [&] {
             // The build must be recorded before the change. The other way round, the record would
             // hold the changed settings and there would be nothing to rebuild.
             builtAgo(59 * 60);
             changeSettings([](model::BuildSettings& s) { s.targetChunkSize += 100; });
         },
         "Needs rebuild\nsettings changed since 59 min. ago"},
        {"enriching, nothing to do", [&] { enriching(0, 0); }, "Enriching chunks \u2014 0 of 0"},
        {"enriching", [&] { enriching(3, 8); }, "Enriching chunks \u2014 3 of 8"},
        {"enriching hundreds", [&] { enriching(480, 960); }, "Enriching chunks \u2014 480 of 960"},
        {"enriching thousands", [&] { enriching(12040, 13006); }, "Enriching chunks \u2014 12040 of 13006"},
        {"walking folders", [&] { reading(std::nullopt); }, "Reading sources\u2026"},
        {"reading files",
         [&] {
             reading(model::Progress{12, 340});
         },
         "Reading sources \u2014 12 of 340"},
        {"reading while enriching",
         [&] {
             enriching(3, 8);
             reading(model::Progress{1, 2});
         },
         "Reading sources \u2014 1 of 2"},
        {"building, counting", [&] { building(std::nullopt); }, "Embedding\u2026"},
        {"building",
         [&] {
             building(model::Progress{200, 1480});
         },
         "Embedding \u2014 200 of 1480"},
        {"building after settings changed",
         [&] {
             builtAgo(59 * 60);
             changeSettings([](model::BuildSettings& s) { s.targetChunkSize += 100; });
             building(model::Progress{3, 8});
         },
         "Embedding \u2014 3 of 8"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new window and project, so flags and settings of the previous
        // one cannot leak in. The pair keeps the calls balanced, as the test framework tears down
        // the last window itself.
        TearDown();
        SetUp();
        addSources(*state);
        c.setUp();
        settle();
        ASSERT_EQ(bar->statusText(), QString::fromUtf8(c.expected));

        // The window's smallest size stays 1100 × 640 with the default fonts, whatever the status.
        QApplication::processEvents();
        // Takes the larger of the layout's need and the set minimum in each direction. A status
        // that needed more room than the minimum would push this size up and fail the comparison.
        const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_EQ(smallest, QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight));
        window->resize(smallest);
        QApplication::processEvents();
        // The row checks below assume the smallest width really took effect, so the case stops
        // here if the content is wider or narrower.
        ASSERT_EQ(window->content()->width(), smallest.width());

        expectTheBarsRow(*bar);
        if (std::string_view(c.name) == "enriching thousands") {
            EXPECT_TRUE(
                window->grab().save(lumisk::test::shotFile(QStringLiteral("top-bar-enriching-smallest"))));
        }
        // The progress bar lies whole inside the bar, clear of the shadow along its lower edge.
        if (QProgressBar* progress = bar->progressBar(); progress->isVisibleTo(bar)) {
            // QRect::bottom is the last row inside the rectangle, so in a bar 50 high the progress
            // may end at row 46, leaving rows 47 to 49 free.
            const QRect at(progress->mapTo(bar, QPoint(0, 0)), progress->size());
            EXPECT_GE(at.top(), 0);
            EXPECT_LE(at.bottom(), bar->height() - 4);
        }
        // With room the status takes its whole 220, and nothing is cut.
        window->resize(1440, 900);
        QApplication::processEvents();
        expectTheBarsRow(*bar);
        EXPECT_EQ(bar->statusArea()->width(), 220);
        EXPECT_FALSE(bar->chipLabel()->isElided());
        if (std::string_view(c.name) == "enriching thousands") {
            EXPECT_TRUE(
                window->grab().save(lumisk::test::shotFile(QStringLiteral("top-bar-enriching-1440"))));
        }
    }
}

// While an enrichment counts up, while the chunk count grows (an import, a reset and its undo),
// and while the status changes between its states, the tabs keep their places and their symbols, at
// the smallest window and at a wide one.
TEST_F(TopBarFixture, TheTabsStayPutWhileTheStatusAndTheChipChange)
{
    addSources(*state);
    // Positions are taken in the bar's coordinates, so a shift of the whole strip shows up just as
    // a shift of one button inside it does.
    const auto geometries = [this] {
        std::vector<QRect> placed;
        for (AppTab tab : tabStripTabs()) {
            TabStripButton* button = bar->tabButton(tab);
            placed.emplace_back(button->mapTo(bar, QPoint(0, 0)), button->size());
        }
        return placed;
    };
    std::vector<QRect> first;  // the same at every size: the strip never moves
    for (const QSize size :
         {QSize(ContentView::kMinimumWidth, ContentView::kMinimumHeight), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isEnriching = false;
            index.enrichProgress.reset();
        });
        window->resize(size);
        settle();
        ASSERT_EQ(bar->statusText(), QStringLiteral("Not built yet"));
        const std::vector<QRect> notBuilt = geometries();
        // The smallest window sets the reference, and the wide one is then held against the same
        // rectangles.
        if (first.empty()) first = notBuilt;
        EXPECT_EQ(notBuilt, first);
        expectTheBarsRow(*bar);
        // The count grows from one digit to five, so the status text gets longer step by step
        // while the tabs must not give up any room.
        for (const std::int64_t completed : {0, 7, 43, 432, 1354, 12040}) {
            SCOPED_TRACE(completed);
            state->updateSelectedIndex([&](RAGIndex& index) {
                index.isEnriching = true;
                index.enrichProgress = model::Progress{completed, 13006};
            });
            settle();
            ASSERT_EQ(bar->statusText(),
                      QStringLiteral("Enriching chunks \u2014 %1 of 13006").arg(completed));
            EXPECT_EQ(geometries(), notBuilt);
            expectTheBarsRow(*bar);
        }
        // The enrichment stays at its last count meanwhile, so a long status and a growing chip
        // compete for the row. At 45000000 chunks the tokens reach 8100000000, beyond 32 bits,
        // hence the 64-bit loop variable. The final 45 checks the way back.
        for (const std::int64_t chunks : {45, 4500, 450000, 45000000, 45}) {
            SCOPED_TRACE(chunks);
            state->updateSelectedIndex([&](RAGIndex& index) {
                // One source is kept and carries the whole count, so the chip shows exactly the
                // numbers of this step.
                index.sources.resize(1);
                index.sources[0].chunkCount = chunks;
                index.sources[0].tokenCount = chunks * 180;
            });
            settle();
            ASSERT_EQ(bar->chipLabel()->text(),
                      QStringLiteral("%1 chunks \u00b7 %2 tok").arg(chunks).arg(chunks * 180));
            EXPECT_EQ(geometries(), notBuilt);
            expectTheBarsRow(*bar);
        }
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isEnriching = false;
            index.enrichProgress.reset();
        });
        // Enrichment was cleared just before, because a running one would hide the finished
        // build's text.
        markBuilt();
        ASSERT_EQ(bar->statusText(), QStringLiteral("Build Succeeded\n2 min. ago"));
        EXPECT_EQ(geometries(), notBuilt);
        expectTheBarsRow(*bar);
        model::Project project = state->project();
        // Without a finish time the status reads "Not built yet" again, which the next size
        // expects at its start, although the build's description stays in the project.
        project.lastBuildFinishedAt.reset();
        state->setProject(project);
    }
}

TEST_F(TopBarFixture, TheTabStripIs460WideWhenTheWindowHasRoom)
{
    addSources(*state);
    markBuilt();
    window->resize(1440, 900);
    QApplication::processEvents();
    // The literal number pins the width itself; the shared row check compares with the strip's own
    // constant and would follow a change to it.
    EXPECT_EQ(bar->tabStrip()->width(), 460);
    EXPECT_EQ(bar->statusText(), QStringLiteral("Build Succeeded\n2 min. ago"));
}

// The row shows every symbol or none: where the titles alone are placed, a short title widened to
// its share shows no symbol beside titles that have none.
TEST(TabStrip, EveryButtonShowsItsSymbolOrNoneDoes)
{
    // Shown, so that each resize places the buttons at once.
    QWidget host;
    // The host owns the strip. No layout manages it, so the widths set by the cases below stay as
    // given.
    auto& strip = *new TabStrip(&host);
    host.resize(2000, 100);
    host.show();
    std::vector<TabStripButton*> buttons;
    for (AppTab tab : tabStripTabs()) {
        buttons.push_back(new TabStripButton(tabSymbol(tab), tabTitle(tab)));
        strip.addButton(buttons.back());
    }
    // A long title beside the short ones: it keeps the width it needs, they share the rest.
    buttons.push_back(new TabStripButton(tabSymbol(AppTab::sources), QStringLiteral("A much longer title")));
    strip.addButton(buttons.back());
    // Lifts any upper limit on the width, since a limit would clamp the resizes below: the extra
    // long title makes this row need more than the usual six.
    strip.setMaximumWidth(QWIDGETSIZE_MAX);
    // The exact width at which all symbols fit, by the same sum as in symbolsFit, here for seven
    // buttons and six gaps.
    int withSymbols = 2 * TabStrip::kInset + TabStrip::kSpacing * (static_cast<int>(buttons.size()) - 1);
    for (const TabStripButton* button : buttons) withSymbols += button->widthWithSymbol();
    const struct {
        const char* name;
        int width;
        bool symbols;
    } cases[] = {
        {"room for every symbol", withSymbols, true},
        {"a pixel short", withSymbols - 1, false},
        {"a symbol's width short", withSymbols - 12, false},
        {"the titles alone", strip.minimumSizeHint().width(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        strip.resize(c.width, strip.height());
        // A resize is clamped to the widget's limits, so this makes sure the case tests the width
        // it names.
        ASSERT_EQ(strip.width(), c.width);
        for (const TabStripButton* button : buttons) {
            EXPECT_EQ(button->showsSymbol(), c.symbols) << utf8(button->text());
            EXPECT_GE(button->width() - button->contentWidth(), 2 * TabStripButton::kMinPadding)
                << utf8(button->text());
        }
    }
}

// Checks the sharing rule on plain numbers, without fonts or widgets. In the second case equal
// thirds of 200 would be too narrow for the label of 100, so it takes 110 with its padding and the
// other two split the remaining 90 into 45 each.
TEST(TabStrip, ButtonsShareTheWidthEquallyUnlessALabelNeedsMore)
{
    struct Case {
        const char* name;
        std::vector<int> labels;
        // Space for the buttons alone: the case for a strip of 460 passes 444.
        int available;
        std::vector<int> widths;
    };
    // In the case of 444 the four longer labels take their width plus 8, together 318, and the two
    // short ones share the remaining 126 as 63 each. At 138 the labels need 120, so the 18 left
    // over give 6 of padding apiece. With no room at all the widths exceed what is available
    // rather than cut a label.
    const Case cases[] = {
        {"room for all: equal", {40, 40, 40}, 300, {100, 100, 100}},
        {"a long label keeps its width", {20, 20, 100}, 200, {45, 45, 110}},
        {"the strip's labels at 460", {62, 64, 48, 78, 82, 54}, 444, {70, 72, 63, 86, 90, 63}},
        {"padding shrinks before anything else", {40, 40, 40}, 138, {46, 46, 46}},
        {"odd pixels go to the first", {10, 10, 10}, 100, {34, 33, 33}},
        {"no room: the labels alone", {100, 100}, 150, {100, 100}},
        {"no buttons", {}, 100, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TabStrip::buttonWidths(c.labels, c.available, TabStripButton::kPadding), c.widths)
            << c.name;
    }
}

}  // namespace
}  // namespace lumisk::app::test
