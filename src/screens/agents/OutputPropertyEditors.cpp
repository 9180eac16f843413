#include "screens/agents/OutputPropertyEditors.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/agents/AgentCards.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

QPushButton* makeAddButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(Icons::icon(QStringLiteral("plus"), Colors::primary()), text, parent);
    button->setFont(Fonts::bodyText());
    button->setMinimumHeight(28);
    return button;
}

QToolButton* trashButton(const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(QStringLiteral("trash"), Colors::red()));
    button->setIconSize(QSize(14, 14));
    button->setAutoRaise(true);
    button->setToolTip(help);
    return button;
}

QLineEdit* roundedField(const QString& placeholder, const QFont& font, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(font);
    return field;
}

}  // namespace

// ---- Property list ----

OutputPropertyListEditor::OutputPropertyListEditor(OutputTypeModel* model, QWidget* parent, bool nested)
    : ModelListEditor(model, Members::properties, nested, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    rowsLayout()->setSpacing(10);
    column->addLayout(rowsLayout());
    add_ = makeAddButton(tr("Add Property"), this);
    connect(add_, &QPushButton::clicked, this, [this] { this->model()->addProperty(parentIndex(), {}); });
    column->addWidget(add_, 0, Qt::AlignLeft);
    if (!nested) setParentIndex({});
}

ModelItemRow* OutputPropertyListEditor::makeRow()
{
    return new OutputPropertyCard(model(), this);
}

// ---- Property card ----

OutputPropertyCard::OutputPropertyCard(OutputTypeModel* model, QWidget* parent) : ModelItemRow(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    name_ = roundedField(tr("propertyName"), Fonts::systemFont(15, QFont::Medium, true), this);
    name_->setMinimumWidth(160);
    type_ = makeKindPicker(true, 110, this);
    of_ = secondaryLabel(tr("of"), Fonts::bodyText(), this);
    element_ = makeKindPicker(false, 110, this);
    optional_ = new QCheckBox(tr("Optional"), this);
    optional_->setFont(Fonts::bodyText());
    delete_ = trashButton(tr("Delete property"), this);
    top->addWidget(name_, 1);
    top->addWidget(type_);
    top->addWidget(of_);
    top->addWidget(element_);
    top->addWidget(optional_);
    top->addStretch(0);
    top->addWidget(delete_);
    column->addLayout(top);

    description_ = roundedField(tr("Description \u2014 tells the model what to put here (optional)"),
                                Fonts::bodyText(), this);
    column->addWidget(description_);

    section_ = new RuledColumn(16, 2, Colors::faded(Colors::accent(), 0.35), 8, this);
    sectionTitle_ = secondaryLabel({}, Fonts::systemFont(13, QFont::Medium), section_);
    sectionTitle_->setTextFormat(Qt::PlainText);
    section_->contentLayout()->addWidget(sectionTitle_);
    auto* sectionSpace = new QVBoxLayout;
    sectionSpace->setContentsMargins(0, 2, 0, 0);
    sectionSpace->addWidget(section_);
    column->addLayout(sectionSpace);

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
}

void OutputPropertyCard::paintEvent(QPaintEvent*)
{
    if (flat_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    painter.setBrush(Colors::faded(Colors::primary(), 0.035));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void OutputPropertyCard::refresh()
{
    const QModelIndex item = index();
    // Deep members line up with their parents, so the sheet keeps its width at any depth.
    const int depth = nestingDepth(item);
    section_->setIndented(depth < kIndentedLevels);
    if (flat_ != (depth > kIndentedLevels)) {
        flat_ = depth > kIndentedLevels;
        layout()->setContentsMargins(flat_ ? 0 : 14, 14, flat_ ? 0 : 14, 14);
        update();
    }
    setFieldText(name_, item.data(OutputTypeModel::NameRole).toString());
    setFieldText(description_, item.data(OutputTypeModel::DescriptionRole).toString());
    showKind(type_, item.data(OutputTypeModel::BaseKindRole).toInt());
    const QVariant element = item.data(OutputTypeModel::ElementBaseKindRole);
    of_->setVisible(element.isValid());
    element_->setVisible(element.isValid());
    showKind(element_, element.isValid() ? std::optional<int>(element.toInt()) : std::nullopt);
    const bool isOptional = item.data(OutputTypeModel::IsOptionalRole).toBool();
    if (optional_->isChecked() != isOptional) optional_->setChecked(isOptional);

    const Members members = model()->membersOf(item);
    if (members != Members::properties && nestedProperties_) discard(nestedProperties_);
    if (members != Members::cases && nestedCases_) discard(nestedCases_);
    if (members == Members::properties && !nestedProperties_) {
        nestedProperties_ = new OutputPropertyListEditor(model(), section_, true);
        section_->contentLayout()->addWidget(nestedProperties_);
    }
    if (members == Members::cases && !nestedCases_) {
        nestedCases_ = new OutputEnumCaseEditor(model(), section_, true);
        section_->contentLayout()->addWidget(nestedCases_);
    }
    if (nestedProperties_ && nestedProperties_->parentIndex() != item)
        nestedProperties_->setParentIndex(item);
    if (nestedCases_ && nestedCases_->parentIndex() != item) nestedCases_->setParentIndex(item);

    const QString name = item.data(OutputTypeModel::NameRole).toString();
    const QString subject = name.isEmpty() ? tr("this property") : name;
    const QString title = members == Members::properties ? tr("Properties of ") + subject
                          : members == Members::cases    ? tr("Cases of ") + subject
                                                         : QString();
    setTextIfChanged(sectionTitle_, title);
    section_->setVisible(members != Members::none);
}

// ---- Case list ----

OutputEnumCaseEditor::OutputEnumCaseEditor(OutputTypeModel* model, QWidget* parent, bool nested)
    : ModelListEditor(model, Members::cases, nested, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    rowsLayout()->setSpacing(8);
    column->addLayout(rowsLayout());
    add_ = makeAddButton(tr("Add Case"), this);
    connect(add_, &QPushButton::clicked, this, [this] { this->model()->addCase(parentIndex(), {}); });
    column->addWidget(add_, 0, Qt::AlignLeft);
    if (!nested) setParentIndex({});
}

ModelItemRow* OutputEnumCaseEditor::makeRow()
{
    return new OutputEnumCaseRow(model(), this);
}

OutputEnumCaseRow::OutputEnumCaseRow(OutputTypeModel* model, QWidget* parent) : ModelItemRow(model, parent)
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    name_ = roundedField(tr("caseName"), Fonts::systemFont(15, QFont::Normal, true), this);
    name_->setFixedWidth(180);
    description_ = roundedField(tr("Description (optional)"), Fonts::bodyText(), this);
    delete_ = trashButton(tr("Delete case"), this);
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

void OutputEnumCaseRow::refresh()
{
    setFieldText(name_, index().data(OutputTypeModel::NameRole).toString());
    setFieldText(description_, index().data(OutputTypeModel::DescriptionRole).toString());
}

}  // namespace lumisk::screens
