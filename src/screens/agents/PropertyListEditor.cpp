#include "screens/agents/PropertyListEditor.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/agents/AgentCards.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

QToolButton* makeAddButton(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(Icons::icon(QStringLiteral("plus"), Colors::accent()));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(Fonts::captionText());
    setTextColor(button, Colors::accent());
    return button;
}

QToolButton* removeButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(QStringLiteral("minus.circle"), Colors::secondary()));
    button->setAutoRaise(true);
    return button;
}

QLineEdit* plainField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    return field;
}

}  // namespace

// ---- PropertyListEditor ----

PropertyListEditor::PropertyListEditor(OutputTypeModel* model, const QString& title, bool allowsNesting,
                                       QWidget* parent, bool nested)
    : ModelListEditor(model, Members::properties, nested, parent), allowsNesting_(allowsNesting)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!title.isEmpty()) column->addWidget(secondaryLabel(title.toUpper(), Fonts::labelText(), this));
    rowsLayout()->setSpacing(6);
    column->addLayout(rowsLayout());
    add_ = makeAddButton(tr("Add Property"), this);
    connect(add_, &QToolButton::clicked, this,
            [this] { this->model()->addProperty(parentIndex(), QStringLiteral("field")); });
    column->addWidget(add_, 0, Qt::AlignLeft);
    if (!nested) setParentIndex({});
}

ModelItemRow* PropertyListEditor::makeRow()
{
    return new PropertyRow(model(), allowsNesting_, this);
}

// ---- PropertyRow ----

PropertyRow::PropertyRow(OutputTypeModel* model, bool allowsNesting, QWidget* parent)
    : ModelItemRow(model, parent), allowsNesting_(allowsNesting)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    name_ = plainField(tr("name"), this);
    name_->setMinimumWidth(90);
    type_ = makeKindPicker(true, 90, this);
    of_ = secondaryLabel(tr("of"), Fonts::captionText(), this);
    element_ = makeKindPicker(true, 90, this);
    optional_ = new QCheckBox(tr("Optional"), this);
    optional_->setFont(Fonts::captionText());
    delete_ = removeButton(this);
    delete_->setToolTip(tr("Delete property"));
    header->addWidget(name_, 1);
    header->addWidget(type_);
    header->addWidget(of_);
    header->addWidget(element_);
    header->addWidget(optional_);
    header->addStretch(0);
    header->addWidget(delete_);
    column->addLayout(header);

    description_ = plainField(tr("Description (optional)"), this);
    description_->setFont(Fonts::captionText());
    setTextColor(description_, Colors::secondary());
    column->addWidget(description_);

    disclosure_ = new QToolButton(this);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setFont(Fonts::captionText());
    setTextColor(disclosure_, Colors::secondary());
    column->addWidget(disclosure_, 0, Qt::AlignLeft);
    membersBox_ = new QWidget(this);
    auto* members = new QVBoxLayout(membersBox_);
    members->setContentsMargins(16, 0, 0, 0);
    column->addWidget(membersBox_);
    column->addWidget(divider(Qt::Horizontal, this));

    takeMoveKeys(name_);
    takeMoveKeys(description_);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setName(index(), text); });
    connect(description_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setDescription(index(), text); });
    connect(type_, &QComboBox::activated, this, [this](int position) {
        this->model()->setBaseKind(index(), static_cast<BaseKind>(type_->itemData(position).toInt()));
    });
    connect(element_, &QComboBox::activated, this, [this](int position) {
        this->model()->setElementBaseKind(index(),
                                          static_cast<BaseKind>(element_->itemData(position).toInt()));
    });
    connect(optional_, &QCheckBox::clicked, this,
            [this](bool checked) { this->model()->setOptional(index(), checked); });
    connect(delete_, &QToolButton::clicked, this, [this] { this->model()->removeItem(index()); });
    connect(disclosure_, &QToolButton::clicked, this, [this] {
        isExpanded_ = !isExpanded_;
        refreshMembers();
    });
    auto countChanged = [this](const QModelIndex& parent) {
        if (index().isValid() && parent == QModelIndex(index())) refreshMembers();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, countChanged);
}

