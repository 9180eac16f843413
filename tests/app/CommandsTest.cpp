// The Build, New and Go menus: their enabling rules, their shortcuts, and the reset question.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "ShellFixture.hpp"
#include "app/PageFactory.hpp"
#include "model/AppState.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "screens/knowledge/SettingsPage.hpp"
#include "screens/knowledge/SourcesPage.hpp"
#include "screens/project/ProjectView.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::AppTab;
using model::RAGIndex;

// One source with one chunk in the selected index, as an import leaves it.
void addChunk(AppState& state)
{
    // The counts on the source are set by hand beside the chunk itself, so the three must be kept
    // in step: the Project page test below expects 1 chunk and 12 tokens from this one source.
    state.updateSelectedIndex([](RAGIndex& index) {
        model::SourceDocument source;
        source.name = "guide.md";
        source.chunkCount = 1;
        source.tokenCount = 12;
        model::DocumentChunk chunk;
        chunk.text = "Battery drain";
        index.sources.push_back(source);
        // The source was copied into the list, not moved, so its id is still good here as the key
        // that ties the chunks to it.
        index.chunksByDocument[source.id] = model::ChunkList{chunk};
    });
}

TEST_F(ShellFixture, MenusListTheirItemsInOrder)
{
    ProjectWindow* window = newWindow();
    // Separators come out as "-", so the lists below check where the groups divide as well as the
    // order of the items.
    const auto titles = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    // An assertion, because the next line reads through the pointer; an expectation would let the
    // test run on with null.
    ASSERT_NE(window->menuTitled(QStringLiteral("Build")), nullptr);
    EXPECT_EQ(titles(window->menuTitled(QStringLiteral("Build"))),
              (QStringList{"Build", "Re-scan Sources", "-", "Warm Up Model", "Run Playground Query",
                           "Run Evaluation", "Draft Test Questions", "-", "Duplicate Variant",
                           QStringLiteral("Reset Project\u2026")}));
    EXPECT_EQ(titles(window->menuTitled(QStringLiteral("New"))), (QStringList{"New Agent", "New Tool"}));
    EXPECT_EQ(titles(window->menuTitled(QStringLiteral("Go"))),
              (QStringList{"Project", "Sources", "Settings", "Index", "Evaluation", "Playground", "Export"}));
    EXPECT_EQ(studio->commands()->buildAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
    EXPECT_EQ(studio->commands()->newAgentAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
}

// Each row changes the document and checks at once, without settle(), so it relies on the
// accessors of AppCommands giving actions that already follow the change. The changes add up from
// row to row: the chunk, the question and the test question stay once added, while most of the
// busy flags are cleared before the next row.
TEST_F(ShellFixture, BuildMenuEnablingFollowsTheSelectedIndex)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    AppCommands& commands = *studio->commands();

    struct Expectation {
        // The rows fill these by position, so the order here has to match the order of the braces
        // in every check() below.
        bool build, rescan, warmUp, query, evaluation, draft;
    };
    // Besides the six expected values, each row also checks that Duplicate Variant and Reset
    // Project stay enabled, whatever the index is doing.
    const auto check = [&](const char* what, Expectation e) {
        SCOPED_TRACE(what);
        EXPECT_EQ(commands.buildAction()->isEnabled(), e.build);
        EXPECT_EQ(commands.rescanAction()->isEnabled(), e.rescan);
        EXPECT_EQ(commands.warmUpAction()->isEnabled(), e.warmUp);
        EXPECT_EQ(commands.runPlaygroundQueryAction()->isEnabled(), e.query);
        EXPECT_EQ(commands.runEvaluationAction()->isEnabled(), e.evaluation);
        EXPECT_EQ(commands.draftTestQuestionsAction()->isEnabled(), e.draft);
        EXPECT_TRUE(commands.duplicateVariantAction()->isEnabled());
        EXPECT_TRUE(commands.resetProjectAction()->isEnabled());
    };

    // Build needs no sources to be enabled; only the query, the evaluation and the drafting wait
    // for something to work on.
    check("a new project", {true, true, true, false, false, false});
    addChunk(state);
    check("chunks, no question", {true, true, true, false, false, true});
    // The rule doesn't trim the question: three blanks are enough to turn Run Playground Query
    // from false to true.
    state.setSelectedIndexField(&RAGIndex::playgroundQuestion, std::string("   "));
    check("a question of blanks", {true, true, true, true, false, true});
    // The test question is empty too; having one in the list is what enables Run Evaluation.
    state.updateSelectedIndex([](RAGIndex& index) { index.testQuestions.push_back({}); });
    check("a test question", {true, true, true, true, true, true});
    // With chunks, a question and a test question in place, all six items were on in the row
    // before, so any false from here on comes from the flag just set. Enriching takes away Build
    // alone.
    state.setSelectedIndexField(&RAGIndex::isEnriching, true);
    check("enriching", {false, true, true, true, true, true});
    state.setSelectedIndexField(&RAGIndex::isEnriching, false);
    // Asking blocks the query and also the warm-up, but leaves Build and Re-scan Sources alone.
    state.setSelectedIndexField(&RAGIndex::isAsking, true);
    check("asking", {true, true, false, false, true, true});
    state.setSelectedIndexField(&RAGIndex::isAsking, false);
    // Two flags share a row: together they turn off Warm Up Model and Draft Test Questions and
    // leave the other four on.
    state.setSelectedIndexField(&RAGIndex::isWarmingUp, true);
    state.setSelectedIndexField(&RAGIndex::isDrafting, true);
    check("warming up and drafting", {true, true, false, true, true, false});
    state.setSelectedIndexField(&RAGIndex::isWarmingUp, false);
    state.setSelectedIndexField(&RAGIndex::isDrafting, false);
    state.setSelectedIndexField(&RAGIndex::isEvaluating, true);
    check("evaluating: the operation refuses, the item doesn't", {true, true, true, true, true, true});
    // isEvaluating stays set for this last row. The row before showed that it disables nothing, so
    // the query and the evaluation go off because of the variant's index kind, even though their
    // chunks and questions are still there.
    model::Variant variant = state.currentVariant();
    variant.settings.index = model::IndexKind::spotlight;
    state.updateCurrentVariant(variant);
    check("Spotlight", {true, true, true, false, false, true});
}

TEST_F(ShellFixture, NewMenuAddsAgentsAndToolsAndSelectsThem)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    // Asserted, since the next lines index the first element.
    ASSERT_EQ(state.agents().size(), 1u);
    EXPECT_EQ(state.agents()[0].name, "New Agent 1");
    EXPECT_EQ(state.selectedNavigatorItem(), model::NavigatorSelection::agent(state.agents()[0].id));
    studio->commands()->newToolAction()->trigger();
    ASSERT_EQ(state.tools().size(), 1u);
    // The two kinds number their first item alike but are named differently: "New Agent 1" has
    // spaces, "newTool1" has none.
    EXPECT_EQ(state.tools()[0].name, "newTool1");
    EXPECT_EQ(state.selectedNavigatorItem(), model::NavigatorSelection::tool(state.tools()[0].id));
    EXPECT_EQ(ragWorkspace(window), nullptr);  // the tool editor's place
}

