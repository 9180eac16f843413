// The flow editor's debug area in a project window: its tabs and their badge, a run started from the
// run bar followed live on the Console and read back on the Trace, a failed run, a conversation of
// three turns with each turn's prompt context, the Issues tab selecting a node, the console following
// its newest line, and the area's height and expansion kept for every window. Runs go through the
// real bridge to a stand-in runner whose output each test scripts.

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <fstream>

#include "app/FlowEditorFixture.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/FakeStudioCore.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "screens/flows/PaneResizeHandle.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "screens/flows/debug/DebugClickableRow.hpp"
#include "screens/flows/debug/DebugTabButton.hpp"
#include "screens/flows/debug/FlowChatView.hpp"
#include "screens/flows/debug/FlowConsoleView.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "screens/flows/debug/FlowIssuesList.hpp"
#include "screens/flows/debug/FlowRunBar.hpp"
#include "screens/flows/debug/FlowTraceList.hpp"
#include "support/Await.hpp"
#include "support/Screenshots.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Pill.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;
using debug::FlowDebugAreaView;
using Tab = FlowDebugAreaView::Tab;

// The stand-in runner runs the script the test names; the script decides what the run prints.
class FlowDebugAreaTest : public FlowEditorFixture {
protected:
    static void SetUpTestSuite()
    {
        core = new lumisk::test::FakeStudioCore("#!/bin/sh\nexec /bin/sh \"$LUMISK_TEST_SCRIPT\"\n");
    }
    static void TearDownTestSuite()
    {
        delete core;
        core = nullptr;
    }
    void TearDown() override
    {
        if (state) QTRY_VERIFY_WITH_TIMEOUT(!state->isRunningFlow(), 60000);
        unsetenv("LUMISK_TEST_SCRIPT");
        FlowEditorFixture::TearDown();
    }

    void useScript(const std::string& body)
    {
        const fs::path file = scripts.write("script-" + Uuid::make().toString() + ".sh", body);
        setenv("LUMISK_TEST_SCRIPT", file.c_str(), 1);
    }

    FlowDebugAreaView* area() const { return qobject_cast<FlowDebugAreaView*>(editor->debugArea()); }

    // Start → one node per agent, in a row → End "done" carrying the output.
    std::vector<Uuid> chain(const std::vector<std::string>& agentNames)
    {
        std::vector<model::Agent> agents;
        for (const auto& name : agentNames) agents.push_back(model::Agent::makeNew(name));
        state->setAgents(agents);
        std::vector<Uuid> nodes;
        Uuid previous = startID();
        for (const auto& agent : agents) {
            const Uuid node = addNode(model::AgentNode{agent.id});
            flows::connect(*state, flowID, previous, std::nullopt, node);
            nodes.push_back(node);
            previous = node;
        }
        const Uuid end = addNode(model::EndNode{"done", true});
        flows::connect(*state, flowID, previous, std::nullopt, end);
        settle();
        return nodes;
    }

    bool waitForEnd() const
    {
        return lumisk::test::holdsWithin(std::chrono::minutes(1), [&] {
            QApplication::processEvents();
            return !state->isRunningFlow();
        });
    }

    static std::string event(const std::string& kind, const std::string& node, const std::string& detail,
                             std::optional<int> tokens = std::nullopt)
    {
        std::string line = "{\"kind\":\"" + kind + "\"";
        if (!node.empty()) line += ",\"node\":\"" + node + "\"";
        line += ",\"detail\":\"" + detail + "\",\"elapsedMS\":3";
        if (tokens) line += ",\"tokenEstimate\":" + std::to_string(*tokens);
        return "echo '" + line + "}'\n";
    }

    static lumisk::test::FakeStudioCore* core;
    lumisk::test::TempDir scripts;
};
lumisk::test::FakeStudioCore* FlowDebugAreaTest::core = nullptr;

std::vector<QString> shownTabs(FlowDebugAreaView* area)
{
    std::vector<QString> titles;
    for (Tab tab : {Tab::chat, Tab::trace, Tab::console, Tab::issues})
        if (area->tabButton(tab)->isVisibleTo(area)) titles.push_back(area->tabButton(tab)->text());
    return titles;
}

QString labelText(QWidget* row, int index)
{
    return row->findChildren<QLabel*>().at(index)->text();
}

