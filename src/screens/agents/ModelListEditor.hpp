#pragma once
// The machinery the list editors of an output type share: a list editor shows the children of one
// index of an OutputTypeModel as one row widget per item, and keeps its rows in step with the model
// by id, so a row (and the field the user is typing in) survives every change that keeps its item:
// an edit elsewhere, a move, an undo that keeps the item. Rows refresh their fields only where the
// model's text differs from the field's, and write back on user edits only.

#include <QPersistentModelIndex>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "screens/agents/OutputTypeModel.hpp"

class QAbstractButton;
class QAction;
class QVBoxLayout;
class QLabel;
class QLineEdit;

namespace lumisk::screens {

// One item of a list editor. Alt+Up and Alt+Down (also in its context menu) move the item.
class ModelItemRow : public QWidget {
    Q_OBJECT

public:
    ModelItemRow(OutputTypeModel* model, QWidget* parent = nullptr);

    const QPersistentModelIndex& index() const { return index_; }
    const Uuid& itemID() const { return id_; }
    // Points the row at its item (after a move or a reset) and refreshes it.
    void setIndex(const QModelIndex& index);

protected:
    // Reads the item afresh into the row's fields.
    virtual void refresh() = 0;
    OutputTypeModel* model() const { return model_; }
    void moveBy(int delta);
    // Alt+Up and Alt+Down in this field move the row's item.
    void takeMoveKeys(QWidget* field);

private:
    QAction* up_;
    QAction* down_;
    OutputTypeModel* model_;
    QPersistentModelIndex index_;
    Uuid id_;
};

// A list of rows over the children of one index; what a row looks like is the subclass's.
class ModelListEditor : public QWidget {
    Q_OBJECT

public:
    // `members`: the sort of children shown (properties or cases); when the parent holds another
    // sort the editor shows no rows. A nested editor is pointed at its parent by its row.
    ModelListEditor(OutputTypeModel* model, Members members, bool nested, QWidget* parent = nullptr);

    void setParentIndex(const QModelIndex& parent);
    QModelIndex parentIndex() const { return parent_; }
    OutputTypeModel* model() const { return model_; }
    Members members() const { return members_; }
    // Whether the editor lists the members of another item rather than the top level.
    bool isNested() const { return nested_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    ModelItemRow* row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
    // The short note beside Add when the list is at the deepest level a project holds.
    QLabel* limitNote() const { return limitNote_; }

protected:
    virtual ModelItemRow* makeRow() = 0;
    // Lays the editor out as one column, `spacing` apart: `title` (when given), the rows, and `add`,
    // which adds an item named `newName` of the sort shown. A top-level editor then shows its rows, so
    // the subclass calls this last, once makeRow() can run.
    void layOutColumn(int spacing, QWidget* title, QAbstractButton* add, const QString& newName);
    void reconcile();

private:
    bool isParent(const QModelIndex& parent) const;
    // A property list whose members would nest past the bound offers no Add, and says why.
    void refreshAdd();

    OutputTypeModel* model_;
    Members members_;
    bool nested_;
    QPersistentModelIndex parent_;
    QVBoxLayout* rowsLayout_;
    std::vector<ModelItemRow*> rows_;
    QAbstractButton* add_ = nullptr;
    QLabel* limitNote_ = nullptr;  // beside a disabled Add: why it is
};

// Sets a field's text only when it differs, so the cursor of someone typing stays put.
void setFieldText(QLineEdit* field, const QString& text);

}  // namespace lumisk::screens

class QComboBox;

namespace lumisk::screens {

// A type picker: the base kinds in order (Array left out when `withArray` is false), each item's
// data its BaseKind. It shows the kind given, or nothing when it doesn't offer that kind.
QComboBox* makeKindPicker(bool withArray, int width, QWidget* parent = nullptr);
void showKind(QComboBox* picker, std::optional<int> baseKind);
// Offers only the kinds `fits` allows; the others stay listed, disabled, saying why (nestingLimitNote).
void offerKinds(QComboBox* picker, const std::function<bool(BaseKind)>& fits);

}  // namespace lumisk::screens
