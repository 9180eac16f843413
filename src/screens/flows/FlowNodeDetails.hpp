#pragma once
// The inspector's section for one selected node: the block of its kind (a branch's test, an End's
// case, the agent or tool it names with a way to open it, the Start's explanation), the
// connections that leave it with a button to remove each, and "Delete Node" (not for Start).
//
// It is built for one node of one kind and synced in place from the document afterwards; the
// inspector builds a new one when the selection names another node or the node's kind changes.
// Every control edits through the flow operations, each a checkpointed edit.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace lumisk::screens {

class FlowNodeDetails : public QWidget {
    Q_OBJECT

public:
    FlowNodeDetails(model::AppState* state, const Uuid& flowID, const Uuid& nodeID,
                    QWidget* parent = nullptr);

    const Uuid& nodeID() const { return nodeID_; }
    // The index of the node kind this section was built for.
    std::size_t kindIndex() const { return kindIndex_; }
    void sync();

    QLabel* titleLabel() const { return title_; }
    // Branch
    QLineEdit* fieldField() const { return field_; }
    QComboBox* operatorPicker() const { return operator_; }
    QLineEdit* valueField() const { return value_; }
    // End
    QLineEdit* caseNameField() const { return caseName_; }
    QCheckBox* carriesOutputBox() const { return carriesOutput_; }
    // Agent and tool
    QLabel* referenceNameLabel() const { return referenceName_; }
    QLabel* referenceDetailLabel() const { return referenceDetail_; }
    QLabel* deletedLabel() const { return deleted_; }
    QPushButton* editReferenceButton() const { return editReference_; }
    // Start
    QLabel* explanationLabel() const { return explanation_; }
    // Connections: the block, and per row its port text, target and remove button.
    QWidget* connectionsBlock() const { return connections_; }
    struct ConnectionRow {
        Uuid edgeID;
        QLabel* port;
        QLabel* target;
        QToolButton* remove;
    };
    const std::vector<ConnectionRow>& connectionRows() const { return connectionRows_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    void buildBranch(QVBoxLayout* column);
    void buildEnd(QVBoxLayout* column);
    void buildReference(QVBoxLayout* column, bool agent);
    void syncConnections(const model::Flow& flow, const model::FlowNode& node);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    Uuid nodeID_;
    std::size_t kindIndex_ = 0;

    QLabel* title_ = nullptr;
    QLineEdit* field_ = nullptr;
    QComboBox* operator_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* caseName_ = nullptr;
    QCheckBox* carriesOutput_ = nullptr;
    QLabel* referenceName_ = nullptr;
    QLabel* referenceDetail_ = nullptr;
    QLabel* deleted_ = nullptr;
    QPushButton* editReference_ = nullptr;
    QLabel* explanation_ = nullptr;
    QWidget* connections_ = nullptr;
    QVBoxLayout* connectionsColumn_ = nullptr;
    std::vector<ConnectionRow> connectionRows_;
    std::vector<QWidget*> connectionWidgets_;
    QPushButton* delete_ = nullptr;
};

}  // namespace lumisk::screens
