#pragma once
// The agent builder's Evaluation tab: the agent's evaluation cases as cards, "Add Case", a run per
// case or "Run All", and each case's last output with its verdict. Scrolls its own content.
//
// A case run works on copies taken when it starts (the agent, the case and its expectations) and,
// when it ends, writes only the case's last output and verdict into the agent it started on, found
// again by id: a result never reaches the agent shown since (the page may have been handed another
// one meanwhile), and nothing is written for an agent or a case that is gone. A failed run never
// passes. "Cancel" (shown while cases of the shown agent run) stops those runs: their marks clear at
// once and nothing of them is written.
//
// GUI thread only; runs happen on the model thread pool.

#include <QCoro/QCoroTask>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "model/AgentRecords.hpp"
#include "screens/agents/AgentTab.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumisk::screens {

class AgentEvaluationCard;

class AgentEvaluationTab : public AgentTab {
    Q_OBJECT

public:
    AgentEvaluationTab(model::AppState& state, const QUuid& agentId, QWidget* parent = nullptr);
    AgentEvaluationTab(model::AppState& state, const Uuid& agentId, QWidget* parent = nullptr);
    ~AgentEvaluationTab() override;

    // Operations of the tab's buttons.
    void addEvaluationCase();
    void removeEvaluationCase(Uuid caseID);
    void runCase(Uuid caseID, const model::Agent& agent);
    void runAllCases(const model::Agent& agent);
    void cancelRuns();

    const std::set<Uuid>& runningCaseIDs() const { return running_; }
    bool isRunning(Uuid caseID) const { return running_.count(caseID) != 0; }

    QPushButton* runAllButton() const { return runAll_; }
    QPushButton* addCaseButton() const { return addCase_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* emptyLabel() const { return empty_; }
    // The cards in list order.
    std::vector<AgentEvaluationCard*> cards() const;
    AgentEvaluationCard* card(Uuid caseID) const;

protected:
    void agentsChanged() override { sync(); }
    void agentSwitched() override { sync(); }

private:
    void build();
    void sync();
    void refreshButtons();
    bool anyShownRunning() const;
    Uuid cancelKey(Uuid agentID);
    QCoro::Task<> awaitCase(Uuid agentID, model::Agent agent, model::AgentEvaluationCase evaluationCase,
                            quint64 run, CancelToken cancel);

    std::set<Uuid> running_;           // case ids whose run has started and not ended
    std::map<Uuid, quint64> runs_;     // the number of each case's latest run
    std::map<Uuid, Uuid> cancelKeys_;  // per agent: this tab's case runs, apart from other runs
    quint64 nextRun_ = 0;

    // What the cards were built for: the agent, its output definition and its case ids.
    struct Shape {
        Uuid agentID;
        std::optional<wire::AgentOutputKind> output;
        std::vector<Uuid> caseIDs;
        bool operator==(const Shape&) const = default;
    };
    std::optional<Shape> shape_;

    QPushButton* runAll_ = nullptr;
    QPushButton* addCase_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* cardsBox_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
};

}  // namespace lumisk::screens
