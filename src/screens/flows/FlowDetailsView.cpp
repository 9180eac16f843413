/*
 * Fills a scrolling pane with one of two sections, chosen from the flow and the canvas selection
 * held in AppState. A ChangeWatcher calls refresh, which looks both up, shows the flow section or
 * a node section and syncs the one that shows. The flow section's controls write through callbacks
 * that look up flowID_ when called, so it is built once and serves each flow given to setFlowID. A
 * node section belongs to one node and is replaced when another is selected.
 */
#include "screens/flows/FlowDetailsView.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "flows/FlowEditing.hpp"
#include "screens/flows/FlowNodeDetails.hpp"
#include "screens/flows/FlowPropertyListEditor.hpp"
#include "screens/flows/FlowStepper.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/NameField.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;
using model::FlowKind;

namespace {

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::labelText(), parent);
}

}  // namespace

FlowDetailsView::FlowDetailsView(AppState* state, const Uuid& flowID, QWidget* parent)
    : QScrollArea(parent), state_(state), flowID_(flowID)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Narrowed below what a property row needs, the pane scrolls rather than clip its controls.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("flowInspectorContent"));
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    const QColor base = palette.color(QPalette::Window);
    // With a window channel of 0.9 and a primary channel of 0, the mix below is 0.9 * 0.98 + 0 *
    // 0.02 = 0.882.
    const QColor tint = Colors::primary();
    // The primary colour at 2 % over the window, so the pane reads apart from the canvas.
    palette.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.98f + tint.redF() * 0.02f,
                                                        base.greenF() * 0.98f + tint.greenF() * 0.02f,
                                                        base.blueF() * 0.98f + tint.blueF() * 0.02f));
    content->setPalette(palette);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(16);
    buildFlowSection();
    // Takes the spare height below the sections. showNodeSection inserts its section at index 1,
    // between the flow section and this stretch.
    column_->addStretch(1);
    setWidget(content);

    // Agents and tools are watched too because flowIssues is worked out from the whole state, and
    // canvasSelection because it decides which section shows.
    watcher_ = new model::ChangeWatcher(
        state_,
        {AppState::Field::flows, AppState::Field::agents, AppState::Field::tools,
         AppState::Field::canvasSelection},
        [this](const model::Changes&) { refresh(); }, this);
    // The filter is set for one flow id, so setFlowID has to set it again. The refresh after it
    // does the first fill without waiting for a change.
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    refresh();
}

QPushButton* FlowDetailsView::kindButton(FlowKind kind) const
{
    return qobject_cast<QPushButton*>(kind_->button(static_cast<int>(kind)));
}

// flowID_ is set first because refresh and the list readers look the flow up by it. The pane then
// returns to the top, so the next flow doesn't open at the last one's scroll position.
void FlowDetailsView::setFlowID(const Uuid& flowID)
{
    if (flowID == flowID_) return;
    flowID_ = flowID;
    watcher_->setItemFilter(AppState::Field::flows, flowID_);
    // Another flow's rows: the lists are read afresh and keyed by property id, so none is reused.
    refresh();
    verticalScrollBar()->setValue(0);
}

