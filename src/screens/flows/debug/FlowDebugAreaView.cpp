/*
 * Builds the debug area: a header with tab buttons and run status over a stack of pages and a
 * bottom bar. The running flag is listened to directly, so runningChanged can move between Trace
 * and Console at each start and end, while a watcher on a set of fields calls refresh. refresh and
 * select bring buttons, page and pills in line with selectedTab_, isExpanded_ and AppState. Clicks
 * on nodes go the other way, into the canvas selection. setFlowID restarts the view state and uses
 * the child widgets, so the constructor calls it last.
 */
#include "screens/flows/debug/FlowDebugAreaView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "flows/FlowEditing.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "screens/flows/debug/DebugTabButton.hpp"
#include "screens/flows/debug/FlowChatView.hpp"
#include "screens/flows/debug/FlowConsoleView.hpp"
#include "screens/flows/debug/FlowDebugReading.hpp"
#include "screens/flows/debug/FlowIssuesList.hpp"
#include "screens/flows/debug/FlowRunBar.hpp"
#include "screens/flows/debug/FlowTraceList.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Pill.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;
using model::AppState;

namespace {

// The order counts: it is the order of the header's buttons and of the pages in content_, whose
// index showSelectedTab takes from here. A new tab needs the same place in this array and in the
// constructor's page list.
constexpr FlowDebugAreaView::Tab kAllTabs[] = {FlowDebugAreaView::Tab::chat, FlowDebugAreaView::Tab::trace,
                                               FlowDebugAreaView::Tab::console,
                                               FlowDebugAreaView::Tab::issues};

QString symbolOf(FlowDebugAreaView::Tab tab)
{
    switch (tab) {
        case FlowDebugAreaView::Tab::chat:
            return QStringLiteral("bubble.left.and.bubble.right");
        case FlowDebugAreaView::Tab::trace:
            return QStringLiteral("list.bullet.indent");
        case FlowDebugAreaView::Tab::console:
            return QStringLiteral("terminal");
        case FlowDebugAreaView::Tab::issues:
            return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

// A null flow counts as not conversational, so the result of a lookup by id can be passed straight
// in.
bool isConversational(const model::Flow* flow)
{
    return flow && flow->kind == model::FlowKind::conversational;
}

// The scroll area takes ownership of content, which is why the constructor makes these pages
// without a parent.
QScrollArea* verticalScroll(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    // The content follows the viewport's width, which goes with having no horizontal bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setWidget switches the content's background filling on, so it is switched off after that
    // call. The area's own window colour then shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace

QString FlowDebugAreaView::title(Tab tab)
{
    switch (tab) {
        case Tab::chat:
            return QStringLiteral("Chat");
        case Tab::trace:
            return QStringLiteral("Trace");
        case Tab::console:
            return QStringLiteral("Console");
        case Tab::issues:
            return QStringLiteral("Issues");
    }
    return {};
}

// Matches a title exactly: "Trace" gives Tab::trace, while "trace" or an unknown name gives
// nullopt.
std::optional<FlowDebugAreaView::Tab> FlowDebugAreaView::tabNamed(const QString& name)
{
    for (Tab tab : kAllTabs)
        if (title(tab) == name) return tab;
    return std::nullopt;
}

FlowDebugAreaView::FlowDebugAreaView(AppState* state, const Uuid& flowID, bool isExpanded, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID), isExpanded_(isExpanded)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::windowBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(header_);

    topDivider_ = divider(Qt::Horizontal, this);
    column->addWidget(topDivider_);

    content_ = new QStackedWidget(this);
    transcript_ = new FlowChatTranscript(state_, flowID_);
    chatScroll_ = verticalScroll(transcript_, content_);
    trace_ = new FlowTraceList(state_);
    traceScroll_ = verticalScroll(trace_, content_);
    console_ = new FlowConsoleView(state_, content_);
    issues_ = new FlowIssuesList();
    issuesScroll_ = verticalScroll(issues_, content_);
    // Added as kAllTabs lists them: chat 0, trace 1, console 2, issues 3.
    for (QWidget* page : {static_cast<QWidget*>(chatScroll_), static_cast<QWidget*>(traceScroll_),
                          static_cast<QWidget*>(console_), static_cast<QWidget*>(issuesScroll_)})
        content_->addWidget(page);
    content_->setMinimumHeight(40);
    column->addWidget(content_, 1);
    // The trace reports a node by name, which selectNode has to look up; an issue carries the id
    // and goes straight to the selection. state_ is tested at the click, because the QPointer
    // turns null if the document is destroyed first.
    connect(trace_, &FlowTraceList::nodeClicked, this, &FlowDebugAreaView::selectNode);
    connect(issues_, &FlowIssuesList::nodeClicked, this, [this](const Uuid& nodeID) {
        if (state_)
            state_->setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, nodeID});
    });

    bottomDivider_ = divider(Qt::Horizontal, this);
    column->addWidget(bottomDivider_);
    bottomBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(bottomBar_);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(10);
    // Both bars are made whatever the flow's kind, and refresh shows at most one of them. This
    // lets setFlowID move to a flow of the other kind without building anything.
    runBar_ = new FlowRunBar(state_, flowID_, bottomBar_);
    composer_ = new FlowChatComposer(state_, flowID_, bottomBar_);
    bar->addWidget(runBar_, 1);
    bar->addWidget(composer_, 1);
    column->addWidget(bottomBar_);

    if (state_) {
        // Read before connecting, so an area made in the middle of a run doesn't take it for a
        // start, and leaves the tab alone when that run ends.
        lastRunning_ = state_->isRunningFlow();
        // Each change of the running flag, as it happens: a run that starts and ends between two
        // refreshes still switches the tab and back.
        connect(state_, &AppState::changed, this, [this](AppState::Field field) {
            if (field == AppState::Field::isRunningFlow) runningChanged(state_->isRunningFlow());
        });
        // flowConsoleLines is not in this set because the console's model listens for it itself.
        // The filter names the shown flow, so setFlowID has to renew it.
        watcher_ = new model::ChangeWatcher(
            state_,
            {AppState::Field::flows, AppState::Field::agents, AppState::Field::tools,
             AppState::Field::isRunningFlow, AppState::Field::flowRunPhase,
             AppState::Field::lastFlowRunOutcome, AppState::Field::conversationMessages,
             AppState::Field::flowSampleInputValues},
            [this](const model::Changes&) { refresh(); }, this);
        watcher_->setItemFilter(AppState::Field::flows, flowID_);
    }
    // Doubles as the first fill: it picks the tab by the flow's kind and calls refresh and
    // showExpansion. Everything it touches must exist by now; only watcher_ is checked, as there
    // is none without a state.
    setFlowID(flowID_);
}

void FlowDebugAreaView::buildHeader()
{
    header_ = new QWidget(this);
    header_->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);

