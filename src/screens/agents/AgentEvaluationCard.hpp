#pragma once
// One evaluation case of the agent builder's Evaluation tab: its input, its expectation (a case
// picker for an enumeration output, one editor per top-level property for an object output), the run
// and remove buttons, and the last output with its verdict. Every editor reads and writes the case as
// it is now in the document, found by the agent's and the case's ids.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AgentRecords.hpp"
#include "screens/agents/AgentPlaygroundParts.hpp"
#include "ui/ClampedText.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace lumisk::model {
class AppState;
}

namespace lumisk::ui {
class Spinner;
}

namespace lumisk::screens {

class AgentEvaluationCard : public TintedBox {
    Q_OBJECT

public:
    // Built for the agent's output definition as it is now; the tab builds a new card when it changes.
    AgentEvaluationCard(model::AppState& state, Uuid agentID, const model::Agent& agent, Uuid caseID,
                        QWidget* parent = nullptr);

    const Uuid& caseID() const { return caseID_; }
    // Reads the case afresh: texts that differ, the running mark and the result row.
    void refresh(bool running);

    QPlainTextEdit* inputEditor() const { return input_; }
    // The enumeration output's picker; null otherwise.
    QComboBox* expectedCasePicker() const { return expectedCase_; }
    // One editor per top-level property for an object output (a QComboBox or a QLineEdit), by name.
    QWidget* expectedFieldEditor(const QString& propertyName) const;
    QToolButton* runButton() const { return run_; }
    QToolButton* removeButton() const { return remove_; }
    QWidget* resultRow() const { return result_; }
    QLabel* verdictIcon() const { return verdict_; }
    QLabel* lastOutputLabel() const;
    // "passed", "failed" or "" as the verdict icon shows it.
    QString verdictShown() const { return verdictShown_; }

signals:
    void runRequested();
    void removeRequested();

private:
    struct FieldEditor {
        std::string name;
        QWidget* editor;
    };

    const model::AgentEvaluationCase* currentCase() const;
    void write(const std::function<void(model::AgentEvaluationCase&)>& change);
    QWidget* buildExpected(const model::Agent& agent);

    QPointer<model::AppState> state_;
    Uuid agentID_;
    Uuid caseID_;
    QPlainTextEdit* input_ = nullptr;
    QComboBox* expectedCase_ = nullptr;
    std::vector<FieldEditor> fields_;
    QToolButton* run_ = nullptr;
    ui::Spinner* ring_ = nullptr;
    QToolButton* remove_ = nullptr;
    TintedBox* result_ = nullptr;
    QLabel* verdict_ = nullptr;
    ui::ClampedLabel* lastOutput_ = nullptr;
    QString verdictShown_;
};

}  // namespace lumisk::screens
