/*
 * Builds the controls for one flow node by its kind and keeps them matching the stored document.
 * The constructor records the kind's variant index, creates the widgets for that kind, then calls
 * sync, which fills them in. User input goes the other way: handlers pass the new value with the
 * flow and node ids to the flow operations and leave the widgets alone, so what is shown is
 * brought up to date by a later sync. Both sync and the edit button look the node up again through
 * currentNode, so no node pointer is kept between calls. Connection rows are the one part rebuilt
 * after construction.
 */
#include "screens/flows/FlowNodeDetails.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "flows/FlowEditing.hpp"
#include "screens/flows/FlowNodeTitles.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;
using model::WireBranchOperator;

namespace {

// The order here is the order in the picker. Each operator travels as its integer value in the
// item data, never as its position, so rows can be reordered freely; an operator left out would
// match no item and leave the picker with no selection.
constexpr std::pair<WireBranchOperator, const char*> kOperators[] = {
    {WireBranchOperator::equals, "="},
    {WireBranchOperator::contains, "contains"},
    {WireBranchOperator::isEmpty, "is empty"},
    {WireBranchOperator::greaterThan, ">"},
    {WireBranchOperator::lessThan, "<"}};

QLabel* blockTitle(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::labelText(), parent);
}

QLineEdit* plainField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFrame(false);
    return field;
}

// Text leaves the switch by break and shares the final return, so a value outside the listed kinds
// also reads "Text".
QString outputLabel(const model::AgentOutputKind& output)
{
    switch (output.kind()) {
        case model::AgentOutputKind::Kind::enumeration:
            return QStringLiteral("Enum");
        case model::AgentOutputKind::Kind::object:
            return QStringLiteral("Object");
        case model::AgentOutputKind::Kind::text:
            break;
    }
    return QStringLiteral("Text");
}

// The node, while it is still this section's node of this section's kind.
const model::FlowNode* currentNode(const AppState* state, const Uuid& flowID, const Uuid& nodeID,
                                   std::size_t kindIndex)
{
    // Null comes back when the state, the flow or the node is gone, and also when the node now
    // holds another kind. That last test is what lets callers use std::get on the kind, and lets
    // sync touch widgets that exist only for the kind built.
    const model::Flow* flow = state ? state->flow(flowID) : nullptr;
    const model::FlowNode* node = flow ? flow->node(nodeID) : nullptr;
    return node && node->kind.index() == kindIndex ? node : nullptr;
}

}  // namespace

// The state must not be null here, as it is dereferenced at once; later uses check the QPointer
// because the state may be destroyed before this widget. If the node isn't found, the layout stays
// empty and the widget pointers stay null.
FlowNodeDetails::FlowNodeDetails(AppState* state, const Uuid& flowID, const Uuid& nodeID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID), nodeID_(nodeID)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    const model::Flow* flow = state_->flow(flowID_);
    const model::FlowNode* node = flow ? flow->node(nodeID_) : nullptr;
    if (!node) return;
    // Must be set before sync runs at the end, since currentNode compares against it and sync
    // would otherwise leave the new controls unfilled.
    kindIndex_ = node->kind.index();

    if (std::holds_alternative<model::BranchNode>(node->kind)) {
        buildBranch(column);
    } else if (std::holds_alternative<model::EndNode>(node->kind)) {
        buildEnd(column);
    } else if (std::holds_alternative<model::AgentNode>(node->kind)) {
        buildReference(column, true);
    } else if (std::holds_alternative<model::ToolNode>(node->kind)) {
        buildReference(column, false);
    } else {
        title_ = blockTitle(QStringLiteral("START"), this);
        column->addWidget(title_);
        explanation_ = secondaryLabel(
            QStringLiteral("Defines the flow's input \u2014 edit its fields from the flow-level inspector "
                           "(deselect this node)."),
            Fonts::caption(), this);
        explanation_->setWordWrap(true);
        column->addWidget(explanation_);
    }

    // The heading is the first item of this column and stays in place; syncConnections appends
    // rows below it and decides whether the block shows.
    connections_ = new QWidget(this);
    connectionsColumn_ = new QVBoxLayout(connections_);
    connectionsColumn_->setContentsMargins(0, 0, 0, 0);
    connectionsColumn_->setSpacing(6);
    connectionsColumn_->addWidget(blockTitle(QStringLiteral("CONNECTIONS"), connections_));
    column->addWidget(connections_);

    // For a Start node delete_ stays null, and so does what deleteButton returns.
    if (!std::holds_alternative<model::StartNode>(node->kind)) {
        delete_ = new QPushButton(QStringLiteral("Delete Node"), this);
        delete_->setFont(Fonts::caption());
        setTextColor(delete_, Colors::red());
        connect(delete_, &QPushButton::clicked, this, [this] {
            if (state_) flows::deleteNode(*state_, nodeID_, flowID_);
        });
        column->addWidget(delete_, 0, Qt::AlignLeft);
    }
    sync();
}

