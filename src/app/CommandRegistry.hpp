#pragma once
// The studio's commands, each written once: its title, shortcut and symbol, the rule that enables
// it, the document fields that rule reads, and what it does. The menus, the top bar and the buttons
// that stand for a command all take these from here (through CommandActions), so a menu item and a
// button of one command can't disagree about when it may run. GUI thread.

#include <QKeySequence>
#include <QString>
#include <functional>
#include <set>

#include "model/AppState.hpp"

class QWidget;

namespace lumisk::app {

enum class CommandID {
    build,
    rescanSources,
    warmUpModel,
    runPlaygroundQuery,
    runEvaluation,
    draftTestQuestions,
    duplicateVariant,
    resetProject,
    newAgent,
    newTool,
    // Go: one per page, in the order of model::allAppTabs().
    goProject,
    goSources,
    goSettings,
    goIndex,
    goEvaluation,
    goPlayground,
    goExport,
    undo,
};

struct Command {
    using Rule = std::function<bool(const model::AppState&)>;
    // `context` is the window a question the command asks belongs to.
    using Handler = std::function<void(model::AppState& state, QWidget* context)>;

    QString title;
    QKeySequence shortcut;  // empty: none
    QString symbol;         // empty: no icon
    // What the rule reads: a change of these may change the command's enabling.
    std::set<model::AppState::Field> reads;
    // The rule reads nothing of `ragIndexes` but the selected index, so other indexes' changes
    // (progress ticks of a build running there) pass it by.
    bool readsSelectedIndexOnly = false;
    Rule rule;  // empty: enabled whenever there is a document
    Handler run;
};

class CommandRegistry {
public:
    // "Draft Test Questions" asks for this many.
    static constexpr int kDraftedQuestionCount = 15;

    static const Command& command(CommandID id);
    static CommandID goCommand(model::AppTab tab);

    // The command's rule on the document; false without a document.
    static bool isEnabled(CommandID id, const model::AppState* state);
    // Runs the command when its rule holds now (a key can come before the enabling has caught up
    // with the document); returns whether it ran.
    static bool run(CommandID id, model::AppState& state, QWidget* context);
};

}  // namespace lumisk::app
