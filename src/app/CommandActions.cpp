/*
 * Keeps a set of actions and buttons enabled in step with one document. action() and bindButton()
 * register a command, then watch() builds a ChangeWatcher over all the fields the registered rules
 * read; its callback is refresh(), which asks every rule again. setState() changes the document,
 * then calls both. Each set also enters itself in liveSets(), through which an application-wide
 * event filter flushes waiting refreshes.
 */
#include "app/CommandActions.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <algorithm>

#include "ui/Colors.hpp"
#include "ui/Icons.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using Field = AppState::Field;

namespace {

std::vector<CommandActions*>& liveSets()
{
    // A local static is built on first use, so it is ready for the first set whatever the order of
    // static initialization.
    static std::vector<CommandActions*> sets;
    return sets;
}

// Shortcuts are matched after the focus widget has been offered the key as a ShortcutOverride:
// that is the last moment to bring the enabling up to date.
class ShortcutGate : public QObject {
public:
    using QObject::QObject;

    static void install()
    {
        static QPointer<ShortcutGate> gate;
        // Without an application nothing is installed, and the next set built tries again. The
        // gate is the application's child, so the QPointer turns null with it and a later
        // application gets its own.
        if (gate || !qApp) return;
        gate = new ShortcutGate(qApp);
        qApp->installEventFilter(gate);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) CommandActions::applyAllPending();
        // False lets the event go on to its receiver.
        return false;
    }
};

}  // namespace

CommandActions::CommandActions(QObject* parent) : QObject(parent)
{
    liveSets().push_back(this);
    ShortcutGate::install();
}

CommandActions::~CommandActions()
{
    std::erase(liveSets(), this);
}

void CommandActions::setState(AppState* state)
{
    if (state_ == state) return;
    state_ = state;
    watch();
    refresh();
}

QAction* CommandActions::action(CommandID id)
{
    auto found = actions_.find(id);
    if (found != actions_.end()) {
        applyPending();
        return found->second;
    }
    const Command& command = CommandRegistry::command(id);
    auto* action = new QAction(command.title, this);
    if (!command.symbol.isEmpty()) action->setIcon(Icons::icon(command.symbol, Colors::primary()));
    if (!command.shortcut.isEmpty()) action->setShortcut(command.shortcut);
    // The menus' questions belong to the window the user is in.
    connect(action, &QAction::triggered, this, [this, id] { run(id, QApplication::activeWindow()); });
    actions_[id] = action;
    // Must follow the insertion: watch() gathers the fields from actions_.
    watch();
    action->setEnabled(CommandRegistry::isEnabled(id, state_));
    return action;
}

void CommandActions::bindButton(QAbstractButton* button, CommandID id)
{
    connect(button, &QAbstractButton::clicked, this, [this, id, button] { run(id, button->window()); });
    buttons_.emplace_back(button, id);
    watch();
    button->setEnabled(CommandRegistry::isEnabled(id, state_));
}

void CommandActions::run(CommandID id, QWidget* context)
{
    // Read the document again when the command runs.
    if (state_) CommandRegistry::run(id, *state_, context);
}

void CommandActions::watch()
{
    applyPending();  // a refresh the old watcher holds isn't lost
    // The QPointer turns null here, so the early returns below leave no watcher behind.
    delete watcher_;
    if (!state_) return;
    std::set<Field> fields;
    bool selectedIndexOnly = true;
    // One command that reads ragIndexes beyond the selected index switches the filter off for the
    // whole set, since all share one watcher.
    const auto add = [&](CommandID id) {
        const Command& command = CommandRegistry::command(id);
        fields.insert(command.reads.begin(), command.reads.end());
        if (command.reads.contains(Field::ragIndexes) && !command.readsSelectedIndexOnly)
            selectedIndexOnly = false;
    };
    for (const auto& [id, action] : actions_) add(id);
    for (const auto& [button, id] : buttons_) add(id);
    if (fields.empty()) return;  // nothing a document change can change
    watcher_ = new model::ChangeWatcher(
        state_, std::move(fields), [this](const model::Changes&) { refresh(); }, this);
    filterToSelectedIndex_ = selectedIndexOnly;
    if (filterToSelectedIndex_) watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
}

void CommandActions::refresh()
{
    // The selected index may have moved: from now on hear its changes.
    if (watcher_ && state_ && filterToSelectedIndex_)
        watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
    for (const auto& [id, action] : actions_) action->setEnabled(CommandRegistry::isEnabled(id, state_));
    // Drops buttons destroyed since the last refresh, whose pointers the next loop would otherwise
    // follow.
    std::erase_if(buttons_, [](const auto& binding) { return binding.first.isNull(); });
    for (const auto& [button, id] : buttons_) button->setEnabled(CommandRegistry::isEnabled(id, state_));
}

void CommandActions::applyPending()
{
    if (watcher_ && watcher_->isPending()) watcher_->flush();
}

void CommandActions::applyAllPending()
{
    // A copy, because a refresh could create or destroy sets and so change liveSets() during the
    // loop. A set destroyed meanwhile reads as null and is skipped.
    const std::vector<QPointer<CommandActions>> sets(liveSets().begin(), liveSets().end());
    for (const auto& set : sets)
        if (set) set->applyPending();
}

}  // namespace lumisk::app
