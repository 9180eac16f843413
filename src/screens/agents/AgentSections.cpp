/*
 * Edits one agent's settings in separate form sections: context field names, input and output
 * schema, tools, and knowledge indexes. In the name, tool and index sections a user action changes
 * the agent through editAgent, and refresh reads the stored state back into the widgets. Their
 * refresh compares the names or labels with those last shown and rebuilds the widgets only when
 * they differ, so calling it often is cheap. The schema section instead swaps its whole editor and
 * model when the agent changes. setAgentID points a section at another agent, and without a state
 * the edits do nothing.
 */
#include "screens/agents/AgentSections.hpp"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "screens/agents/AgentBuilderEdits.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/OutputTypeModel.hpp"
#include "screens/agents/PropertyListEditor.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedCheckBox.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

// A name in a capsule of the secondary colour at 12 %.
class ContextChip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Radii of half the height turn both ends into half circles whatever the font's size: a chip
    // 20 pixels high gets corners of 10.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Colors::faded(Colors::secondary(), 0.12));
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
};

// Spaces and tabs off both ends; line breaks and other white space stay.
QString trimSpacesAndTabs(const QString& text)
{
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // `end` is one past the last kept character. Two spaces, "a b" and a tab give start 2 and end
    // 5, so three characters are kept. Text of blanks alone leaves start equal to end and comes
    // out empty.
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Installs the layout on the widget, and a widget takes one layout only, so call this once per
// section. Without margins the sections line up at the form's edge.
QVBoxLayout* sectionColumn(QWidget* section, int spacing)
{
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

void clearItems(QVBoxLayout* layout)
{
    // Handles widgets placed directly in the layout; those inside a nested layout would be left
    // behind. Deletion is deferred because a refresh can start from the click of a check box that
    // is itself in this list.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

}  // namespace

QLabel* agentSectionLabel(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::labelText(), parent);
}

// ---- FLOW CONTEXT ----

AgentContextSection::AgentContextSection(model::AppState* state, const Uuid& agentID, QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID)
{
    auto* column = sectionColumn(this, 6);
    column->addWidget(agentSectionLabel(QStringLiteral("FLOW CONTEXT"), this));
    auto* help = secondaryLabel(
        QStringLiteral(
            "Field names this agent reads \u2014 checked against a flow's real Flow Context schema "
            "once flows exist."),
        Fonts::caption2(), this);
    help->setWordWrap(true);
    column->addWidget(help);

    // The chips share this row with the field and the button. refresh inserts them from position
    // 0, which keeps the field, the button and the stretch behind them.
    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    field_ = new QLineEdit(row_);
    field_->setPlaceholderText(QStringLiteral("fieldName"));
    field_->setFrame(false);
    field_->setFont(Fonts::caption());
    field_->setFixedWidth(100);
    field_->setAccessibleName(QStringLiteral("Flow context field name"));
    connect(field_, &QLineEdit::textChanged, this, &AgentContextSection::updateAddButton);
    // Return works even while the Add button is disabled, so addTypedName checks for an empty name
    // itself.
    connect(field_, &QLineEdit::returnPressed, this, &AgentContextSection::addTypedName);
    add_ = new QPushButton(QStringLiteral("Add"), row_);
    add_->setFont(Fonts::caption());
    connect(add_, &QPushButton::clicked, this, &AgentContextSection::addTypedName);
    row->addWidget(field_);
    row->addWidget(add_);
    row->addStretch(1);
    column->addWidget(row_);
    updateAddButton();
    refresh();
}

void AgentContextSection::setAgentID(const Uuid& agentID)
{
    // Being handed the same agent again must not wipe a name that is still being typed.
    if (agentID == agentID_) return;
    agentID_ = agentID;
    // A name half typed for one agent isn't offered to the next.
    field_->clear();
    refresh();
}

void AgentContextSection::updateAddButton()
{
    // Trims just as addTypedName does, so the button is enabled exactly when there is a name to
    // add. A name already in the list still counts.
    add_->setEnabled(!trimSpacesAndTabs(field_->text()).isEmpty());
}

void AgentContextSection::addTypedName()
{
    const QString name = trimSpacesAndTabs(field_->text());
    if (name.isEmpty() || !state_) return;
    const std::string stored = utf8(name);
    // A name already there is left as it is, and the field is cleared all the same. The comparison
    // is exact, so "Name" and "name" are two entries.
    editAgent(*state_, agentID_, [&](model::Agent& agent) {
        auto& names = agent.contextFieldNames;
        if (std::find(names.begin(), names.end(), stored) == names.end()) names.push_back(stored);
    });
    // Clearing also fires textChanged, which disables the Add button again.
    field_->clear();
    refresh();
}

void AgentContextSection::removeName(const QString& name)
{
    if (!state_) return;
    const std::string stored = utf8(name);
    // Removes every entry equal to the name, should the stored list hold it more than once.
    editAgent(*state_, agentID_, [&](model::Agent& agent) { std::erase(agent.contextFieldNames, stored); });
    refresh();
}

void AgentContextSection::refresh()
{
    if (!state_) return;
    QStringList names;
    for (const auto& name : agentOrFallback(*state_, agentID_).contextFieldNames) names.push_back(qs(name));
    // With the names unchanged the chips stay, and so does any focus on their buttons.
    if (names == shownNames_) return;
    shownNames_ = names;
    // The cast holds because the constructor gave row_ a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(row_->layout());
    // Old chips leave the layout at once so that the insert positions below count only new ones,
    // and are hidden so that they don't linger on screen. Their deletion waits: the call may come
    // from a chip's own remove button, whose handler still holds the name.
    for (const Chip& chip : chips_) {
        row->removeWidget(chip.chip);
        chip.chip->hide();
        chip.chip->deleteLater();
    }
    chips_.clear();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = names[i];
        auto* chip = new ContextChip(row_);
        auto* inside = new QHBoxLayout(chip);
        inside->setContentsMargins(8, 3, 8, 3);
        inside->setSpacing(4);
        // Long names give up width, so the row stays within the form however many chips it holds.
        auto* label = new ElidedLabel(name, Qt::ElideRight, chip);
        label->setFont(Fonts::caption());
        label->setToolTip(plainToolTip(name));
        inside->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setAutoRaise(true);
        remove->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Colors::secondary()));
        remove->setIconSize({10, 10});
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        remove->setAccessibleName(QStringLiteral("Remove ") + name);
        remove->setToolTip(plainToolTip(QStringLiteral("Remove ") + name));
        // The name is captured by value, since the local list is gone by the time the button is
        // clicked.
        connect(remove, &QToolButton::clicked, this, [this, name] { removeName(name); });
        inside->addWidget(remove);
        // Chip i goes to position i, ahead of the field: with two chips the field sits at position
        // 2.
        row->insertWidget(static_cast<int>(i), chip);
        chips_.push_back({name, chip, remove});
    }
}

