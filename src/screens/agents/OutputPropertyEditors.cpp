/*
 * Builds the widgets that edit an output's properties and enumeration cases as lists of rows over
 * one OutputTypeModel. A list supplies its rows through makeRow(), and a property card supplies a
 * further list through makeNestedEditor(), so lists and cards alternate down the depth of the
 * type. The nested flag travels along this chain: a list that isn't nested makes top-level cards,
 * while a card's own list is nested, and this decides the fill and the sideways scrolling. The
 * constructors create the controls and hand them to the base classes; refreshMembers() brings a
 * card's nested part in line with the model.
 */
#include "screens/agents/OutputPropertyEditors.hpp"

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
#include "ui/SidewaysScroll.hpp"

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
    add_ = makeAddButton(tr("Add Property"), this);
    layOutColumn(10, nullptr, add_, {});
}

ModelItemRow* OutputPropertyListEditor::makeRow()
{
    // The card's flag is the inverse of the list's: a nested list makes cards without a fill or a
    // scroll strip of their own.
    return new OutputPropertyCard(model(), !isNested(), this);
}

// ---- Property card ----

OutputPropertyCard::OutputPropertyCard(OutputTypeModel* model, bool topLevel, QWidget* parent)
    : PropertyItemRow(model, true, parent), topLevel_(topLevel)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* name = roundedField(tr("propertyName"), Fonts::systemFont(15, QFont::Medium, true), this);
    name->setMinimumWidth(160);
    // A nested card may be as wide as its deepest member needs: its name keeps its own width, so the
    // type beside it stays in sight.
    if (!topLevel) name->setSizePolicy(QSizePolicy::Fixed, name->sizePolicy().verticalPolicy());
    makeKindControls(110, false, Fonts::bodyText());
    auto* remove = trashButton(tr("Delete property"), this);
    auto* description = roundedField(tr("Description \u2014 tells the model what to put here (optional)"),
                                     Fonts::bodyText(), this);
    takeControls(name, remove, description, column, 10);

    section_ = new RuledColumn(16, 2, Colors::faded(Colors::accent(), 0.35), 8, this);
    sectionTitle_ = secondaryLabel({}, Fonts::systemFont(13, QFont::Medium), section_);
    // The title contains the property's name as typed. With QLabel's automatic format, a name such
    // as "<b>x</b>" would be rendered as markup instead of shown.
    sectionTitle_->setTextFormat(Qt::PlainText);
    section_->contentLayout()->addWidget(sectionTitle_);
    // Each level is set off from its parent by the indent and the rule, to any depth; the nested
    // part of a top-level card scrolls sideways in it where the sheet's width runs out, so every
    // control stays reachable. Deeper cards lie in that same strip.
    sectionBox_ = topLevel ? new SidewaysScrollArea(section_, this) : static_cast<QWidget*>(section_);
    // The extra 2 pixels add to the column's spacing of 10, so the section starts 12 below the
    // description. While the box is hidden, this layout counts as empty and takes no room.
    auto* sectionSpace = new QVBoxLayout;
    sectionSpace->setContentsMargins(0, 2, 0, 0);
    sectionSpace->addWidget(sectionBox_);
    column->addLayout(sectionSpace);
}

OutputPropertyListEditor* OutputPropertyCard::nestedProperties() const
{
    // The cast gives null when the card has no nested editor or has one for cases, so callers must
    // check the result.
    return qobject_cast<OutputPropertyListEditor*>(nestedEditor());
}

OutputEnumCaseEditor* OutputPropertyCard::nestedCases() const
{
    return qobject_cast<OutputEnumCaseEditor*>(nestedEditor());
}

void OutputPropertyCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    // A nested card lies on its parent's fill: filled again at every level, thirty levels would
    // darken to where its text no longer reads.
    painter.setBrush(topLevel_ ? QBrush(Colors::faded(Colors::primary(), 0.035)) : QBrush(Qt::NoBrush));
    // The 1 pixel pen is centred on its path, so the half-pixel inset makes the border cover whole
    // pixels and keeps it inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

ModelListEditor* OutputPropertyCard::makeNestedEditor(Members members, QWidget* parent)
{
    // Whatever isn't properties gets a case editor, so this must not be asked for Members::none.
    // Passing true marks the new list as nested.
    if (members == Members::properties) return new OutputPropertyListEditor(model(), parent, true);
    return new OutputEnumCaseEditor(model(), parent, true);
}

void OutputPropertyCard::refreshMembers()
{
    const Members members = model()->membersOf(index());
    keepNestedEditor(members, section_, section_->contentLayout());
    const QString name = index().data(OutputTypeModel::NameRole).toString();
    const QString subject = name.isEmpty() ? tr("this property") : name;
    // A property "address" with properties reads "Properties of address"; an unnamed enumeration
    // reads "Cases of this property".
    const QString title = members == Members::properties ? tr("Properties of ") + subject
                          : members == Members::cases    ? tr("Cases of ") + subject
                                                         : QString();
    setTextIfChanged(sectionTitle_, title);
    // The box is hidden rather than section_, because in a top-level card the box is the strip
    // around the section, and the strip would otherwise stay visible with nothing in it.
    sectionBox_->setVisible(members != Members::none);
}

// ---- Case list ----

OutputEnumCaseEditor::OutputEnumCaseEditor(OutputTypeModel* model, QWidget* parent, bool nested)
    : ModelListEditor(model, Members::cases, nested, parent)
{
    add_ = makeAddButton(tr("Add Case"), this);
    layOutColumn(8, nullptr, add_, {});
}

ModelItemRow* OutputEnumCaseEditor::makeRow()
{
    return new OutputEnumCaseRow(model(), this);
}

OutputEnumCaseRow::OutputEnumCaseRow(OutputTypeModel* model, QWidget* parent) : NamedItemRow(model, parent)
{
    auto* name = roundedField(tr("caseName"), Fonts::systemFont(15, QFont::Normal, true), this);
    // A fixed width keeps the name fields equal from row to row, however long the names are.
    name->setFixedWidth(180);
    auto* description = roundedField(tr("Description (optional)"), Fonts::bodyText(), this);
    takeFields(name, description, trashButton(tr("Delete case"), this));
    layOutAsLine(10);
}

}  // namespace lumisk::screens
