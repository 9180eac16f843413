#pragma once
// The editors of the output editor sheet: an object output as a list of property cards (name,
// type, element type for arrays, "Optional", delete, description, and a nested editor of the
// members of an object or enumeration, to any depth), and an enumeration output as a list of case
// rows. Every change is an edit of the sheet's draft model.

#include "screens/agents/NamedItemRows.hpp"

class QPushButton;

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

class OutputPropertyCard : public PropertyItemRow {
    Q_OBJECT

public:
    // `topLevel`: a card of the sheet's own list, whose nested part scrolls sideways when it must.
    OutputPropertyCard(OutputTypeModel* model, bool topLevel, QWidget* parent = nullptr);

    QLabel* sectionTitle() const { return sectionTitle_; }
    OutputPropertyListEditor* nestedProperties() const;
    OutputEnumCaseEditor* nestedCases() const;

protected:
    void refreshMembers() override;
    ModelListEditor* makeNestedEditor(Members members, QWidget* parent) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RuledColumn* section_;
    QWidget* sectionBox_;  // the section, or the sideways strip holding it
    QLabel* sectionTitle_;
    bool topLevel_;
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

class OutputEnumCaseRow : public NamedItemRow {
    Q_OBJECT

public:
    explicit OutputEnumCaseRow(OutputTypeModel* model, QWidget* parent = nullptr);
};

}  // namespace lumisk::screens