// ---- INPUT and OUTPUT ----

AgentSchemaSection::AgentSchemaSection(model::AppState* state, const Uuid& agentID, Part part,
                                       QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID), part_(part)
{
    column_ = sectionColumn(this, 8);
    column_->addWidget(
        agentSectionLabel(part_ == Part::input ? QStringLiteral("INPUT") : QStringLiteral("OUTPUT"), this));
    build();
}

void AgentSchemaSection::setAgentID(const Uuid& agentID)
{
    // For the same agent the editor is kept, along with whatever is being edited in it.
    if (agentID == agentID_) return;
    agentID_ = agentID;
    build();
}

void AgentSchemaSection::build()
{
    // Nothing to remove on the first call, from the constructor. Later the old editor is hidden
    // right away and queued for deletion ahead of the model it was given.
    if (editor_) {
        column_->removeWidget(editor_);
        editor_->hide();
        editor_->deleteLater();
    }
    if (model_) model_->deleteLater();
    // Both are cleared so that after a build just the one matching part_ is set, and neither
    // points at an editor about to be deleted.
    inputEditor_ = nullptr;
    outputEditor_ = nullptr;
    model_ = new OutputTypeModel(
        state_, agentID_,
        part_ == Part::input ? OutputTypeModel::Target::agentInput : OutputTypeModel::Target::agentOutput,
        this);
    if (part_ == Part::input) {
        inputEditor_ = new PropertyListEditor(model_, QString(), false, this);
        editor_ = inputEditor_;
    } else {
        outputEditor_ = new OutputKindEditor(model_, this);
        editor_ = outputEditor_;
    }
    // The column holds the heading and this editor only, so appending puts each new editor where
    // the old one was.
    column_->addWidget(editor_);
}

