#pragma once
// The "Build", "New" and "Go" menus. Their actions are shared by every project window's menu bar
// and act on the focused project window's document; with no project window focused (the welcome
// window, a dialog of none, or no window) every item is disabled. Enabling is worked out again
// whenever the focus moves or the focused document changes. Ctrl stands for the Command key.

#include <QObject>
#include <QPointer>
#include <map>

#include "model/AppState.hpp"

class QAction;
class QMenu;
class QWidget;

namespace lumisk::app {

class AppCommands : public QObject {
    Q_OBJECT

public:
    static constexpr int kDraftedQuestionCount = 15;

    explicit AppCommands(QObject* parent = nullptr);

    // The document the items act on; null when no project window is focused.
    model::AppState* focusedState() const { return focused_; }
    void setFocusedState(model::AppState* state);

    QMenu* makeBuildMenu(QWidget* parent);
    QMenu* makeNewMenu(QWidget* parent);
    QMenu* makeGoMenu(QWidget* parent);

    QAction* buildAction() const { return build_; }
    QAction* rescanAction() const { return rescan_; }
    QAction* warmUpAction() const { return warmUp_; }
    QAction* runPlaygroundQueryAction() const { return runQuery_; }
    QAction* runEvaluationAction() const { return runEvaluation_; }
    QAction* draftTestQuestionsAction() const { return draft_; }
    QAction* duplicateVariantAction() const { return duplicateVariant_; }
    QAction* resetProjectAction() const { return reset_; }
    QAction* newAgentAction() const { return newAgent_; }
    QAction* newToolAction() const { return newTool_; }
    QAction* goAction(model::AppTab tab) const { return go_.at(tab); }
    // Every item of the three menus, in menu order.
    QList<QAction*> allActions() const;

    // Works out every item's enabled state from the focused document.
    void refresh();

private:
    QAction* makeAction(const QString& title, void (AppCommands::*run)());
    void runBuild();
    void runWarmUp();
    void runPlaygroundQuery();
    void runEvaluation();
    void runDraft();
    void runDuplicateVariant();
    void runReset();
    void runNewAgent();
    void runNewTool();

    QPointer<model::AppState> focused_;
    QMetaObject::Connection focusedChanges_;
    QAction* build_;
    QAction* rescan_;
    QAction* warmUp_;
    QAction* runQuery_;
    QAction* runEvaluation_;
    QAction* draft_;
    QAction* duplicateVariant_;
    QAction* reset_;
    QAction* newAgent_;
    QAction* newTool_;
    std::map<model::AppTab, QAction*> go_;
};

}  // namespace lumisk::app