TEST_F(ShellFixture, CtrlDigitsSwitchThePagesAndOnlyRealChangesNotify)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    // Project comes last on purpose: the repeated Ctrl+0 after the loop must land on the tab
    // already selected to show that it sends no notice.
    const std::pair<Qt::Key, AppTab> keys[] = {
        {Qt::Key_2, AppTab::settings},   {Qt::Key_3, AppTab::index},   {Qt::Key_4, AppTab::evaluation},
        {Qt::Key_5, AppTab::playground}, {Qt::Key_6, AppTab::export_}, {Qt::Key_1, AppTab::sources},
        {Qt::Key_0, AppTab::project}};
    for (const auto& [key, tab] : keys) {
        QTest::keyClick(window, key, Qt::ControlModifier);
        EXPECT_EQ(state.selectedTab(), tab);
        // The tab changes with the key, but the page is read only after pending events have run,
        // and is fetched afresh for each key because the last one may have been replaced.
        QApplication::processEvents();
        QWidget* page = ragWorkspace(window)->page();
        ASSERT_NE(page, nullptr);
        if (tab == AppTab::project) {
            EXPECT_NE(qobject_cast<ProjectView*>(page), nullptr);
        } else if (tab == AppTab::sources) {
            EXPECT_NE(qobject_cast<SourcesPage*>(page), nullptr);
        } else if (tab == AppTab::settings) {
            EXPECT_NE(qobject_cast<SettingsPage*>(page), nullptr);
        } else if (auto* placeholder = qobject_cast<PlaceholderPage*>(page)) {  // a page not built yet
            // Only the index, evaluation, playground and export tabs get this far. If their page
            // is not a placeholder, the check that it isn't null is all they get.
            EXPECT_EQ(placeholder->title(), qs(model::appTabText(tab)));
        }
    }
    // Counted from here, after the loop's own tab changes, so only the repeated key could raise it
    // before the check.
    int notices = 0;
    QObject::connect(&state, &AppState::selectedTabChanged, &state, [&notices] { ++notices; });
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(notices, 0);

    // With an agent shown, Go changes only the tab; the index opens on it later.
    state.addAgent();
    QTest::keyClick(window, Qt::Key_4, Qt::ControlModifier);
    EXPECT_EQ(state.selectedTab(), AppTab::evaluation);
    EXPECT_EQ(state.selectedNavigatorItem().kind, model::NavigatorSelection::Case::agent);
}

