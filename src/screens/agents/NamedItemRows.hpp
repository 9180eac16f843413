#pragma once
// The rows both property editors are made of, whatever they look like: a row that names its item
// (name, description, delete) and a property row that adds the type, the element type of an array,
// "Optional" and one nested editor of the members its kind holds. The subclass makes the controls in
// its own look and places what is its own; the wiring to the model, the refresh and the keeping of
// the nested editor are here.

#include <QPointer>

#include "screens/agents/ModelListEditor.hpp"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QToolButton;

namespace lumisk::screens {

class NamedItemRow : public ModelItemRow {
    Q_OBJECT

public:
    QLineEdit* nameField() const { return name_; }
    QLineEdit* descriptionField() const { return description_; }
    QToolButton* deleteButton() const { return delete_; }

protected:
    NamedItemRow(OutputTypeModel* model, QWidget* parent);
    // Edits in the fields and the button's click go to the item; Alt+Up and Alt+Down in a field move it.
    void takeFields(QLineEdit* name, QLineEdit* description, QToolButton* remove);
    // Name, description (taking the room) and delete on one line.
    void layOutAsLine(int spacing);
    void refresh() override;

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    QToolButton* delete_ = nullptr;
};

class PropertyItemRow : public NamedItemRow {
    Q_OBJECT

public:
    QComboBox* typePicker() const { return type_; }
    QComboBox* elementPicker() const { return element_; }
    QCheckBox* optionalBox() const { return optional_; }

protected:
    // `showsElement`: whether "of" and the element picker show for an array.
    PropertyItemRow(OutputTypeModel* model, bool showsElement, QWidget* parent);
    // Makes the type picker, "of", the element type picker (offering Array when
    // `elementTakesArray`) and "Optional", between the subclass's name field and delete button.
    void makeKindControls(int pickerWidth, bool elementTakesArray, const QFont& font);
    // Wires the row's controls and adds them to `column`: a header line (the name taking the room,
    // type, "of", element type, "Optional", delete), `spacing` apart, and the description under it.
    void takeControls(QLineEdit* name, QToolButton* remove, QLineEdit* description, QBoxLayout* column,
                      int spacing);
    void refresh() override;
    // Offers in the pickers only the kinds that keep the type within the nesting a project holds.
    void refreshKindOffers();
    // Brings the row's part for the item's members up to date with its kind.
    virtual void refreshMembers() = 0;
    // Keeps one nested editor of the sort `members` names, made in `box` and added to `layout`, and
    // points it at the item; an editor of the other sort goes (its view state with it).
    void keepNestedEditor(Members members, QWidget* box, QLayout* layout);
    virtual ModelListEditor* makeNestedEditor(Members members, QWidget* parent) = 0;
    ModelListEditor* nestedEditor() const { return nested_; }

private:
    bool showsElement_;
    QComboBox* type_ = nullptr;
    QLabel* of_ = nullptr;
    QComboBox* element_ = nullptr;
    QCheckBox* optional_ = nullptr;
    QPointer<ModelListEditor> nested_;
};

}  // namespace lumisk::screens
