#pragma once
// The agent form's sections below INSTRUCTIONS: FLOW CONTEXT (the names of flow-context fields the
// agent reads), INPUT and OUTPUT (its typed fields and output definition, through the shared output
// editors), TOOLS (which project tools it may call) and KNOWLEDGE (RAG) (which indexes it retrieves
// from, with a top-k and a threshold each). Every edit goes into the agent shown, found by id, and
// ends with a checkpoint; an edit while that agent is gone does nothing. Each section reads the
// document afresh in refresh(), leaving alone a field the user is typing in. GUI thread only.

#include <QPointer>
#include <QWidget>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

namespace lumisk::screens {

class OutputKindEditor;
class OutputTypeModel;
class PropertyListEditor;

// The section label of the agent form: short upper-case text, 12 semibold, secondary colour.
QLabel* agentSectionLabel(const QString& text, QWidget* parent);

class AgentContextSection : public QWidget {
    Q_OBJECT

public:
    struct Chip {
        QString name;
        QWidget* chip;
        QToolButton* remove;
    };

    AgentContextSection(model::AppState* state, const Uuid& agentID, QWidget* parent = nullptr);
    void setAgentID(const Uuid& agentID);
    void refresh();

    QLineEdit* nameField() const { return field_; }
    QPushButton* addButton() const { return add_; }
    const std::vector<Chip>& chips() const { return chips_; }

    // "Add" and Return: the typed name trimmed of spaces and tabs, added once; the field empties.
    void addTypedName();
    void removeName(const QString& name);

private:
    void updateAddButton();

    QPointer<model::AppState> state_;
    Uuid agentID_;
    QWidget* row_;
    QLineEdit* field_;
    QPushButton* add_;
    std::vector<Chip> chips_;
    QStringList shownNames_;
};

// INPUT or OUTPUT: the label above the shared editor, bound to the agent shown.
class AgentSchemaSection : public QWidget {
    Q_OBJECT

public:
    enum class Part { input, output };

    AgentSchemaSection(model::AppState* state, const Uuid& agentID, Part part, QWidget* parent = nullptr);
    // The editors are bound to one agent: another agent gets editors of its own.
    void setAgentID(const Uuid& agentID);

    OutputTypeModel* model() const { return model_; }
    PropertyListEditor* inputEditor() const { return inputEditor_; }
    OutputKindEditor* outputEditor() const { return outputEditor_; }

private:
    void build();

    QPointer<model::AppState> state_;
    Uuid agentID_;
    Part part_;
    QVBoxLayout* column_;
    QWidget* editor_ = nullptr;
    OutputTypeModel* model_ = nullptr;
    PropertyListEditor* inputEditor_ = nullptr;
    OutputKindEditor* outputEditor_ = nullptr;
};

class AgentToolsSection : public QWidget {
    Q_OBJECT

public:
    AgentToolsSection(model::AppState* state, const Uuid& agentID, QWidget* parent = nullptr);
    void setAgentID(const Uuid& agentID);
    void refresh();

    QLabel* emptyText() const { return empty_; }
    // One box per project tool, in project order.
    const std::vector<std::pair<Uuid, QCheckBox*>>& boxes() const { return boxes_; }
    QCheckBox* box(const Uuid& toolID) const;

private:
    void toggle(const Uuid& toolID, bool on);

    QPointer<model::AppState> state_;
    Uuid agentID_;
    QLabel* empty_;
    QVBoxLayout* list_;
    std::vector<std::pair<Uuid, QCheckBox*>> boxes_;
    QStringList shown_;
};

class AgentKnowledgeSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kNewTopK = 5, kMinTopK = 1, kMaxTopK = 20;

    struct IndexRow {
        Uuid indexID;
        QCheckBox* box;
        QWidget* attachment;  // shown while the agent has an attachment for the index
        QSpinBox* topK;
        QLineEdit* threshold;
    };

    AgentKnowledgeSection(model::AppState* state, const Uuid& agentID, QWidget* parent = nullptr);
    void setAgentID(const Uuid& agentID);
    void refresh();

    QLabel* emptyText() const { return empty_; }
    const std::vector<IndexRow>& rows() const { return rows_; }
    const IndexRow* row(const Uuid& indexID) const;

private:
    void toggle(const Uuid& indexID, bool on);
    void setTopK(const Uuid& indexID, int topK);
    void commitThreshold(IndexRow row);  // a copy: the rows may be rebuilt meanwhile
    // The first attachment of the agent shown for the index; null when there is none.
    const model::AgentRAGAttachment* attachment(const Uuid& indexID) const;

    QPointer<model::AppState> state_;
    Uuid agentID_;
    QLabel* empty_;
    QVBoxLayout* list_;
    std::vector<IndexRow> rows_;
    QStringList shown_;
};

}  // namespace lumisk::screens
