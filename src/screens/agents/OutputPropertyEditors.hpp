#pragma once
// The editors of the output editor sheet: an object output as a list of property cards (name,
// type, element type for arrays, "Optional", delete, description, and a nested editor of the
// members of an object or enumeration, to any depth), and an enumeration output as a list of case
// rows. Every change is an edit of the sheet's draft model.

#include <QPointer>

#include "screens/agents/ModelListEditor.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace lumisk::screens {

class OutputEnumCaseEditor;
class RuledColumn;

class OutputPropertyListEditor : public ModelListEditor {
    Q_OBJECT

public:
    OutputPropertyListEditor(OutputTypeModel* model, QWidget* parent = nullptr, bool nested = false);
    QPushButton* addButton() const { return add_; }

protected:
    ModelItemRow* makeRow() override;

private:
    QPushButton* add_;
};

class OutputPropertyCard : public ModelItemRow {
    Q_OBJECT

public:
    explicit OutputPropertyCard(OutputTypeModel* model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QComboBox* typePicker() const { return type_; }
    QComboBox* elementPicker() const { return element_; }
    QCheckBox* optionalBox() const { return optional_; }
    QToolButton* deleteButton() const { return delete_; }
    QLineEdit* descriptionField() const { return description_; }
    QLabel* sectionTitle() const { return sectionTitle_; }
    OutputPropertyListEditor* nestedProperties() const { return nestedProperties_; }
    OutputEnumCaseEditor* nestedCases() const { return nestedCases_; }

protected:
    void refresh() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* name_;
    QComboBox* type_;
    QLabel* of_;
    QComboBox* element_;
    QCheckBox* optional_;
    QToolButton* delete_;
    QLineEdit* description_;
    RuledColumn* section_;
    QLabel* sectionTitle_;
    bool flat_ = false;  // lined up with its parent's card: no frame, no side margins
    QPointer<OutputPropertyListEditor> nestedProperties_;
    QPointer<OutputEnumCaseEditor> nestedCases_;
};

class OutputEnumCaseEditor : public ModelListEditor {
    Q_OBJECT

public:
    OutputEnumCaseEditor(OutputTypeModel* model, QWidget* parent = nullptr, bool nested = false);
    QPushButton* addButton() const { return add_; }

protected:
    ModelItemRow* makeRow() override;

private:
    QPushButton* add_;
};

class OutputEnumCaseRow : public ModelItemRow {
    Q_OBJECT

public:
    explicit OutputEnumCaseRow(OutputTypeModel* model, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    QLineEdit* descriptionField() const { return description_; }
    QToolButton* deleteButton() const { return delete_; }

protected:
    void refresh() override;

private:
    QLineEdit* name_;
    QLineEdit* description_;
    QToolButton* delete_;
};

}  // namespace lumisk::screens
