/*
 * Builds the compact editing widgets for lists of properties and of enumeration cases. A list
 * editor passes its "Add" button to its ModelListEditor base and supplies new rows through
 * makeRow; a row creates its fields and hands them to its own base class. A PropertyRow can hold
 * another list editor for its members, whose rows are PropertyRows or EnumCaseRows in turn, so the
 * widgets nest as the types do. The editors share one OutputTypeModel, handed down from list to
 * row to nested list.
 */
#include "screens/agents/PropertyListEditor.hpp"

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

QToolButton* makeAddLink(const QString& text, QWidget* parent)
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

QToolButton* removeButton(const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Icons::icon(QStringLiteral("minus.circle"), Colors::secondary()));
    button->setAutoRaise(true);
    button->setToolTip(help);
    return button;
}

QLineEdit* plainField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    return field;
}

// A description: smaller, in the secondary colour.
QLineEdit* secondaryField(const QString& placeholder, QWidget* parent)
{
    QLineEdit* field = plainField(placeholder, parent);
    field->setFont(Fonts::captionText());
    setTextColor(field, Colors::secondary());
    return field;
}

}  // namespace

// ---- PropertyListEditor ----

PropertyListEditor::PropertyListEditor(OutputTypeModel* model, const QString& title, bool allowsNesting,
                                       QWidget* parent, bool nested)
    : ModelListEditor(model, Members::properties, nested, parent), allowsNesting_(allowsNesting)
{
    // A null heading stands for no title, as in nested lists, which pass an empty one.
    QLabel* heading = title.isEmpty() ? nullptr : secondaryLabel(title.toUpper(), Fonts::labelText(), this);
    add_ = makeAddLink(tr("Add Property"), this);
    layOutColumn(6, heading, add_, QStringLiteral("field"));
}

ModelItemRow* PropertyListEditor::makeRow()
{
    return new PropertyRow(model(), allowsNesting_, this);
}

// ---- PropertyRow ----

PropertyRow::PropertyRow(OutputTypeModel* model, bool allowsNesting, QWidget* parent)
    : PropertyItemRow(model, allowsNesting, parent), allowsNesting_(allowsNesting)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);

    auto* name = plainField(tr("name"), this);
    name->setMinimumWidth(90);
    makeKindControls(90, true, Fonts::captionText());
    auto* remove = removeButton(tr("Delete property"), this);
    auto* description = secondaryField(tr("Description (optional)"), this);
    takeControls(name, remove, description, column, 8);

    // The disclosure button, the members box and the divider join the column after takeControls
    // has been given it, so they come below the row's own controls. refreshMembers uses both the
    // button and the box, so it must not run before they exist.
    disclosure_ = new QToolButton(this);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setFont(Fonts::captionText());
    setTextColor(disclosure_, Colors::secondary());
    column->addWidget(disclosure_, 0, Qt::AlignLeft);
    membersBox_ = new QWidget(this);
    // refreshMembers passes this layout on as the place for the nested editor, so the box needs it
    // even while it is empty.
    auto* members = new QVBoxLayout(membersBox_);
    members->setContentsMargins(16, 0, 0, 0);
    column->addWidget(membersBox_);
    column->addWidget(divider(Qt::Horizontal, this));

    connect(disclosure_, &QToolButton::clicked, this, [this] {
        isExpanded_ = !isExpanded_;
        refreshMembers();
    });
    // Only rows added or removed directly under this property change its count, so other parents
    // are ignored. The validity check matters because top-level changes arrive with an invalid
    // parent, which would compare equal to a row index that is no longer valid.
    auto countChanged = [this](const QModelIndex& parent) {
        if (index().isValid() && parent == QModelIndex(index())) refreshMembers();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, countChanged);
}

// Null when there is no nested editor, and also when the nested one edits cases; nestedCases works
// the other way round.
PropertyListEditor* PropertyRow::nestedProperties() const
{
    return qobject_cast<PropertyListEditor*>(nestedEditor());
}

EnumCaseListEditor* PropertyRow::nestedCases() const
{
    return qobject_cast<EnumCaseListEditor*>(nestedEditor());
}

// Whatever isn't properties gets a case editor, so this must be called only for a kind that has
// members. The nested property list inherits allowsNesting_, which lets its rows open further
// levels.
ModelListEditor* PropertyRow::makeNestedEditor(Members members, QWidget* parent)
{
    if (members == Members::properties)
        return new PropertyListEditor(model(), {}, allowsNesting_, parent, true);
    return new EnumCaseListEditor(model(), parent, true);
}

// Brings the nested editor, the count label and the visibility in line with the property's present
// type. Without nesting the members count as none, which hides both the button and the box.
// isExpanded_ is left alone, so a group that was open shows open again when the type changes to
// String and back to Object.
void PropertyRow::refreshMembers()
{
    const Members members = allowsNesting_ ? model()->membersOf(index()) : Members::none;
    keepNestedEditor(members, membersBox_, membersBox_->layout());

    // The count comes from the model, not from the row widgets: one member reads "1 property",
    // none reads "0 properties".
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
    // The button has to exist before layOutColumn, which takes it as an argument.
    add_ = makeAddLink(tr("Add Case"), this);
    layOutColumn(6, nullptr, add_, QStringLiteral("case"));
}

ModelItemRow* EnumCaseListEditor::makeRow()
{
    return new EnumCaseRow(model(), this);
}

// A case has no type and no members, so its three controls fit on one line and need neither a
// disclosure button nor a nested editor. The fields are handed over before the line is laid out.
EnumCaseRow::EnumCaseRow(OutputTypeModel* model, QWidget* parent) : NamedItemRow(model, parent)
{
    auto* name = plainField(tr("caseName"), this);
    name->setMinimumWidth(100);
    auto* description = secondaryField(tr("Description (optional)"), this);
    takeFields(name, description, removeButton(tr("Delete case"), this));
    layOutAsLine(8);
}

}  // namespace lumisk::screens
