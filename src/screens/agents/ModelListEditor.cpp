/*
 * Keeps a column of row widgets in step with the properties or cases under one parent in an
 * OutputTypeModel. Edits go to the model first: the Add button and the rows' move actions call it,
 * and its signals then bring the list to reconcile, which matches widgets to items by id and hands
 * each row its new index. Lists can nest inside rows. A top-level list stands at the model's root,
 * while a nested one shows nothing until setParentIndex gives it a valid parent. The free
 * functions at the end fill and set the kind pickers.
 */
#include "screens/agents/ModelListEditor.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ChoiceOffers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::screens {

// QLineEdit::setText moves the cursor to the end and drops the selection and undo history, so a
// refresh caused by the user's own typing must leave an equal text alone.
void setFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() != text) field->setText(text);
}

// ---- Rows ----

ModelItemRow::ModelItemRow(OutputTypeModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    // Bound to the row's own fields (not its children's): a nested row's keys move the nested item.
    up_ = new QAction(tr("Move Up"), this);
    up_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    up_->setShortcutContext(Qt::WidgetShortcut);
    connect(up_, &QAction::triggered, this, [this] { moveBy(-1); });
    down_ = new QAction(tr("Move Down"), this);
    down_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    down_->setShortcutContext(Qt::WidgetShortcut);
    connect(down_, &QAction::triggered, this, [this] { moveBy(1); });
    addAction(up_);
    addAction(down_);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // The changed range counts only under the same parent: a change to rows 2 to 4 refreshes row 3
    // but not row 5, nor row 3 of another list.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (index_.isValid() && index_.parent() == topLeft.parent() &&
                    index_.row() >= topLeft.row() && index_.row() <= bottomRight.row())
                    refresh();
            });
}

// A WidgetShortcut fires only while a widget holding the action has focus, so a field must be
// passed here for the move keys to work in it.
void ModelItemRow::takeMoveKeys(QWidget* field)
{
    field->addAction(up_);
    field->addAction(down_);
}

void ModelItemRow::setIndex(const QModelIndex& index)
{
    index_ = index;
    id_ = model_->idOf(index);
    refresh();
}

// Moves past either end are ignored: with three rows, row 0 moved by -1 gives -1 and row 2 moved
// by 1 gives 3, which equals the row count.
void ModelItemRow::moveBy(int delta)
{
    if (!index_.isValid()) return;
    const int target = index_.row() + delta;
    if (target < 0 || target >= model_->rowCount(index_.parent())) return;
    // Noted before the move, because the model's signal makes the list take its rows out of the
    // layout and add them again; focus is put back afterwards.
    QWidget* focused = focusWidget();
    model_->moveItem(index_, target);
    if (focused) focused->setFocus();
}

// ---- Lists ----

ModelListEditor::ModelListEditor(OutputTypeModel* model, Members members, bool nested, QWidget* parent)
    : QWidget(parent), model_(model), members_(members), nested_(nested)
{
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    auto rowsChanged = [this](const QModelIndex& parent) {
        if (isParent(parent)) reconcile();
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    connect(model_, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex& from, int, int, const QModelIndex& to) {
                if (isParent(from) || isParent(to)) reconcile();
            });
    // After a reset only the top-level list knows where it stands; it points each row anew, and
    // each row its nested list.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (!nested_) reconcile();
    });
    connect(model_, &OutputTypeModel::outputChanged, this, &ModelListEditor::refreshAdd);
}

// Does nothing until layOutColumn has set the button, and nothing for a list of cases. A list that
// shows no properties counts as fitting, so canAddProperty isn't asked about a parent of another
// sort.
void ModelListEditor::refreshAdd()
{
    if (!add_ || members_ != Members::properties) return;
    const bool shown = (!nested_ || parent_.isValid()) && model_->membersOf(parent_) == members_;
    const bool fits = !shown || model_->canAddProperty(parent_);
    add_->setEnabled(fits);
    const QString why = fits ? QString() : nestingLimitNote();
    if (add_->toolTip() != why) add_->setToolTip(why);
    if (limitNote_) limitNote_->setVisible(!fits);
}

// An invalid index also means the model's root, so without the first test a nested list with no
// parent would answer to changes in the top-level rows.
bool ModelListEditor::isParent(const QModelIndex& parent) const
{
    if (nested_ && !parent_.isValid()) return false;
    return parent == QModelIndex(parent_);
}

