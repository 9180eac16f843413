#include "app/AppCommands.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "app/AppTabs.hpp"
#include "ui/Colors.hpp"
#include "ui/Icons.hpp"
#include "app/MenuOperations.hpp"
#include "app/ResetConfirmation.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;
using model::AppTab;

AppCommands::AppCommands(QObject* parent) : QObject(parent)
{
    build_ = makeAction(QStringLiteral("Build"), &AppCommands::runBuild);
    build_->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    rescan_ = makeAction(QStringLiteral("Re-scan Sources"), &AppCommands::runBuild);
    warmUp_ = makeAction(QStringLiteral("Warm Up Model"), &AppCommands::runWarmUp);
    runQuery_ = makeAction(QStringLiteral("Run Playground Query"), &AppCommands::runPlaygroundQuery);
    runEvaluation_ = makeAction(QStringLiteral("Run Evaluation"), &AppCommands::runEvaluation);
    draft_ = makeAction(QStringLiteral("Draft Test Questions"), &AppCommands::runDraft);
    duplicateVariant_ = makeAction(QStringLiteral("Duplicate Variant"), &AppCommands::runDuplicateVariant);
    reset_ = makeAction(QStringLiteral("Reset Project\u2026"), &AppCommands::runReset);
    newAgent_ = makeAction(QStringLiteral("New Agent"), &AppCommands::runNewAgent);
    newAgent_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    newTool_ = makeAction(QStringLiteral("New Tool"), &AppCommands::runNewTool);

    // Go: the Project page on Ctrl+0, then the six pages of the top bar on Ctrl+1 … Ctrl+6.
    int digit = 0;
    for (AppTab tab : model::allAppTabs()) {
        auto* action = new QAction(Icons::icon(tabSymbol(tab), Colors::primary()), tabTitle(tab), this);
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(digit++)));
        connect(action, &QAction::triggered, this, [this, tab] {
            // The setter notifies only when the tab differs.
            if (focused_) focused_->setSelectedTab(tab);
        });
        go_[tab] = action;
    }
    refresh();
}

QAction* AppCommands::makeAction(const QString& title, void (AppCommands::*run)())
{
    auto* action = new QAction(title, this);
    connect(action, &QAction::triggered, this, [this, run] {
        // Read the focused document again when the item runs.
        if (focused_) (this->*run)();
    });
    return action;
}

QList<QAction*> AppCommands::allActions() const
{
    QList<QAction*> actions{build_, rescan_,           warmUp_, runQuery_, runEvaluation_,
                            draft_, duplicateVariant_, reset_,  newAgent_, newTool_};
    for (AppTab tab : model::allAppTabs()) actions.append(go_.at(tab));
    return actions;
}

void AppCommands::setFocusedState(AppState* state)
{
    if (focused_ == state) return;
    disconnect(focusedChanges_);
    focused_ = state;
    if (state) focusedChanges_ = connect(state, &AppState::changed, this, &AppCommands::refresh);
    refresh();
}

QMenu* AppCommands::makeBuildMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Build"), parent);
    menu->addActions({build_, rescan_});
    menu->addSeparator();
    menu->addActions({warmUp_, runQuery_, runEvaluation_, draft_});
    menu->addSeparator();
    menu->addActions({duplicateVariant_, reset_});
    return menu;
}

QMenu* AppCommands::makeNewMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("New"), parent);
    menu->addActions({newAgent_, newTool_});
    return menu;
}

QMenu* AppCommands::makeGoMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Go"), parent);
    for (AppTab tab : model::allAppTabs()) menu->addAction(go_.at(tab));
    return menu;
}

void AppCommands::refresh()
{
    const AppState* state = focused_;
    for (QAction* action : allActions()) action->setEnabled(state != nullptr);
    if (!state) return;
    const model::RAGIndex& index = state->selectedIndex();
    const bool hasChunks = MenuOperations::hasCurrentChunks(*state);
    build_->setEnabled(!index.isEnriching);
    warmUp_->setEnabled(!index.isAsking && !index.isWarmingUp);
    runQuery_->setEnabled(!index.isAsking && !index.playgroundQuestion.empty() &&
                          MenuOperations::canAsk(*state));
    runEvaluation_->setEnabled(state->currentVariant().settings.index != model::IndexKind::spotlight &&
                               !index.testQuestions.empty() && hasChunks);
    draft_->setEnabled(!index.isDrafting && hasChunks);
}

void AppCommands::runBuild()
{
    MenuOperations::build(*focused_);
}
void AppCommands::runWarmUp()
{
    MenuOperations::warmUpModel(*focused_);
}
void AppCommands::runPlaygroundQuery()
{
    MenuOperations::runPlaygroundQuery(*focused_);
}
void AppCommands::runEvaluation()
{
    MenuOperations::runEvaluation(*focused_);
}
void AppCommands::runDraft()
{
    MenuOperations::draftTestQuestions(*focused_, kDraftedQuestionCount);
}
void AppCommands::runDuplicateVariant()
{
    MenuOperations::duplicateVariant(*focused_);
}
void AppCommands::runNewAgent()
{
    (void)focused_->addAgent();
}
void AppCommands::runNewTool()
{
    (void)focused_->addTool();
}

void AppCommands::runReset()
{
    confirmAndResetProject(*focused_, QApplication::activeWindow());
}

}  // namespace lumisk::app
