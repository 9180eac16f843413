/*
 * Builds the three menus from the actions of a single CommandActions object, which owns them. The
 * lists at the top set the groups and order of the menus and also feed allActions(), so a command
 * added to a list appears in both. setFocusedState() just passes the document on: the menus share
 * the actions, so one change of enabling shows in all of them.
 */
#include "app/AppCommands.hpp"

#include <QAction>
#include <QMenu>
#include <vector>

namespace lumisk::app {

using model::AppState;
using model::AppTab;

namespace {

// Each list is one section of a menu; the Build menu puts this one and the next two together.
const std::vector<CommandID> kBuildItems{CommandID::build, CommandID::rescanSources};
const std::vector<CommandID> kQueryItems{CommandID::warmUpModel, CommandID::runPlaygroundQuery,
                                         CommandID::runEvaluation, CommandID::draftTestQuestions};
const std::vector<CommandID> kProjectItems{CommandID::duplicateVariant, CommandID::resetProject};
const std::vector<CommandID> kNewItems{CommandID::newAgent, CommandID::newTool};
const std::vector<CommandID> kGoItems{CommandID::goProject, CommandID::goSources,    CommandID::goSettings,
                                      CommandID::goIndex,   CommandID::goEvaluation, CommandID::goPlayground,
                                      CommandID::goExport};

}  // namespace

// actions_ is a child object, so Qt deletes it with this one.
AppCommands::AppCommands(QObject* parent) : QObject(parent), actions_(new CommandActions(this))
{
    (void)allActions();  // every item exists, disabled, before a menu asks for it
}

QList<QAction*> AppCommands::allActions()
{
    QList<QAction*> actions;
    for (const auto& group : {kBuildItems, kQueryItems, kProjectItems, kNewItems, kGoItems})
        for (CommandID id : group) actions.append(action(id));
    return actions;
}

void AppCommands::setFocusedState(AppState* state)
{
    actions_->setState(state);
}

QMenu* AppCommands::makeMenu(const QString& title, const std::vector<std::vector<CommandID>>& groups,
                             QWidget* parent)
{
    auto* menu = new QMenu(title, parent);
    for (const auto& group : groups) {
        // Separators go between groups only: the three groups of the Build menu get two.
        if (!menu->isEmpty()) menu->addSeparator();
        // addAction() doesn't take ownership, so deleting a menu leaves the shared actions alive
        // for the others.
        for (CommandID id : group) menu->addAction(action(id));
    }
    // A menu shows what the rules say now, also in the turn of a change.
    connect(menu, &QMenu::aboutToShow, actions_, &CommandActions::applyPending);
    return menu;
}

QMenu* AppCommands::makeBuildMenu(QWidget* parent)
{
    return makeMenu(QStringLiteral("Build"), {kBuildItems, kQueryItems, kProjectItems}, parent);
}

QMenu* AppCommands::makeNewMenu(QWidget* parent)
{
    return makeMenu(QStringLiteral("New"), {kNewItems}, parent);
}

QMenu* AppCommands::makeGoMenu(QWidget* parent)
{
    return makeMenu(QStringLiteral("Go"), {kGoItems}, parent);
}

}  // namespace lumisk::app