void ModelListEditor::setParentIndex(const QModelIndex& parent)
{
    parent_ = parent;
    reconcile();
}

// For a top-level list this ends by building the rows, so whatever makeRow needs must be ready
// before the call.
void ModelListEditor::layOutColumn(int spacing, QWidget* title, QAbstractButton* add, const QString& newName)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    if (title) column->addWidget(title);
    rowsLayout_->setSpacing(spacing);
    column->addLayout(rowsLayout_);
    add_ = add;
    // The parent is looked up at each click, so the new item goes to wherever the list stands by
    // then.
    connect(add, &QAbstractButton::clicked, this, [this, newName] {
        if (members_ == Members::properties)
            model_->addProperty(parentIndex(), newName);
        else
            model_->addCase(parentIndex(), newName);
    });
    // Add, and beside it, while the list is at the deepest level, a short note saying why it is off.
    auto* addLine = new QHBoxLayout;
    addLine->setSpacing(8);
    addLine->addWidget(add);
    if (members_ == Members::properties) {
        limitNote_ = ui::secondaryLabel(nestingLimitNote(), ui::Fonts::captionText(), this);
        limitNote_->setTextFormat(Qt::PlainText);
        limitNote_->hide();
        addLine->addWidget(limitNote_);
    }
    addLine->addStretch(1);
    column->addLayout(addLine);
    if (!nested_) setParentIndex({});
}

// Reuses the widget of each item still present. If the rows are A, B, C and the model now holds C,
// A, D, then C and A are kept, D is made and B is discarded; the layout is left with two rows
// against three wanted, so all three are added again in order.
void ModelListEditor::reconcile()
{
    std::vector<ModelItemRow*> ordered;
    std::vector<ModelItemRow*> spare = rows_;
    // If the parent now has the other sort of members, the count is 0 and every row goes.
    const bool shown = (!nested_ || parent_.isValid()) && model_->membersOf(parent_) == members_;
    const int count = shown ? model_->rowCount(parent_) : 0;
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = model_->index(i, 0, parent_);
        const Uuid id = model_->idOf(child);
        auto found =
            std::find_if(spare.begin(), spare.end(), [&](ModelItemRow* r) { return r->itemID() == id; });
        ModelItemRow* row = nullptr;
        if (found != spare.end()) {
            row = *found;
            spare.erase(found);
        } else {
            row = makeRow();
        }
        ordered.push_back(row);
        // Kept rows need this too, since their position may have changed.
        row->setIndex(child);
    }
    for (ModelItemRow* gone : spare) {
        // The row may be running the slot that removed it (its delete button): let it finish.
        rowsLayout_->removeWidget(gone);
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    // The counts are compared first, so itemAt stays within range; a layout already in order is
    // left untouched.
    bool inOrder = static_cast<int>(ordered.size()) == rowsLayout_->count();
    for (std::size_t i = 0; inOrder && i < ordered.size(); ++i)
        inOrder = rowsLayout_->itemAt(static_cast<int>(i))->widget() == ordered[i];
    if (!inOrder) {
        for (ModelItemRow* row : ordered) rowsLayout_->removeWidget(row);
        for (ModelItemRow* row : ordered) {
            rowsLayout_->addWidget(row);
            row->show();
        }
    }
    rows_ = std::move(ordered);
    refreshAdd();
}

// Each item carries its kind as an int, which offerKinds and showKind rely on.
QComboBox* makeKindPicker(bool withArray, int width, QWidget* parent)
{
    auto* picker = new ui::ComboBox(parent);
    for (BaseKind kind : allBaseKinds())
        if (withArray || kind != BaseKind::array) picker->addItem(baseKindText(kind), static_cast<int>(kind));
    picker->setFixedWidth(width);
    return picker;
}

void offerKinds(QComboBox* picker, const std::function<bool(BaseKind)>& fits)
{
    ui::offerChoices(
        picker, [&](const QVariant& kind) { return fits(static_cast<BaseKind>(kind.toInt())); },
        nestingLimitNote());
}

// With no kind, or one the picker lacks, such as an array when withArray was false, the position
// is -1 and the picker shows no selection.
void showKind(QComboBox* picker, std::optional<int> baseKind)
{
    const int position = baseKind ? picker->findData(*baseKind) : -1;
    if (picker->currentIndex() != position) picker->setCurrentIndex(position);
}

}  // namespace lumisk::screens
