// The package export as the user starts it: the flow editor's Export button, the folder chooser, the
// real ExportCLI that the bridge builds in the shared end-to-end data folder, the outcome alert, and
// the package it wrote building with CMake.

#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <chrono>

#include "EndToEndHome.hpp"
#include "app/FlowEditorFixture.hpp"
#include "support/Await.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;
using lumisk::test::EndToEndHome;

// Clicks the flow editor's Export button on a small runnable flow, waits for the export to end,
// and then checks the alert, the console lines and the files written. The folder chooser is
// replaced by a function that returns a prepared folder, which must be in place before the click.
// The suite shares the end-to-end folders with other programs, so the build tools may already be
// there. Last, the package's own library is compiled from the exported folder.
class EndToEndFlowEditorExport : public FlowEditorFixture {
protected:
    static void SetUpTestSuite() { EndToEndHome::enter(); }
    static void TearDownTestSuite() { EndToEndHome::leave(); }
    void TearDown() override
    {
        // The chooser is set through a static call and outlives the test, and the function set
        // there refers to a local variable of the test body. It must be cleared before another
        // test can call it.
        FlowEditorView::setFolderChooser({});
        FlowEditorFixture::TearDown();
    }

    // Start → a writer agent → End.
    void makeReady()
    {
        model::Agent agent = model::Agent::makeNew("Writer");
        agent.instructions = "Write a short answer.";
        state->setAgents({agent});
        // Both nodes are made before the update so that the edges can name their ids.
        model::FlowNode writer{Uuid::make(), model::AgentNode{agent.id}, {200, 160}};
        model::FlowNode end{Uuid::make(), model::EndNode{"done", true}, {300, 160}};
        state->updateFlow(flowID, [&](model::Flow& f) {
            // The flow's first node is its Start node, which the editor's new flow already holds.
            f.edges.push_back({Uuid::make(), f.nodes[0].id, std::nullopt, writer.id});
            f.edges.push_back({Uuid::make(), writer.id, std::nullopt, end.id});
            f.nodes.push_back(writer);
            f.nodes.push_back(end);
        });
        // Checks that the flow is complete, so that a later export failure is not down to its
        // setup.
        ASSERT_TRUE(flows::canRunFlow(*state, flowID));
    }
};

TEST_F(EndToEndFlowEditorExport, TheEditorsExportWritesAPackageThatBuilds)
{
    // The folder is emptied first, so the package found there comes from this run.
    const fs::path destination = EndToEndHome::emptyFolder("editor-export");
    FlowEditorView::setFolderChooser([&](QWidget*) { return QString::fromStdString(destination.string()); });
    open();
    state->renameProject("Editor Kit");
    state->renameFlow(flowID, "Drafting");
    makeReady();
    settle();

    QTest::mouseClick(editor->exportButton(), Qt::LeftButton);
    // The click returns while the export is still going. The long limit leaves time for the tool
    // to be built first.
    EXPECT_TRUE(editor->isExporting());
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::minutes(20), [&] { return !editor->isExporting(); }));

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Export Succeeded")) << alerts[0].informativeText.toStdString();
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Export succeeded."));
    // The tool's build showed in the console: its step, its lines, its end.
    std::vector<std::string> console;
    for (const auto& line : state->flowConsoleLines()) console.push_back(line.text);
    // The checks below read the first two and the last two lines, and four lines keep those from
    // overlapping.
    ASSERT_GE(console.size(), 4u);
    EXPECT_TRUE(console.front().starts_with("Export of \u201cEditorKit\u201d started at "))
        << console.front();
    // Which of the two lines appears can depend on what earlier tests left in the shared folder.
    EXPECT_TRUE(console[1].starts_with("Building Lumisk's build tools") ||
                console[1].starts_with("Checking Lumisk's build tools"))
        << console[1];
    const auto& lines = state->flowConsoleLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const model::FlowConsoleLine& line) {
        return line.kind == model::FlowConsoleLine::Kind::output;
    }));  // the build's own lines
    EXPECT_TRUE(console[console.size() - 2].starts_with("Build tools ready in "))
        << console[console.size() - 2];
    EXPECT_EQ(console.back().rfind("Finished in ", 0), 0u) << console.back();
    // The project name "Editor Kit" becomes "EditorKit" for the folder, the header and the
    // library.
    const fs::path package = destination / "EditorKit";
    ASSERT_TRUE(fs::exists(package / "CMakeLists.txt"));
    EXPECT_TRUE(fs::exists(package / "include/EditorKit/EditorKit.hpp"));
    // An empty string means that it built; otherwise the string holds the reason, which the failed
    // check prints.
    EXPECT_EQ(lumisk::test::buildExportedPackage(package, "EditorKit",
                                                 EndToEndHome::emptyFolder("editor-export-build")),
              "");
}

}  // namespace
}  // namespace lumisk::app::test
