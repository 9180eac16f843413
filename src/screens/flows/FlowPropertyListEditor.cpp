/*
 * Builds the rows of a property list and turns each user edit into a read, change and write of the
 * whole list. A row never touches the stored list itself: it passes a small function to the
 * editor, which finds the property by id in a freshly read list, applies the function, writes the
 * list and syncs. The sync then carries the stored values back into the widgets, so the list
 * behind read_ stays the one source of truth. Rows are matched to properties by id, and after a
 * sync they stand in the same order.
 */
#include "screens/flows/FlowPropertyListEditor.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ChoiceOffers.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using wire::AgentProperty;
using wire::PropertyKind;
using BaseKind = wire::PropertyKind::BaseKind;

namespace {

// The type handler looks a picker index up in this list, while the row's sync() uses the enum's
// own value as the index. The order here must therefore match the enum's values: the picker shows
// double_, at index 2, only if its value is 2.
constexpr BaseKind kBaseKinds[] = {BaseKind::string, BaseKind::int_,  BaseKind::double_,    BaseKind::bool_,
                                   BaseKind::object, BaseKind::array, BaseKind::enumeration};

}  // namespace

// Each widget is wired to a signal that only the user sets off (textEdited, activated, clicked),
// so sync() can fill the widgets without causing another write.
FlowPropertyRow::FlowPropertyRow(const Uuid& id, Edit edit, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), id_(id), edit_(std::move(edit))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("name"));
    name_->setFrame(false);
    name_->setMinimumWidth(90);
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& text) { edit_([name = utf8(text)](AgentProperty& p) { p.name = name; }); });
    header->addWidget(name_, 1);

    type_ = new ComboBox(this);
    type_->setFixedWidth(90);
    for (BaseKind kind : kBaseKinds) type_->addItem(qs(wire::textOf(kind)), static_cast<int>(kind));
    type_->setAccessibleName(QStringLiteral("Type"));
    // activated also fires when the user picks the type already shown; the edit then runs with
    // that same type.
    connect(type_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(std::size(kBaseKinds))) return;
        const BaseKind chosen = kBaseKinds[index];
        // The list's properties are the top level: their kinds are level 1.
        edit_([chosen](AgentProperty& p) {
            PropertyKind kind = p.kind.converted(chosen);
            // A conversion that would nest too deep leaves the property's kind alone. The editor
            // still writes and syncs after the edit, and that sync sets the picker back to the
            // stored type.
            if (wire::fitsAtLevel(kind, 1)) p.kind = std::move(kind);
        });
    });
    header->addWidget(type_);

    optional_ = new QCheckBox(QStringLiteral("Optional"), this);
    optional_->setFont(Fonts::caption());
    connect(optional_, &QCheckBox::clicked, this,
            [this](bool checked) { edit_([checked](AgentProperty& p) { p.isOptional = checked; }); });
    header->addWidget(optional_);

    delete_ = new QToolButton(this);
    delete_->setAutoRaise(true);
    delete_->setIcon(Icons::icon(QStringLiteral("minus.circle"), Colors::secondary()));
    if (!Icons::has(QStringLiteral("minus.circle"))) delete_->setText(QStringLiteral("\u2212"));
    delete_->setAccessibleName(QStringLiteral("Delete Property"));
    delete_->setToolTip(QStringLiteral("Delete Property"));
    connect(delete_, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
    header->addWidget(delete_);
    column->addLayout(header);

    description_ = new QLineEdit(this);
    description_->setPlaceholderText(QStringLiteral("Description (optional)"));
    description_->setFrame(false);
    description_->setFont(Fonts::caption());
    setTextColor(description_, Colors::secondary());
    // An empty text stores no description; any other text, blanks too, is stored as typed.
    connect(description_, &QLineEdit::textEdited, this, [this](const QString& text) {
        std::optional<std::string> description;
        if (!text.isEmpty()) description = utf8(text);
        edit_([description](AgentProperty& p) { p.description = description; });
    });
    column->addWidget(description_);
}

// Copies the stored property into the widgets, touching the type and the box only where they
// differ. It never calls edit_.
void FlowPropertyRow::sync(const AgentProperty& property)
{
    setTextIfChanged(name_, qs(property.name));
    const int typeIndex = static_cast<int>(property.kind.baseKind());
    if (type_->currentIndex() != typeIndex) {
        const QSignalBlocker blocker(type_);
        type_->setCurrentIndex(typeIndex);
    }
    // Applies the same level 1 limit as the type handler, but ahead of the choice. It depends on
    // the property's present kind, so it is worked out again at each sync.
    ui::offerChoices(
        type_,
        [&](const QVariant& kind) {
            return wire::fitsConvertedAtLevel(property.kind, static_cast<BaseKind>(kind.toInt()), 1);
        },
        qs(wire::nestingLimitText()));
    if (optional_->isChecked() != property.isOptional) {
        const QSignalBlocker blocker(optional_);
        optional_->setChecked(property.isOptional);
    }
    setTextIfChanged(description_, qs(property.description.value_or(std::string())));
}

