#pragma once
// The right-hand pane of the flow editor: the flow's settings while nothing is selected on the
// canvas (name, kind, hop and history limits, start input, context fields, and the flow's issues),
// or the section of the selected node. It keeps no state of its own: it reads the flow from the
// document and every control writes through a flow operation, each one checkpointed.
//
// The pane follows the flow it is given (setFlowID) and refreshes in place from the document's
// change notices: a field being typed in keeps its text, cursor and focus.

#include <QPointer>
#include <QScrollArea>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace lumisk::screens {

class FlowNodeDetails;
class FlowPropertyListEditor;
class FlowStepper;

class FlowDetailsView : public QScrollArea {
    Q_OBJECT

public:
    FlowDetailsView(model::AppState* state, const Uuid& flowID, QWidget* parent = nullptr);

    void setFlowID(const Uuid& flowID);
    const Uuid& flowID() const { return flowID_; }
    // Brings the pane up to date now instead of at the next turn of the event loop.
    void refresh();

    // The flow section and its parts.
    QWidget* flowSection() const { return flowSection_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* kindButton(model::FlowKind kind) const;
    FlowStepper* hopsStepper() const { return hops_; }
    QWidget* startInputBlock() const { return startInputBlock_; }
    FlowPropertyListEditor* startInputEditor() const { return startInput_; }
    QWidget* historyBlock() const { return historyBlock_; }
    FlowStepper* historyStepper() const { return history_; }
    QLabel* historyNote() const { return historyNote_; }
    FlowPropertyListEditor* contextEditor() const { return context_; }
    QWidget* issuesBlock() const { return issuesBlock_; }
    QLabel* issuesHeading() const { return issuesHeading_; }
    // One per issue, in validation order: the message label (its colour tells the severity) and
    // the symbol's name.
    struct IssueRow {
        QLabel* message;
        QString symbol;
    };
    const std::vector<IssueRow>& issueRows() const { return issueRows_; }
    // The selected node's section; null while the flow section shows.
    FlowNodeDetails* nodeSection() const { return nodeSection_; }

private:
    void buildFlowSection();
    void syncFlowSection(const model::Flow& flow);
    void syncIssues();
    void showNodeSection(const model::FlowNode* node);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    model::ChangeWatcher* watcher_ = nullptr;
    QVBoxLayout* column_ = nullptr;

    QWidget* flowSection_ = nullptr;
    QLineEdit* name_ = nullptr;
    QButtonGroup* kind_ = nullptr;
    FlowStepper* hops_ = nullptr;
    QWidget* startInputBlock_ = nullptr;
    FlowPropertyListEditor* startInput_ = nullptr;
    QWidget* historyBlock_ = nullptr;
    FlowStepper* history_ = nullptr;
    QLabel* historyNote_ = nullptr;
    FlowPropertyListEditor* context_ = nullptr;
    QWidget* issuesBlock_ = nullptr;
    QVBoxLayout* issuesColumn_ = nullptr;
    QLabel* issuesHeading_ = nullptr;
    std::vector<IssueRow> issueRows_;
    std::vector<QWidget*> issueWidgets_;
    FlowNodeDetails* nodeSection_ = nullptr;
};

}  // namespace lumisk::screens
