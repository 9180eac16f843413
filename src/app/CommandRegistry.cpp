/*
 * Builds one table of commands the first time a command is looked up, then answers lookups,
 * enabling checks and runs from it. A rule is a pure question to the document, and `run` puts that
 * question again before it calls the handler, so a caller needn't check first. What a rule looks
 * at and what its `reads` set names have to be changed together, since the set tells others when
 * to ask the rule again. Commands without a rule need nothing but a document.
 */
#include "app/CommandRegistry.hpp"

#include <map>

#include "app/AppTabs.hpp"
#include "app/MenuOperations.hpp"
#include "app/ResetConfirmation.hpp"

namespace lumisk::app {

using model::AppState;
using model::AppTab;
using Field = AppState::Field;

namespace {

// The rules that read the selected index (and its current variant) read these.
const std::set<Field> kSelectedIndex{Field::ragIndexes, Field::selectedRAGIndexID};

// Fits rules that look at the selected index and its current variant and at no other document
// field. A rule that needs more must fill `reads` itself, as Undo does below, or its enabling can
// go stale.
Command onSelectedIndex(QString title, Command::Rule rule, Command::Handler run)
{
    Command command;
    command.title = std::move(title);
    command.reads = kSelectedIndex;
    command.readsSelectedIndexOnly = true;
    command.rule = std::move(rule);
    command.run = std::move(run);
    return command;
}

// Leaves `rule` and `reads` empty, which `isEnabled` takes as enabled for any non-null document.
Command always(QString title, Command::Handler run)
{
    Command command;
    command.title = std::move(title);
    command.run = std::move(run);
    return command;
}

// Runs inside the initialisation of the static table in `command()`, so nothing here may call
// `command()`: that would enter the same initialisation again.
std::map<CommandID, Command> makeCommands()
{
    std::map<CommandID, Command> commands;
    // Shared by Build and Re-scan Sources; of the two, Build alone carries a rule.
    const auto build = [](AppState& state, QWidget*) { MenuOperations::build(state); };

    commands[CommandID::build] = onSelectedIndex(
        QStringLiteral("Build"),
        [](const AppState& state) { return !state.selectedIndex().isBuildUnderWay(); }, build);
    commands[CommandID::build].shortcut = QKeySequence(QStringLiteral("Ctrl+B"));
    commands[CommandID::rescanSources] = always(QStringLiteral("Re-scan Sources"), build);
    commands[CommandID::warmUpModel] = onSelectedIndex(
        QStringLiteral("Warm Up Model"),
        [](const AppState& state) {
            const model::RAGIndex& index = state.selectedIndex();
            return !index.isAsking && !index.isWarmingUp;
        },
        [](AppState& state, QWidget*) { MenuOperations::warmUpModel(state); });
    commands[CommandID::runPlaygroundQuery] = onSelectedIndex(
        QStringLiteral("Run Playground Query"),
        [](const AppState& state) {
            const model::RAGIndex& index = state.selectedIndex();
            return !index.isAsking && !index.playgroundQuestion.empty() && MenuOperations::canAsk(state);
        },
        [](AppState& state, QWidget*) { MenuOperations::runPlaygroundQuery(state); });
    commands[CommandID::runEvaluation] = onSelectedIndex(
        QStringLiteral("Run Evaluation"),
        [](const AppState& state) {
            // The index kind is tested first, so for a spotlight variant the questions and chunks
            // aren't looked at.
            return state.currentVariant().settings.index != model::IndexKind::spotlight &&
                   !state.selectedIndex().testQuestions.empty() && MenuOperations::hasCurrentChunks(state);
        },
        [](AppState& state, QWidget*) { MenuOperations::runEvaluation(state); });
    commands[CommandID::draftTestQuestions] = onSelectedIndex(
        QStringLiteral("Draft Test Questions"),
        [](const AppState& state) {
            return !state.selectedIndex().isDrafting && MenuOperations::hasCurrentChunks(state);
        },
        [](AppState& state, QWidget*) {
            MenuOperations::draftTestQuestions(state, CommandRegistry::kDraftedQuestionCount);
        });
    commands[CommandID::duplicateVariant] =
        always(QStringLiteral("Duplicate Variant"),
               [](AppState& state, QWidget*) { MenuOperations::duplicateVariant(state); });
    commands[CommandID::resetProject] =
        always(QStringLiteral("Reset Project\u2026"),
               [](AppState& state, QWidget* context) { confirmAndResetProject(state, context); });
    commands[CommandID::newAgent] =
        always(QStringLiteral("New Agent"), [](AppState& state, QWidget*) { (void)state.addAgent(); });
    commands[CommandID::newAgent].shortcut = QKeySequence(QStringLiteral("Ctrl+Shift+N"));
    commands[CommandID::newTool] =
        always(QStringLiteral("New Tool"), [](AppState& state, QWidget*) { (void)state.addTool(); });

    // Go: the Project page on Ctrl+0, then the six pages of the top bar on Ctrl+1 … Ctrl+6.
    int digit = 0;
    // The digit is the tab's position in `allAppTabs()`, so reordering that list moves the
    // shortcuts: the first tab gets Ctrl+0, the third Ctrl+2.
    for (AppTab tab : model::allAppTabs()) {
        Command& go = commands[CommandRegistry::goCommand(tab)];
        // The assignment replaces the whole entry, so symbol and shortcut are set after it. The
        // handler outlives the loop and therefore captures `tab` by value.
        go = always(tabTitle(tab), [tab](AppState& state, QWidget*) {
            state.setSelectedTab(tab);  // the setter notifies only when the tab differs
        });
        go.symbol = tabSymbol(tab);
        go.shortcut = QKeySequence(QStringLiteral("Ctrl+%1").arg(digit++));
    }

    Command& undo = commands[CommandID::undo];
    undo.title = QStringLiteral("Undo");
    undo.shortcut = QKeySequence(QKeySequence::Undo);
    // A pending checkpoint counts: Undo takes it first. Every change of the stack comes with one of
    // the snapshot baseline, and a new stack is a change of undoManager.
    undo.reads = {Field::checkpointTask, Field::lastSnapshot, Field::undoManager};
    undo.rule = [](const AppState& state) { return state.canUndo(); };
    undo.run = [](AppState& state, QWidget*) { state.undo(); };
    return commands;
}

}  // namespace

// The reference stays valid for the rest of the program, as the table is never changed once built.
// An id without an entry makes `at` throw `std::out_of_range`, so a new CommandID needs its entry
// in `makeCommands`.
const Command& CommandRegistry::command(CommandID id)
{
    static const std::map<CommandID, Command> commands = makeCommands();
    return commands.at(id);
}

// `export_` shares the final return, which also gives the function a result on every path. With no
// default label, a compiler can warn about a tab added without a case.
CommandID CommandRegistry::goCommand(AppTab tab)
{
    switch (tab) {
        case AppTab::project:
            return CommandID::goProject;
        case AppTab::sources:
            return CommandID::goSources;
        case AppTab::settings:
            return CommandID::goSettings;
        case AppTab::index:
            return CommandID::goIndex;
        case AppTab::evaluation:
            return CommandID::goEvaluation;
        case AppTab::playground:
            return CommandID::goPlayground;
        case AppTab::export_:
            break;
    }
    return CommandID::goExport;
}

bool CommandRegistry::isEnabled(CommandID id, const AppState* state)
{
    if (!state) return false;
    const Command& entry = command(id);
    // An empty `std::function` throws when called, so its presence is tested first.
    return !entry.rule || entry.rule(*state);
}

bool CommandRegistry::run(CommandID id, AppState& state, QWidget* context)
{
    if (!isEnabled(id, &state)) return false;
    // The result tells that the handler was called, not what came of it: Reset Project counts as
    // run whatever the user answers.
    command(id).run(state, context);
    return true;
}

}  // namespace lumisk::app