TEST_F(FlowDebugAreaTest, TheTabsFollowTheFlowsKindAndTheIssuesBadgeItsFindings)
{
    open();
    FlowDebugAreaView* view = area();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->height(), editor->debugArea()->parentWidget()->height());
    EXPECT_EQ(shownTabs(view), (std::vector<QString>{"Trace", "Console", "Issues"}));
    EXPECT_EQ(view->selectedTab(), Tab::trace);
    EXPECT_TRUE(view->tabButton(Tab::trace)->isSelected());
    EXPECT_TRUE(view->runBar()->isVisibleTo(view));
    EXPECT_FALSE(view->chatComposer()->isVisibleTo(view));
    // The default start input is one text field named "request".
    ASSERT_EQ(view->runBar()->fields().size(), 1u);
    EXPECT_EQ(view->runBar()->fields()[0]->placeholderText(), QStringLiteral("request"));

    // The badge counts every finding, red with an error, orange with warnings only, none without.
    struct Case {
        const char* name;
        std::function<void()> make;
        QColor tint;
    };
    const Case cases[] = {
        {"a node nothing reaches: a warning",
         [&] {
             chain({"Writer"});
             addNode(model::EndNode{"spare", false});
         },
         ui::Colors::orange()},
        {"an agent node whose agent is gone: an error",
         [&] {
             chain({"Writer"});
             state->setAgents({});
         },
         ui::Colors::red()},
        {"ready: none", [&] { chain({"Writer"}); }, QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flowID = state->addFlow();
        state->selectItem(NavigatorSelection::flow(flowID));
        c.make();
        settle();
        const auto issues = flows::flowIssues(*state, flowID);
        const debug::DebugTabButton* badge = view->tabButton(Tab::issues);
        if (issues.empty()) {
            EXPECT_EQ(badge->badgeText(), QString());
            view->pressTab(Tab::issues);
            ASSERT_NE(view->issuesList()->emptyNote(), nullptr);
            EXPECT_EQ(view->issuesList()->emptyNote()->text(), QStringLiteral("No issues."));
        } else {
            EXPECT_EQ(badge->badgeText(), QString::number(issues.size()));
            EXPECT_EQ(badge->countTint(), c.tint);
            view->pressTab(Tab::issues);
            EXPECT_EQ(view->issuesList()->rows().size(), issues.size());
        }
    }

    // A conversational flow opens on Chat, offered first; the composer replaces the run bar.
    const Uuid previous = flowID;
    flowID = state->addFlow();
    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    state->selectItem(NavigatorSelection::flow(previous));
    state->selectItem(NavigatorSelection::flow(flowID));
    settle();
    EXPECT_EQ(shownTabs(view), (std::vector<QString>{"Chat", "Trace", "Console", "Issues"}));
    EXPECT_EQ(view->selectedTab(), Tab::chat);
    EXPECT_EQ(view->content()->currentWidget()->findChild<debug::FlowChatTranscript*>(),
              view->chatTranscript());
    ASSERT_NE(view->chatTranscript()->emptyNote(), nullptr);
    EXPECT_EQ(view->chatTranscript()->emptyNote()->text(),
              QStringLiteral("No messages yet — send one above."));
    EXPECT_FALSE(view->runBar()->isVisibleTo(view));
    EXPECT_TRUE(view->chatComposer()->isVisibleTo(view));
    EXPECT_FALSE(view->chatComposer()->clearButton()->isVisibleTo(view));
    EXPECT_FALSE(view->chatComposer()->sendButton()->isEnabled()) << "nothing typed";
}

