#pragma once
// The actions and buttons of some commands of the registry, working on one document at a time
// (none: every one disabled). An action carries the command's title, shortcut and symbol and runs
// it; a bound button runs it too. Both are enabled by the command's rule, refreshed through a
// ChangeWatcher on the fields the bound commands' rules read: at most one refresh per turn of the
// event loop, and an index rule hears only the selected index's changes.
//
// Within the turn of a change the enabling can lag behind the document. Reading an action through
// action() applies a waiting refresh first, so does a key on its way to the shortcuts, and a command
// checks its rule again when it runs, so nobody sees or triggers a stale state. GUI thread.

#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

#include "app/CommandRegistry.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QAbstractButton;
class QAction;

namespace lumisk::app {

class CommandActions : public QObject {
    Q_OBJECT

public:
    explicit CommandActions(QObject* parent = nullptr);
    ~CommandActions() override;

    model::AppState* state() const { return state_; }
    void setState(model::AppState* state);

    // The command's action, made on first use, with its enabling brought up to date.
    QAction* action(CommandID id);
    // Clicking the button runs the command on the document; its rule enables the button.
    void bindButton(QAbstractButton* button, CommandID id);

    // Every action and button from the rules, now.
    void refresh();
    // Runs a refresh that waits for the event loop.
    void applyPending();
    // applyPending() of every set: a key is about to be matched against the shortcuts.
    static void applyAllPending();

private:
    void watch();
    void run(CommandID id, QWidget* context);

    QPointer<model::AppState> state_;
    QPointer<model::ChangeWatcher> watcher_;
    std::map<CommandID, QAction*> actions_;
    std::vector<std::pair<QPointer<QAbstractButton>, CommandID>> buttons_;
    bool filterToSelectedIndex_ = false;
};

}  // namespace lumisk::app
