// The package export from the flow editor's header: the button, the folder chooser, the busy state
// while the export runs, and the outcome alert. The export tool is the stand-in studio-core
// package's, which keeps the request it is given and runs a script the test writes.

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <fstream>

#include "FlowEditorFixture.hpp"
#include "app/NavigatorView.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "runner/FakeStudioCore.hpp"
#include "runner/FlowExport.hpp"
#include "runner/RequestFile.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "support/Await.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;

class FlowExportFixture : public FlowEditorFixture {
protected:
    static void SetUpTestSuite() { core = new lumisk::test::FakeStudioCore; }
    static void TearDownTestSuite()
    {
        delete core;
        core = nullptr;
    }
    void SetUp() override
    {
        FlowEditorFixture::SetUp();
        setenv("LUMISK_TEST_CAPTURE", capture().c_str(), 1);
        succeedWith("echo Writing the package\necho EXPORT_SUCCEEDED\n");
        FlowEditorView::setFolderChooser([this](QWidget*) {
            ++chooserCalls;
            return chosenFolder;
        });
    }
    void TearDown() override
    {
        FlowEditorView::setFolderChooser({});
        unsetenv("LUMISK_TEST_CAPTURE");
        unsetenv("LUMISK_TEST_EXPORT_SCRIPT");
        unsetenv("LUMISK_TEST_EXPORT_BUILD_GATE");
        FlowEditorFixture::TearDown();
    }
    void succeedWith(const std::string& script)
    {
        const fs::path file = scripts.write("export-" + Uuid::make().toString() + ".sh", script);
        setenv("LUMISK_TEST_EXPORT_SCRIPT", file.c_str(), 1);
    }
    fs::path capture() const { return scripts.file("request.json"); }

    // Makes the flow ready: Start → a writer agent → End.
    void makeReady(const Uuid& id)
    {
        model::Agent agent = model::Agent::makeNew("Writer");
        agent.instructions = "Write.";
        std::vector<model::Agent> agents = state->agents();
        agents.push_back(agent);
        state->setAgents(agents);
        model::FlowNode writer{Uuid::make(), model::AgentNode{agent.id}, {200, 160}};
        model::FlowNode end{Uuid::make(), model::EndNode{"done", true}, {300, 160}};
        state->updateFlow(id, [&](model::Flow& f) {
            f.edges.push_back({Uuid::make(), f.nodes[0].id, std::nullopt, writer.id});
            f.edges.push_back({Uuid::make(), writer.id, std::nullopt, end.id});
            f.nodes.push_back(writer);
            f.nodes.push_back(end);
        });
        ASSERT_TRUE(flows::canRunFlow(*state, id));
    }

    // Clicks the export button and waits for the export to end.
    void exportNow()
    {
        QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isExporting(), 120000);
    }

    static lumisk::test::FakeStudioCore* core;
    lumisk::test::TempDir scripts;
    lumisk::test::TempDir destination;
    QString chosenFolder = QString::fromStdString(destination.path().string());
    int chooserCalls = 0;
};
lumisk::test::FakeStudioCore* FlowExportFixture::core = nullptr;

TEST_F(FlowExportFixture, WithoutFlowsTheButtonIsDisabledAndCancellingTheChooserShowsNothing)
{
    open();
    EXPECT_TRUE(editor->exportButton()->isEnabled());
    EXPECT_EQ(editor->exportButton()->text(), QStringLiteral("Export Package\u2026"));
    chosenFolder.clear();  // cancelled
    QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_FALSE(editor->isExporting());
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(fs::exists(capture()));

    FlowEditorView empty(state, Uuid::make());
    state->deleteFlow(flowID);
    settle();
    EXPECT_FALSE(editor->exportButton()->isEnabled());
    EXPECT_FALSE(empty.exportButton()->isEnabled());
}

TEST_F(FlowExportFixture, AReadyFlowIsExportedAndTheFlowsWithErrorsAreNamed)
{
    open();
    const Uuid broken = flowID;
    state->renameFlow(broken, "Broken");
    const Uuid ready = state->addFlow();
    state->renameFlow(ready, "Ready");
    makeReady(ready);
    settle();
    ASSERT_EQ(window->content()->detail(), editor);

    QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
    // Busy: the progress indicator in the button's place, and no second export.
    EXPECT_TRUE(editor->isExporting());
    EXPECT_TRUE(editor->exportProgress()->isVisible());
    EXPECT_FALSE(editor->exportButton()->isVisible());
    EXPECT_FALSE(editor->exportButton()->isEnabled());
    // What is exported is the project as it was at the click.
    state->renameFlow(ready, "Renamed meanwhile");
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isExporting(), 120000);

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Export Succeeded"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Export succeeded. (skipped, had errors: Broken)"));
    EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(editor->exportButton()->isVisible());
    EXPECT_TRUE(editor->exportButton()->isEnabled());
    EXPECT_FALSE(editor->exportProgress()->isVisible());
    const auto request = wire::readProjectExportRequest(capture());
    ASSERT_TRUE(request.ok());
    ASSERT_EQ(request->flows.size(), 1u);
    EXPECT_EQ(request->destinationDirectory, destination.path().string());
    EXPECT_EQ(request->packageName, runner::flowPackageName(state->project().name));
}