// A single-shot run pressed from the run bar: the Trace tab gives way to the Console, which fills
// while the runner still runs, with the phase in the header; a clean end brings the Trace back with
// the events and the result, and a click on an event selects its node.
TEST_F(FlowDebugAreaTest, ARunFromTheRunBarIsFollowedLiveAndReadBackOnTheTrace)
{
    open();
    const std::vector<Uuid> nodes = chain({"Writer"});
    FlowDebugAreaView* view = area();
    ASSERT_EQ(view->selectedTab(), Tab::trace);
    ASSERT_NE(view->traceList()->note(), nullptr);
    EXPECT_EQ(view->traceList()->note()->text(), QStringLiteral("No run yet."));
    EXPECT_TRUE(view->consoleView()->placeholder()->text().startsWith(
        QStringLiteral("Press Run to follow along here")));

    QLineEdit* request = view->runBar()->fields().at(0);
    typeInto(request, QStringLiteral("Say hello"));
    EXPECT_EQ(state->flowSampleInputValues().at("request"), "Say hello");
    EXPECT_EQ(view->runBar()->runButton()->toolTip(), QStringLiteral("Run this flow (U1)"));

    const fs::path go = scripts.file("go");
    useScript("echo '▸ Running “Writer”…' >&2\n" + event("flowStarted", "", "{}") +
              event("nodeEntered", "Writer", "input: {}") + "echo 'a line of the runner'\n" +
              "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\n" +
              event("outputReceived", "Writer", "hello") + event("flowFinished", "", "hello") +
              "echo 'RESULT: hello'\n");
    QTest::mouseClick(view->runBar()->runButton(), Qt::LeftButton);
    ASSERT_TRUE(state->isRunningFlow());
    EXPECT_EQ(view->selectedTab(), Tab::console);
    EXPECT_TRUE(view->switchedToConsoleForRun());
    settle();
    EXPECT_TRUE(view->runStatus()->isVisibleTo(view));
    EXPECT_EQ(view->outcomePill(), nullptr);
    EXPECT_TRUE(view->runBar()->runButton()->isBusy());
    EXPECT_FALSE(view->runBar()->runButton()->isEnabled());
    EXPECT_EQ(view->runBar()->runButton()->toolTip(), QStringLiteral("Run this flow (U1)"));
    EXPECT_TRUE(request->isEnabled()) << "the fields stay editable during a run";

    // Live: the runner's step reaches the console and the header before the run ends.
    QListView* console = view->consoleView()->list();
    QTRY_VERIFY_WITH_TIMEOUT(view->runPhaseLabel()->text() == QStringLiteral("Running “Writer”…"), 60000);
    QTRY_VERIFY(console->isVisibleTo(view));
    ASSERT_TRUE(state->isRunningFlow());
    const int liveRows = console->model()->rowCount();
    EXPECT_GE(liveRows, 2);
    EXPECT_EQ(liveRows, static_cast<int>(state->flowConsoleLines().size()));
    EXPECT_TRUE(console->model()->index(0, 0).data().toString().startsWith(QStringLiteral("Run of ")));
    view->pressTab(Tab::trace);
    EXPECT_TRUE(
        view->traceList()->note()->text().startsWith(QStringLiteral("Running… the trace appears here")));
    view->pressTab(Tab::console);

    std::ofstream(go) << "";
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_GT(console->model()->rowCount(), liveRows);
    EXPECT_TRUE(view->consoleView()->isFollowingEnd());
    EXPECT_EQ(view->selectedTab(), Tab::trace) << "a clean run brings the trace back";
    EXPECT_FALSE(view->switchedToConsoleForRun());
    ASSERT_NE(view->outcomePill(), nullptr);
    EXPECT_EQ(view->outcomePill()->text(), QStringLiteral("Succeeded"));
    EXPECT_FALSE(view->runStatus()->isVisibleTo(view));
    EXPECT_FALSE(view->runBar()->runButton()->isBusy());
    EXPECT_TRUE(view->runBar()->runButton()->isEnabled());

    debug::FlowTraceList* trace = view->traceList();
    ASSERT_EQ(trace->rows().size(), 4u);
    EXPECT_EQ(labelText(trace->rows()[1], 0), QStringLiteral("3 ms"));
    EXPECT_EQ(labelText(trace->rows()[1], 1), QStringLiteral("nodeEntered"));
    EXPECT_EQ(labelText(trace->rows()[1], 2), QStringLiteral("Writer"));
    ASSERT_NE(trace->resultLabel(), nullptr);
    EXPECT_EQ(trace->resultLabel()->text(), QStringLiteral("RESULT: hello"));
    EXPECT_EQ(trace->errorLabel(), nullptr);

    // A row's empty part takes the click too; an event without a node selects nothing.
    state->setCanvasSelection(std::nullopt);
    QTest::mouseClick(trace->rows()[0], Qt::LeftButton, {}, QPoint(trace->rows()[0]->width() - 2, 2));
    EXPECT_EQ(state->canvasSelection(), std::nullopt);
    QTest::mouseClick(trace->rows()[1], Qt::LeftButton, {}, QPoint(trace->rows()[1]->width() - 2, 2));
    ASSERT_TRUE(state->canvasSelection().has_value());
    EXPECT_EQ(state->canvasSelection()->id, nodes[0]);

    // A tab picked during a run stays when the run ends, and the next run from Trace switches again.
    useScript("while [ ! -e '" + go.string() + "2' ]; do sleep 0.05; done\necho 'RESULT: again'\n");
    QTest::mouseClick(view->runBar()->runButton(), Qt::LeftButton);
    EXPECT_EQ(view->selectedTab(), Tab::console);
    QTest::mouseClick(view->tabButton(Tab::issues), Qt::LeftButton);
    std::ofstream(go.string() + "2") << "";
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(view->selectedTab(), Tab::issues);
    EXPECT_FALSE(view->switchedToConsoleForRun());
}

