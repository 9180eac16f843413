/*
 * Keeps one card per evaluation case of the shown agent and runs those cases against it, several
 * at a time if asked. sync() is the centre: it rebuilds the cards when the set of cases or the
 * output definition has changed, and otherwise just refreshes them. A run starts in runCase(),
 * which marks it in running_ and runs_, and ends in awaitCase(), which clears the marks, stores
 * the output and verdict and calls sync(). cancelKeys_ ties the runs of one agent together, so
 * that a single cancel reaches them all.
 */
#include "screens/agents/AgentEvaluationTab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "agents/AgentRunner.hpp"
#include "model/AppState.hpp"
#include "screens/agents/AgentEvaluationCard.hpp"
#include "screens/agents/AgentEvaluationVerdict.hpp"
#include "screens/agents/AgentPlaygroundParts.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::AgentEvaluationCase;

AgentEvaluationTab::AgentEvaluationTab(model::AppState& state, const QUuid& agentId, QWidget* parent)
    : AgentEvaluationTab(state, uuidOf(agentId), parent)
{
}

// build() has to come first, because sync() fills the layout and sets the buttons that it creates.
AgentEvaluationTab::AgentEvaluationTab(model::AppState& state, const Uuid& agentId, QWidget* parent)
    : AgentTab(state, agentId, parent)
{
    build();
    sync();
}

// Cancels the runs of every agent this tab has started runs for, not just the one shown now. A
// coroutine that resumes afterwards finds its pointer to the tab null and stops.
AgentEvaluationTab::~AgentEvaluationTab()
{
    if (!state_) return;
    for (const auto& [agentID, key] : cancelKeys_)
        state_->modelRequests().cancel(model::ModelOperation::agentRun, key);
}

void AgentEvaluationTab::build()
{
    QVBoxLayout* column = makeScrollingColumn(12);
    QWidget* content = column->parentWidget();

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(
        secondaryLabel(QStringLiteral("EVALUATION CASES"), Fonts::systemFont(12, QFont::DemiBold), content));
    QLabel* note = secondaryLabel(QStringLiteral("a fixed set of sample inputs to run this agent against"),
                                  Fonts::caption2(), content);
    // With its size hint ignored and no minimum width, the note gives way in a narrow tab instead
    // of forcing the header wider than the buttons need.
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    note->setMinimumWidth(0);
    header->addWidget(note, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), content);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &AgentEvaluationTab::cancelRuns);
    header->addWidget(cancel_);
    runAll_ = new QPushButton(QStringLiteral("Run All"), content);
    // The agent is looked up at the click, so the run uses its definition as it stands then.
    connect(runAll_, &QPushButton::clicked, this, [this] {
        if (const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr) runAllCases(*agent);
    });
    header->addWidget(runAll_);
    addCase_ = new QPushButton(QStringLiteral("Add Case"), content);
    connect(addCase_, &QPushButton::clicked, this, &AgentEvaluationTab::addEvaluationCase);
    header->addWidget(addCase_);
    column->addLayout(header);

    empty_ = secondaryLabel(
        QStringLiteral("No test inputs yet — add one to try this agent against a fixed set of examples."),
        Fonts::caption(), content);
    empty_->setWordWrap(true);
    column->addWidget(empty_);

    cardsBox_ = new QWidget(content);
    cardsLayout_ = new QVBoxLayout(cardsBox_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    column->addWidget(cardsBox_);
    column->addStretch(1);
}

// The layout itself is the list of cards, in case order. Cards that sync() has taken out but that
// still await deletion are therefore not returned.
std::vector<AgentEvaluationCard*> AgentEvaluationTab::cards() const
{
    std::vector<AgentEvaluationCard*> out;
    for (int i = 0; i < cardsLayout_->count(); ++i)
        if (auto* card = qobject_cast<AgentEvaluationCard*>(cardsLayout_->itemAt(i)->widget()))
            out.push_back(card);
    return out;
}

AgentEvaluationCard* AgentEvaluationTab::card(Uuid caseID) const
{
    for (AgentEvaluationCard* card : cards())
        if (card->caseID() == caseID) return card;
    return nullptr;
}

void AgentEvaluationTab::sync()
{
    const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr;
    // Holds just what decides which widgets exist. Typing an input leaves it equal, so the cards
    // and their focus survive; going from cases A, B to A, B, C makes it differ, and all the cards
    // are built anew.
    Shape shape{agentID_, {}, {}};
    if (agent) {
        shape.output = agent->output;
        for (const AgentEvaluationCase& c : agent->evaluationCases) shape.caseIDs.push_back(c.id);
    }
    if (shape != shape_) {
        shape_ = shape;
        while (QLayoutItem* item = cardsLayout_->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                // Deletion is deferred because sync() can be reached from within a card's own
                // signal, for example when a run ends inside the click that started it. Hiding the
                // card keeps it from showing until then.
                widget->deleteLater();
            }
            delete item;
        }
        if (agent)
            for (const AgentEvaluationCase& c : agent->evaluationCases) {
                auto* card = new AgentEvaluationCard(*state_, agentID_, *agent, c.id, cardsBox_);
                // Copied for the handlers, since c refers into the agent's list and that list may
                // change while the card lives.
                const Uuid caseID = c.id;
                connect(card, &AgentEvaluationCard::runRequested, this, [this, caseID] {
                    if (const model::Agent* shown = state_ ? state_->agent(agentID_) : nullptr)
                        runCase(caseID, *shown);
                });
                connect(card, &AgentEvaluationCard::removeRequested, this,
                        [this, caseID] { removeEvaluationCase(caseID); });
                cardsLayout_->addWidget(card);
            }
    }
    // Runs for new cards too: their constructor assumes that nothing is running, and this restores
    // the mark of a case whose card was rebuilt in the middle of a run.
    for (AgentEvaluationCard* card : cards()) card->refresh(isRunning(card->caseID()));
    empty_->setVisible(!agent || agent->evaluationCases.empty());
    refreshButtons();
}