TEST_F(FlowExportFixture, TheToolsBuildShowsInTheConsoleAsItHappensUnlessARunHasIt)
{
    open();
    makeReady(flowID);
    settle();
    auto* area = qobject_cast<debug::FlowDebugAreaView*>(editor->debugArea());
    ASSERT_TRUE(area);
    ASSERT_EQ(area->selectedTab(), debug::FlowDebugAreaView::Tab::trace);
    const auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& line : state->flowConsoleLines()) out.push_back(line.text);
        return out;
    };
    const auto has = [&](const std::string& text) {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };

    // The build stops after its first step until the gate opens: its lines are in the console while
    // the export still runs, and the console is in view in place of the trace.
    const fs::path gate = scripts.file("gate");
    setenv("LUMISK_TEST_EXPORT_BUILD_GATE", gate.c_str(), 1);
    const std::string package = runner::flowPackageName(state->project().name);
    QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(editor->isExporting());
    EXPECT_EQ(area->selectedTab(), debug::FlowDebugAreaView::Tab::console);
    QTRY_VERIFY_WITH_TIMEOUT(has("  packing the export tool"), 120000);
    EXPECT_TRUE(editor->isExporting());
    {
        const auto lines = state->flowConsoleLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[0].text.starts_with("Export of \u201c" + package + "\u201d started at "))
            << lines[0].text;
        EXPECT_EQ(lines[1].kind, model::FlowConsoleLine::Kind::step);
        EXPECT_TRUE(lines[1].text.starts_with("Building Lumisk's build tools") ||
                    lines[1].text.starts_with("Checking Lumisk's build tools"))
            << lines[1].text;
    }
    EXPECT_FALSE(state->flowRunPhase());  // an export is no run
    std::ofstream(gate.string()).put('\n');
    QTRY_VERIFY_WITH_TIMEOUT(!editor->isExporting(), 120000);
    unsetenv("LUMISK_TEST_EXPORT_BUILD_GATE");
    {
        const auto lines = state->flowConsoleLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[lines.size() - 2].text.starts_with("Build tools ready in "))
            << lines[lines.size() - 2].text;
        EXPECT_TRUE(lines.back().text.starts_with("Finished in ")) << lines.back().text;
        EXPECT_TRUE(lines.back().text.ends_with(": Export succeeded.")) << lines.back().text;
        EXPECT_EQ(lines.back().kind, model::FlowConsoleLine::Kind::success);
    }
    ASSERT_EQ(alerts.size(), 1u);

    // A failed export closes with its message.
    succeedWith("echo 'no marker'\n");
    exportNow();
    EXPECT_TRUE(texts().back().starts_with("Failed after ")) << texts().back();
    EXPECT_EQ(state->flowConsoleLines().back().kind, model::FlowConsoleLine::Kind::failure);

    // While a run has the console, the export writes nothing into it.
    succeedWith("echo EXPORT_SUCCEEDED\n");
    const std::vector<std::string> before = texts();
    state->setIsRunningFlow(true);
    exportNow();
    EXPECT_EQ(texts(), before);
    state->setIsRunningFlow(false);
}

TEST_F(FlowExportFixture, FailuresReachTheAlertWithTheToolsOutput)
{
    open();
    // Every flow has errors: the export ends before the tool.
    exportNow();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Export Failed"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral(
                  "No flow is ready to export \u2014 fix each flow's issues first (see its Issues tab)."));
    EXPECT_FALSE(fs::exists(capture()));

    // The tool fails: its output under the message.
    makeReady(flowID);
    succeedWith("echo Writing the package\necho 'cannot write here' >&2\nexit 3\n");
    exportNow();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1].text, QStringLiteral("Export Failed"));
    EXPECT_TRUE(alerts[1].informativeText.startsWith(
        QStringLiteral("Export failed \u2014 see the details below.\nWriting the package\n")))
        << utf8(alerts[1].informativeText);
    EXPECT_TRUE(alerts[1].informativeText.contains(QStringLiteral("cannot write here")));
    EXPECT_TRUE(editor->exportButton()->isEnabled());
}

// Choosing another flow in the navigator while an export runs shows that flow with no export running
// and no outcome; the export runs on to its end unseen, and the flow shown exports on its own.
TEST_F(FlowExportFixture, ChoosingAnotherFlowShowsNoExportWhileTheRunningOneFinishesUnseen)
{
    open();
    const Uuid first = flowID;
    makeReady(first);
    const Uuid second = state->addFlow();
    state->selectItem(NavigatorSelection::flow(first));
    settle();
    ASSERT_EQ(editor->flowID(), first);

    const fs::path go = scripts.file("go"), finished = scripts.file("finished");
    succeedWith("while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\n" + "echo EXPORT_SUCCEEDED\n" +
                "touch '" + finished.string() + "'\n");
    QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(editor->isExporting());
    ASSERT_TRUE(editor->exportProgress()->isVisible());

    NavigatorView* navigator = window->content()->navigator();
    const auto& rows = navigator->keptItems();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const NavigatorItem& item) {
        return item.selection == NavigatorSelection::flow(second);
    });
    ASSERT_NE(row, rows.end());
    QListWidget* list = navigator->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(static_cast<int>(row - rows.begin()))).center());
    settle();
    ASSERT_EQ(window->content()->detail(), editor);
    ASSERT_EQ(editor->flowID(), second);
    EXPECT_FALSE(editor->isExporting());
    EXPECT_FALSE(editor->exportProgress()->isVisible());
    EXPECT_TRUE(editor->exportButton()->isVisible());
    EXPECT_TRUE(editor->exportButton()->isEnabled());
    EXPECT_TRUE(alerts.empty());

    // The export started on the first flow runs to its end; its outcome is shown nowhere.
    std::ofstream(go.string()) << "";
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::minutes(2), [&] {
        return fs::exists(finished) && runner::RequestFile::held().empty();
    }));
    settle();
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(editor->isExporting());
    EXPECT_TRUE(editor->exportButton()->isVisible());

    // The flow shown exports as its own, with its own outcome.
    succeedWith("echo EXPORT_SUCCEEDED\n");
    exportNow();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Export Succeeded"));
}

}  // namespace
}  // namespace lumisk::app::test
