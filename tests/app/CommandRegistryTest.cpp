// A command's menu item and the buttons that stand for it follow one rule, refreshed once per turn
// of the event loop; a key or click that comes before the refresh still obeys the rule as it is.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "ShellFixture.hpp"
#include "app/CommandRegistry.hpp"
#include "app/TopBarView.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "screens/project/ProjectView.hpp"
#include "ui/TabStripButton.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::AppTab;
using model::RAGIndex;

// The item titled `title` as its menu holds it: read without bringing it up to date first.
QAction* menuItem(ProjectWindow* window, const QString& menu, const QString& title)
{
    QMenu* found = window->menuTitled(menu);
    if (found)
        for (QAction* action : found->actions())
            if (action->text() == title) return action;
    ADD_FAILURE() << "no item " << utf8(title) << " in " << utf8(menu);
    return nullptr;
}

TEST_F(ShellFixture, BuildsMenuItemAndTopBarButtonFollowItsRuleAsTheDocumentChanges)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QAction* item = menuItem(window, QStringLiteral("Build"), QStringLiteral("Build"));
    QToolButton* button = ragWorkspace(window)->topBar()->buildButton();
    ASSERT_NE(item, nullptr);
    const lumisk::Uuid first = state.selectedRAGIndexID();
    lumisk::Uuid second;

    struct Step {
        const char* what;
        std::function<void()> change;
        bool enabled;
    };
    const Step steps[] = {
        {"a new project", [] {}, true},
        {"enriching", [&] { state.setSelectedIndexField(&RAGIndex::isEnriching, true); }, false},
        {"another index selected", [&] { second = state.addRAGIndex(); }, true},
        {"the enriching one selected again", [&] { state.select(first); }, false},
        {"progress of the index not selected",
         [&] { state.updateRAGIndex(second, [](RAGIndex& index) { index.isEnriching = true; }); }, false},
        {"the selected index's enrichment done",
         [&] { state.updateRAGIndex(first, [](RAGIndex& index) { index.isEnriching = false; }); }, true},
        {"the other one selected, still enriching", [&] { state.select(second); }, false},
        {"undone back to one index, not enriching", [&] { state.undo(); }, true},
        // The whole build is under way until its record is written: reading, then embedding.
        {"reading the sources", [&] { state.setSelectedIndexField(&RAGIndex::isReadingSources, true); },
         false},
        {"embedding",
         [&] {
             state.updateSelectedIndex([](RAGIndex& index) {
                 index.isReadingSources = false;
                 index.isBuilding = true;
             });
         },
         false},
        {"built", [&] { state.setSelectedIndexField(&RAGIndex::isBuilding, false); }, true},
    };
    state.checkpoint();  // the undo step the last row takes back to
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(CommandRegistry::isEnabled(CommandID::build, &state), step.enabled);
        EXPECT_EQ(item->isEnabled(), step.enabled);
        EXPECT_EQ(button->isEnabled(), step.enabled);
    }
}

// The menus follow the focused window; each window's buttons follow its own document.
TEST_F(ShellFixture, MenusFollowTheFocusedDocumentAndButtonsTheirOwn)
{
    ProjectWindow* busy = newWindow();
    busy->appState()->setSelectedIndexField(&RAGIndex::isEnriching, true);
    ProjectWindow* idle = newWindow();
    settle();
    QToolButton* busyButton = ragWorkspace(busy)->topBar()->buildButton();
    QToolButton* idleButton = ragWorkspace(idle)->topBar()->buildButton();
    QAction* item = menuItem(idle, QStringLiteral("Build"), QStringLiteral("Build"));

    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(busyButton->isEnabled());
    EXPECT_TRUE(idleButton->isEnabled());
    focus(busy);
    settle();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(busyButton->isEnabled());
    EXPECT_TRUE(idleButton->isEnabled());
}

TEST_F(ShellFixture, ItemsAndButtonsCatchUpOncePerTurn)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QAction* item = menuItem(window, QStringLiteral("Build"), QStringLiteral("Build"));
    QAction* undo = menuItem(window, QStringLiteral("Edit"), QStringLiteral("Undo"));
    QSignalSpy itemToggles(item, &QAction::enabledChanged);
    QSignalSpy undoToggles(undo, &QAction::enabledChanged);

    // A burst of changes in one turn that ends where it began leaves the items as they were.
    for (int tick = 0; tick < 40; ++tick) state.setSelectedIndexField(&RAGIndex::isEnriching, tick % 2 == 0);
    EXPECT_EQ(itemToggles.count(), 0) << "refreshed at every change";
    settle();
    EXPECT_EQ(itemToggles.count(), 0);
    EXPECT_TRUE(item->isEnabled());

    // A change is seen once the loop turns, in one refresh for the whole burst.
    EXPECT_FALSE(undo->isEnabled());
    for (int i = 0; i < 5; ++i) (void)state.addAgent();
    state.setSelectedIndexField(&RAGIndex::isEnriching, true);
    EXPECT_TRUE(item->isEnabled());
    settle();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(itemToggles.count(), 1);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undoToggles.count(), 1);
    EXPECT_TRUE(window->isWindowModified());
}

TEST_F(ShellFixture, AKeyOrClickBeforeTheRefreshObeysTheRuleAsItIsNow)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QToolButton* button = ragWorkspace(window)->topBar()->buildButton();
    state.checkpoint();
    settle();
    ASSERT_TRUE(button->isEnabled());
    // A build, even of an index without sources, ends by scheduling a checkpoint.
    const auto built = [&] {
        const bool pending = state.isCheckpointPending();
        state.checkpoint();
        return pending;
    };

    state.setSelectedIndexField(&RAGIndex::isEnriching, true);
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(built()) << "Ctrl+B built while the index was enriching";
    state.setSelectedIndexField(&RAGIndex::isEnriching, false);
    settle();
    state.setSelectedIndexField(&RAGIndex::isEnriching, true);
    button->click();  // still enabled: its refresh waits for the loop
    EXPECT_FALSE(built()) << "the button built while the index was enriching";

    settle();
    ASSERT_FALSE(button->isEnabled());
    state.setSelectedIndexField(&RAGIndex::isEnriching, false);
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(built()) << "Ctrl+B did nothing once the enrichment was over";
}

// The Project page's figures and Reset, the top bar's tabs and the Go items are the same commands.
TEST_F(ShellFixture, PageButtonsRunTheCommandsOfTheirMenuItems)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(state.selectedTab(), AppTab::project);
    settle();
    auto* page = qobject_cast<ProjectView*>(ragWorkspace(window)->page());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->resetButton()->isEnabled());
    answers = {QStringLiteral("Cancel")};
    page->resetButton()->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Reset this project?"));

    page->overviewButton(QStringLiteral("Variants"))->click();
    EXPECT_EQ(state.selectedTab(), AppTab::settings);
    ragWorkspace(window)->topBar()->tabButton(AppTab::playground)->click();
    EXPECT_EQ(state.selectedTab(), AppTab::playground);
}

}  // namespace
}  // namespace lumisk::app::test
