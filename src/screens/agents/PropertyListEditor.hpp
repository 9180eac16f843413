#pragma once
// The compact editor of a list of typed fields (an agent's input, a tool's arguments, a flow's
// start input and context fields, and, with nesting allowed, an output's nested members): one row
// per property with its name, type, "Optional", delete button and description; with nesting
// allowed, a collapsible group edits the members of an object or enumeration (or of an array of
// one). Every change is an edit of the model it shows.

#include <QPointer>

#include "screens/agents/ModelListEditor.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace lumisk::screens {

class EnumCaseListEditor;

class PropertyListEditor : public ModelListEditor {
    Q_OBJECT

public:
    // Shows the properties under `parent` (the top level by default). An empty title shows no title.
    PropertyListEditor(OutputTypeModel* model, const QString& title, bool allowsNesting,
                       QWidget* parent = nullptr, bool nested = false);

    QToolButton* addButton() const { return add_; }

protected:
    ModelItemRow* makeRow() override;

private:
    bool allowsNesting_;
    QToolButton* add_;
};

class PropertyRow : public ModelItemRow {
    Q_OBJECT

public:
    PropertyRow(OutputTypeModel* model, bool allowsNesting, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QComboBox* typePicker() const { return type_; }
    QComboBox* elementPicker() const { return element_; }
    QCheckBox* optionalBox() const { return optional_; }
    QToolButton* deleteButton() const { return delete_; }
    QLineEdit* descriptionField() const { return description_; }
    QToolButton* disclosure() const { return disclosure_; }
    PropertyListEditor* nestedProperties() const { return nestedProperties_; }
    EnumCaseListEditor* nestedCases() const { return nestedCases_; }

protected:
    void refresh() override;

private:
    void refreshMembers();

    bool allowsNesting_;
    QLineEdit* name_;
    QComboBox* type_;
    QLabel* of_;
    QComboBox* element_;
    QCheckBox* optional_;
    QToolButton* delete_;
    QLineEdit* description_;
    QToolButton* disclosure_;
    QWidget* membersBox_;
    QPointer<PropertyListEditor> nestedProperties_;
    QPointer<EnumCaseListEditor> nestedCases_;
    bool isExpanded_ = false;
};

// The compact editor of an enumeration's cases: one line per case (name, description, delete) and
// "Add Case".
class EnumCaseListEditor : public ModelListEditor {
    Q_OBJECT

public:
    EnumCaseListEditor(OutputTypeModel* model, QWidget* parent = nullptr, bool nested = false);
    QToolButton* addButton() const { return add_; }

protected:
    ModelItemRow* makeRow() override;

private:
    QToolButton* add_;
};

class EnumCaseRow : public ModelItemRow {
    Q_OBJECT

public:
    explicit EnumCaseRow(OutputTypeModel* model, QWidget* parent = nullptr);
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
