/*
 * Builds the three panels that float over the canvas and paints their rounded backgrounds. The
 * add-node bar writes to the document itself: a click or menu entry goes through add() to
 * flows::addNode, in the flow last given to setFlowID. The zoom bar and the port card write
 * nothing and report through signals, so the percentage stays as it is until the owner calls
 * setZoom. The port card holds one open choice from showChoice until a button is pressed, and
 * clears it before it reports.
 */
#include "screens/flows/canvas/FlowCanvasOverlays.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "flows/FlowEditing.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

// Must be called from the widget's paintEvent, as it opens a painter on the widget. The radius is
// capped at half the bar's height, so a caller may ask for more and get a capsule.
void paintBar(QWidget* widget, double radius)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.1), 1));
    painter.setBrush(Colors::faded(Colors::controlBackground(), 0.94));
    // The half-pixel inset puts the centre of the 1-wide outline inside the widget, so its outer
    // edge isn't cut off. A widget 32 high gives a bar 31 high, and a radius of at most 15.5.
    const QRectF bar = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(bar, std::min(radius, bar.height() / 2), std::min(radius, bar.height() / 2));
}

}  // namespace

// ---- Palette ----

FlowNodePalette::FlowNodePalette(model::AppState* state, QWidget* parent) : QFrame(parent), state_(state)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    const auto button = [this, row](const QString& title, const QString& symbol) {
        auto* made = new QPushButton(Icons::icon(symbol, Colors::primary()), title, this);
        // Reached with Tab but not focused by a click, so adding a node with the mouse leaves the
        // keyboard focus where it was.
        made->setFocusPolicy(Qt::TabFocus);
        // Kept apart from the button's text, which setCompact empties and later restores from
        // here.
        made->setProperty("title", title);
        row->addWidget(made);
        return made;
    };
    agent_ = button(QStringLiteral("Agent"), QStringLiteral("sparkles"));
    agentMenu_ = new QMenu(agent_);
    // The menu fills just before it opens, so a renamed or deleted agent needs no notice here.
    connect(agentMenu_, &QMenu::aboutToShow, this, &FlowNodePalette::fillAgentMenu);
    agent_->setMenu(agentMenu_);
    branch_ = button(QStringLiteral("Branch"), QStringLiteral("arrow.triangle.branch"));
    connect(branch_, &QPushButton::clicked, this, [this] {
        add(model::BranchNode{"", model::WireBranchOperator::equals, ""});
    });
    tool_ = button(QStringLiteral("Tool"), QStringLiteral("wrench.and.screwdriver"));
    toolMenu_ = new QMenu(tool_);
    connect(toolMenu_, &QMenu::aboutToShow, this, &FlowNodePalette::fillToolMenu);
    tool_->setMenu(toolMenu_);
    end_ = button(QStringLiteral("End"), QStringLiteral("flag.checkered"));
    connect(end_, &QPushButton::clicked, this, [this] { add(model::EndNode{"result", true}); });
    // Filled once up front too, so both menus have entries before they are first opened.
    fillAgentMenu();
    fillToolMenu();
}

// Called again with the same value it does nothing, so it can be called on each resize without
// touching the buttons.
void FlowNodePalette::setCompact(bool compact)
{
    if (compact == isCompact_) return;
    isCompact_ = compact;
    for (QPushButton* button : {agent_, branch_, tool_, end_}) {
        const QString title = button->property("title").toString();
        button->setText(compact ? QString() : title);
        button->setToolTip(compact ? title : QString());
    }
}

model::Point FlowNodePalette::placeFor(std::size_t nodeCount)
{
    // The integer division picks the row and the remainder the column. With 5 nodes the next one
    // gets column 1 and row 1, so (360, 290). It goes by the count alone and doesn't look at where
    // the existing nodes lie.
    return {static_cast<double>(nodeCount % 4) * 220 + 140, static_cast<double>(nodeCount / 4) * 150 + 140};
}

// Looks the flow up at the moment of the click, so a flow deleted in the meantime makes this a
// no-op. The place is worked out from the node count before the new node is added.
void FlowNodePalette::add(model::FlowNodeKind kind)
{
    const model::Flow* flow = state_ ? state_->flow(flowID_) : nullptr;
    if (!flow) return;
    flows::addNode(*state_, std::move(kind), flowID_, placeFor(flow->nodes.size()));
}

void FlowNodePalette::fillAgentMenu()
{
    // Made afresh each time it opens: the agents as they are now.
    agentMenu_->clear();
    if (!state_) return;
    // A disabled line stands in for an empty list, so the menu still opens and says why there is
    // nothing to pick.
    if (state_->agents().empty()) agentMenu_->addAction(QStringLiteral("No agents yet"))->setEnabled(false);
    for (const model::Agent& agent : state_->agents()) {
        // The id is copied for the lambda: the agent reference belongs to the loop, and the list
        // may have changed by the time the entry is chosen.
        const Uuid id = agent.id;
        QAction* action = agentMenu_->addAction(qs(agent.name));
        connect(action, &QAction::triggered, this, [this, id] { add(model::AgentNode{id}); });
    }
}

// Works as fillAgentMenu does. Clearing deletes the menu's own old actions, and their connections
// go with them.
void FlowNodePalette::fillToolMenu()
{
    toolMenu_->clear();
    if (!state_) return;
    if (state_->tools().empty()) toolMenu_->addAction(QStringLiteral("No tools yet"))->setEnabled(false);
    for (const model::ToolDefinition& tool : state_->tools()) {
        const Uuid id = tool.id;
        QAction* action = toolMenu_->addAction(qs(tool.name));
        connect(action, &QAction::triggered, this, [this, id] { add(model::ToolNode{id}); });
    }
}

