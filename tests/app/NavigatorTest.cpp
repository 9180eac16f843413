// The navigator: its tabs and the shared setting, adding, duplicating, renaming, deleting with the
// confirmation, the neighbour that takes a deleted item's place, the filter, and undo.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>

#include "ShellFixture.hpp"
#include "app/NavigatorItems.hpp"
#include "app/NavigatorView.hpp"
#include "screens/knowledge/RagWorkspace.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::NavigatorSelection;

// Each separator becomes "-" in the result, so comparing this list with an expected one checks the
// grouping and order of the entries as well as their texts.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// The text must match exactly, and the result is null when no action has it, so a caller has to
// know the entry is there before triggering it.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Gives each test one open project window plus shortcuts to its document state and navigator. Both
// shortcuts are reached through the window and are usable only while it lives.
class NavigatorFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        // The base has to be set up first, because newWindow() comes from it.
        ShellFixture::SetUp();
        window = newWindow();
        state = window->appState();
        navigator = window->content()->navigator();
    }

    // The row of the shown list whose title is `title`.
    NavigatorItem row(const QString& title) const
    {
        // Pending work has to run before the list is read, or a row added or renamed just before
        // could be missing. With equal titles the first row wins.
        settle();
        for (const NavigatorItem& item : navigator->keptItems())
            if (item.title == title) return item;
        // FAIL() and ASSERT_* need a function that returns void, so a miss is recorded as a
        // failure and the test carries on with a default item.
        ADD_FAILURE() << "no row " << utf8(title);
        return {};
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    NavigatorView* navigator = nullptr;
};

TEST_F(NavigatorFixture, OpensOnTheTabOfTheSelectionAndKeepsItInTheSharedSetting)
{
    EXPECT_EQ(navigator->currentNavigator(), Navigator::rags);
    EXPECT_EQ(QSettings().value(NavigatorView::settingsKey()).toString(), QStringLiteral("rags"));
    EXPECT_EQ(navigator->projectNameLabel()->text(), QStringLiteral("New Project"));
    EXPECT_EQ(navigator->tabButton(Navigator::rags)->toolTip(), QStringLiteral("RAGs (1)"));

    ProjectWindow* other = newWindow();
    navigator->tabButton(Navigator::tools)->click();
    EXPECT_EQ(QSettings().value(NavigatorView::settingsKey()).toString(), QStringLiteral("tools"));
    EXPECT_EQ(other->content()->navigator()->currentNavigator(), Navigator::tools);  // every window follows
    // The shared setting moves only the tab: the other window now shows Tools while its own
    // selection is still its RAG.
    EXPECT_EQ(other->appState()->selectedNavigatorItem().kind, NavigatorSelection::Case::rag);

    // An unset QSettings key reads as an empty string, so the second check covers a first start.
    EXPECT_EQ(navigatorFromRawValue(QStringLiteral("Flows")), Navigator::flows);
    EXPECT_EQ(navigatorFromRawValue(QString()), Navigator::flows);
}