    collapse_ = new QToolButton(header_);
    collapse_->setAutoRaise(true);
    collapse_->setFixedSize(24, 24);
    collapse_->setIconSize(QSize(11, 11));
    collapse_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(collapse_, &QToolButton::clicked, this, &FlowDebugAreaView::toggleExpanded);
    row->addWidget(collapse_);

    // Each tab gets a button, Chat included; refreshHeader hides those the flow doesn't offer.
    for (Tab tab : kAllTabs) {
        auto* button = new DebugTabButton(symbolOf(tab), title(tab), header_);
        connect(button, &DebugTabButton::clicked, this, [this, tab] { pressTab(tab); });
        tabButtons_[tab] = button;
        row->addWidget(button);
    }
    row->addSpacing(8);
    row->addStretch(1);

    running_ = new QWidget(header_);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(6);
    runningRow->addWidget(makeBusyIndicator(running_));
    phase_ = new ElidedLabel({}, Qt::ElideRight, running_);
    phase_->setTextFormat(Qt::PlainText);
    phase_->setFont(Fonts::captionText());
    phase_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(Colors::css(Colors::secondary())));
    runningRow->addWidget(phase_, 1);
    running_->setToolTip(QStringLiteral("Run in progress — the Console tab shows each step."));
    running_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(running_, 0);

    // Both pills are made once, and refreshHeader shows at most one of them.
    succeeded_ = new Pill(QStringLiteral("Succeeded"), Colors::green(),
                          QStringLiteral("checkmark.circle.fill"), header_);
    failed_ = new Pill(QStringLiteral("Failed"), Colors::red(), QStringLiteral("xmark.circle.fill"), header_);
    row->addWidget(succeeded_);
    row->addWidget(failed_);
}