// The trace's node names: the first node whose display name matches exactly; none for a name in
// another case, for a missing node, or for an event without a node.
// Opening a project prepares nothing of the runner; the session's first Run probes the toolchain
// and checks or builds the runner, on the Console, and a later Run does neither.
TEST_F(FlowDebugAreaTest, TheFirstRunOfTheSessionPrepares)
{
    const fs::path probes = scripts.file("probes.log");
    runner::resetPackageLocatorForTesting(
        std::vector<runner::ProbeCommand>{{"sh", {"-c", "echo probed >> '" + probes.string() + "'"}}});
    runner::FlowRunner::forgetPreparedCLIForTesting();
    open();
    chain({"Writer"});
    EXPECT_FALSE(fs::exists(probes));
    EXPECT_EQ(runner::childProcessCount(), 0);

    useScript(event("flowStarted", "", "{}") + "echo 'RESULT: done'\n");
    auto steps = [&] {
        std::vector<std::string> texts;
        for (const model::FlowConsoleLine& line : state->flowConsoleLines())
            if (line.kind == model::FlowConsoleLine::Kind::step) texts.push_back(line.text);
        return texts;
    };
    QTest::mouseClick(area()->runBar()->runButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(state->lastFlowRunOutcome()->errorMessage, std::nullopt);
    EXPECT_EQ(lumisk::test::readFile(probes), "probed\n");
    const std::vector<std::string> first = steps();
    ASSERT_EQ(first.size(), 2u) << testing::PrintToString(first);
    EXPECT_TRUE(first[0].rfind("Checking Lumisk's build tools", 0) == 0 ||
                first[0].rfind("Building Lumisk's build tools", 0) == 0)
        << first[0];
    EXPECT_EQ(first[1].rfind("Build tools ready in ", 0), 0u) << first[1];

    // The bar takes the end of the run in its own time; a click before that would start nothing.
    QTRY_VERIFY_WITH_TIMEOUT(area()->runBar()->runButton()->isEnabled(), 60000);
    QTest::mouseClick(area()->runBar()->runButton(), Qt::LeftButton);
    EXPECT_TRUE(state->isRunningFlow());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(lumisk::test::readFile(probes), "probed\n");
    EXPECT_TRUE(steps().empty());
    runner::resetPackageLocatorForTesting(std::vector<runner::ProbeCommand>{{"true", {}}});
}

TEST_F(FlowDebugAreaTest, ATraceEventSelectsTheFirstNodeOfItsName)
{
    open();
    const std::vector<Uuid> nodes = chain({"Writer", "Writer"});
    FlowDebugAreaView* view = area();
    const struct {
        std::optional<std::string> name;
        std::optional<Uuid> selected;
    } cases[] = {
        {"Start", startID()},    {"Writer", nodes[0]},         {"writer", std::nullopt},
        {"Ghost", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        state->setCanvasSelection(std::nullopt);
        view->selectNode(c.name);
        EXPECT_EQ(state->canvasSelection() ? std::optional<Uuid>(state->canvasSelection()->id) : std::nullopt,
                  c.selected);
    }
}

// A failed run: the console stays in view and ends with the failure line, the header reads
// "Failed", and the trace starts with the error in red over the events that came back.
TEST_F(FlowDebugAreaTest, AFailedRunLeavesTheConsoleInViewWithItsFailure)
{
    open();
    chain({"Writer"});
    FlowDebugAreaView* view = area();
    useScript(event("flowStarted", "", "{}") + event("nodeEntered", "Writer", "input: {}") +
              "echo '✗ The model is unavailable' >&2\nexit 1\n");
    QTest::mouseClick(view->runBar()->runButton(), Qt::LeftButton);
    EXPECT_EQ(view->selectedTab(), Tab::console);
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(view->selectedTab(), Tab::console);
    ASSERT_NE(view->outcomePill(), nullptr);
    EXPECT_EQ(view->outcomePill()->text(), QStringLiteral("Failed"));
    EXPECT_EQ(view->outcomePill()->tint(), ui::Colors::red());

    QAbstractItemModel* lines = view->consoleView()->list()->model();
    const int last = lines->rowCount() - 1;
    ASSERT_GE(last, 2);
    EXPECT_TRUE(lines->index(last, 0).data().toString().startsWith(QStringLiteral("Failed after ")));
    EXPECT_EQ(lines->index(last, 0).data(debug::FlowConsoleModel::kindRole).toInt(),
              static_cast<int>(model::FlowConsoleLine::Kind::failure));
    bool explained = false;
    for (int row = 0; row < last; ++row)
        explained |= lines->index(row, 0).data().toString() == QStringLiteral("The model is unavailable");
    EXPECT_TRUE(explained);

    view->pressTab(Tab::trace);
    debug::FlowTraceList* trace = view->traceList();
    ASSERT_NE(trace->errorLabel(), nullptr);
    EXPECT_EQ(trace->errorLabel()->plainText(), qs(*state->lastFlowRunOutcome()->errorMessage));
    EXPECT_EQ(trace->rows().size(), state->lastFlowRunOutcome()->trace.size());
    EXPECT_EQ(trace->resultLabel(), nullptr);
}

// Three turns of a flow with two agents. Each turn builds two prompts, so the context of turn i is
// the last prompt between the i-th and the next "flowStarted", not the i-th prompt of the trace.
// Return while a turn runs keeps the message typed in the field.
TEST_F(FlowDebugAreaTest, AConversationOfThreeTurnsShowsEachTurnsOwnContext)
{
    open();
    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    chain({"Greeter", "Writer"});
    state->selectItem(NavigatorSelection::flow(state->addFlow()));
    state->selectItem(NavigatorSelection::flow(flowID));
    settle();
    FlowDebugAreaView* view = area();
    ASSERT_EQ(view->selectedTab(), Tab::chat);
    debug::FlowChatComposer* composer = view->chatComposer();
    debug::FlowChatTranscript* transcript = view->chatTranscript();
    QLineEdit* message = composer->messageField();

    const fs::path go = scripts.file("go");
    const std::vector<QString> sent{QStringLiteral("Hi"), QStringLiteral("Tell me more"),
                                    QStringLiteral("Thanks")};
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        // The runner answers every message of the conversation again (earlier ones from its cache).
        std::string script =
            "while [ ! -e '" + go.string() + std::to_string(turn) + "' ]; do sleep 0.05; done\n";
        for (int t = 0; t <= turn; ++t) {
            const std::string n = std::to_string(t);
            script += event("flowStarted", "", "message " + n) +
                      event("promptBuilt", "Greeter", "greet " + n, 10 + t) +
                      event("promptBuilt", "Writer", "write " + n, 100 + t) + "echo 'RESULT: reply " + n +
                      "'\n";
        }
        useScript(script);
        typeInto(message, QStringLiteral("  ") + sent[turn] + QStringLiteral(" "));
        EXPECT_TRUE(composer->sendButton()->isEnabled());
        EXPECT_EQ(composer->sendButton()->toolTip(), QStringLiteral("Send this message (U2)"));
        QTest::keyClick(message, Qt::Key_Return);
        ASSERT_TRUE(state->isRunningFlow());
        EXPECT_EQ(message->text(), QString());
        settle();
        EXPECT_TRUE(composer->sendButton()->isBusy());
        EXPECT_FALSE(composer->tokenEstimate()->isVisibleTo(view));
        ASSERT_EQ(transcript->turns().size(), static_cast<std::size_t>(turn + 1));
        EXPECT_NE(transcript->turns().back().thinking, nullptr);
        for (const auto& shown : transcript->turns()) EXPECT_EQ(shown.contextButton, nullptr);

        // Return during the turn: the message stays in the field, and nothing is sent.
        typeInto(message, QStringLiteral("wait"));
        QTest::keyClick(message, Qt::Key_Return);
        EXPECT_EQ(message->text(), QStringLiteral("wait"));
        EXPECT_EQ(state->conversationMessages().at(flowID).size(), static_cast<std::size_t>(turn + 1));
        typeInto(message, {});

        std::ofstream(go.string() + std::to_string(turn)) << "";
        ASSERT_TRUE(waitForEnd());
        settle();
    }
    std::vector<std::string> stored;
    for (const auto& text : sent) stored.push_back(utf8(text));
    EXPECT_EQ(state->conversationMessages().at(flowID), stored) << "sent trimmed";

    ASSERT_EQ(transcript->turns().size(), 3u);
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        const auto& shown = transcript->turns()[static_cast<std::size_t>(turn)];
        EXPECT_EQ(shown.message->text(), sent[static_cast<std::size_t>(turn)]);
        ASSERT_NE(shown.reply, nullptr);
        EXPECT_EQ(shown.reply->text(), QStringLiteral("reply %1").arg(turn));
        ASSERT_NE(shown.contextButton, nullptr);
        EXPECT_EQ(shown.contextTitle->text(), QStringLiteral("~%1 tokens · View Context").arg(100 + turn));
        EXPECT_EQ(shown.thinking, nullptr);
    }
    EXPECT_TRUE(composer->tokenEstimate()->isVisibleTo(view));
    EXPECT_EQ(composer->tokenText()->text(), QStringLiteral("~102 tokens"));
    EXPECT_TRUE(composer->clearButton()->isVisibleTo(view));

    // One context open at a time: turn 1 closes turn 0; pressing turn 1 again closes it.
    QTest::mouseClick(transcript->turns()[0].contextButton, Qt::LeftButton);
    settle();
    ASSERT_NE(transcript->turns()[0].contextDetail, nullptr);
    EXPECT_EQ(transcript->turns()[0].contextDetail->text(), QStringLiteral("write 0"));
    QTest::mouseClick(transcript->turns()[1].contextButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(transcript->turns()[0].contextDetail, nullptr);
    ASSERT_NE(transcript->turns()[1].contextDetail, nullptr);
    EXPECT_EQ(transcript->turns()[1].contextDetail->text(), QStringLiteral("write 1"));
    EXPECT_EQ(transcript->expandedContextTurn(), 1);
    QTest::mouseClick(transcript->turns()[1].contextButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(transcript->expandedContextTurn(), std::nullopt);
    for (const auto& shown : transcript->turns()) EXPECT_EQ(shown.contextDetail, nullptr);

    // Clear Chat: the transcript and the header's outcome go.
    ASSERT_NE(view->outcomePill(), nullptr);
    QTest::mouseClick(composer->clearButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->outcomePill(), nullptr);
    EXPECT_TRUE(transcript->turns().empty());
    EXPECT_NE(transcript->emptyNote(), nullptr);
}

// A reply bubble shows the reply as the model wrote it, never the escapes of the runner's line: from
// the "flowFinished" event beside each result line, whose JSON holds the text exactly (six characters
// "\u202E" spelled out by the model stay six characters), or, without such events, from the line read
// back (its U+2028 a line break, its escapes the characters).
TEST_F(FlowDebugAreaTest, AReplyBubbleShowsTheReplyAsTheModelWroteIt)
{
    open();
    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    chain({"Writer"});
    settle();
    FlowDebugAreaView* view = area();
    debug::FlowChatTranscript* transcript = view->chatTranscript();
    const auto print = [](const std::string& line) { return "printf '%s\\n' '" + line + "'\n"; };
    const std::string persian = "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645";
    const std::string flag = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";

    const struct {
        std::string what;
        std::string script;
        QString reply;
    } rows[] = {
        {"with the trace",
         print(R"({"kind":"flowStarted","detail":"Hi","elapsedMS":1})") +
             print(R"({"kind":"flowFinished","detail":"Write \\u202E as )" + persian + R"(\n)" + flag +
                   R"( \u202Ebidi","elapsedMS":2})") +
             print("RESULT: Write \\u202E as " + persian + "\u2028" + flag + " \\u202Ebidi"),
         QString::fromUtf8("Write \\u202E as " + persian + "\n" + flag + " \u202Ebidi")},
        {"from the line alone",
         print("RESULT: " + persian + "\u2028" + flag + " \\u202Ebidi \\uDB40\\uDC7F \\u0041 C:\\new"),
         QString::fromUtf8(persian + "\n" + flag + " \u202Ebidi \U000E007F \\u0041 C:\\new")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTest::mouseClick(view->chatComposer()->clearButton(), Qt::LeftButton);
        useScript(row.script);
        typeInto(view->chatComposer()->messageField(), QStringLiteral("Hi"));
        QTest::keyClick(view->chatComposer()->messageField(), Qt::Key_Return);
        ASSERT_TRUE(waitForEnd());
        settle();
        ASSERT_EQ(transcript->turns().size(), 1u);
        ASSERT_NE(transcript->turns()[0].reply, nullptr);
        EXPECT_EQ(transcript->turns()[0].reply->text(), row.reply);
    }
}

// A flow with an error: Run and Send point at the Issues tab, and Return keeps the message.
TEST_F(FlowDebugAreaTest, AFlowWithAnErrorCannotRunAndKeepsTheDraft)
{
    open();
    chain({"Writer"});
    state->setAgents({});
    settle();
    FlowDebugAreaView* view = area();
    EXPECT_FALSE(view->runBar()->runButton()->isEnabled());
    EXPECT_EQ(view->runBar()->runButton()->toolTip(),
              QStringLiteral("Fix the errors in the Issues tab first"));

    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    settle();
    QLineEdit* message = view->chatComposer()->messageField();
    typeInto(message, QStringLiteral("hello"));
    EXPECT_FALSE(view->chatComposer()->sendButton()->isEnabled());
    EXPECT_EQ(view->chatComposer()->sendButton()->toolTip(),
              QStringLiteral("Fix the errors in the Issues tab first"));
    QTest::keyClick(message, Qt::Key_Return);
    EXPECT_EQ(message->text(), QStringLiteral("hello"));
    EXPECT_FALSE(state->isRunningFlow());
    EXPECT_TRUE(state->conversationMessages().empty());
}

// The Issues tab: a click on a finding about a node selects that node; a finding about the whole
// flow selects nothing.
TEST_F(FlowDebugAreaTest, TheIssuesTabSelectsTheNodeOfAFinding)
{
    open();
    const Uuid orphan = addNode(model::BranchNode{"x", model::WireBranchOperator::equals, "y"});
    settle();
    FlowDebugAreaView* view = area();
    QTest::mouseClick(view->tabButton(Tab::issues), Qt::LeftButton);
    EXPECT_EQ(view->selectedTab(), Tab::issues);
    const auto issues = flows::flowIssues(*state, flowID);
    const auto& rows = view->issuesList()->rows();
    ASSERT_EQ(rows.size(), issues.size());
    bool sawNode = false, sawFlow = false;
    for (std::size_t i = 0; i < issues.size(); ++i) {
        SCOPED_TRACE(issues[i].message);
        EXPECT_EQ(labelText(rows[i], 1), qs(issues[i].message));
        state->setCanvasSelection(std::nullopt);
        QTest::mouseClick(rows[i], Qt::LeftButton, {}, QPoint(rows[i]->width() - 2, rows[i]->height() / 2));
        if (issues[i].nodeID) {
            sawNode |= issues[i].nodeID == orphan;
            ASSERT_TRUE(state->canvasSelection().has_value());
            EXPECT_EQ(state->canvasSelection()->id, *issues[i].nodeID);
        } else {
            sawFlow = true;
            EXPECT_EQ(state->canvasSelection(), std::nullopt);
        }
    }
    EXPECT_TRUE(sawNode);
    EXPECT_TRUE(sawFlow);
}

// Every new line scrolls the console to its newest line, also after the user scrolled up; between
// lines it stays where the user put it.
TEST_F(FlowDebugAreaTest, TheConsoleGoesToTheNewestLineWithEveryLineEvenAfterTheUserScrolledUp)
{
    open();
    FlowDebugAreaView* view = area();
    window->resize(1200, 800);
    view->pressTab(Tab::console);
    runner::beginRunConsole(*state, "Long");
    for (int i = 0; i < 3000; ++i) runner::appendConsoleLine(*state, "line " + std::to_string(i));
    settle();
    QListView* list = view->consoleView()->list();
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_EQ(list->model()->rowCount(), 3001);
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

    // The user scrolls up with the wheel: until the next line the view stays there.
    QWheelEvent up(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 1200),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &up);
    settle();
    const int held = bar->value();
    ASSERT_LT(held, bar->maximum());
    EXPECT_FALSE(view->consoleView()->isFollowingEnd());
    settle();
    EXPECT_EQ(bar->value(), held);

    // The next line takes it to the end, and so does each one after it.
    runner::appendConsoleLine(*state, "\u25b8 a step");
    EXPECT_TRUE(view->consoleView()->isFollowingEnd());
    QTRY_VERIFY(bar->value() == bar->maximum());
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_EQ(bar->value(), 0);
    for (int i = 0; i < 50; ++i) runner::appendConsoleLine(*state, "more " + std::to_string(i));
    QTRY_VERIFY(bar->value() == bar->maximum());

    // Shown again after another tab, it is at the newest line.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    view->pressTab(Tab::trace);
    view->pressTab(Tab::console);
    QTRY_VERIFY(bar->value() == bar->maximum());

    // Past 4000 lines the intake cuts the console back to 3501: the rows follow the cut, and the
    // view the end.
    for (int i = 0; i < 948; ++i) runner::appendConsoleLine(*state, "tail " + std::to_string(i));
    settle();
    EXPECT_EQ(list->model()->rowCount(), 4000);
    runner::appendConsoleLine(*state, "tail 948");
    settle();
    EXPECT_EQ(list->model()->rowCount(), 3501);
    EXPECT_EQ(list->model()->rowCount(), static_cast<int>(state->flowConsoleLines().size()));
    EXPECT_EQ(list->model()->index(list->model()->rowCount() - 1, 0).data().toString(),
              QStringLiteral("tail 948"));
    QTRY_VERIFY(bar->value() == bar->maximum());

    // Scrolled up, then a new run: it follows the new run from its first line.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_FALSE(view->consoleView()->isFollowingEnd());
    runner::beginRunConsole(*state, "Next");
    settle();
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_TRUE(view->consoleView()->isFollowingEnd());
}