void FlowNodePalette::paintEvent(QPaintEvent*)
{
    paintBar(this, 10);
}

// ---- Zoom controls ----

FlowZoomControls::FlowZoomControls(QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    out_ = new QToolButton(this);
    out_->setIcon(Icons::icon(QStringLiteral("minus.magnifyingglass"), Colors::primary()));
    out_->setAutoRaise(true);
    out_->setAccessibleName(QStringLiteral("Zoom Out"));
    connect(out_, &QToolButton::clicked, this, &FlowZoomControls::zoomOutClicked);
    percent_ = new QToolButton(this);
    percent_->setAutoRaise(true);
    percent_->setFont(Fonts::caption());
    // A fixed width keeps the buttons on both sides in place when the text goes from 99% to 100%.
    percent_->setFixedWidth(44);
    percent_->setToolTip(QStringLiteral("Reset zoom and pan"));
    connect(percent_, &QToolButton::clicked, this, &FlowZoomControls::resetClicked);
    in_ = new QToolButton(this);
    in_->setIcon(Icons::icon(QStringLiteral("plus.magnifyingglass"), Colors::primary()));
    in_->setAutoRaise(true);
    in_->setAccessibleName(QStringLiteral("Zoom In"));
    connect(in_, &QToolButton::clicked, this, &FlowZoomControls::zoomInClicked);
    row->addWidget(out_);
    row->addWidget(percent_);
    row->addWidget(in_);
    setZoom(1);
}

QString FlowZoomControls::percentText(double zoom)
{
    // Truncated, not rounded; the tiny allowance keeps 0.29 (stored as 0.28999…) at 29 %.
    return QString::number(static_cast<long long>(std::trunc(zoom * 100 + 1e-9))) + QLatin1Char('%');
}

void FlowZoomControls::setZoom(double zoom)
{
    const QString text = percentText(zoom);
    // Leaves an unchanged text alone, so small zoom steps within one percent cause no new layout
    // or repaint.
    if (percent_->text() != text) percent_->setText(text);
}

void FlowZoomControls::paintEvent(QPaintEvent*)
{
    // Asks for half the full height; paintBar cuts it to half the slightly smaller bar, which
    // gives round ends.
    paintBar(this, height() / 2.0);
}

// ---- Port choice ----

FlowPortChoiceCard::FlowPortChoiceCard(QWidget* parent) : QFrame(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("arrow.triangle.branch"), 13, Colors::primary()));
    row->addWidget(symbol);
    text_ = new QLabel(this);
    // Node titles are free text, so they are shown as typed and never read as rich text.
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(Fonts::caption());
    row->addWidget(text_);
    buttonRow_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttonRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    row->addWidget(buttonRow_);
    // Hidden explicitly, so showing the parent doesn't bring up a card with no choice in it.
    hide();
}

// Replaces whatever choice was open, without emitting cancelled() for it. The card sizes and
// raises itself here, but its position is left to the owner.
void FlowPortChoiceCard::showChoice(const PendingPortChoice& choice, const QString& sourceTitle,
                                    const QString& targetTitle)
{
    choice_ = choice;
    text_->setText(QStringLiteral("Connect ") + sourceTitle + QStringLiteral(" \u2192 ") + targetTitle +
                   QStringLiteral(" as:"));
    auto* row = static_cast<QHBoxLayout*>(buttonRow_->layout());
    // Deleted at once rather than later, so buttons() and the layout hold just the new ones. Must
    // not run from within a click on one of these buttons, which would delete the sender.
    for (QPushButton* old : buttonRow_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) delete old;
    for (const auto& port : choice.ports) {
        // A port without a name shows an arrow in place of its label.
        auto* button = new QPushButton(port ? qs(*port) : QStringLiteral("\u2192"), buttonRow_);
        button->setFont(Fonts::caption());
        button->setDefault(true);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                           "padding: 3px 9px; }")
                .arg(Colors::css(Colors::accent())));
        const auto chosenPort = port;
        connect(button, &QPushButton::clicked, this, [this, chosenPort] {
            if (!choice_) return;
            // The choice is copied out, cleared and hidden before the signal goes out. A slot then
            // finds the card closed, and its argument doesn't depend on the member just reset. A
            // further click finds no choice and does nothing.
            const PendingPortChoice made = *choice_;
            choice_.reset();
            hide();
            emit portChosen(made, chosenPort);
        });
        row->addWidget(button);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), buttonRow_);
    cancel->setFont(Fonts::caption());
    connect(cancel, &QPushButton::clicked, this, [this] {
        choice_.reset();
        hide();
        emit cancelled();
    });
    row->addWidget(cancel);
    adjustSize();
    show();
    raise();
}

// The order comes from the order of creation in showChoice, as Qt lists children in that order.
// Adding another button to the row there changes what callers find at each index.
std::vector<QPushButton*> FlowPortChoiceCard::buttons() const
{
    std::vector<QPushButton*> found;
    for (QPushButton* button : buttonRow_->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        found.push_back(button);
    return found;
}

void FlowPortChoiceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no outline to keep inside, the capsule can fill the whole rect without the inset
    // paintBar needs.
    painter.setPen(Qt::NoPen);
    // The accent at 0.15 over the window colour, so the canvas doesn't show through.
    const QRectF capsule = QRectF(rect());
    painter.setBrush(Colors::windowBackground());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setBrush(Colors::faded(Colors::accent(), 0.15));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
}

}  // namespace lumisk::screens
