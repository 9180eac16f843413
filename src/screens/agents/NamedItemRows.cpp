/*
 * Ties the widgets of one row to one model item in both directions: a user's edit is written
 * through the row's current index, and refresh() copies the model's values back into the widgets.
 * A subclass makes its text fields and delete button, has makeKindControls() make the pickers, and
 * then passes its own widgets to takeControls(), which lays out and connects the lot. Until then
 * the widget pointers are null, so refresh() must not run earlier.
 */
#include "screens/agents/NamedItemRows.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "screens/agents/AgentCards.hpp"
#include "ui/Labels.hpp"

namespace lumisk::screens {

// ---- Named rows ----

NamedItemRow::NamedItemRow(OutputTypeModel* model, QWidget* parent) : ModelItemRow(model, parent) {}

// The connections use textEdited, which setText() doesn't emit, so a refresh that writes a field
// can't come back as an edit. Each handler asks for index() when it runs, so a row that setIndex()
// has pointed elsewhere writes to its present item.
void NamedItemRow::takeFields(QLineEdit* name, QLineEdit* description, QToolButton* remove)
{
    name_ = name;
    description_ = description;
    delete_ = remove;
    takeMoveKeys(name_);
    takeMoveKeys(description_);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setName(index(), text); });
    connect(description_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setDescription(index(), text); });
    connect(delete_, &QToolButton::clicked, this, [this] { this->model()->removeItem(index()); });
}

void NamedItemRow::layOutAsLine(int spacing)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    line->addWidget(name_);
    line->addWidget(description_, 1);
    line->addWidget(delete_);
}

void NamedItemRow::refresh()
{
    setFieldText(name_, index().data(OutputTypeModel::NameRole).toString());
    setFieldText(description_, index().data(OutputTypeModel::DescriptionRole).toString());
}

// ---- Property rows ----

PropertyItemRow::PropertyItemRow(OutputTypeModel* model, bool showsElement, QWidget* parent)
    : NamedItemRow(model, parent), showsElement_(showsElement)
{
}

void PropertyItemRow::makeKindControls(int pickerWidth, bool elementTakesArray, const QFont& font)
{
    type_ = makeKindPicker(true, pickerWidth, this);
    of_ = ui::secondaryLabel(tr("of"), font, this);
    element_ = makeKindPicker(elementTakesArray, pickerWidth, this);
    optional_ = new QCheckBox(tr("Optional"), this);
    optional_->setFont(font);
}

// makeKindControls() has to come first, since type_, of_, element_ and optional_ go straight into
// the header line.
void PropertyItemRow::takeControls(QLineEdit* name, QToolButton* remove, QLineEdit* description,
                                   QBoxLayout* column, int spacing)
{
    takeFields(name, description, remove);
    auto* header = new QHBoxLayout;
    header->setSpacing(spacing);
    header->addWidget(name, 1);
    header->addWidget(type_);
    header->addWidget(of_);
    header->addWidget(element_);
    header->addWidget(optional_);
    header->addStretch(0);
    header->addWidget(remove);
    column->addLayout(header);
    column->addWidget(description);

    // A refused kind leaves the picker showing the kind the item still has.
    connect(type_, &QComboBox::activated, this, [this](int position) {
        // activated comes only from a user's choice, so the showKind() below can't start another
        // write. The index is read again after the write because a persistent index turns invalid
        // when its item leaves the model.
        this->model()->setBaseKind(index(), static_cast<BaseKind>(type_->itemData(position).toInt()));
        if (index().isValid()) showKind(type_, index().data(OutputTypeModel::BaseKindRole).toInt());
    });
    connect(element_, &QComboBox::activated, this, [this](int position) {
        this->model()->setElementBaseKind(index(),
                                          static_cast<BaseKind>(element_->itemData(position).toInt()));
        const QVariant element = index().data(OutputTypeModel::ElementBaseKindRole);
        if (element.isValid()) showKind(element_, element.toInt());
    });
    // clicked, unlike toggled, stays silent when refresh() calls setChecked().
    connect(optional_, &QCheckBox::clicked, this,
            [this](bool checked) { this->model()->setOptional(index(), checked); });
    // A change anywhere in the type may change the room above or below this item.
    connect(model(), &OutputTypeModel::outputChanged, this, &PropertyItemRow::refreshKindOffers);
}

void PropertyItemRow::refreshKindOffers()
{
    const QModelIndex item = index();
    if (!item.isValid()) return;
    offerKinds(type_, [&](BaseKind kind) { return model()->canSetBaseKind(item, kind); });
    if (item.data(OutputTypeModel::ElementBaseKindRole).isValid())
        offerKinds(element_, [&](BaseKind kind) { return model()->canSetElementBaseKind(item, kind); });
}

void PropertyItemRow::refresh()
{
    NamedItemRow::refresh();
    const QModelIndex item = index();
    showKind(type_, item.data(OutputTypeModel::BaseKindRole).toInt());
    const QVariant element = item.data(OutputTypeModel::ElementBaseKindRole);
    // Having an element kind is what marks the item as an array; for other items the element
    // picker shows no kind and is hidden.
    const bool isArray = element.isValid();
    of_->setVisible(showsElement_ && isArray);
    element_->setVisible(showsElement_ && isArray);
    showKind(element_, isArray ? std::optional<int>(element.toInt()) : std::nullopt);
    const bool isOptional = item.data(OutputTypeModel::IsOptionalRole).toBool();
    if (optional_->isChecked() != isOptional) optional_->setChecked(isOptional);
    refreshKindOffers();
    refreshMembers();
}

// Going from properties to cases, say, discards the old editor and makes the new one in the same
// call, which needs nested_ to read null after discard(). With Members::none no new editor is
// made. An editor already of the right sort stays, and is pointed again only when its parent index
// differs from the row's.
void PropertyItemRow::keepNestedEditor(Members members, QWidget* box, QLayout* layout)
{
    if (nested_ && nested_->members() != members) discard(nested_);
    if (members != Members::none && !nested_) {
        nested_ = makeNestedEditor(members, box);
        layout->addWidget(nested_);
    }
    if (nested_ && nested_->parentIndex() != QModelIndex(index())) nested_->setParentIndex(index());
}

}  // namespace lumisk::screens