FlowPropertyListEditor::FlowPropertyListEditor(Read read, Write write, QWidget* parent)
    : QWidget(parent), read_(std::move(read)), write_(std::move(write))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(6);
    column->addLayout(rowsColumn_);

    add_ = new QPushButton(Icons::icon(QStringLiteral("plus"), Colors::accent()),
                           QStringLiteral("Add Property"), this);
    add_->setFlat(true);
    add_->setFont(Fonts::caption());
    add_->setCursor(Qt::PointingHandCursor);
    setTextColor(add_, Colors::accent());
    connect(add_, &QPushButton::clicked, this, &FlowPropertyListEditor::addProperty);
    column->addWidget(add_, 0, Qt::AlignLeft);
    // The first sync already calls read_, so the list must be readable while the editor is being
    // constructed. Nothing is written here.
    sync();
}

void FlowPropertyListEditor::sync()
{
    const std::vector<AgentProperty> properties = read_();
    // Compares ids, order and length: the four-iterator form is false when the lengths differ. An
    // edit to a name or type keeps the ids, so the rows stay and only their contents are
    // refreshed.
    const bool sameRows = std::equal(
        properties.begin(), properties.end(), rows_.begin(), rows_.end(),
        [](const AgentProperty& p, const FlowPropertyRow* row) { return p.id == row->propertyID(); });
    if (!sameRows) {
        // Rows are kept by id, so a row being typed in survives another row's coming or going.
        std::vector<FlowPropertyRow*> kept;
        // The dividers carry no state and are made anew. Taking the items out of the layout
        // deletes only the layout items, not the widgets, so the dividers need this and the rows
        // can be added again.
        for (QWidget* line : dividers_) line->deleteLater();
        dividers_.clear();
        while (rowsColumn_->count() > 0) delete rowsColumn_->takeAt(0);
        for (const AgentProperty& property : properties) {
            auto found = std::find_if(rows_.begin(), rows_.end(), [&](FlowPropertyRow* row) {
                // A row already taken over is null in rows_, so it can't be matched twice. What is
                // still not null after the loop belongs to no property.
                return row && row->propertyID() == property.id;
            });
            FlowPropertyRow* row = nullptr;
            if (found != rows_.end()) {
                row = *found;
                *found = nullptr;
            } else {
                // The row's callbacks outlive this local list, so they hold their own copy of the
                // id.
                const Uuid id = property.id;
                row = new FlowPropertyRow(
                    id, [this, id](const auto& edit) { change(id, edit); }, [this, id] { remove(id); }, this);
            }
            rowsColumn_->addWidget(row);
            QFrame* line = divider(Qt::Horizontal, this);
            rowsColumn_->addWidget(line);
            dividers_.push_back(line);
            kept.push_back(row);
        }
        for (FlowPropertyRow* gone : rows_)
            if (gone) {
                gone->hide();
                // Deletion waits for the event loop because this can run inside the click of the
                // row's own delete button. Hiding the row takes it off the screen until then.
                gone->deleteLater();
            }
        rows_ = std::move(kept);
    }
    // Rows and properties now match index by index, whether or not the rows were rebuilt.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->sync(properties[i]);
}

// Works on a fresh copy of the list, so changes stored since the last sync are kept. The edit sees
// only its own property and the others are written back as read.
void FlowPropertyListEditor::change(const Uuid& id, const std::function<void(AgentProperty&)>& edit)
{
    std::vector<AgentProperty> properties = read_();
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [&](const AgentProperty& p) { return p.id == id; });
    // The property may have gone from the list since the row was made; then nothing is written.
    if (found == properties.end()) return;
    edit(*found);
    write_(std::move(properties));
    sync();
}

void FlowPropertyListEditor::remove(const Uuid& id)
{
    std::vector<AgentProperty> properties = read_();
    // An id that is no longer there erases nothing, but the list is still written and synced.
    std::erase_if(properties, [&](const AgentProperty& p) { return p.id == id; });
    write_(std::move(properties));
    sync();
}

// Appends to the end of the list, so the sync keeps the existing rows and builds one for the new
// property.
void FlowPropertyListEditor::addProperty()
{
    std::vector<AgentProperty> properties = read_();
    AgentProperty property;
    property.name = "field";
    properties.push_back(std::move(property));
    write_(std::move(properties));
    sync();
}

}  // namespace lumisk::screens