// ---- TOOLS ----

AgentToolsSection::AgentToolsSection(model::AppState* state, const Uuid& agentID, QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID)
{
    auto* column = sectionColumn(this, 8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(agentSectionLabel(QStringLiteral("TOOLS"), this), 0, Qt::AlignBaseline);
    titleRow->addWidget(secondaryLabel(QStringLiteral("model decides when to call"), Fonts::caption2(), this),
                        0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    empty_ = secondaryLabel(QStringLiteral("No tools yet \u2014 create one from the navigator."),
                            Fonts::caption(), this);
    empty_->setWordWrap(true);
    column->addWidget(empty_);
    // The boxes get a layout of their own, so clearing them leaves the title and the empty hint in
    // place.
    list_ = new QVBoxLayout;
    list_->setSpacing(8);
    column->addLayout(list_);
    refresh();
}

void AgentToolsSection::setAgentID(const Uuid& agentID)
{
    agentID_ = agentID;
    refresh();
}

// Null for a tool that has no box. The pointer is good until refresh next rebuilds the list.
QCheckBox* AgentToolsSection::box(const Uuid& toolID) const
{
    for (const auto& [id, box] : boxes_)
        if (id == toolID) return box;
    return nullptr;
}

void AgentToolsSection::refresh()
{
    if (!state_) return;
    const auto& tools = state_->tools();
    QStringList signature;
    // Id and name alternate, so two tools give four entries. Adding, removing, renaming or
    // reordering a tool changes the list and brings a rebuild; ticking one does not.
    for (const auto& tool : tools) signature << qs(tool.id.toString()) << qs(tool.name);
    if (signature != shown_ || boxes_.size() != tools.size()) {
        shown_ = signature;
        clearItems(list_);
        boxes_.clear();
        for (const auto& tool : tools) {
            auto* box = new ElidedCheckBox(qs(tool.name), this);
            box->setFont(Fonts::callout());
            const Uuid id = tool.id;
            // `clicked` is not sent for setChecked, so refresh can set the boxes without starting
            // an edit. The id is copied because `tool` refers into the state's list, which may
            // have changed by then.
            connect(box, &QCheckBox::clicked, this, [this, id](bool on) { toggle(id, on); });
            list_->addWidget(box);
            boxes_.emplace_back(id, box);
        }
    }
    empty_->setVisible(tools.empty());
    const model::Agent* agent = state_->agent(agentID_);
    // Runs whether or not the boxes were rebuilt, since the agent or its choice of tools may have
    // changed alone. An agent that can't be found leaves them all unticked.
    for (const auto& [id, box] : boxes_) {
        const bool on =
            agent && std::find(agent->toolIDs.begin(), agent->toolIDs.end(), id) != agent->toolIDs.end();
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    }
}

void AgentToolsSection::toggle(const Uuid& toolID, bool on)
{
    if (!state_) return;
    editAgent(*state_, agentID_, [&](model::Agent& agent) {
        auto& ids = agent.toolIDs;
        if (!on)
            std::erase(ids, toolID);
        else if (std::find(ids.begin(), ids.end(), toolID) == ids.end())
            ids.push_back(toolID);
    });
    // Reads the choice back, so the box ends up showing what is stored and not merely what was
    // clicked.
    refresh();
}

// ---- KNOWLEDGE (RAG) ----

namespace {

// " · 42 chunks": the end of an index's check box label.
QString chunksText(const model::RAGIndex& index)
{
    // Serves both as the end of the label and as the tail kept when a long name is cut, so the two
    // texts agree.
    return QStringLiteral(" \u00b7 ") + QString::number(static_cast<long long>(recordedChunkTotal(index))) +
           QStringLiteral(" chunks");
}

}  // namespace

AgentKnowledgeSection::AgentKnowledgeSection(model::AppState* state, const Uuid& agentID, QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID)
{
    auto* column = sectionColumn(this, 8);
    column->addWidget(agentSectionLabel(QStringLiteral("KNOWLEDGE (RAG)"), this));
    empty_ = secondaryLabel(QStringLiteral("No RAG indexes yet \u2014 create one from the navigator."),
                            Fonts::caption(), this);
    empty_->setWordWrap(true);
    column->addWidget(empty_);
    list_ = new QVBoxLayout;
    list_->setSpacing(8);
    column->addLayout(list_);
    refresh();
}

void AgentKnowledgeSection::setAgentID(const Uuid& agentID)
{
    agentID_ = agentID;
    refresh();
}

// Points into rows_, so it doesn't survive a refresh that rebuilds the list. Callers look the row
// up again by id.
const AgentKnowledgeSection::IndexRow* AgentKnowledgeSection::row(const Uuid& indexID) const
{
    for (const IndexRow& row : rows_)
        if (row.indexID == indexID) return &row;
    return nullptr;
}

// Null without a state, an agent or an attachment, which refresh reads as "not ticked". The first
// match is returned, which relies on toggle adding an index only once.
const model::AgentRAGAttachment* AgentKnowledgeSection::attachment(const Uuid& indexID) const
{
    const model::Agent* agent = state_ ? state_->agent(agentID_) : nullptr;
    if (!agent) return nullptr;
    for (const auto& attachment : agent->ragAttachments)
        if (attachment.ragIndexID == indexID) return &attachment;
    return nullptr;
}

void AgentKnowledgeSection::refresh()
{
    if (!state_) return;
    const auto& indexes = state_->ragIndexes();
    QStringList labels;
    // Ids sit at the even places and labels at the odd ones, so index 1 has its label at 3. The
    // chunk count is part of the label, so a changed count rebuilds the rows.
    for (const auto& index : indexes) labels << qs(index.id.toString()) << qs(index.name) + chunksText(index);
    if (labels != shown_ || rows_.size() != indexes.size()) {
        shown_ = labels;
        clearItems(list_);
        rows_.clear();
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            const Uuid id = indexes[i].id;
            auto* entry = new QWidget(this);
            auto* entryColumn = sectionColumn(entry, 4);
            auto* box = new ElidedCheckBox(labels[static_cast<qsizetype>(2 * i + 1)], entry);
            box->setFont(Fonts::callout());
            // A long name is cut; the chunk count stays in sight.
            box->setKeptTail(chunksText(indexes[i]));
            connect(box, &QCheckBox::clicked, this, [this, id](bool on) { toggle(id, on); });
            entryColumn->addWidget(box);

            auto* attachmentRow = new QWidget(entry);
            auto* line = new QHBoxLayout(attachmentRow);
            line->setContentsMargins(20, 0, 0, 0);
            line->setSpacing(14);
            auto* topK = new SpinBox(attachmentRow);
            topK->setPrefix(QStringLiteral("Top-K "));
            topK->setRange(kMinTopK, kMaxTopK);
            topK->setSingleStep(1);
            topK->setFont(Fonts::caption());
            // Without keyboard tracking valueChanged waits until typing is finished. Entering 12
            // stores 12, not 1 first.
            topK->setKeyboardTracking(false);
            topK->setAccessibleName(QStringLiteral("Top-K"));
            // Connected after setRange, which may itself change the value. Unlike a check box's
            // `clicked`, this signal is also sent for setValue, so refresh has to block it.
            connect(topK, &QSpinBox::valueChanged, this, [this, id](int value) { setTopK(id, value); });
            line->addWidget(topK);
            auto* thresholdBox = new QHBoxLayout;
            thresholdBox->setSpacing(4);
            auto* thresholdLabel = new QLabel(QStringLiteral("Threshold"), attachmentRow);
            thresholdLabel->setFont(Fonts::caption());
            thresholdBox->addWidget(thresholdLabel);
            auto* threshold = new QLineEdit(attachmentRow);
            threshold->setFrame(false);
            threshold->setFont(Fonts::caption());
            threshold->setFixedWidth(44);
            threshold->setAccessibleName(QStringLiteral("Threshold"));
            thresholdBox->addWidget(threshold);
            line->addLayout(thresholdBox);
            line->addStretch(1);
            entryColumn->addWidget(attachmentRow);
            list_->addWidget(entry);
            rows_.push_back({id, box, attachmentRow, topK, threshold});
            // Committed on Return and on leaving the field.
            connect(threshold, &QLineEdit::editingFinished, this, [this, id] {
                // Looked up when the edit is committed, since the vector may have been rebuilt
                // since. If the index has gone, nothing is committed.
                if (const IndexRow* shown = this->row(id)) commitThreshold(*shown);
            });
        }
    }
    empty_->setVisible(indexes.empty());
    for (const IndexRow& row : rows_) {
        const model::AgentRAGAttachment* attached = attachment(row.indexID);
        {
            const QSignalBlocker blocker(row.box);
            row.box->setChecked(attached != nullptr);
        }
        row.attachment->setVisible(attached != nullptr);
        // An index that isn't attached shows the Top-K it would start with when ticked.
        const std::int64_t topK = attached ? attached->topK : kNewTopK;
        if (row.topK->value() != topK) {
            // Keeps showing a value from storing one: a stored Top-K outside the range appears
            // clamped while the agent keeps its own. Clamping comes before the cast, so a 64-bit
            // number too big for an int isn't cut to a wrong one.
            const QSignalBlocker blocker(row.topK);
            row.topK->setValue(static_cast<int>(std::clamp<std::int64_t>(topK, kMinTopK, kMaxTopK)));
        }
        // Written in the default locale, the one commitThreshold reads with: where the comma is
        // the decimal sign, 0.5 shows as "0,5" and is read back as 0.5.
        const QString threshold = QLocale().toString(attached ? attached->threshold : 0.0);
        // Text the user is typing stays until it is committed; anything else shows the stored value.
        const bool typing = row.threshold->hasFocus() && row.threshold->isModified();
        if (!typing) setTextIfChanged(row.threshold, threshold);
    }
}

void AgentKnowledgeSection::toggle(const Uuid& indexID, bool on)
{
    if (!state_) return;
    editAgent(*state_, agentID_, [&](model::Agent& agent) {
        auto& attachments = agent.ragAttachments;
        if (!on) {
            // The attachment goes together with its Top-K and threshold; ticking the index again
            // starts from kNewTopK and 0.
            std::erase_if(attachments, [&](const auto& a) { return a.ragIndexID == indexID; });
            return;
        }
        // Keeps to one attachment per index. setTopK and commitThreshold stop at the first match,
        // so a second would never be updated.
        if (std::any_of(attachments.begin(), attachments.end(),
                        [&](const auto& a) { return a.ragIndexID == indexID; }))
            return;
        model::AgentRAGAttachment attachment;  // a fresh id
        attachment.ragIndexID = indexID;
        attachment.topK = kNewTopK;
        attachment.threshold = 0;
        attachments.push_back(attachment);
    });
    refresh();
}

// Needs no refresh, as the spin box already shows the value. If the index isn't attached, no
// attachment is changed.
void AgentKnowledgeSection::setTopK(const Uuid& indexID, int topK)
{
    if (!state_) return;
    editAgent(*state_, agentID_, [&](model::Agent& agent) {
        for (auto& attachment : agent.ragAttachments)
            if (attachment.ragIndexID == indexID) {
                attachment.topK = topK;
                break;
            }
    });
}

// The row is taken by value: a reference into rows_ would dangle if a refresh rebuilt the list
// while the edit is applied.
void AgentKnowledgeSection::commitThreshold(IndexRow row)
{
    // Leaving the field without typing in it is no edit.
    if (!state_ || !row.threshold->isModified()) return;
    bool ok = false;
    // `ok` is false for empty text and for anything that isn't wholly a number, such as "0.5x";
    // the stored threshold is then left alone.
    const double value = QLocale().toDouble(row.threshold->text().trimmed(), &ok);
    // An infinite or NaN threshold would keep every hit or none: read like other text that isn't a number.
    if (ok && std::isfinite(value)) {
        editAgent(*state_, agentID_, [&](model::Agent& agent) {
            for (auto& attachment : agent.ragAttachments)
                if (attachment.ragIndexID == row.indexID) {
                    attachment.threshold = value;
                    break;
                }
        });
    }
    // Text that isn't a number gives way to the stored value again.
    const model::AgentRAGAttachment* attached = attachment(row.indexID);
    // setText also clears the field's modified flag. Return commits first, and when the field then
    // loses the focus editingFinished comes again, finds nothing modified and makes no second
    // edit.
    row.threshold->setText(QLocale().toString(attached ? attached->threshold : 0.0));
}

}  // namespace lumisk::screens
