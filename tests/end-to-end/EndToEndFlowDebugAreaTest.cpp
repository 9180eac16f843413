// A run as the user starts it from the flow editor's debug area, through the real StudioCLI that the
// bridge builds in the shared end-to-end data folder and the scripted stand-in model server: the
// sample typed into the run bar, Run, the Console filling while the runner runs, then the Trace with
// the events and the result, and the run's highlight on the flow.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <chrono>

#include "EndToEndHome.hpp"
#include "app/FlowEditorFixture.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "screens/flows/debug/FlowConsoleView.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "screens/flows/debug/FlowRunBar.hpp"
#include "screens/flows/debug/FlowTraceList.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Pill.hpp"

namespace lumisk::app::test {
namespace {

using debug::FlowDebugAreaView;
using lumisk::test::EndToEndHome;
using Tab = FlowDebugAreaView::Tab;

class EndToEndFlowDebugArea : public FlowEditorFixture {
protected:
    static void SetUpTestSuite() { EndToEndHome::enter(); }
    static void TearDownTestSuite() { EndToEndHome::leave(); }
    void SetUp() override
    {
        FlowEditorFixture::SetUp();
        ASSERT_TRUE(server.listening());
        setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
        setenv("LUMISK_API_KEY", lumisk::test::kTestApiKey, 1);
        setenv("LUMISK_MODEL_CONNECT_TIMEOUT", "2", 1);
        setenv("LUMISK_MODEL_IDLE_TIMEOUT", "30", 1);
    }

    lumisk::test::StandInModelServer server{
        lumisk::test::StandInOptions{.apiKey = lumisk::test::kTestApiKey}};
};

TEST_F(EndToEndFlowDebugArea, ARunFromTheRunBarFillsTheConsoleLiveThenTheTrace)
{
    open();
    model::Agent agent = model::Agent::makeNew("Writer");
    agent.instructions = "Write a short answer.";
    state->setAgents({agent});
    const Uuid writer = addNode(model::AgentNode{agent.id});
    const Uuid end = addNode(model::EndNode{"done", true});
    flows::connect(*state, flowID, startID(), std::nullopt, writer);
    flows::connect(*state, flowID, writer, std::nullopt, end);
    settle();
    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->selectedTab(), Tab::trace);

    // What the console showed while the run was still going.
    int rowsWhileRunning = 0;
    QObject::connect(state, &AppState::changed, view, [&](AppState::Field field) {
        if (field == AppState::Field::flowConsoleLines && state->isRunningFlow())
            rowsWhileRunning = view->consoleView()->list()->model()->rowCount();
    });

    server.enqueue(lumisk::test::ScriptedReply::text("Hello there."));
    typeInto(view->runBar()->fields().at(0), QStringLiteral("Say hello"));
    QTest::mouseClick(view->runBar()->runButton(), Qt::LeftButton);
    ASSERT_TRUE(state->isRunningFlow());
    EXPECT_EQ(view->selectedTab(), Tab::console);
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::minutes(20), [&] { return !state->isRunningFlow(); }));
    settle();

    const auto& outcome = state->lastFlowRunOutcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->errorMessage, std::nullopt) << outcome->rawOutput;
    EXPECT_GE(rowsWhileRunning, 2) << "the runner's lines reached the console before it ended";
    EXPECT_EQ(view->consoleView()->list()->model()->rowCount(),
              static_cast<int>(state->flowConsoleLines().size()));
    EXPECT_EQ(view->selectedTab(), Tab::trace);
    ASSERT_NE(view->outcomePill(), nullptr);
    EXPECT_EQ(view->outcomePill()->text(), QStringLiteral("Succeeded"));
    EXPECT_EQ(view->traceList()->rows().size(), outcome->trace.size());
    EXPECT_GE(view->traceList()->rows().size(), 3u);
    ASSERT_NE(view->traceList()->resultLabel(), nullptr);
    EXPECT_EQ(view->traceList()->resultLabel()->text(), QStringLiteral("RESULT: Hello there."));

    const auto& highlight = state->flowRunHighlight();
    ASSERT_TRUE(highlight.has_value());
    EXPECT_EQ(highlight->visitedNodeIDs, (std::vector<Uuid>{startID(), writer, end}));
    EXPECT_EQ(highlight->succeeded, true);
}

}  // namespace
}  // namespace lumisk::app::test