void FlowDebugAreaView::setFlowID(const Uuid& flowID)
{
    flowID_ = flowID;
    if (watcher_) watcher_->setItemFilter(AppState::Field::flows, flowID_);
    // The view state starts over, as for a new editor.
    selectedTab_ = state_ && isConversational(state_->flow(flowID_)) ? Tab::chat : Tab::trace;
    // With the switch forgotten, a run still going on won't change the new flow's tab when it
    // ends.
    switchedToConsoleForRun_ = false;
    // The console is left out: its lines are the window's and not the flow's, and it looks after
    // its own scroll position.
    for (QScrollArea* scroll : {chatScroll_, traceScroll_, issuesScroll_})
        scroll->verticalScrollBar()->setValue(0);
    transcript_->setFlowID(flowID_);
    composer_->setFlowID(flowID_);
    runBar_->setFlowID(flowID_);
    refresh();
    showExpansion();
}

std::vector<FlowDebugAreaView::Tab> FlowDebugAreaView::visibleTabs() const
{
    // A flow that isn't found is offered the three tabs without Chat.
    if (state_ && isConversational(state_->flow(flowID_)))
        return {Tab::chat, Tab::trace, Tab::console, Tab::issues};
    return {Tab::trace, Tab::console, Tab::issues};
}

DebugTabButton* FlowDebugAreaView::tabButton(Tab tab) const
{
    // at throws for a missing key, but buildHeader has made a button for each tab.
    return tabButtons_.at(tab);
}

// Changes the tab without expanding the area, so the switches at a run's start and end leave a
// collapsed area collapsed.
void FlowDebugAreaView::select(Tab tab)
{
    selectedTab_ = tab;
    showSelectedTab();
    refreshHeader();
}

// Selects first, so a collapsed area opens on the pressed tab. A press in an expanded area doesn't
// collapse it.
void FlowDebugAreaView::pressTab(Tab tab)
{
    select(tab);
    if (!isExpanded_) toggleExpanded();
}

// Emits nothing, and does nothing for the current value. The editor can therefore answer
// expandedChanged(false) with setExpanded(false) without starting a loop.
void FlowDebugAreaView::setExpanded(bool expanded)
{
    if (expanded == isExpanded_) return;
    isExpanded_ = expanded;
    showExpansion();
}

// The state and the widgets are settled before the signal goes out, so a listener that asks
// isExpanded gets the new value.
void FlowDebugAreaView::toggleExpanded()
{
    isExpanded_ = !isExpanded_;
    showExpansion();
    emit expandedChanged(isExpanded_);
}

