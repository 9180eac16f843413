// Renders the shell's windows to PNG files under the build folder (screenshots/) for review, and
// checks at the project window's minimum size that no text-bearing control is squeezed below the
// size its text needs.

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QListWidget>

#include "ShellFixture.hpp"
#include "app/NavigatorView.hpp"
#include "support/LayoutChecks.hpp"
#include "ui/GlossaryPopover.hpp"
#include "ui/HelpButton.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;

using lumisk::test::overlappingNeighbours;
using lumisk::test::squeezedControls;

// A project with a little of everything, so every list has rows.
void fill(AppState& state)
{
    // The project is copied, edited and set back as a whole, before the later calls add their
    // items to the state.
    model::Project project = state.project();
    project.name = "Field Guide";
    project.lastBuiltDescription = "Build Succeeded";
    // The build time is counted back from now, 3 * 3600 = 10800 seconds, so it is three hours old
    // on each run, whatever the date.
    project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc().addSecs(-3 * 3600));
    // Recording the current settings as the last built ones makes the two equal. The smallest-size
    // test relies on this when it changes one setting to make them differ.
    project.lastBuiltSettings = state.currentVariant().settings;
    state.setProject(project);
    // This edits whichever index is selected at the moment of the call, so it comes before
    // addRAGIndex() and the final select().
    state.updateSelectedIndex([](model::RAGIndex& index) {
        index.name = "Handbook";
        for (const auto& [name, chunks] : {std::pair{"battery.md", 14}, std::pair{"charging.pdf", 31}}) {
            model::SourceDocument source;
            source.name = name;
            source.chunkCount = chunks;
            // Token counts follow from the chunk counts: 14 chunks give 2520 tokens and 31 give
            // 5580.
            source.tokenCount = chunks * 180;
            index.sources.push_back(source);
        }
    });
    state.addRAGIndex();
    state.addFlow();
    state.addFlow();
    state.addAgent();
    state.addAgent();
    state.addTool();
    // Selects the first index explicitly, so callers start from a known selection whatever the add
    // calls left selected.
    state.select(state.ragIndexes()[0].id);
}

// No picture is compared with a reference here; the assertions only make sure that the windows and
// popovers exist before they are rendered.
TEST_F(ShellFixture, ScreenshotsOfTheShell)
{
    folder.write("Field Guide.lumisk", "x");
    // Noted before launch, so the entry is on record by the time the welcome window is rendered.
    // The file itself is not opened in this test.
    noteRecentDocument(path("Field Guide.lumisk"));
    run(studio->launch({}));
    ASSERT_NE(studio->welcomeWindow(), nullptr);
    saveShot(studio->welcomeWindow(), QStringLiteral("welcome"));

    ProjectWindow* window = newWindow();
    fill(*window->appState());
    window->resize(1280, 800);
    NavigatorView* navigator = window->content()->navigator();
    const std::pair<Navigator, const char*> sections[] = {{Navigator::rags, "project-rags"},
                                                          {Navigator::flows, "project-flows"},
                                                          {Navigator::agents, "project-agents"},
                                                          {Navigator::tools, "project-tools"}};
    for (const auto& [section, name] : sections) {
        navigator->selectNavigator(section);
        saveShot(window, QString::fromLatin1(name));
    }
    // The loop ends on the tools section, so the navigator is put back before the page shots.
    navigator->selectNavigator(Navigator::rags);
    window->appState()->setSelectedTab(model::AppTab::project);
    saveShot(window, QStringLiteral("project-page"));
    window->appState()->setSelectedTab(model::AppTab::sources);
    window->resize(1440, 900);
    saveShot(window, QStringLiteral("project-1440x900"));

    // Every section's empty state, in a second window with nothing in it.
    ProjectWindow* empty = newWindow();
    empty->resize(1280, 800);
    empty->content()->navigator()->selectNavigator(Navigator::agents);
    saveShot(empty, QStringLiteral("project-empty-agents"));

    for (GlossaryTopic topic : allGlossaryTopics()) {
        // The button lives on the stack although the window is its parent. It is destroyed at the
        // end of each pass, before the window, and Qt then takes it off the parent's list of
        // children, so it is not deleted twice.
        HelpButton button(topic, window);
        button.move(400, 300);
        button.show();
        button.click();
        ASSERT_TRUE(button.isPresented());
        saveShot(button.popover(), QStringLiteral("glossary-") + rawValue(topic));
        // Closed while the button still exists, and before the next topic's popover opens.
        button.popover()->close();
    }
}

TEST_F(ShellFixture, NoTextIsSqueezedAtTheSmallestWindowSize)
{
    run(studio->launch({}));
    ASSERT_NE(studio->welcomeWindow(), nullptr);
    // Comparing with an empty list, rather than checking a flag, makes a failure print the entries
    // that were found.
    EXPECT_EQ(squeezedControls(studio->welcomeWindow()), std::vector<std::string>());
    EXPECT_EQ(overlappingNeighbours(studio->welcomeWindow()), std::vector<std::string>());

    ProjectWindow* window = newWindow();
    fill(*window->appState());
    // expandedTo() takes the larger value in each dimension: a hint of 900x500 and a minimum of
    // 800x600 would give 900x600.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_GE(smallest.width(), ContentView::kMinimumWidth);
    window->resize(smallest);
    // The project tab comes last and stays selected, so the shots and checks after the loop are
    // all made on that page.
    for (model::AppTab tab : {model::AppTab::sources, model::AppTab::project}) {
        window->appState()->setSelectedTab(tab);
        settle();
        EXPECT_EQ(squeezedControls(window), std::vector<std::string>()) << utf8(qs(model::appTabText(tab)));
        EXPECT_EQ(overlappingNeighbours(window), std::vector<std::string>())
            << utf8(qs(model::appTabText(tab)));
    }
    saveShot(window, QStringLiteral("project-smallest"));

    // The top bar's widest status lines at the smallest size.
    model::Variant variant = window->appState()->currentVariant();
    // The settings now differ from the lastBuiltSettings that fill() stored.
    variant.settings.targetChunkSize += 100;
    window->appState()->updateCurrentVariant(variant);
    settle();
    EXPECT_EQ(squeezedControls(window), std::vector<std::string>());
    EXPECT_EQ(overlappingNeighbours(window), std::vector<std::string>());
    saveShot(window, QStringLiteral("project-smallest-needs-rebuild"));
    // The changed chunk size stays in place, so the enriching state, halfway at 480 of 960, is
    // laid over settings that already differ from the built ones.
    window->appState()->updateSelectedIndex([](model::RAGIndex& index) {
        index.isEnriching = true;
        index.enrichProgress = model::Progress{480, 960};
    });
    settle();
    EXPECT_EQ(squeezedControls(window), std::vector<std::string>());
    EXPECT_EQ(overlappingNeighbours(window), std::vector<std::string>());
    saveShot(window, QStringLiteral("project-smallest-enriching"));
}

}  // namespace
}  // namespace lumisk::app::test
