#pragma once
// The compact card of an agent's (or a tool's) output: a header with the output's kind and size
// and "Edit", the summary in a card that a double click also opens, and the example output under
// it. All three show one OutputTypeModel; "Edit" opens the editor sheet on a copy, and its "Save"
// writes the whole definition through the model as one edit (one undo step of the window).

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace lumisk::screens {

class CardFrame;
class OutputDefinitionSummary;
class OutputEditorSheet;
class OutputExampleView;
class OutputTypeModel;

class OutputKindEditor : public QWidget {
    Q_OBJECT

public:
    explicit OutputKindEditor(OutputTypeModel* model, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QPushButton* editButton() const { return edit_; }
    CardFrame* summaryCard() const { return card_; }
    OutputDefinitionSummary* summary() const { return summary_; }
    OutputExampleView* example() const { return example_; }
    // The sheet while it is open.
    OutputEditorSheet* editorSheet() const;
    bool isEditing() const { return !sheet_.isNull(); }

    void openEditor();

private:
    void refreshHeader();

    OutputTypeModel* model_;
    QLabel* icon_;
    QLabel* title_;
    QPushButton* edit_;
    CardFrame* card_;
    OutputDefinitionSummary* summary_;
    OutputExampleView* example_;
    QPointer<OutputEditorSheet> sheet_;
};

}  // namespace lumisk::screens
