/*
 * Edits an output through a draft model that belongs to the sheet, so the caller's value stays as
 * it was until the save callback runs. The kind buttons, the entry editors, the import and undo
 * all act on the draft, and its change and reset signals lead to draftChanged(), which brings the
 * caches, buttons, message and content into line. Control thus runs one way, from a widget to the
 * draft and from there back to the widgets.
 */
#include "screens/agents/OutputEditorSheet.hpp"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/WindowUndo.hpp"
#include "screens/agents/GenerableImportSheet.hpp"
#include "screens/agents/OutputPropertyEditors.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/OutputViews.hpp"
#include "screens/agents/PropertyKinds.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using wire::AgentOutputKind;
using Kind = AgentOutputKind::Kind;

namespace {

// The order must match the numeric values of Kind, counted from zero: the buttons are appended to
// kindButtons_ in this order, while kindButton() and draftChanged() look them up by the value of
// the kind.
const Kind kKinds[] = {Kind::text, Kind::enumeration, Kind::object};

// An empty name gives npos too and so counts as blank, as does one of spaces and tabs alone.
bool blankName(const std::string& name)
{
    return name.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

OutputEditorSheet::OutputEditorSheet(const AgentOutputKind& output, SaveAction onSave, QWidget* parent)
    : Sheet(parent), onSave_(std::move(onSave))
{
    setWindowTitle(tr("Edit Output"));
    setMinimumSize(680, 560);
    resize(760, 680);
    draft_ = new OutputTypeModel(output, this);
    // Only the cache of the kind the sheet opens on is filled. Opened on an enum, the sheet starts
    // Object with an empty property list.
    if (const auto* cases = output.enumerationCases()) cachedEnumCases_ = *cases;
    if (const auto* properties = output.objectProperties()) cachedObjectProperties_ = *properties;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 20, 24, 16);
    header->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(tr("Edit Output"), this);
    title->setFont(Fonts::sheetTitle());
    titleRow->addWidget(title, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    import_ = new QPushButton(Icons::icon(QStringLiteral("swift"), Colors::orange()),
                              tr("Import @Generable\u2026"), this);
    import_->setToolTip(
        plainToolTip(tr("Define this output from a Swift @Generable struct or enum \u2014 paste code or "
                        "open a .swift file.")));
    // An auto-default button takes over Enter while it has the focus; turning this off here and on
    // Cancel leaves Enter to Save.
    import_->setAutoDefault(false);
    import_->setMinimumHeight(30);
    titleRow->addWidget(import_, 0, Qt::AlignBaseline);
    header->addLayout(titleRow);

    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(12);
    kindRow->addWidget(secondaryLabel(tr("Returns"), Fonts::bodyText(), this));
    auto* segments = new QWidget(this);
    segments->setFixedWidth(300);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto* group = new QButtonGroup(this);
    for (Kind kind : kKinds) {
        auto* button = new QToolButton(segments);
        button->setText(outputKindText(kind));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        group->addButton(button);
        segmentRow->addWidget(button);
        // clicked is not emitted by setChecked(), so draftChanged() can update the buttons without
        // calling chooseKind() again.
        connect(button, &QToolButton::clicked, this, [this, kind] { chooseKind(kind); });
        kindButtons_.push_back(button);
    }
    kindRow->addWidget(segments);
    kindRow->addStretch(1);
    header->addLayout(kindRow);
    column->addLayout(header);
    column->addWidget(divider(Qt::Horizontal, this));

    scroller_ = new QScrollArea(this);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the content's width the same whether or not the entries
    // overflow.
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(scroller_, 1);
    column->addWidget(divider(Qt::Horizontal, this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 14, 24, 14);
    footer->setSpacing(10);
    validation_ = new QWidget(this);
    auto* validationRow = new QHBoxLayout(validation_);
    validationRow->setContentsMargins(0, 0, 0, 0);
    validationRow->setSpacing(6);
    auto* validationIcon = new QLabel(validation_);
    validationIcon->setPixmap(
        Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, Colors::orange()));
    validationText_ = coloredLabel({}, Fonts::detailText(), Colors::orange(), validation_);
    validationRow->addWidget(validationIcon);
    validationRow->addWidget(validationText_);
    footer->addWidget(validation_);
    footer->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(tr("Save"), this);
    save_->setDefault(true);
    for (QPushButton* button : {cancel_, save_}) button->setMinimumHeight(30);
    footer->addWidget(cancel_);
    footer->addWidget(save_);
    column->addLayout(footer);

    connect(import_, &QPushButton::clicked, this, &OutputEditorSheet::openImport);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        // The callback gets a reference into the draft, so it runs before accept() starts closing
        // the sheet; a receiver that keeps the output has to copy it.
        if (onSave_) onSave_(draft_->output());
        accept();
    });
    connect(draft_, &OutputTypeModel::outputChanged, this, &OutputEditorSheet::draftChanged);
    connect(draft_, &QAbstractItemModel::modelReset, this, &OutputEditorSheet::draftChanged);

    // Ctrl+Z in any field of the sheet reaches the draft's undo, not the field's own history.
    auto* undo = new QAction(tr("Undo"), this);
    undo->setShortcut(QKeySequence::Undo);
    undo->setShortcutContext(Qt::WindowShortcut);
    connect(undo, &QAction::triggered, draft_, &OutputTypeModel::undo);
    addAction(undo);
    new app::WindowUndo(this, undo);