// RAGs are left out of the table because a new project already holds one, so that tab never starts
// empty; its create button is tried separately at the end.
TEST_F(NavigatorFixture, EmptyTabsOfferTheirCreateButtonAndThePlusButtonAddsToTheShownTab)
{
    struct Case {
        Navigator tab;
        const char* emptyTitle;
        // A function rather than a number, so that the count is taken after the click and not when
        // the table is built.
        std::function<std::size_t()> count;
    };
    const Case cases[] = {{Navigator::flows, "No flows yet", [&] { return state->flows().size(); }},
                          {Navigator::agents, "No agents yet", [&] { return state->agents().size(); }},
                          {Navigator::tools, "No tools yet", [&] { return state->tools().size(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emptyTitle);
        navigator->selectNavigator(c.tab);
        EXPECT_EQ(navigator->emptyTitle()->text(), QString::fromLatin1(c.emptyTitle));
        navigator->createButton()->click();
        settle();
        EXPECT_EQ(c.count(), 1u);
        EXPECT_EQ(navigator->currentNavigator(), c.tab);
        EXPECT_EQ(navigator->keptItems().size(), 1u);
    }
    navigator->selectNavigator(Navigator::rags);
    navigator->createButton()->click();
    settle();
    // Asserted, since the lines below index the second element.
    ASSERT_EQ(state->ragIndexes().size(), 2u);
    EXPECT_EQ(state->selectedRAGIndexID(), state->ragIndexes()[1].id);
    EXPECT_EQ(navigator->keptItems()[1].title, QStringLiteral("New RAG 2"));
    EXPECT_EQ(navigator->keptItems()[1].detail, QStringLiteral("0 chunks"));
}

TEST_F(NavigatorFixture, ClickingARowSelectsItAndARagRowAlsoSelectsTheIndex)
{
    state->addRAGIndex();
    state->addAgent();  // the tab follows to Agents
    EXPECT_EQ(navigator->currentNavigator(), Navigator::agents);
    // Adding the agent moved the selection away from the RAGs. Showing their tab again doesn't
    // select a row, so the click below has a real change to make.
    navigator->selectNavigator(Navigator::rags);
    QListWidget* list = navigator->list();
    ASSERT_EQ(list->count(), 2);
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(state->selectedNavigatorItem(), NavigatorSelection::rag(state->ragIndexes()[0].id));
    EXPECT_EQ(state->selectedRAGIndexID(), state->ragIndexes()[0].id);
    ASSERT_NE(ragWorkspace(window), nullptr);
}

TEST_F(NavigatorFixture, DuplicateAndRenameChangeTheDocument)
{
    navigator->selectNavigator(Navigator::rags);
    // The menu is made without a parent, so the unique_ptr is what deletes it.
    std::unique_ptr<QMenu> menu(navigator->contextMenu(row(QStringLiteral("Default")), nullptr));
    EXPECT_EQ(menuTexts(menu.get()), QStringList{QStringLiteral("Duplicate")});  // the only index can't go
    menuAction(menu.get(), QStringLiteral("Duplicate"))->trigger();
    ASSERT_EQ(state->ragIndexes().size(), 2u);
    EXPECT_EQ(state->ragIndexes()[1].name, "Default copy");

    // The workspace shows the duplicate, not the original: what is typed here lands in the index
    // at position 1.
    QLineEdit* name = ragWorkspace(window)->nameField();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Atlas"));
    settle();
    EXPECT_EQ(state->ragIndexes()[1].name, "Atlas");
    EXPECT_EQ(navigator->keptItems()[1].title, QStringLiteral("Atlas"));
    name->clear();
    QTest::keyClick(name, Qt::Key_Backspace);  // an edit that leaves the field empty
    name->setText(QString());
    // QLineEdit emits textEdited for typed keys but not for clear() or setText(). Typing a space
    // and removing it reaches the empty text through real edits.
    QTest::keyClicks(name, QStringLiteral(" "));
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_EQ(state->ragIndexes()[1].name, "");
    settle();
    // The document keeps the empty name; the fallback title exists only in the row.
    EXPECT_EQ(navigator->keptItems()[1].title, QStringLiteral("Untitled RAG"));
}

TEST_F(NavigatorFixture, DeleteAsksAndUndoBringsTheItemBack)
{
    const lumisk::Uuid first = state->addAgent();
    const lumisk::Uuid second = state->addAgent();
    const lumisk::Uuid third = state->addAgent();
    // Ends the undo step of the three additions, so that undoing the deletion below doesn't take
    // them back too.
    state->checkpoint();
    // The middle agent is selected so that it has a neighbour on both sides.
    state->setSelectedNavigatorItem(NavigatorSelection::agent(second));
    settle();

    answers = {QStringLiteral("Cancel")};
    navigator->requestDeletion(row(QStringLiteral("New Agent 2")));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Delete \"New Agent 2\"?"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("You can undo this with Ctrl+Z."));
    EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    EXPECT_EQ(state->agents().size(), 3u);

    // The Delete key deletes the selected row; the following item takes its place.
    answers = {QStringLiteral("Delete")};
    navigator->list()->setFocus();
    QTest::keyClick(navigator->list(), Qt::Key_Delete);
    ASSERT_EQ(state->agents().size(), 2u);
    EXPECT_EQ(state->selectedNavigatorItem(), NavigatorSelection::agent(third));
    state->checkpoint();  // its own undo step, whatever the clock says

    // The last one: the one before it is selected.
    answers = {QStringLiteral("Delete")};
    navigator->requestDeletion(row(QStringLiteral("New Agent 3")));
    EXPECT_EQ(state->selectedNavigatorItem(), NavigatorSelection::agent(first));

    // Ctrl+Z brings each back in turn, where it was.
    QTest::keyClick(navigator->list(), Qt::Key_Z, Qt::ControlModifier);
    // The agents go from 1, 3 back to 1, 2, 3 over the two undos, so position 1 holds the third
    // agent after the first undo and the second agent after the next.
    ASSERT_EQ(state->agents().size(), 2u);
    EXPECT_EQ(state->agents()[1].id, third);
    QTest::keyClick(navigator->list(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(state->agents().size(), 3u);
    EXPECT_EQ(state->agents()[1].id, second);
}

// With no agent left the selection falls back to a RAG, which would normally bring its tab
// forward; a deletion must leave the user on the Agents tab.
TEST_F(NavigatorFixture, DeletingTheOnlySelectedAgentStaysOnTheAgentsTab)
{
    const lumisk::Uuid agent = state->addAgent();
    ASSERT_EQ(navigator->currentNavigator(), Navigator::agents);
    answers = {QStringLiteral("Delete")};
    navigator->requestDeletion(row(QStringLiteral("New Agent 1")));
    EXPECT_TRUE(state->agents().empty());
    EXPECT_EQ(state->selectedNavigatorItem().kind, NavigatorSelection::Case::rag);
    // Lets any delayed tab change happen before the tab is checked.
    settle();
    EXPECT_EQ(navigator->currentNavigator(), Navigator::agents);
    EXPECT_EQ(navigator->emptyTitle()->text(), QStringLiteral("No agents yet"));
    (void)agent;
}

// Both ways to delete, the request and the Delete key, stop before the confirmation, so no answer
// is scripted.
TEST_F(NavigatorFixture, TheLastRagIndexCannotBeDeleted)
{
    navigator->selectNavigator(Navigator::rags);
    navigator->requestDeletion(row(QStringLiteral("Default")));
    EXPECT_TRUE(alerts.empty());
    navigator->list()->setFocus();
    QTest::keyClick(navigator->list(), Qt::Key_Delete);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(state->ragIndexes().size(), 1u);
}

TEST_F(NavigatorFixture, TheFilterKeepsMatchingTitlesAndNamesWhatMatchedNothing)
{
    state->addTool();
    state->addTool();
    settle();
    navigator->selectNavigator(Navigator::tools);
    // Spaces around the filter and letter case don't count: "  TOOL2 " keeps newTool2 and drops
    // the other tool.
    QTest::keyClicks(navigator->filterField(), QStringLiteral("  TOOL2 "));
    ASSERT_EQ(navigator->keptItems().size(), 1u);
    EXPECT_EQ(navigator->keptItems()[0].title, QStringLiteral("newTool2"));
    // The tab's count covers all the tools, not just the one row the filter keeps.
    EXPECT_EQ(navigator->tabButton(Navigator::tools)->toolTip(), QStringLiteral("Tools (2)"));

    navigator->filterField()->clear();
    QTest::keyClicks(navigator->filterField(), QStringLiteral("Mock"));  // details aren't searched
    EXPECT_TRUE(navigator->keptItems().empty());
    EXPECT_EQ(navigator->noMatchLabel()->text(), QStringLiteral("No tools match \u201cMock\u201d."));

    // A selection of another kind made elsewhere switches the tab and empties the filter.
    state->addAgent();
    // Checked without settle(): the tab follows a new selection at once.
    EXPECT_EQ(navigator->currentNavigator(), Navigator::agents);
    EXPECT_TRUE(navigator->filterText().isEmpty());
}

// Needs no window, since the rows are computed from the state alone.
TEST(NavigatorItems, FallbackTitlesAndDetails)
{
    AppState state;
    state.addFlow();
    state.addAgent();
    state.addTool();
    // Works on a copy, which changes the document only once setFlows() hands it back; the agents
    // and tools below go the same way.
    std::vector<model::Flow> flows = state.flows();
    flows[0].name.clear();
    flows[0].kind = model::FlowKind::conversational;
    state.setFlows(flows);
    std::vector<model::Agent> agents = state.agents();
    agents[0].name.clear();
    agents[0].output = model::AgentOutputKind::object({});
    state.setAgents(agents);
    std::vector<model::ToolDefinition> tools = state.tools();
    tools[0].name.clear();
    state.setTools(tools);
    state.updateSelectedIndex([](model::RAGIndex& index) {
        // One source has a single chunk and the other keeps its default count, which gives the
        // singular "1 chunk".
        model::SourceDocument one, none;
        one.chunkCount = 1;
        index.sources = {one, none};
    });

    const auto only = [&](Navigator tab) { return navigatorItems(state, tab).at(0); };
    EXPECT_EQ(only(Navigator::flows).title, QStringLiteral("Untitled Flow"));
    EXPECT_EQ(only(Navigator::flows).detail, QStringLiteral("Chat"));
    EXPECT_EQ(only(Navigator::agents).title, QStringLiteral("Untitled Agent"));
    EXPECT_EQ(only(Navigator::agents).detail, QStringLiteral("Object"));
    // Written as one word, unlike the fallback titles of the other kinds.
    EXPECT_EQ(only(Navigator::tools).title, QStringLiteral("UntitledTool"));
    EXPECT_EQ(only(Navigator::tools).detail, QStringLiteral("Mock"));
    EXPECT_EQ(only(Navigator::rags).detail, QStringLiteral("1 chunk"));
}

}  // namespace
}  // namespace lumisk::app::test
