#pragma once
// The compact editor of a list of typed fields (an agent's input, a tool's arguments, a flow's
// start input and context fields, and, with nesting allowed, an output's nested members): one row
// per property with its name, type, "Optional", delete button and description; with nesting
// allowed, a collapsible group edits the members of an object or enumeration (or of an array of
// one). Every change is an edit of the model it shows.

#include "screens/agents/NamedItemRows.hpp"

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

class PropertyRow : public PropertyItemRow {
    Q_OBJECT

public:
    PropertyRow(OutputTypeModel* model, bool allowsNesting, QWidget* parent = nullptr);

    QToolButton* disclosure() const { return disclosure_; }
    PropertyListEditor* nestedProperties() const;
    EnumCaseListEditor* nestedCases() const;

protected:
    void refreshMembers() override;
    ModelListEditor* makeNestedEditor(Members members, QWidget* parent) override;

private:
    bool allowsNesting_;
    QToolButton* disclosure_;
    QWidget* membersBox_;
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

class EnumCaseRow : public NamedItemRow {
    Q_OBJECT

public:
    explicit EnumCaseRow(OutputTypeModel* model, QWidget* parent = nullptr);
};

}  // namespace lumisk::screens