// Counts the shown agent's cases alone, so runs of another agent started here neither disable Run
// All nor show Cancel.
bool AgentEvaluationTab::anyShownRunning() const
{
    const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr;
    if (!agent) return false;
    return std::any_of(agent->evaluationCases.begin(), agent->evaluationCases.end(),
                       [this](const AgentEvaluationCase& c) { return isRunning(c.id); });
}

void AgentEvaluationTab::refreshButtons()
{
    const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr;
    const bool running = anyShownRunning();
    runAll_->setEnabled(agent && !agent->evaluationCases.empty() && !running);
    addCase_->setEnabled(agent != nullptr);
    cancel_->setVisible(running);
}

void AgentEvaluationTab::addEvaluationCase()
{
    if (!state_) return;
    if (state_->updateAgent(agentID_, [](model::Agent& agent) { agent.evaluationCases.emplace_back(); }))
        state_->scheduleCheckpoint();
}

// A run of the removed case is not stopped here. When it ends, awaitCase() clears its marks and
// finds no record to write to.
void AgentEvaluationTab::removeEvaluationCase(Uuid caseID)
{
    if (!state_) return;
    const bool found = state_->updateAgent(agentID_, [&](model::Agent& agent) {
        std::erase_if(agent.evaluationCases, [&](const AgentEvaluationCase& c) { return c.id == caseID; });
    });
    if (found) state_->scheduleCheckpoint();
}

// Makes a key on the first request for an agent and returns the same one afterwards. Being freshly
// made by this tab, it keeps a cancel here away from agent runs registered under other keys.
Uuid AgentEvaluationTab::cancelKey(Uuid agentID)
{
    auto found = cancelKeys_.find(agentID);
    if (found == cancelKeys_.end()) found = cancelKeys_.emplace(agentID, Uuid::make()).first;
    return found->second;
}

// Does nothing if the case is already running or isn't in the given agent, so Run All skips cases
// that are still under way.
void AgentEvaluationTab::runCase(Uuid caseID, const model::Agent& agent)
{
    if (!state_ || isRunning(caseID)) return;
    auto found = std::find_if(agent.evaluationCases.begin(), agent.evaluationCases.end(),
                              [&](const AgentEvaluationCase& c) { return c.id == caseID; });
    if (found == agent.evaluationCases.end()) return;
    running_.insert(caseID);
    // The number tells apart two runs of one case. If run 5 is cancelled and the case starts again
    // as run 6, the late answer of run 5 finds 6 in runs_ and is dropped.
    const quint64 run = ++nextRun_;
    runs_[caseID] = run;
    CancelToken cancel = state_->modelRequests().token(model::ModelOperation::agentRun, cancelKey(agent.id));
    if (AgentEvaluationCard* shown = card(caseID)) shown->refresh(true);
    refreshButtons();
    // Last: a run whose answer is already there ends inside this call, and its end is what shows.
    awaitCase(agent.id, agent, *found, run, std::move(cancel));
}

void AgentEvaluationTab::runAllCases(const model::Agent& agent)
{
    // The list as it is now: each run starts at once and they overlap.
    const model::Agent copy = agent;
    // Walks the copy because a run that ends inside runCase() writes to the stored agent, which
    // the reference passed in may be.
    for (const AgentEvaluationCase& c : copy.evaluationCases) runCase(c.id, copy);
}

void AgentEvaluationTab::cancelRuns()
{
    if (!state_) return;
    state_->modelRequests().cancel(model::ModelOperation::agentRun, cancelKey(agentID_));
    // Every run of this tab for the shown agent was under that key: their marks go at once, and what
    // they still hand back is dropped.
    if (const model::Agent* agent = state_->agent(agentID_))
        for (const AgentEvaluationCase& c : agent->evaluationCases)
            if (running_.erase(c.id)) runs_.erase(c.id);
    sync();
}

// The parameters are taken by value because the coroutine outlives its caller, whose references
// may be stale after the wait.
QCoro::Task<> AgentEvaluationTab::awaitCase(Uuid agentID, model::Agent agent,
                                            AgentEvaluationCase evaluationCase, quint64 run,
                                            CancelToken cancel)
{
    // Taken before the wait, during which the tab or the state may be destroyed. Both are checked
    // before any member is touched again.
    QPointer<AgentEvaluationTab> self(this);
    QPointer<model::AppState> state = state_;
    const std::optional<agents::AgentRunResult> result =
        co_await agents::runAgent(*state_, agentID, evaluationCase.input, cancel);
    if (!self || !state) co_return;
    auto latest = runs_.find(evaluationCase.id);
    if (latest == runs_.end() || latest->second != run) co_return;  // cancelled: nothing of it is kept
    // The marks go whether or not there is a result, so the case can be run again. Without a
    // result the previous output and verdict stay.
    runs_.erase(latest);
    running_.erase(evaluationCase.id);
    if (result) {
        // Scored on the copies taken at the start; written to the agent the run started on.
        const std::optional<bool> verdict =
            caseVerdict(agent, evaluationCase, result->outputText, result->isError);
        const bool found = state->updateAgent(agentID, [&](model::Agent& target) {
            for (AgentEvaluationCase& c : target.evaluationCases)
                if (c.id == evaluationCase.id) {
                    c.lastOutput = result->outputText;
                    // Stored together with the output even when there is no verdict, so that an
                    // old verdict never stands beside a new output.
                    c.lastPassed = verdict;
                    return;
                }
        });
        if (found) state->scheduleCheckpoint();
    }
    sync();
}

}  // namespace lumisk::screens