    // This first call needs the buttons, message and scroller made above. shownKind_ is still
    // empty, so it also builds the first content.
    draftChanged();
}

const AgentOutputKind& OutputEditorSheet::draft() const
{
    return draft_->output();
}

GenerableImportSheet* OutputEditorSheet::importSheet() const
{
    return importSheet_;
}

QAbstractButton* OutputEditorSheet::kindButton(Kind kind) const
{
    return kindButtons_.at(static_cast<std::size_t>(kind));
}

// Reports the first problem found, looking only at the top-level entries; a text output has none.
// Properties named "title" and " " pass the empty check, then the second one gives "Every property
// needs a name."
QString OutputEditorSheet::validationMessage() const
{
    const AgentOutputKind& draft = draft_->output();
    if (const auto* properties = draft.objectProperties()) {
        if (properties->empty()) return tr("Add at least one property.");
        for (const auto& property : *properties)
            if (blankName(property.name)) return tr("Every property needs a name.");
    } else if (const auto* cases = draft.enumerationCases()) {
        if (cases->empty()) return tr("Add at least one case.");
        for (const auto& enumCase : *cases)
            if (blankName(enumCase.name)) return tr("Every case needs a name.");
    }
    return {};
}

// Switching goes through replaceOutput(), and the model's signals then update the sheet. The
// caches can be used as they are because draftChanged() stores the entries after each change: an
// object with properties a and b, switched to Text and back, gets a and b again.
void OutputEditorSheet::chooseKind(Kind kind)
{
    const AgentOutputKind& draft = draft_->output();
    if (draft.kind() == kind) {
        draftChanged();  // the picker shows the kind again
        return;
    }
    switch (kind) {
        case Kind::text:
            draft_->replaceOutput(AgentOutputKind::text());
            break;
        case Kind::enumeration:
            draft_->replaceOutput(AgentOutputKind::enumeration(cachedEnumCases_));
            break;
        case Kind::object:
            draft_->replaceOutput(AgentOutputKind::object(cachedObjectProperties_));
            break;
    }
}

void OutputEditorSheet::importOutput(const AgentOutputKind& output)
{
    draft_->replaceOutput(output);
}

void OutputEditorSheet::openImport()
{
    // importSheet_ is a QPointer, so it turns null when the closed sheet is deleted, and only then
    // can another be opened. The sheet is a child of this one, which bounds the life of the
    // captured this.
    if (importSheet_) return;
    importSheet_ =
        new GenerableImportSheet([this](const AgentOutputKind& output) { importOutput(output); }, this);
    importSheet_->setAttribute(Qt::WA_DeleteOnClose);
    importSheet_->open();
}

void OutputEditorSheet::draftChanged()
{
    const AgentOutputKind& draft = draft_->output();
    // Every edit of the entries goes to the cache of the draft's kind as well.
    if (const auto* cases = draft.enumerationCases()) cachedEnumCases_ = *cases;
    if (const auto* properties = draft.objectProperties()) cachedObjectProperties_ = *properties;
    // The buttons share an exclusive group, which refuses to uncheck its checked button directly.
    // Going from text to enumeration, setChecked(false) on the text button does nothing;
    // setChecked(true) on the next one then unchecks it through the group.
    for (Kind kind : kKinds) {
        QToolButton* button = kindButtons_[static_cast<std::size_t>(kind)];
        if (button->isChecked() != (draft.kind() == kind)) button->setChecked(draft.kind() == kind);
    }
    const QString message = validationMessage();
    setTextIfChanged(validationText_, message);
    validation_->setVisible(!message.isEmpty());
    // Content is rebuilt only for another kind; an edit within the same kind leaves the editors,
    // and the field being typed in, in place.
    if (shownKind_ != draft.kind()) showKindContent();
}

void OutputEditorSheet::showKindContent()
{
    const Kind kind = draft_->output().kind();
    // Recorded before the editors are made, so a draftChanged() arriving meanwhile would not start
    // a second build.
    shownKind_ = kind;
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto titleLine = [&](const QString& title, const QString& subtitle) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* heading = new QLabel(title, content_);
        heading->setFont(Fonts::headline());
        line->addWidget(heading, 0, Qt::AlignBaseline);
        line->addWidget(secondaryLabel(subtitle, Fonts::detailText(), content_), 0, Qt::AlignBaseline);
        line->addStretch(1);
        column->addLayout(line);
    };
    switch (kind) {
        case Kind::enumeration:
            titleLine(tr("Cases"), tr("The model picks exactly one."));
            column->addWidget(new OutputEnumCaseEditor(draft_, content_));
            break;
        case Kind::object:
            titleLine(tr("Properties"), tr("The model fills in every non-optional property."));
            column->addWidget(new OutputPropertyListEditor(draft_, content_));
            break;
        case Kind::text:
            column->addWidget(secondaryLabel(
                tr("The agent returns plain text. Choose Enum or Object for a structured result."),
                Fonts::systemFont(15), content_));
            break;
    }
    // The scroll area stretches its widget to the viewport, so this takes up the spare height and
    // keeps short content at the top.
    column->addStretch(1);
    // The scroll area takes ownership of content_, which was made without a parent. Its layout has
    // to be set before this call for the widget to show.
    scroller_->setWidget(content_);  // deletes the previous content
}

}  // namespace lumisk::screens
