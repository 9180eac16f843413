#pragma once
// Edits one list of typed fields of a flow (its start input or its context fields) in place: one
// row per property with its name, its type, an "Optional" box, a delete button and a description,
// and "Add Property" below. Members are not edited here (no nesting), but changing the type keeps
// them where the new type can hold them.
//
// The editor keeps no copy of the list: it reads it through `read` whenever it syncs and hands
// every change, the whole list, to `write`, which decides where it is stored and asks for the
// checkpoint. sync() updates the rows in place, so a field being typed in keeps its cursor.

#include <QWidget>
#include <functional>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/AgentTypes.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace lumisk::screens {

class FlowPropertyRow : public QWidget {
public:
    using Edit = std::function<void(const std::function<void(wire::AgentProperty&)>&)>;

    // `edit` applies a change to this row's property; `remove` deletes it.
    FlowPropertyRow(const Uuid& id, Edit edit, std::function<void()> remove, QWidget* parent = nullptr);

    const Uuid& propertyID() const { return id_; }
    void sync(const wire::AgentProperty& property);

    QLineEdit* nameField() const { return name_; }
    QComboBox* typePicker() const { return type_; }
    QCheckBox* optionalBox() const { return optional_; }
    QToolButton* deleteButton() const { return delete_; }
    QLineEdit* descriptionField() const { return description_; }

private:
    Uuid id_;
    Edit edit_;
    QLineEdit* name_;
    QComboBox* type_;
    QCheckBox* optional_;
    QToolButton* delete_;
    QLineEdit* description_;
};

class FlowPropertyListEditor : public QWidget {
public:
    using Read = std::function<std::vector<wire::AgentProperty>()>;
    using Write = std::function<void(std::vector<wire::AgentProperty>)>;

    FlowPropertyListEditor(Read read, Write write, QWidget* parent = nullptr);

    // Reads the list again and brings the rows up to date without disturbing the one being typed in.
    void sync();

    const std::vector<FlowPropertyRow*>& rows() const { return rows_; }
    QPushButton* addButton() const { return add_; }

private:
    void change(const Uuid& id, const std::function<void(wire::AgentProperty&)>& edit);
    void remove(const Uuid& id);
    void addProperty();

    Read read_;
    Write write_;
    QVBoxLayout* rowsColumn_;
    std::vector<FlowPropertyRow*> rows_;
    std::vector<QWidget*> dividers_;
    QPushButton* add_;
};

}  // namespace lumisk::screens
