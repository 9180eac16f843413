// The top bar: Build button, rebuild warning, status area, tab strip and statistics chip.

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include "ShellFixture.hpp"
#include "app/RagWorkspace.hpp"
#include "app/RelativeDate.hpp"
#include "app/TabStripButton.hpp"
#include "app/TopBarView.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::AppTab;
using model::RAGIndex;

class TopBarFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        window = newWindow();
        state = window->appState();
        bar = window->content()->ragWorkspace()->topBar();
    }

    // The project as a finished build of the current settings leaves it.
    void markBuilt()
    {
        model::Project project = state->project();
        project.lastBuiltDescription = "Build Succeeded";
        project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc().addSecs(-120));
        project.lastBuiltSettings = state->currentVariant().settings;
        state->setProject(project);
    }

    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state->currentVariant();
        change(variant.settings);
        state->updateCurrentVariant(variant);
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    TopBarView* bar = nullptr;
};

TEST_F(TopBarFixture, ANewProjectIsNotBuiltYet)
{
    EXPECT_TRUE(bar->buildButton()->isEnabled());
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->buildButton()->toolTip(),
              QStringLiteral("Build \u2014 re-chunk sources and apply enrichment (Ctrl+B)"));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Not built yet"));
    EXPECT_EQ(bar->chipLabel()->text(), QStringLiteral("0 chunks \u00b7 0 tok"));
    EXPECT_EQ(bar->tabButton(AppTab::sources)->accessibleDescription(), QStringLiteral("selected"));
    EXPECT_EQ(bar->tabButton(AppTab::project), nullptr);
}

TEST_F(TopBarFixture, BuildTimeSettingsChangedSinceTheBuildAskForARebuild)
{
    markBuilt();
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Build Succeeded\n2 min. ago"));

    changeSettings([](model::BuildSettings& s) { s.topK += 3; });  // query-time only
    EXPECT_TRUE(bar->rebuildDot()->isHidden());

    changeSettings([](model::BuildSettings& s) { s.targetChunkSize += 100; });
    EXPECT_FALSE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(bar->buildButton()->toolTip(),
              QStringLiteral("Settings changed since the last build \u2014 click to rebuild (Ctrl+B)"));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Needs rebuild\nsettings changed since 2 min. ago"));

    // While enriching: no warning, the progress instead, and Build (button and Ctrl+B) disabled.
    state->updateSelectedIndex([](RAGIndex& index) {
        index.isEnriching = true;
        index.enrichProgress = model::Progress{0, 0};
    });
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_FALSE(bar->buildButton()->isEnabled());
    EXPECT_FALSE(studio->commands()->buildAction()->isEnabled());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Enriching chunks \u2014 0 of 0"));
    EXPECT_EQ(bar->progressBar()->value(), 0);
    EXPECT_EQ(bar->progressBar()->maximum(), 1);
    state->updateSelectedIndex([](RAGIndex& index) { index.enrichProgress = model::Progress{3, 8}; });
    EXPECT_EQ(bar->statusText(), QStringLiteral("Enriching chunks \u2014 3 of 8"));
    EXPECT_EQ(bar->progressBar()->value(), 3);
}

TEST_F(TopBarFixture, TabButtonsSwitchThePageAndTheProjectPageHighlightsNone)
{
    bar->tabButton(AppTab::playground)->click();
    EXPECT_EQ(state->selectedTab(), AppTab::playground);
    EXPECT_EQ(bar->tabButton(AppTab::playground)->accessibleDescription(), QStringLiteral("selected"));
    state->setSelectedTab(AppTab::project);
    for (AppTab tab : {AppTab::sources, AppTab::settings, AppTab::index, AppTab::evaluation,
                       AppTab::playground, AppTab::export_})
        EXPECT_TRUE(bar->tabButton(tab)->accessibleDescription().isEmpty());
}

TEST_F(TopBarFixture, TheChipAndHeaderCountTheSelectedIndexesSources)
{
    state->updateSelectedIndex([](RAGIndex& index) {
        model::SourceDocument a, b;
        a.chunkCount = 4;
        a.tokenCount = 400;
        b.chunkCount = 1;
        b.tokenCount = 25;
        index.sources = {a};
        index.sources.push_back(b);
    });
    EXPECT_EQ(bar->chipLabel()->text(), QStringLiteral("5 chunks \u00b7 425 tok"));
    EXPECT_EQ(window->content()->ragWorkspace()->captionLabel()->text(),
              QStringLiteral("2 sources \u00b7 5 chunks"));
    state->updateSelectedIndex([](RAGIndex& index) { index.sources.pop_back(); });
    EXPECT_EQ(window->content()->ragWorkspace()->captionLabel()->text(),
              QStringLiteral("1 source \u00b7 4 chunks"));
}

TEST_F(TopBarFixture, ASelectionNamingNoIndexDropsTheHeaderButKeepsTheBar)
{
    state->setSelectedNavigatorItem(model::NavigatorSelection::rag(lumisk::Uuid::make()));
    RagWorkspace* workspace = window->content()->ragWorkspace();
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(workspace->headerRow()->isHidden());
    EXPECT_FALSE(workspace->topBar()->isHidden());
}

}  // namespace
}  // namespace lumisk::app::test