// The question is asked twice, first cancelled and then confirmed. An index's id tells the
// outcomes apart: the same id means the index was kept, a new id means a fresh one took its place.
TEST_F(ShellFixture, ResetAsksWithTheProjectsNameAndIsOneUndoStep)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    model::Project project = state.project();
    project.name = "The \"Manual\"";
    state.setProject(project);
    addChunk(state);
    // Closes the name and the source into a step of their own. Without it, the one undo at the end
    // could take them back along with the reset, and the source expected there would be missing.
    state.checkpoint();
    const lumisk::Uuid before = state.ragIndexes()[0].id;

    // The answers are set before the trigger because the question is asked and answered inside it;
    // its alert is already recorded on the next line.
    answers = {QStringLiteral("Cancel")};
    studio->commands()->resetProjectAction()->trigger();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Reset this project?"));
    // The quotes in the name are not escaped or changed, so the name ends in two quotes in a row:
    // its own and the sentence's.
    EXPECT_EQ(
        alerts[0].informativeText,
        QStringLiteral("This removes every source, chunk, variant, and test question in \"The \"Manual\"\". "
                       "You can undo it with Ctrl+Z right after."));
    EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("Reset Project"), QStringLiteral("Cancel")}));
    // An index into the buttons above: 0 is "Reset Project".
    EXPECT_EQ(alerts[0].destructiveButton, 0);
    EXPECT_EQ(state.ragIndexes()[0].id, before);

    answers = {QStringLiteral("Reset Project")};
    studio->commands()->resetProjectAction()->trigger();
    EXPECT_NE(state.ragIndexes()[0].id, before);
    EXPECT_TRUE(state.ragIndexes()[0].sources.empty());
    // A reset replaces the indexes but keeps the project's name.
    EXPECT_EQ(state.project().name, "The \"Manual\"");

    window->undoAction()->trigger();
    EXPECT_EQ(state.ragIndexes()[0].id, before);
    EXPECT_EQ(state.ragIndexes()[0].sources.size(), 1u);
}

TEST_F(ShellFixture, ProjectPageEditsTheNameAndOpensThePagesOfItsFigures)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    state.setSelectedTab(AppTab::project);
    settle();
    auto* page = qobject_cast<ProjectView*>(ragWorkspace(window)->page());
    ASSERT_NE(page, nullptr);
    // "Last build" and "Last built" are two rows. The first is there from the start with a text
    // for no build; the second appears only once a build has finished, as the end of this test
    // shows.
    EXPECT_EQ(page->overviewValue(QStringLiteral("Last build"))->text(), QStringLiteral("Not built yet"));
    EXPECT_FALSE(page->hasOverviewRow(QStringLiteral("Last built")));
    EXPECT_EQ(page->overviewValue(QStringLiteral("Variants"))->text(), QStringLiteral("1"));

    // Selecting everything first makes the typed letters replace the name instead of adding to it.
    page->nameField()->selectAll();
    QTest::keyClicks(page->nameField(), QStringLiteral("Atlas"));
    EXPECT_EQ(state.project().name, "Atlas");
    // The five letters have already reached the document, yet no undo step exists. QTRY_COMPARE
    // then runs the event loop until the delayed step arrives, and the single undo must bring back
    // the whole old name, not just drop the last letter.
    EXPECT_EQ(state.undoManager()->count(), 0);  // one step after the pause
    QTRY_COMPARE(state.undoManager()->count(), 1);
    window->undoAction()->trigger();
    EXPECT_EQ(state.project().name, "New Project");
    // The undo changes the document at once; the field is read after the loop has turned.
    settle();
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("New Project"));

    const std::pair<const char*, AppTab> rows[] = {{"Chunks", AppTab::index},
                                                   {"Variants", AppTab::settings},
                                                   {"Test questions", AppTab::evaluation},
                                                   {"Sources", AppTab::sources}};
    // Each click leaves the Project page, so every pass selects it again and fetches it anew
    // instead of keeping a pointer to a page that may be gone.
    for (const auto& [title, tab] : rows) {
        state.setSelectedTab(AppTab::project);
        settle();
        page = qobject_cast<ProjectView*>(ragWorkspace(window)->page());
        page->overviewButton(QString::fromLatin1(title))->click();
        EXPECT_EQ(state.selectedTab(), tab) << title;
    }

    addChunk(state);
    model::Project built = state.project();
    built.lastBuiltDescription = "Build Succeeded";
    // Only the presence of the "Last built" row is checked below, not the text made from this
    // time.
    built.lastBuildFinishedAt = model::Date{800'000'000};
    state.setProject(built);
    state.setSelectedTab(AppTab::project);
    settle();
    page = qobject_cast<ProjectView*>(ragWorkspace(window)->page());
    EXPECT_EQ(page->overviewValue(QStringLiteral("Chunks"))->text(), QStringLiteral("1"));
    EXPECT_EQ(page->overviewValue(QStringLiteral("Tokens"))->text(), QStringLiteral("12"));
    EXPECT_EQ(page->overviewValue(QStringLiteral("Last build"))->text(), QStringLiteral("Build Succeeded"));
    EXPECT_TRUE(page->hasOverviewRow(QStringLiteral("Last built")));
}

}  // namespace
}  // namespace lumisk::app::test