void FlowNodeDetails::buildBranch(QVBoxLayout* column)
{
    title_ = blockTitle(QStringLiteral("BRANCH (F5)"), this);
    column->addWidget(title_);
    field_ = plainField(QStringLiteral("field"), this);
    // textEdited fires for typing but not for setText, so when sync writes the stored text into
    // the field, no new edit is started. The value and case name fields rely on the same.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) flows::setBranchField(*state_, flowID_, nodeID_, utf8(text));
    });
    column->addWidget(field_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = new QLabel(QStringLiteral("Operator"), this);
    row->addWidget(label);
    operator_ = new ComboBox(this);
    for (const auto& [op, text] : kOperators)
        operator_->addItem(QString::fromUtf8(text), QVariant::fromValue(static_cast<int>(op)));
    label->setBuddy(operator_);
    // activated comes only from the user's choice, not from setCurrentIndex in sync. It also fires
    // when the present item is picked again, so the flow operation can be called with an unchanged
    // operator.
    connect(operator_, &QComboBox::activated, this, [this](int index) {
        if (!state_ || index < 0) return;
        const auto op = static_cast<WireBranchOperator>(operator_->itemData(index).toInt());
        flows::setBranchOperator(*state_, flowID_, nodeID_, op);
    });
    row->addWidget(operator_);
    row->addStretch(1);
    column->addLayout(row);

    value_ = plainField(QStringLiteral("value"), this);
    connect(value_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) flows::setBranchValue(*state_, flowID_, nodeID_, utf8(text));
    });
    column->addWidget(value_);
}

void FlowNodeDetails::buildEnd(QVBoxLayout* column)
{
    title_ = blockTitle(QStringLiteral("END"), this);
    column->addWidget(title_);
    caseName_ = plainField(QStringLiteral("caseName"), this);
    connect(caseName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) flows::setEndCaseName(*state_, flowID_, nodeID_, utf8(text));
    });
    column->addWidget(caseName_);
    carriesOutput_ = new QCheckBox(QStringLiteral("Carries the preceding value"), this);
    // clicked, unlike toggled, isn't emitted by setChecked, so sync can set the box without
    // causing an edit.
    connect(carriesOutput_, &QCheckBox::clicked, this, [this](bool checked) {
        if (state_) flows::setEndCarriesOutput(*state_, flowID_, nodeID_, checked);
    });
    column->addWidget(carriesOutput_);
}

