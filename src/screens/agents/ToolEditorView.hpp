#pragma once
// The detail page of one tool: its name, description, typed arguments, output and mock response, and
// how many agents use it. No working copy: every edit is written at once into the tool in the
// document, found by id, and asks for a checkpoint, so a pause after a burst of edits makes one undo
// step. A tool that is gone shows "Tool Not Found", and edits that arrive then are dropped. When the
// navigator moves to another tool, the shell hands the page the new id (showItem).

#include <QPointer>
#include <QWidget>

#include "app/PageFactory.hpp"
#include "lumisk/core/Uuid.hpp"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;

namespace lumisk::model {
class AppState;
}

namespace lumisk::screens {

class OutputKindEditor;
class OutputTypeModel;
class PropertyListEditor;

class ToolEditorView : public QWidget, public app::ItemPage {
    Q_OBJECT

public:
    ToolEditorView(model::AppState* state, Uuid toolID, QWidget* parent = nullptr);

    void showItem(const Uuid& id) override;
    const Uuid& toolID() const { return toolID_; }

    bool showsNotFound() const;
    QLineEdit* nameField() const { return name_; }
    QLineEdit* descriptionField() const { return description_; }
    QLabel* usageLabel() const { return usage_; }
    PropertyListEditor* argumentsEditor() const { return arguments_; }
    OutputKindEditor* outputEditor() const { return output_; }
    QPlainTextEdit* mockEditor() const { return mock_; }
    QLabel* validityLabel() const { return validity_; }
    QWidget* notFoundPanel() const { return notFound_; }

private:
    void build();
    // Puts argument and output editors bound to toolID_ in place of the ones there.
    void bindEditors();
    void refresh();

    QPointer<model::AppState> state_;
    Uuid toolID_;
    QStackedLayout* pages_ = nullptr;
    QWidget* editor_ = nullptr;
    QWidget* notFound_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLabel* usage_ = nullptr;
    QVBoxLayout* argumentsColumn_ = nullptr;
    QVBoxLayout* outputColumn_ = nullptr;
    OutputTypeModel* argumentsModel_ = nullptr;
    OutputTypeModel* outputModel_ = nullptr;
    PropertyListEditor* arguments_ = nullptr;
    OutputKindEditor* output_ = nullptr;
    QPlainTextEdit* mock_ = nullptr;
    QLabel* validityIcon_ = nullptr;
    QLabel* validity_ = nullptr;
};

// Whether the text is one JSON document whose top-level value is an object or an array, with nothing
// but white space around it: the runner's reading of a tool's response (flow::readToolResponse).
bool isValidMockResponse(const std::string& text);

// "Not attached to any agent", "Attached to 1 agent", "Attached to 2 agents"; each agent counts once.
QString toolUsageText(int agentCount);

}  // namespace lumisk::screens
