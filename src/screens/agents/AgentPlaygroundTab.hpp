#pragma once
// The agent builder's Playground tab: one run of the agent on a sample input typed by the user, its
// duration or failure, its output (plain text, or a table of typed fields for an object output) and
// the chunks each attached index sent to the model. Scrolls its own content.
//
// The tab's state (sample input, last result, the run under way) is kept per agent for the page's
// lifetime: when the page is handed another agent, a run of the one before goes on for that agent
// and its result lands there, never on the agent now shown; going back shows it. A run works on
// copies taken at the click and changes nothing in the project. "Cancel" (shown while a run is under
// way) stops the run at once: the tab is idle again and the stopped run's result is dropped.
//
// GUI thread only; the run itself happens on the model thread pool.

#include <QCoro/QCoroTask>
#include <map>
#include <optional>

#include "agents/AgentRunner.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "screens/agents/AgentTab.hpp"
#include "ui/ClampedText.hpp"
#include "ui/LongTextView.hpp"
#include "ui/WholeText.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace lumisk::ui {
class Spinner;
}

namespace lumisk::screens {

class TintedBox;

class AgentPlaygroundTab : public AgentTab {
    Q_OBJECT

public:
    AgentPlaygroundTab(model::AppState& state, const QUuid& agentId, QWidget* parent = nullptr);
    AgentPlaygroundTab(model::AppState& state, const Uuid& agentId, QWidget* parent = nullptr);
    ~AgentPlaygroundTab() override;

    // The shown agent's state.
    bool isRunning() const;
    const std::optional<agents::AgentRunResult>& runResult() const;
    QString sampleInput() const;
    // Whether a run of the agent (shown or not) is under way.
    bool isRunningFor(const Uuid& agentID) const;

    // "Run Agent" for the shown agent; nothing while it runs or while the trimmed input is empty.
    void runAgent();
    // Stops the shown agent's run.
    void cancelRun();

    QPlainTextEdit* sampleEditor() const { return editor_; }
    QPushButton* runButton() const { return run_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return status_; }
    ui::LongTextView* outputLabel() const { return outputText_; }
    QWidget* outputBlock() const;
    QTableWidget* fieldTable() const { return table_; }
    QWidget* contextSection() const { return context_; }
    // "Copy" on the field table: the selected cells, each whole (a row's cells apart by tabs, rows by
    // line breaks).
    QAction* copyCellsAction() const { return copyCells_; }

protected:
    void agentsChanged() override { refreshRunRow(); }
    void agentSwitched() override { refresh(); }

private:
    struct AgentSlot {
        QString sampleInput;
        std::optional<agents::AgentRunResult> runResult;
        // The text output block's copy of the answer, made off the GUI thread.
        std::shared_ptr<const std::string> shownOutput;
        bool isRunning = false;
        quint64 run = 0;                // the number of the run under way or last started
        Uuid cancelKey = Uuid::make();  // this tab's runs of this agent, apart from case runs
        CancelToken cancel;
    };

    void build();
    AgentSlot& slot();
    const AgentSlot* shownSlot() const;
    QCoro::Task<> awaitRun(Uuid agentID, quint64 run, std::string input, CancelToken cancel);
    void refresh();
    void refreshRunRow();
    void showResult();
    void fillTable(const agents::AgentRunResult& result);
    // Each row as tall as its value needs at the value column's width, at least the row height.
    void fitRows();
    void fillContext(const agents::AgentRunResult& result);
    void copySelectedCells() const;
    // The whole text of a cell of the field table (a case's description in the value column), held
    // by the shown result.
    ui::WholeText fieldText(int row, int column) const;

    std::map<Uuid, AgentSlot> slots_;
    // What the result area shows: the agent and run it was drawn for.
    std::optional<std::pair<Uuid, quint64>> shown_;

    QPlainTextEdit* editor_ = nullptr;
    QPushButton* run_ = nullptr;
    ui::Spinner* ring_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    TintedBox* output_ = nullptr;
    ui::LongTextView* outputText_ = nullptr;
    QTableWidget* table_ = nullptr;
    QWidget* context_ = nullptr;
    QVBoxLayout* contextLayout_ = nullptr;
    QAction* copyCells_ = nullptr;
};

// "1.50s": two decimals and a full stop whatever the locale.
QString durationText(double seconds);
// "0.46".
QString scoreText(double score);

}  // namespace lumisk::screens