void FlowDetailsView::buildFlowSection()
{
    // While the constructor runs, widget() is still null because setWidget comes later, so the
    // section starts as a child of the pane. Adding it to column_ at the end moves it under the
    // content widget.
    flowSection_ = new QWidget(widget() ? widget() : this);
    auto* column = new QVBoxLayout(flowSection_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(sectionTitle(QStringLiteral("FLOW"), flowSection_));

    name_ = new ui::NameField(flowSection_);
    name_->setPlaceholderText(QStringLiteral("Flow name"));
    name_->setFrame(false);
    name_->setFont(Fonts::headline());
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) state_->renameFlow(flowID_, utf8(text));
    });
    column->addWidget(name_);

    auto* kindRow = new QWidget(flowSection_);
    auto* kindLayout = new QHBoxLayout(kindRow);
    kindLayout->setContentsMargins(0, 0, 0, 0);
    kindLayout->setSpacing(0);
    kind_ = new QButtonGroup(this);
    kind_->setExclusive(true);
    for (FlowKind kind : {FlowKind::singleShot, FlowKind::conversational}) {
        auto* button = new QPushButton(qs(wire::textOf(kind)), kindRow);
        button->setCheckable(true);
        button->setAccessibleName(QStringLiteral("Kind: ") + button->text());
        kind_->addButton(button, static_cast<int>(kind));
        kindLayout->addWidget(button, 1);
    }
    // idClicked comes from clicks, not from setChecked, so syncFlowSection can mark a button
    // without writing the kind back. The id is the enum value given to addButton, so it casts
    // straight back.
    connect(kind_, &QButtonGroup::idClicked, this, [this](int id) {
        if (state_) flows::setFlowKind(*state_, flowID_, static_cast<FlowKind>(id));
    });
    column->addWidget(kindRow);

    hops_ = new FlowStepper(
        QStringLiteral("Max hops (F9)"), 1, 50, 1,
        [this](std::int64_t value) {
            if (state_) flows::setMaxHops(*state_, flowID_, value);
        },
        flowSection_);
    column->addWidget(hops_);

    // Makes a reader for one list member of the flow. The reader looks the flow up on each call
    // and returns a copy, so it holds no pointer into the document and follows flowID_ to the next
    // flow. With the flow gone it gives an empty list.
    const auto readList = [this](auto member) {
        return [this, member]() -> std::vector<wire::AgentProperty> {
            const model::Flow* flow = state_ ? state_->flow(flowID_) : nullptr;
            return flow ? flow->*member : std::vector<wire::AgentProperty>{};
        };
    };

    // Title and editor share one block, so syncFlowSection hides or shows both with one call.
    startInputBlock_ = new QWidget(flowSection_);
    auto* startColumn = new QVBoxLayout(startInputBlock_);
    startColumn->setContentsMargins(0, 0, 0, 0);
    startColumn->setSpacing(14);
    startColumn->addWidget(sectionTitle(QStringLiteral("START INPUT"), startInputBlock_));
    startInput_ = new FlowPropertyListEditor(
        readList(&model::Flow::startInput),
        [this](std::vector<wire::AgentProperty> list) {
            if (state_) flows::setStartInput(*state_, flowID_, std::move(list));
        },
        startInputBlock_);
    startColumn->addWidget(startInput_);
    column->addWidget(startInputBlock_);

    historyBlock_ = new QWidget(flowSection_);
    auto* historyColumn = new QVBoxLayout(historyBlock_);
    historyColumn->setContentsMargins(0, 0, 0, 0);
    historyColumn->setSpacing(6);
    history_ = new FlowStepper(
        QStringLiteral("Max history (tokens)"), 200, 20000, 200,
        [this](std::int64_t value) {
            if (state_) flows::setMaxHistoryTokens(*state_, flowID_, value);
        },
        historyBlock_);
    historyColumn->addWidget(history_);
    historyNote_ = secondaryLabel(
        QStringLiteral(
            "send() takes a plain message \u2014 there's no typed Start input for a conversational "
            "flow. Any agent can read the trimmed transcript via a \"history\" Flow Context field."),
        Fonts::caption2(), historyBlock_);
    historyNote_->setWordWrap(true);
    historyColumn->addWidget(historyNote_);
    column->addWidget(historyBlock_);

    column->addWidget(sectionTitle(QStringLiteral("FLOW CONTEXT (F6)"), flowSection_));
    context_ = new FlowPropertyListEditor(
        readList(&model::Flow::contextFields),
        [this](std::vector<wire::AgentProperty> list) {
            if (state_) flows::setContextFields(*state_, flowID_, std::move(list));
        },
        flowSection_);
    column->addWidget(context_);

    issuesBlock_ = new QWidget(flowSection_);
    issuesColumn_ = new QVBoxLayout(issuesBlock_);
    issuesColumn_->setContentsMargins(0, 0, 0, 0);
    issuesColumn_->setSpacing(6);
    issuesHeading_ = secondaryLabel({}, Fonts::caption(), issuesBlock_);
    issuesColumn_->addWidget(issuesHeading_);
    column->addWidget(issuesBlock_);

    column_->addWidget(flowSection_);
}

// There are three cases: a missing flow leaves both sections out, a selected node replaces the
// flow section with its own, and otherwise the flow section shows. A hidden flow section isn't
// synced here; it catches up in the refresh that shows it again.
void FlowDetailsView::refresh()
{
    const model::Flow* flow = state_ ? state_->flow(flowID_) : nullptr;
    const std::optional<model::CanvasSelection> selection = state_ ? state_->canvasSelection() : std::nullopt;
    const bool nodeSelected = selection && selection->kind == model::CanvasSelection::Case::node;
    const model::FlowNode* node = flow && nodeSelected ? flow->node(selection->id) : nullptr;
    // A selected node of another flow (the selection is the window's) leaves the pane empty.
    flowSection_->setVisible(flow && !nodeSelected);
    showNodeSection(node);
    if (flow && !nodeSelected) syncFlowSection(*flow);
}