// Creates both the "deleted" notice and the name, detail and edit button; sync shows one or the
// other depending on whether the referenced item still exists.
void FlowNodeDetails::buildReference(QVBoxLayout* column, bool agent)
{
    title_ = blockTitle(agent ? QStringLiteral("AGENT NODE") : QStringLiteral("TOOL NODE"), this);
    column->addWidget(title_);
    deleted_ = coloredLabel(
        agent ? QStringLiteral("This agent was deleted.") : QStringLiteral("This tool was deleted."),
        Fonts::caption(), Colors::red(), this);
    column->addWidget(deleted_);
    referenceName_ = new QLabel(this);
    referenceName_->setFont(Fonts::headline());
    // Names are free text: under Qt's automatic format, one such as "<b>x</b>" would be rendered
    // as markup instead of shown as written.
    referenceName_->setTextFormat(Qt::PlainText);
    referenceName_->setWordWrap(true);
    column->addWidget(referenceName_);
    // An agent's detail starts empty because sync writes its output kind; a tool's text is fixed
    // and sync leaves it alone.
    referenceDetail_ = secondaryLabel(
        agent ? QString() : QStringLiteral("Runs deterministically \u2014 mock data in Studio runs."),
        Fonts::caption(), this);
    referenceDetail_->setWordWrap(true);
    column->addWidget(referenceDetail_);
    editReference_ =
        new QPushButton(agent ? QStringLiteral("Edit Agent\u2026") : QStringLiteral("Edit Tool\u2026"), this);
    editReference_->setFont(Fonts::caption());
    // Opening the agent or tool leaves the canvas selection, so coming back shows this node again.
    connect(editReference_, &QPushButton::clicked, this, [this, agent] {
        if (!state_) return;
        // Looked up at click time, so the button opens what the node refers to now, not what it
        // referred to when the section was built.
        const model::FlowNode* node = currentNode(state_, flowID_, nodeID_, kindIndex_);
        if (!node) return;
        if (agent) {
            const Uuid id = std::get<model::AgentNode>(node->kind).agentID;
            if (state_->agent(id)) state_->selectItem(model::NavigatorSelection::agent(id));
        } else {
            const Uuid id = std::get<model::ToolNode>(node->kind).toolID;
            if (state_->tool(id)) state_->selectItem(model::NavigatorSelection::tool(id));
        }
    });
    column->addWidget(editReference_, 0, Qt::AlignLeft);
}

void FlowNodeDetails::sync()
{
    // A node found here also proves that state_ and the flow are present, which is why the code
    // below dereferences both without checking.
    const model::FlowNode* node = currentNode(state_, flowID_, nodeID_, kindIndex_);
    if (!node) return;  // the inspector replaces this section
    if (const auto* branch = std::get_if<model::BranchNode>(&node->kind)) {
        setTextIfChanged(field_, qs(branch->field));
        // Finds the position by operator value: lessThan, the fifth entry of kOperators, gives 4.
        // With no match the result is -1, which clears the picker's selection.
        const int index = operator_->findData(static_cast<int>(branch->op));
        if (operator_->currentIndex() != index) {
            // Keeps currentIndexChanged from reaching listeners, as this change mirrors the
            // document and isn't a user's choice.
            const QSignalBlocker blocker(operator_);
            operator_->setCurrentIndex(index);
        }
        setTextIfChanged(value_, qs(branch->value));
        // "is empty" needs no value; the stored one stays for when another operator is chosen.
        value_->setVisible(branch->op != WireBranchOperator::isEmpty);
    } else if (const auto* end = std::get_if<model::EndNode>(&node->kind)) {
        setTextIfChanged(caseName_, qs(end->caseName));
        if (carriesOutput_->isChecked() != end->carriesOutput) {
            const QSignalBlocker blocker(carriesOutput_);
            carriesOutput_->setChecked(end->carriesOutput);
        }
    } else if (const auto* agentNode = std::get_if<model::AgentNode>(&node->kind)) {
        // Looked up on each sync, so deleting the agent swaps its name, detail and button for the
        // notice, and the reverse happens if it comes back. The hidden labels keep their last text
        // meanwhile.
        const model::Agent* agent = state_->agent(agentNode->agentID);
        deleted_->setVisible(!agent);
        referenceName_->setVisible(agent);
        referenceDetail_->setVisible(agent);
        editReference_->setVisible(agent);
        if (agent) {
            setTextIfChanged(referenceName_, qs(agent->name));
            setTextIfChanged(referenceDetail_, QStringLiteral("Output: ") + outputLabel(agent->output));
        }
    } else if (const auto* toolNode = std::get_if<model::ToolNode>(&node->kind)) {
        const model::ToolDefinition* tool = state_->tool(toolNode->toolID);
        deleted_->setVisible(!tool);
        referenceName_->setVisible(tool);
        referenceDetail_->setVisible(tool);
        editReference_->setVisible(tool);
        if (tool) setTextIfChanged(referenceName_, qs(tool->name));
    }
    syncConnections(*state_->flow(flowID_), *node);
}