// Collapsing hides everything but the header, and updateGeometry tells the surrounding layout that
// the size wanted has changed. refreshHeader is needed too, because the marked tab button depends
// on isExpanded_.
void FlowDebugAreaView::showExpansion()
{
    for (QWidget* part : {topDivider_, static_cast<QWidget*>(content_), bottomDivider_, bottomBar_})
        part->setVisible(isExpanded_);
    collapse_->setIcon(Icons::icon(
        isExpanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"), Colors::secondary()));
    collapse_->setToolTip(isExpanded_ ? QStringLiteral("Hide the debug area")
                                      : QStringLiteral("Show the debug area"));
    collapse_->setAccessibleName(collapse_->toolTip());
    refreshHeader();
    updateGeometry();
}

void FlowDebugAreaView::showSelectedTab()
{
    // A tab's place in kAllTabs is its page number, so console gives 2.
    const int page = static_cast<int>(std::find(std::begin(kAllTabs), std::end(kAllTabs), selectedTab_) -
                                      std::begin(kAllTabs));
    content_->setCurrentIndex(page);
}

// Doesn't set switchedToConsoleForRun_, so this switch by itself asks for no return to Trace.
void FlowDebugAreaView::showConsoleInPlaceOfTrace()
{
    if (selectedTab_ == Tab::trace) select(Tab::console);
}

// Started on Trace, a run sets the flag and selects Console; its end clears the flag and, without
// an error, selects Trace again. Started on Chat or Issues, it leaves the flag false, and its end
// changes nothing.
void FlowDebugAreaView::runningChanged(bool running)
{
    // Notices that repeat the value are dropped, so one start or end is handled once.
    if (running == lastRunning_) return;
    lastRunning_ = running;
    if (running) {
        if (selectedTab_ == Tab::trace) {
            switchedToConsoleForRun_ = true;
            select(Tab::console);
        }
        return;
    }
    if (!switchedToConsoleForRun_) return;
    switchedToConsoleForRun_ = false;
    // A clean run brings the user back to the trace; a failed one leaves the console in view.
    const auto& outcome = state_->lastFlowRunOutcome();
    // The outcome is read the moment the running flag falls, so it has to be stored before the
    // flag is cleared. With no outcome the Console stays.
    if (outcome && !outcome->errorMessage && selectedTab_ == Tab::console) select(Tab::trace);
}

void FlowDebugAreaView::refresh()
{
    if (!state_) return;
    const model::Flow* flow = state_->flow(flowID_);
    refreshHeader();
    showSelectedTab();
    trace_->refresh();
    transcript_->refresh();
    issues_->setIssues(flows::flowIssues(*state_, flowID_));
    // When the flow isn't found, both bars are hidden.
    runBar_->setVisible(flow && !isConversational(flow));
    composer_->setVisible(isConversational(flow));
    runBar_->refresh();
    composer_->refresh();
}

void FlowDebugAreaView::refreshHeader()
{
    if (!state_) return;
    const auto visible = visibleTabs();
    const auto issues = flows::flowIssues(*state_, flowID_);
    // One error is enough to turn the count red: three issues with one error show 3 in red, three
    // without any show 3 in orange.
    const bool hasError = std::any_of(issues.begin(), issues.end(), [](const flows::FlowIssue& issue) {
        return issue.severity == flows::FlowIssue::Severity::error;
    });
    for (auto& [tab, button] : tabButtons_) {
        button->setVisible(std::find(visible.begin(), visible.end(), tab) != visible.end());
        // While the area is collapsed no button is marked, though selectedTab_ is kept for the
        // next time it opens.
        button->setSelected(isExpanded_ && selectedTab_ == tab);
        if (tab == Tab::issues)
            button->setCount(static_cast<int>(issues.size()), hasError ? Colors::red() : Colors::orange());
    }

    const bool running = state_->isRunningFlow();
    running_->setVisible(running);
    const QString phase = state_->flowRunPhase() ? qs(*state_->flowRunPhase()) : QStringLiteral("Running…");
    // Refreshes also come for fields that don't touch the phase, so an equal text is not set
    // again.
    if (phase_->text() != phase) phase_->setText(phase);
    const auto& outcome = state_->lastFlowRunOutcome();
    // A run hides both pills, so the last outcome doesn't stand beside the running status. Before
    // the first outcome neither is shown.
    succeeded_->setVisible(!running && outcome && !outcome->errorMessage);
    failed_->setVisible(!running && outcome && outcome->errorMessage);
}

Pill* FlowDebugAreaView::outcomePill() const
{
    // Asks only whether the pill would show within the header, so the answer holds even when the
    // area itself is off screen; isVisible would be false there.
    if (succeeded_->isVisibleTo(header_)) return succeeded_;
    if (failed_->isVisibleTo(header_)) return failed_;
    return nullptr;
}

void FlowDebugAreaView::selectNode(const std::optional<std::string>& name)
{
    // Without a name, a state, the flow or a matching node, the canvas selection stays as it was.
    if (!name || !state_) return;
    const model::Flow* flow = state_->flow(flowID_);
    if (!flow) return;
    if (const auto node = nodeNamed(*flow, *state_, *name))
        state_->setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, *node});
}

}  // namespace lumisk::screens::debug
