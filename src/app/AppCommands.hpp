#pragma once
// The "Build", "New" and "Go" menus. Their actions are shared by every project window's menu bar
// and act on the focused project window's document; with no project window focused (the welcome
// window, a dialog of none, or no window) every item is disabled. Each item is a command of the
// registry, enabled by the command's rule: worked out again when the focus moves, and once per turn
// of the event loop after the focused document changes what a rule reads. Ctrl stands for the
// Command key.

#include <QObject>
#include <QPointer>
#include <vector>

#include "app/CommandActions.hpp"
#include "model/AppState.hpp"

class QAction;
class QMenu;
class QWidget;

namespace lumisk::app {

class AppCommands : public QObject {
    Q_OBJECT

public:
    explicit AppCommands(QObject* parent = nullptr);

    // The document the items act on; null when no project window is focused.
    model::AppState* focusedState() const { return actions_->state(); }
    void setFocusedState(model::AppState* state);

    QMenu* makeBuildMenu(QWidget* parent);
    QMenu* makeNewMenu(QWidget* parent);
    QMenu* makeGoMenu(QWidget* parent);

    // The item of a command, its enabling up to date with the focused document.
    QAction* action(CommandID id) { return actions_->action(id); }
    QAction* buildAction() { return action(CommandID::build); }
    QAction* rescanAction() { return action(CommandID::rescanSources); }
    QAction* warmUpAction() { return action(CommandID::warmUpModel); }
    QAction* runPlaygroundQueryAction() { return action(CommandID::runPlaygroundQuery); }
    QAction* runEvaluationAction() { return action(CommandID::runEvaluation); }
    QAction* draftTestQuestionsAction() { return action(CommandID::draftTestQuestions); }
    QAction* duplicateVariantAction() { return action(CommandID::duplicateVariant); }
    QAction* resetProjectAction() { return action(CommandID::resetProject); }
    QAction* newAgentAction() { return action(CommandID::newAgent); }
    QAction* newToolAction() { return action(CommandID::newTool); }
    QAction* goAction(model::AppTab tab) { return action(CommandRegistry::goCommand(tab)); }
    // Every item of the three menus, in menu order.
    QList<QAction*> allActions();

    // Works out every item's enabled state from the focused document now.
    void refresh() { actions_->refresh(); }

private:
    QMenu* makeMenu(const QString& title, const std::vector<std::vector<CommandID>>& groups, QWidget* parent);

    CommandActions* actions_;
};

}  // namespace lumisk::app