// Compares the rows wanted with the rows on screen and rebuilds them all on any difference,
// instead of patching single rows.
void FlowNodeDetails::syncConnections(const model::Flow& flow, const model::FlowNode& node)
{
    struct Line {
        Uuid edgeID;
        QString port;
        QString target;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    // An edge from port "yes" gives the port text ".yes →"; one without a port gives just "→".
    for (const model::FlowEdge* edge : flow.edgesFrom(node.id))
        lines.push_back({edge->id,
                         edge->fromPort
                             ? QStringLiteral(".") + qs(*edge->fromPort) + QStringLiteral(" \u2192")
                             : QStringLiteral("\u2192"),
                         qs(nodeLabel(flow.node(edge->toNodeID), *state_))});
    // The form with both end iterators returns false when the lengths differ, so an added or
    // removed edge counts as a change. Order counts too, and a renamed target shows up through its
    // label text.
    const bool same = std::equal(lines.begin(), lines.end(), connectionRows_.begin(), connectionRows_.end(),
                                 [](const Line& line, const ConnectionRow& row) {
                                     return line.edgeID == row.edgeID && line.port == row.port->text() &&
                                            line.target == row.target->text();
                                 });
    // Comes before the early return on purpose: on the first sync of a node without edges both
    // lists are empty and count as the same, yet the block still has to be hidden.
    connections_->setVisible(!lines.empty());
    if (same) return;
    // Deletion is deferred because this can run while a row's own remove button is still
    // delivering its click, and destroying the sender then would crash. Hiding at once keeps old
    // rows from showing beside the new ones until the event loop deletes them.
    for (QWidget* widget : connectionWidgets_) {
        widget->hide();
        widget->deleteLater();
    }
    // Both lists are cleared together, since the rows hold pointers to labels and buttons that die
    // with these widgets.
    connectionWidgets_.clear();
    connectionRows_.clear();
    for (const Line& line : lines) {
        auto* rowWidget = new QWidget(connections_);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* port = new QLabel(line.port, rowWidget);
        port->setFont(Fonts::caption());
        port->setTextFormat(Qt::PlainText);
        row->addWidget(port);
        auto* target = secondaryLabel(line.target, Fonts::caption(), rowWidget);
        row->addWidget(target, 1);
        auto* remove = new QToolButton(rowWidget);
        remove->setAutoRaise(true);
        remove->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), Colors::secondary()));
        remove->setAccessibleName(QStringLiteral("Remove Connection"));
        remove->setToolTip(QStringLiteral("Remove Connection"));
        // Copied for the handler to capture by value, as the lines are gone once this method
        // returns, long before a click.
        const Uuid edgeID = line.edgeID;
        connect(remove, &QToolButton::clicked, this, [this, edgeID] {
            if (state_) flows::deleteEdge(*state_, edgeID, flowID_);
        });
        row->addWidget(remove);
        connectionsColumn_->addWidget(rowWidget);
        // The container is kept for removal, since deleting it takes its children along; the row
        // entry below keeps the labels that the next comparison reads.
        connectionWidgets_.push_back(rowWidget);
        connectionRows_.push_back({edgeID, port, target, remove});
    }
}

}  // namespace lumisk::screens
