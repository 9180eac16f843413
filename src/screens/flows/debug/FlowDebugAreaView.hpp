#pragma once
// The flow editor's debug area: a header (collapse control, one tab button per tab the flow
// offers, the run status) and, while expanded, the selected tab's content over the bottom bar (the
// run bar of a single-shot flow, the chat composer of a conversational one).
//
// Everything it shows about runs is the window's: AppState's running flag, phase, console, last
// outcome and conversations, whichever flow the run was started from. Its own state is view state
// only (the selected tab, the chat draft, the open chat context, the automatic-switch flag), and
// it starts over when the editor shows another flow (setFlowID). Whether it is expanded is the
// editor's stored setting: the area reports the user's toggles through expandedChanged and is
// told the setting through setExpanded.
//
// A run started from the Trace tab is followed on the Console and comes back to Trace when it
// ends without an error; a tab the user picks meanwhile stays.
//
// GUI thread only.

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace lumisk::ui {
class Pill;
}

namespace lumisk::screens::debug {

class DebugTabButton;
class FlowChatComposer;
class FlowChatTranscript;
class FlowConsoleView;
class FlowIssuesList;
class FlowRunBar;
class FlowTraceList;

class FlowDebugAreaView : public QWidget {
    Q_OBJECT

public:
    enum class Tab { chat, trace, console, issues };
    static constexpr int kHeaderHeight = 34;

    // The tab's title ("Chat", "Trace", "Console", "Issues"), and the tab a title names.
    static QString title(Tab tab);
    static std::optional<Tab> tabNamed(const QString& title);

    FlowDebugAreaView(model::AppState* state, const Uuid& flowID, bool isExpanded, QWidget* parent = nullptr);

    const Uuid& flowID() const { return flowID_; }
    // The editor shows another flow: the view state starts over for it.
    void setFlowID(const Uuid& flowID);

    Tab selectedTab() const { return selectedTab_; }
    // As pressing the tab's button: selects it and expands a collapsed area.
    void pressTab(Tab tab);
    // The tabs the header offers: Chat first for a conversational flow.
    std::vector<Tab> visibleTabs() const;

    bool isExpanded() const { return isExpanded_; }
    // The stored setting, as the editor holds it; reports nothing back.
    void setExpanded(bool expanded);
    // As pressing the collapse control.
    void toggleExpanded();

    // Selects the Console tab when the Trace tab is selected, as a run's start does: an export's
    // build shows there.
    void showConsoleInPlaceOfTrace();

    // Selects the first node of the flow whose display name is `name`; nothing for none or no match.
    void selectNode(const std::optional<std::string>& name);

    // Parts, for the editor's tests.
    QToolButton* collapseButton() const { return collapse_; }
    DebugTabButton* tabButton(Tab tab) const;
    QWidget* runStatus() const { return running_; }
    QLabel* runPhaseLabel() const { return phase_; }
    // The pill of the last outcome, "Succeeded" or "Failed", while one is shown; else null.
    ui::Pill* outcomePill() const;
    QStackedWidget* content() const { return content_; }
    QWidget* bottomBar() const { return bottomBar_; }
    FlowRunBar* runBar() const { return runBar_; }
    FlowChatComposer* chatComposer() const { return composer_; }
    FlowChatTranscript* chatTranscript() const { return transcript_; }
    FlowTraceList* traceList() const { return trace_; }
    FlowConsoleView* consoleView() const { return console_; }
    FlowIssuesList* issuesList() const { return issues_; }
    bool switchedToConsoleForRun() const { return switchedToConsoleForRun_; }

signals:
    // The user collapsed or expanded the area.
    void expandedChanged(bool expanded);

private:
    void buildHeader();
    void refresh();
    void refreshHeader();
    void showSelectedTab();
    void showExpansion();
    void runningChanged(bool running);
    void select(Tab tab);

    QPointer<model::AppState> state_;
    Uuid flowID_;
    Tab selectedTab_ = Tab::trace;
    bool isExpanded_ = true;
    bool switchedToConsoleForRun_ = false;
    bool lastRunning_ = false;
    model::ChangeWatcher* watcher_ = nullptr;

    QWidget* header_ = nullptr;
    QToolButton* collapse_ = nullptr;
    std::map<Tab, DebugTabButton*> tabButtons_;
    QWidget* running_ = nullptr;
    QLabel* phase_ = nullptr;
    ui::Pill* succeeded_ = nullptr;
    ui::Pill* failed_ = nullptr;
    QWidget* topDivider_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QScrollArea* chatScroll_ = nullptr;
    QScrollArea* traceScroll_ = nullptr;
    QScrollArea* issuesScroll_ = nullptr;
    FlowChatTranscript* transcript_ = nullptr;
    FlowTraceList* trace_ = nullptr;
    FlowConsoleView* console_ = nullptr;
    FlowIssuesList* issues_ = nullptr;
    QWidget* bottomDivider_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    FlowRunBar* runBar_ = nullptr;
    FlowChatComposer* composer_ = nullptr;
};

}  // namespace lumisk::screens::debug