// A narrow console breaks its lines between words, and inside a word only when the word is longer
// than the line, as a path is.
TEST_F(FlowDebugAreaTest, TheConsoleWrapsBetweenWordsAndBreaksOnlyAWordLongerThanALine)
{
    open();
    const QString sentence = QStringLiteral(
        "Couldn't reach the local model server at 127.0.0.1:8080 \u2014 start it, then run again.");
    const QString path = QStringLiteral(
        "/home/someone/projects/knowledge_of_the_support_desk/generated/"
        "build/debug/FlowPackage_generated_sources/Flow.cpp");
    runner::beginRunConsole(*state, "Wrapping");
    runner::appendConsoleLine(*state, utf8(sentence));
    runner::appendConsoleLine(*state, utf8(path));
    settle();

    for (const int width : {220, 300, 420}) {
        SCOPED_TRACE(width);
        debug::FlowConsoleView console(state);
        console.resize(width, 400);
        console.show();
        settle();
        QListView* list = console.list();
        auto* delegate = qobject_cast<debug::FlowConsoleDelegate*>(list->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const int rowWidth = list->viewport()->width();
        const auto rowOf = [&](const QString& text) {
            for (int row = 0; row < list->model()->rowCount(); ++row)
                if (list->model()->index(row, 0).data().toString() == text)
                    return list->model()->index(row, 0);
            return QModelIndex();
        };

        const QStringList sentenceLines = delegate->shownLines(rowOf(sentence), rowWidth);
        ASSERT_GE(sentenceLines.size(), 2);
        EXPECT_EQ(sentenceLines.join(QString()), sentence);
        for (int i = 0; i + 1 < sentenceLines.size(); ++i)
            EXPECT_TRUE(sentenceLines[i].endsWith(QLatin1Char(' '))) << utf8(sentenceLines.join(u'|'));

        const QStringList pathLines = delegate->shownLines(rowOf(path), rowWidth);
        ASSERT_GE(pathLines.size(), 2);
        EXPECT_EQ(pathLines.join(QString()), path);

        // Each row is measured as tall as the lines it is drawn in: more lines, a taller row.
        const int oneLine = list->visualRect(list->model()->index(0, 0)).height();
        EXPECT_GT(list->visualRect(rowOf(path)).height(), oneLine);
        if (width == 220) {
            EXPECT_TRUE(console.grab().save(lumisk::test::shotFile(QStringLiteral("console-narrow"))));
        }
    }

    // In the window, at its smallest size and at 1440 x 900.
    area()->pressTab(Tab::console);
    for (const QSize size : {QSize(1100, 640), QSize(1440, 900)}) {
        window->resize(size);
        settle();
        EXPECT_TRUE(window->grab().save(
            lumisk::test::shotFile(QStringLiteral("console-%1x%2").arg(size.width()).arg(size.height()))));
    }
}

// Collapsing in one window collapses the area of the next window opened; pressing a tab of a
// collapsed area opens it on that tab; the height dragged in one window is the next one's.
TEST_F(FlowDebugAreaTest, TheAreasHeightAndExpansionAreKeptAcrossWindows)
{
    open();
    window->resize(1200, 900);
    settle();
    FlowDebugAreaView* view = area();
    QWidget* frame = editor->debugArea()->parentWidget();
    ASSERT_TRUE(view->isExpanded());
    EXPECT_EQ(view->collapseButton()->toolTip(), QStringLiteral("Hide the debug area"));

    // Drag the handle up by 60 pixels.
    const int before = frame->height();
    PaneResizeHandle* handle = editor->resizeHandle();
    const QPoint grip(100, PaneResizeHandle::kStripHeight / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 60));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 60));
    settle();
    EXPECT_EQ(frame->height(), before + 60);
    EXPECT_EQ(QSettings().value(QStringLiteral("flowDebugAreaHeight")).toDouble(), before + 60);

    QTest::mouseClick(view->collapseButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->isExpanded());
    EXPECT_FALSE(QSettings().value(QStringLiteral("flowDebugAreaExpanded")).toBool());
    EXPECT_EQ(frame->height(), FlowDebugAreaView::kHeaderHeight);
    EXPECT_FALSE(view->content()->isVisibleTo(view));
    EXPECT_EQ(view->collapseButton()->toolTip(), QStringLiteral("Show the debug area"));
    for (Tab tab : {Tab::trace, Tab::console, Tab::issues}) EXPECT_FALSE(view->tabButton(tab)->isSelected());

    // Another window opens collapsed, and keeps the height for when it opens.
    ProjectWindow* second = newWindow();
    AppState* secondState = second->appState();
    const Uuid secondFlow = secondState->addFlow();
    second->resize(1200, 900);
    settle();
    auto* secondEditor = qobject_cast<FlowEditorView*>(second->content()->detail());
    ASSERT_NE(secondEditor, nullptr);
    auto* secondArea = qobject_cast<FlowDebugAreaView*>(secondEditor->debugArea());
    ASSERT_NE(secondArea, nullptr);
    EXPECT_EQ(secondArea->flowID(), secondFlow);
    EXPECT_FALSE(secondArea->isExpanded());
    EXPECT_EQ(secondEditor->debugArea()->parentWidget()->height(), FlowDebugAreaView::kHeaderHeight);

    QTest::mouseClick(secondArea->tabButton(Tab::console), Qt::LeftButton);
    settle();
    EXPECT_TRUE(secondArea->isExpanded());
    EXPECT_EQ(secondArea->selectedTab(), Tab::console);
    EXPECT_TRUE(secondArea->tabButton(Tab::console)->isSelected());
    EXPECT_TRUE(QSettings().value(QStringLiteral("flowDebugAreaExpanded")).toBool());
    EXPECT_EQ(secondEditor->debugArea()->parentWidget()->height(), before + 60);
}

}  // namespace
}  // namespace lumisk::app::test
