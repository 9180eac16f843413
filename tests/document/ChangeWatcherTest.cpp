// Change notices name their item, and a screen's watcher filters them, gathers them into one
// refresh per event-loop turn and leaves out the screen's own edits.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "DocumentFixture.hpp"
#include "model/ChangeWatcher.hpp"

namespace lumisk::model::test {
namespace {

using Field = AppState::Field;

// Watched puts a ChangeWatcher on an AppState and keeps each Changes it delivers. The tests make
// edits, call turn() to let the event loop deliver them, and then look at the list, which is not
// cleared in between, so its size counts all refreshes so far. The callback holds the address of
// the Watched object, so that object must not be copied or moved. The ChangeNotices tests do
// without it and listen to AppState's signals directly, which arrive during the edit.
struct Watched {
    std::vector<Changes> refreshes;
    ChangeWatcher* watcher = nullptr;

    Watched(AppState& state, std::initializer_list<Field> fields)
        : watcher(new ChangeWatcher(
              &state, fields, [this](const Changes& c) { refreshes.push_back(c); }, &state))
    {
    }
};

void turn()
{
    // Handles what is pending and returns without waiting, so a refresh put on a longer timer
    // wouldn't arrive here.
    QCoreApplication::processEvents();
}

TEST(ChangeNotices, ItemEditsNameTheirItem)
{
    AppState state;
    const Uuid agent = state.addAgent();
    const Uuid tool = state.addTool();
    const Uuid flow = state.addFlow();
    const Uuid index = state.selectedRAGIndexID();
    std::vector<std::pair<Field, Uuid>> notices;
    // Connected after the items were added, so the list holds the edits alone.
    QObject::connect(&state, &AppState::itemChanged,
                     [&](Field list, Uuid id) { notices.emplace_back(list, id); });

    EXPECT_TRUE(state.updateAgent(agent, [](Agent& a) { a.name = "A"; }));
    EXPECT_TRUE(state.updateTool(tool, [](ToolDefinition& t) { t.name = "T"; }));
    EXPECT_TRUE(state.updateFlow(flow, [](Flow& f) { f.name = "F"; }));
    EXPECT_TRUE(state.updateRAGIndex(index, [](RAGIndex& i) { i.name = "I"; }));
    // Takes no id, yet the notice must name the selected index; hence its second entry in the
    // expected list.
    state.setSelectedIndexField(&RAGIndex::isAsking, true);
    // An unknown id gives false and no notice, so it has no entry below.
    EXPECT_FALSE(state.updateFlow(Uuid::make(), [](Flow&) {}));

    const std::vector<std::pair<Field, Uuid>> expected{{Field::agents, agent},
                                                       {Field::tools, tool},
                                                       {Field::flows, flow},
                                                       {Field::ragIndexes, index},
                                                       {Field::ragIndexes, index}};
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(state.flow(flow)->name, "F");
    EXPECT_EQ(state.tool(tool)->name, "T");
}

TEST(ChangeNotices, DeletingAToolChangesTheAgentsOnce)
{
    AppState state;
    const Uuid tool = state.addTool();
    // With three agents listing the tool, a notice per agent would count 3 instead of 1.
    for (int i = 0; i < 3; ++i) {
        const Uuid agent = state.addAgent();
        state.updateAgent(agent, [&](Agent& a) { a.toolIDs.push_back(tool); });
    }
    state.addAgent();  // one without the tool
    int agentNotices = 0;
    QObject::connect(&state, &AppState::changed, [&](Field f) { agentNotices += f == Field::agents; });

    state.deleteTool(tool);
    EXPECT_EQ(agentNotices, 1);
    for (const Agent& a : state.agents()) EXPECT_TRUE(a.toolIDs.empty());

    agentNotices = 0;
    state.deleteTool(state.addTool());  // no agent lists it: the agents don't change
    EXPECT_EQ(agentNotices, 0);
}

TEST(ChangeWatcher, GathersOneTurnsChangesIntoOneRefresh)
{
    AppState state;
    Watched w(state, {Field::agents, Field::flows, Field::selectedTab});
    const Uuid agent = state.addAgent();
    // The same agent is appended and then edited in one turn; the refresh must report both the
    // whole-list change and the item.
    state.updateAgent(agent, [](Agent& a) { a.summary = "s"; });
    state.setSelectedTab(AppTab::playground);
    state.setSelectedTab(AppTab::index);
    state.setProject(state.project());  // not watched
    EXPECT_TRUE(w.refreshes.empty());   // nothing before the event loop turns

    turn();
    ASSERT_EQ(w.refreshes.size(), 1u);
    const Changes& c = w.refreshes[0];
    // An exact match: the tab is listed once though it changed twice, and the unwatched project is
    // absent.
    EXPECT_EQ(c.fields, (std::set<Field>{Field::agents, Field::selectedTab}));
    EXPECT_TRUE(c.wholeFields.contains(Field::agents));  // the append
    EXPECT_TRUE(c.hasItem(Field::agents, agent));
    EXPECT_FALSE(c.has(Field::flows));

    turn();
    EXPECT_EQ(w.refreshes.size(), 1u);  // nothing new, no refresh
}

TEST(ChangeWatcher, AnItemFilterPassesOnlyItsItemAndWholeListChanges)
{
    AppState state;
    // Both flows exist before the watcher does, so adding them causes no refresh.
    const Uuid shown = state.addFlow();
    const Uuid other = state.addFlow();
    Watched w(state, {Field::flows});
    w.watcher->setItemFilter(Field::flows, shown);

    state.updateFlow(other, [](Flow& f) { f.maxHops = 9; });
    turn();
    EXPECT_TRUE(w.refreshes.empty()) << "another flow's edit reached the screen";

    state.updateFlow(shown, [](Flow& f) { f.maxHops = 9; });
    // Both edits fall in one turn; the refresh comes for the shown flow and must not mention the
    // other.
    state.updateFlow(other, [](Flow& f) { f.maxHops = 8; });
    turn();
    ASSERT_EQ(w.refreshes.size(), 1u);
    EXPECT_EQ(w.refreshes[0].items.at(Field::flows), std::set<Uuid>{shown});
    EXPECT_FALSE(w.refreshes[0].wholeFields.contains(Field::flows));

    state.deleteFlow(other);  // the list itself changes
    turn();
    ASSERT_EQ(w.refreshes.size(), 2u);
    // The other flow was deleted, yet the shown one counts as changed, because a change of the
    // whole list may concern any item.
    EXPECT_TRUE(w.refreshes[1].hasItem(Field::flows, shown));

    w.watcher->setItemFilter(Field::flows, std::nullopt);
    const Uuid third = state.addFlow();
    turn();
    state.updateFlow(third, [](Flow& f) { f.name = "x"; });
    turn();
    // Two refreshes from before, one for adding the third flow and one for its edit. With the
    // filter still set, that edit would be held back.
    ASSERT_EQ(w.refreshes.size(), 4u);
    EXPECT_TRUE(w.refreshes[3].hasItem(Field::flows, third));
}

TEST(ChangeWatcher, TheScreensOwnEditsAreLeftOut)
{
    AppState state;
    const Uuid agent = state.addAgent();
    Watched w(state, {Field::agents});
    {
        // Needs a name: an unnamed guard would end before the edit. It is gone again by turn(), so
        // an edit is told apart when it is made, not when it is delivered.
        const auto guard = w.watcher->ownEdit();
        state.updateAgent(agent, [](Agent& a) { a.instructions = "typed"; });
    }
    turn();
    EXPECT_TRUE(w.refreshes.empty());

    state.updateAgent(agent, [](Agent& a) { a.instructions = "from elsewhere"; });
    w.watcher->flush();  // at once, without waiting for the turn
    EXPECT_EQ(w.refreshes.size(), 1u);
    turn();
    // flush() also used up the pending change, so the turn brings no second refresh.
    EXPECT_EQ(w.refreshes.size(), 1u);
}

}  // namespace
}  // namespace lumisk::model::test
