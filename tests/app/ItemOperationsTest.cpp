// Duplicating, deleting and renaming each kind of item (index, agent, tool, flow) from the navigator
// and the name fields: one implementation for every kind, each operation one undo step that Ctrl+Z
// takes back exactly.

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include "ShellFixture.hpp"
#include "app/NavigatorItems.hpp"
#include "app/NavigatorView.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/ProjectFile.hpp"
#include "screens/knowledge/RagWorkspace.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::NavigatorSelection;
using Field = AppState::Field;

// One kind of item: its tab, its list and how its copies are named.
struct Kind {
    const char* title;
    Navigator tab;
    NavigatorSelection::Case selectionCase;
    Field list;
    const char* copySuffix;
    std::function<std::vector<std::string>(const AppState&)> names;
};

template <class T>
std::vector<std::string> namesOf(const std::vector<T>& list)
{
    std::vector<std::string> names;
    for (const T& element : list) names.push_back(element.name);
    return names;
}

const Kind kKinds[] = {
    {"index", Navigator::rags, NavigatorSelection::Case::rag, Field::ragIndexes, " copy",
     [](const AppState& s) { return namesOf(s.ragIndexes()); }},
    {"agent", Navigator::agents, NavigatorSelection::Case::agent, Field::agents, " copy",
     [](const AppState& s) { return namesOf(s.agents()); }},
    {"tool", Navigator::tools, NavigatorSelection::Case::tool, Field::tools, "Copy",
     [](const AppState& s) { return namesOf(s.tools()); }},
    {"flow", Navigator::flows, NavigatorSelection::Case::flow, Field::flows, " copy",
     [](const AppState& s) { return namesOf(s.flows()); }},
};

// The persisted state, as the project file would hold it.
std::string stored(const AppState& state)
{
    return wire::toJson(model::encodeProject(state.makeSnapshot()));
}

class ItemOperationsFixture : public ShellFixture {
protected:
    // A window whose navigator shows the kind's tab with two items of it, the second selected, and
    // an undo baseline after them.
    void open(const Kind& kind)
    {
        window = newWindow();
        state = window->appState();
        navigator = window->content()->navigator();
        if (kind.selectionCase != NavigatorSelection::Case::rag) (void)state->addItem(kind.selectionCase);
        (void)state->addItem(kind.selectionCase);
        state->checkpoint();
        navigator->selectNavigator(kind.tab);
        settle();
        ASSERT_EQ(navigator->keptItems().size(), 2u);
    }

    NavigatorSelection rowSelection(std::size_t row) const
    {
        return navigator->keptItems().at(row).selection;
    }
    int undoSteps() const { return state->undoManager()->count(); }

    // Ctrl+Z in the window puts back exactly `before` and leaves `steps` undo steps.
    void expectCtrlZRestores(const std::string& before, int steps)
    {
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(stored(*state), before);
        EXPECT_EQ(undoSteps(), steps);
        settle();
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    NavigatorView* navigator = nullptr;
};

TEST_F(ItemOperationsFixture, DuplicatingAnyKindFromItsRowIsOneUndoStep)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.title);
        open(kind);
        const std::string before = stored(*state);
        const int steps = undoSteps();
        const std::vector<std::string> names = kind.names(*state);

        std::unique_ptr<QMenu> menu(navigator->contextMenu(navigator->keptItems().at(0), nullptr));
        ASSERT_FALSE(menu->actions().isEmpty());
        ASSERT_EQ(menu->actions().first()->text(), QStringLiteral("Duplicate"));
        menu->actions().first()->trigger();
        const std::vector<std::string> after = kind.names(*state);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after.back(), names.front() + kind.copySuffix);
        EXPECT_EQ(state->selectedNavigatorItem().kind, kind.selectionCase);
        settle();
        EXPECT_EQ(navigator->keptItems().size(), 3u);

        expectCtrlZRestores(before, steps);
        EXPECT_EQ(navigator->keptItems().size(), 2u);
        window->closeApproved();
    }
}

TEST_F(ItemOperationsFixture, DeletingAnyKindWithTheDeleteKeyIsOneUndoStep)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.title);
        open(kind);
        const NavigatorSelection first = rowSelection(0), second = rowSelection(1);
        // Selecting takes no undo step: the baseline that Ctrl+Z puts back holds the selection as
        // of the last step, so take one with the row selected.
        state->selectItem(first);
        state->checkpoint();
        settle();
        const std::string before = stored(*state);
        const int steps = undoSteps();
        std::vector<std::pair<Field, lumisk::Uuid>> removals;
        QObject::connect(state, &AppState::itemAboutToBeRemoved, window,
                         [&](Field list, lumisk::Uuid id) { removals.emplace_back(list, id); });

        answers = {QStringLiteral("Delete")};
        navigator->list()->setFocus();
        QTest::keyClick(navigator->list(), Qt::Key_Delete);
        EXPECT_EQ(alerts.size(), 1u);
        alerts.clear();
        EXPECT_EQ(kind.names(*state).size(), 1u);
        EXPECT_EQ(removals, (std::vector<std::pair<Field, lumisk::Uuid>>{{kind.list, first.id}}));
        EXPECT_EQ(state->selectedNavigatorItem(), second);  // the next row takes its place

        expectCtrlZRestores(before, steps);
        EXPECT_EQ(state->selectedNavigatorItem(), first);
        window->closeApproved();
    }
}

// An index is renamed in its header's name field; the other kinds' editors call the same operation.
TEST_F(ItemOperationsFixture, RenamingAnyKindIsOneUndoStepForABurstOfTyping)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.title);
        open(kind);
        const NavigatorSelection renamed = rowSelection(1);
        state->selectItem(renamed);
        settle();
        const std::string before = stored(*state);
        const int steps = undoSteps();
        const std::string oldName = kind.names(*state).at(1);
        int notices = 0;
        QObject::connect(state, &AppState::itemChanged, window, [&](Field list, lumisk::Uuid id) {
            notices += list == kind.list && id == renamed.id;
        });

        const std::string typed = " Atlas";
        if (kind.selectionCase == NavigatorSelection::Case::rag) {
            QLineEdit* field = ragWorkspace(window)->nameField();
            field->setFocus();
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClicks(field, qs(typed));
        } else {
            for (std::size_t length = 1; length <= typed.size(); ++length)
                state->renameItem(renamed, oldName + typed.substr(0, length));
        }
        EXPECT_EQ(kind.names(*state).at(1), oldName + typed);
        EXPECT_EQ(notices, static_cast<int>(typed.size())) << "every keystroke renames the item it names";
        settle();
        EXPECT_EQ(navigator->keptItems().at(1).title, qs(oldName + typed));
        QTRY_COMPARE(undoSteps(), steps + 1);  // one step after the pause

        expectCtrlZRestores(before, steps);
        EXPECT_EQ(navigator->keptItems().at(1).title, qs(oldName));

        // Stored as given, an empty name too; an id that names nothing changes nothing.
        state->renameItem(renamed, "");
        EXPECT_EQ(kind.names(*state).at(1), "");
        state->checkpoint();
        const std::string empty = stored(*state);
        state->renameItem({kind.selectionCase, lumisk::Uuid::make()}, "Ghost");
        EXPECT_FALSE(state->isCheckpointPending());
        EXPECT_EQ(stored(*state), empty);
        window->closeApproved();
    }
}

}  // namespace
}  // namespace lumisk::app::test