// Keeps the present section when both the node id and the kind's index match, so its widgets
// survive a sync. A node whose kind changed under the same id gets a new section, and null just
// removes the one there.
void FlowDetailsView::showNodeSection(const model::FlowNode* node)
{
    if (nodeSection_ && node && nodeSection_->nodeID() == node->id &&
        nodeSection_->kindIndex() == node->kind.index()) {
        nodeSection_->sync();
        return;
    }
    if (nodeSection_) {
        // Hidden now and deleted later, since the refresh may have been set off from within this
        // section, whose code could still be running. Clearing the pointer keeps later refreshes
        // off the dying section.
        nodeSection_->hide();
        nodeSection_->deleteLater();
        nodeSection_ = nullptr;
    }
    if (!node) return;
    nodeSection_ = new FlowNodeDetails(state_, flowID_, node->id, widget());
    column_->insertWidget(1, nodeSection_);
    nodeSection_->show();
}

void FlowDetailsView::syncFlowSection(const model::Flow& flow)
{
    if (name_->text() != qs(flow.name)) name_->setText(qs(flow.name));
    if (QAbstractButton* button = kind_->button(static_cast<int>(flow.kind)); button && !button->isChecked())
        button->setChecked(true);
    hops_->sync(flow.maxHops);
    history_->sync(flow.maxHistoryTokens);
    // Either the start input or the history limit: the stored start input stays for the way back.
    const bool conversational = flow.kind == FlowKind::conversational;
    startInputBlock_->setVisible(!conversational);
    historyBlock_->setVisible(conversational);
    // Synced even while its block is hidden, so it is current when the kind goes back.
    startInput_->sync();
    context_->sync();
    syncIssues();
}

// Needs a live state_, which refresh has made sure of by finding the flow through it. Warnings
// count in the heading as well: 2 errors and 1 warning read "ISSUES (3)".
void FlowDetailsView::syncIssues()
{
    const std::vector<flows::FlowIssue> issues = flows::flowIssues(*state_, flowID_);
    issuesBlock_->setVisible(!issues.empty());
    setTextIfChanged(issuesHeading_, QStringLiteral("ISSUES (%1)").arg(issues.size()));
    // Validation gives fresh ids every time, so rows are compared by what they say.
    const bool same =
        std::equal(issues.begin(), issues.end(), issueRows_.begin(), issueRows_.end(),
                   [](const flows::FlowIssue& issue, const IssueRow& row) {
                       const bool warning = issue.severity == flows::FlowIssue::Severity::warning;
                       return row.message->text() == qs(issue.message) &&
                              row.symbol == (warning ? QStringLiteral("exclamationmark.triangle.fill")
                                                     : QStringLiteral("xmark.octagon.fill"));
                   });
    // std::equal with four iterators compares lengths too, so 2 issues against 3 rows differ even
    // if the first 2 match. Rows that still hold are left in place rather than rebuilt on each
    // refresh.
    if (same) return;
    for (QWidget* widget : issueWidgets_) {
        widget->hide();
        widget->deleteLater();
    }
    // The message labels in issueRows_ are children of the widgets just given up for deletion, so
    // both lists must be cleared together.
    issueWidgets_.clear();
    issueRows_.clear();
    for (const flows::FlowIssue& issue : issues) {
        const bool warning = issue.severity == flows::FlowIssue::Severity::warning;
        const QColor color = warning ? Colors::orange() : Colors::red();
        const QString symbol =
            warning ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("xmark.octagon.fill");
        auto* rowWidget = new QWidget(issuesBlock_);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* icon = new QLabel(rowWidget);
        icon->setPixmap(Icons::pixmap(symbol, 12, color));
        row->addWidget(icon, 0, Qt::AlignTop);
        // Messages name agents, tools and fields: a long name wraps at the edge.
        auto* message = new BreakAnywhereLabel(qs(issue.message), rowWidget);
        message->setFont(Fonts::caption());
        setTextColor(message, color);
        row->addWidget(message, 1);
        // Old rows may stay in this column until the event loop deletes them; being hidden, they
        // take no room.
        issuesColumn_->addWidget(rowWidget);
        issueWidgets_.push_back(rowWidget);
        issueRows_.push_back({message, symbol});
    }
}

}  // namespace lumisk::screens