void PropertyRow::refresh()
{
    const QModelIndex item = index();
    setFieldText(name_, item.data(OutputTypeModel::NameRole).toString());
    setFieldText(description_, item.data(OutputTypeModel::DescriptionRole).toString());
    showKind(type_, item.data(OutputTypeModel::BaseKindRole).toInt());
    const QVariant element = item.data(OutputTypeModel::ElementBaseKindRole);
    const bool isArray = element.isValid();
    of_->setVisible(allowsNesting_ && isArray);
    element_->setVisible(allowsNesting_ && isArray);
    showKind(element_, isArray ? std::optional<int>(element.toInt()) : std::nullopt);
    const bool isOptional = item.data(OutputTypeModel::IsOptionalRole).toBool();
    if (optional_->isChecked() != isOptional) optional_->setChecked(isOptional);
    refreshMembers();
}

void PropertyRow::refreshMembers()
{
    const Members members = allowsNesting_ ? model()->membersOf(index()) : Members::none;
    // One nested editor of the sort the kind holds; the other goes (its view state with it).
    if (members != Members::properties && nestedProperties_) discard(nestedProperties_);
    if (members != Members::cases && nestedCases_) discard(nestedCases_);
    if (members == Members::properties && !nestedProperties_) {
        nestedProperties_ = new PropertyListEditor(model(), {}, allowsNesting_, membersBox_, true);
        membersBox_->layout()->addWidget(nestedProperties_);
    }
    if (members == Members::cases && !nestedCases_) {
        nestedCases_ = new EnumCaseListEditor(model(), membersBox_, true);
        membersBox_->layout()->addWidget(nestedCases_);
    }
    if (nestedProperties_ && nestedProperties_->parentIndex() != QModelIndex(index()))
        nestedProperties_->setParentIndex(index());
    if (nestedCases_ && nestedCases_->parentIndex() != QModelIndex(index()))
        nestedCases_->setParentIndex(index());

    const int count = members == Members::none ? 0 : model()->rowCount(index());
    QString label;
    if (members == Members::properties)
        label = QStringLiteral("%1 %2").arg(count).arg(count == 1 ? tr("property") : tr("properties"));
    else if (members == Members::cases)
        label = QStringLiteral("%1 %2").arg(count).arg(count == 1 ? tr("case") : tr("cases"));
    if (disclosure_->text() != label) disclosure_->setText(label);
    disclosure_->setArrowType(isExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    disclosure_->setVisible(members != Members::none);
    membersBox_->setVisible(members != Members::none && isExpanded_);
}

// ---- EnumCaseListEditor ----

EnumCaseListEditor::EnumCaseListEditor(OutputTypeModel* model, QWidget* parent, bool nested)
    : ModelListEditor(model, Members::cases, nested, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    rowsLayout()->setSpacing(6);
    column->addLayout(rowsLayout());
    add_ = makeAddButton(tr("Add Case"), this);
    connect(add_, &QToolButton::clicked, this,
            [this] { this->model()->addCase(parentIndex(), QStringLiteral("case")); });
    column->addWidget(add_, 0, Qt::AlignLeft);
    if (!nested) setParentIndex({});
}

ModelItemRow* EnumCaseListEditor::makeRow()
{
    return new EnumCaseRow(model(), this);
}

EnumCaseRow::EnumCaseRow(OutputTypeModel* model, QWidget* parent) : ModelItemRow(model, parent)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    name_ = plainField(tr("caseName"), this);
    name_->setMinimumWidth(100);
    description_ = plainField(tr("Description (optional)"), this);
    description_->setFont(Fonts::captionText());
    setTextColor(description_, Colors::secondary());
    delete_ = removeButton(this);
    delete_->setToolTip(tr("Delete case"));
    line->addWidget(name_);
    line->addWidget(description_, 1);
    line->addWidget(delete_);

    takeMoveKeys(name_);
    takeMoveKeys(description_);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setName(index(), text); });
    connect(description_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->model()->setDescription(index(), text); });
    connect(delete_, &QToolButton::clicked, this, [this] { this->model()->removeItem(index()); });
}

void EnumCaseRow::refresh()
{
    setFieldText(name_, index().data(OutputTypeModel::NameRole).toString());
    setFieldText(description_, index().data(OutputTypeModel::DescriptionRole).toString());
}

}  // namespace lumisk::screens
