// The Settings page driven as a user does: every control writes the current variant and Ctrl+Z
// takes the edit back; the HyDE rule; the stale-build banner until Build; the enrichment progress;
// the recipe's buttons.

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QToolButton>
#include <functional>

#include "KnowledgePageFixture.hpp"
#include "app/TopBarView.hpp"
#include "knowledge/SourceOperations.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "screens/knowledge/PipelineRecipe.hpp"
#include "screens/knowledge/SettingsPageControls.hpp"
#include "support/WheelGestures.hpp"
#include "ui/HelpButton.hpp"
#include "ui/LabeledSlider.hpp"

namespace lumisk::app::test {
namespace {

using model::BuildSettings;
using model::ChunkingStrategy;
using model::Enrichment;
using model::IndexKind;
using model::QueryTransform;

// Pairs one gesture with a check of the stored settings after it. Both are functions, so the table
// can be built before the page is fetched.
struct ControlCase {
    const char* name;
    std::function<void(SettingsPage*)> use;             // what the user does
    std::function<bool(const BuildSettings&)> written;  // the settings show it
};

// Focuses the widget and then sends the key, as for a user who has tabbed to it. On a slider Home
// jumps to the minimum and End to the maximum, so callers can expect exact values: 0 % overlap,
// 1000 tokens per chunk, top-k 20.
void press(QWidget* widget, Qt::Key key)
{
    widget->setFocus();
    QTest::keyClick(widget, key);
}

TEST_F(KnowledgePageFixture, EveryControlWritesTheCurrentVariantAndCtrlZUndoesIt)
{
    const BuildSettings defaults = state->currentVariant().settings;
    // Each gesture has to move its setting off the default, or Ctrl+Z would have nothing to take
    // back. Hence End for top-k, which starts at 6, and Home for the context budget, which starts
    // at 3000.
    const std::vector<ControlCase> cases = {
        {"chunking",
         [](SettingsPage* p) { QTest::mouseClick(p->chunkingControl()->segment(0), Qt::LeftButton); },
         [](const BuildSettings& s) { return s.chunking == ChunkingStrategy::fixed; }},
        {"target chunk size", [](SettingsPage* p) { press(p->chunkSizeSlider()->slider(), Qt::Key_End); },
         [](const BuildSettings& s) { return s.targetChunkSize == 1000; }},
        {"overlap", [](SettingsPage* p) { press(p->overlapSlider()->slider(), Qt::Key_Home); },
         [](const BuildSettings& s) { return s.overlapPercent == 0; }},
        {"index kind",
         [](SettingsPage* p) { QTest::mouseClick(p->indexTile(IndexKind::keyword), Qt::LeftButton); },
         [](const BuildSettings& s) { return s.index == IndexKind::keyword; }},
        {"contextual notes off",
         [](SettingsPage* p) {
             QTest::mouseClick(p->enrichmentBox(Enrichment::contextualNotes)->checkBox(), Qt::LeftButton);
         },
         [](const BuildSettings& s) { return s.enrichments.empty(); }},
        {"parent-child on",
         [](SettingsPage* p) {
             QTest::mouseClick(p->enrichmentBox(Enrichment::parentChild)->checkBox(), Qt::LeftButton);
         },
         [](const BuildSettings& s) {
             // The whole set is compared: ticking a box has to leave the contextual notes, which
             // are on by default, in place.
             return s.enrichments ==
                    std::set<Enrichment>{Enrichment::contextualNotes, Enrichment::parentChild};
         }},
        {"generated questions on",
         [](SettingsPage* p) {
             QTest::mouseClick(p->enrichmentBox(Enrichment::generatedQuestions)->checkBox(), Qt::LeftButton);
         },
         [](const BuildSettings& s) { return s.enrichments.contains(Enrichment::generatedQuestions); }},
        {"transform",
         [](SettingsPage* p) { QTest::mouseClick(p->transformTile(QueryTransform::direct), Qt::LeftButton); },
         [](const BuildSettings& s) { return s.transform == QueryTransform::direct; }},
        {"rerank", [](SettingsPage* p) { QTest::mouseClick(p->rerankBox()->checkBox(), Qt::LeftButton); },
         [](const BuildSettings& s) { return s.rerank; }},
        {"top-k", [](SettingsPage* p) { press(p->topKSlider()->slider(), Qt::Key_End); },
         [](const BuildSettings& s) { return s.topK == 20; }},
        {"context budget", [](SettingsPage* p) { press(p->contextBudgetSlider()->slider(), Qt::Key_Home); },
         [](const BuildSettings& s) { return s.contextBudget == 500; }},
    };

    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    // The cases share one page and one document, so each starts from what the previous undo left
    // behind. The ASSERT on the defaults stops the run at the first undo that falls short, before
    // it can falsify the later cases.
    for (const ControlCase& control : cases) {
        SCOPED_TRACE(control.name);
        ASSERT_EQ(state->currentVariant().settings, defaults);
        control.use(page);
        EXPECT_TRUE(control.written(state->currentVariant().settings));
        // The setting is already written while its checkpoint is still pending, so the Ctrl+Z that
        // follows must also work on an edit not yet closed off by checkpoint().
        EXPECT_TRUE(state->isCheckpointPending());
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        // Brings the controls in line with the undone settings now, since the next gesture acts on
        // what the controls show.
        page->flush();
        EXPECT_EQ(state->currentVariant().settings, defaults);
    }

    // "Questions per chunk" shows only while generated questions are on, and keeps its value.
    EXPECT_FALSE(page->questionsSlider()->isVisibleTo(page));
    QTest::mouseClick(page->enrichmentBox(Enrichment::generatedQuestions)->checkBox(), Qt::LeftButton);
    page->flush();
    ASSERT_TRUE(page->questionsSlider()->isVisibleTo(page));
    // Closes the step that turned generated questions on. The undo further down then stops here,
    // with the questions on and their count at 3, and doesn't untick the box as well.
    state->checkpoint();
    press(page->questionsSlider()->slider(), Qt::Key_End);
    EXPECT_EQ(state->currentVariant().settings.generatedQuestionsPerChunk, 8);
    page->flush();
    EXPECT_EQ(page->recipe()->stepExample(0)->text(),
              QStringLiteral(
                  "\"...the battery may drain faster in Low Power Mode...\" \u2192 one ~400-token chunk + "
                  "a contextual note + 8 generated questions, stored in the Hybrid index"));
    QTest::mouseClick(page->enrichmentBox(Enrichment::generatedQuestions)->checkBox(), Qt::LeftButton);
    page->flush();
    EXPECT_FALSE(page->questionsSlider()->isVisibleTo(page));
    EXPECT_EQ(state->currentVariant().settings.generatedQuestionsPerChunk, 8);
    // No checkpoint() call lies between the End key and the unticking, so a single Ctrl+Z takes
    // back both: the count goes from 8 to 3 and the box is ticked again, which brings the slider
    // back.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    page->flush();
    EXPECT_EQ(state->currentVariant().settings.generatedQuestionsPerChunk, 3);
    EXPECT_TRUE(page->questionsSlider()->isVisibleTo(page));
    EXPECT_EQ(page->questionsSlider()->value(), 3);
}

// Scrolling the page past a slider leaves the settings and the undo history as they are; only a
// slider with keyboard focus takes the wheel.
TEST_F(KnowledgePageFixture, TheWheelOverASliderScrollsThePageUnlessTheSliderHasFocus)
{
    model::Variant variant = state->currentVariant();
    variant.settings.enrichments.insert(Enrichment::generatedQuestions);  // shows "Questions per chunk"
    state->updateCurrentVariant(variant);
    // Closes this preparation as an undo step of its own. The loop has to start with no checkpoint
    // pending, or its first condition could not hold.
    state->checkpoint();
    // Keeps the window low: the page can answer the wheel by scrolling only while it is taller
    // than its view.
    window->resize(1100, 659);
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    const std::pair<const char*, LabeledSlider*> sliders[] = {
        {"target chunk size", page->chunkSizeSlider()},
        {"overlap", page->overlapSlider()},
        {"questions per chunk", page->questionsSlider()},
        {"top-k", page->topKSlider()},
        {"context budget", page->contextBudgetSlider()}};
    for (const auto& [name, slider] : sliders) {
        SCOPED_TRACE(name);
        // Read anew for each slider, because the focused half of the previous round changed a
        // setting and left an undo step.
        const BuildSettings before = state->currentVariant().settings;
        const int steps = state->undoManager()->count();
        // The first condition is for the wheel over an unfocused slider. Comparing the settings
        // alone would miss a change that was reverted but left a step in the history. The second
        // is for the focused slider, where the wheel makes a real edit whose checkpoint is still
        // pending.
        lumisk::test::expectWheelScrollsThePageUnlessFocused(
            slider->slider(),
            [&] {
                return state->currentVariant().settings == before && !state->isCheckpointPending() &&
                       state->undoManager()->count() == steps;
            },
            [&] { return state->currentVariant().settings != before && state->isCheckpointPending(); });
        // Closes the edit made by the focused wheel. Left pending, it would break the first
        // condition for the next slider.
        state->checkpoint();
    }
}

TEST_F(KnowledgePageFixture, ControlsShowTheStoredSettingsAsWholeNumbers)
{
    model::Variant variant = state->currentVariant();
    // The fraction is cut off, not rounded: 457.9 reads as "457 tokens", where rounding would give
    // 458.
    variant.settings.targetChunkSize = 457.9;
    variant.settings.overlapPercent = 0;
    variant.settings.contextBudget = 8192;
    variant.settings.chunking = ChunkingStrategy::paragraph;
    variant.settings.rerank = true;
    state->updateCurrentVariant(variant);
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    // Takes the last QLabel inside the slider as its value text. findChildren follows the order of
    // the child list, so this relies on LabeledSlider adding the value label after its other
    // labels.
    const auto display = [](ui::LabeledSlider* slider) {
        return slider->findChildren<QLabel*>().last()->text();
    };
    EXPECT_EQ(display(page->chunkSizeSlider()), QStringLiteral("457 tokens"));
    EXPECT_EQ(display(page->overlapSlider()), QStringLiteral("0%"));
    EXPECT_EQ(display(page->topKSlider()), QStringLiteral("6 chunks"));
    // The value is written without a group separator and the limit with one, so 8192 at its limit
    // gives "8192 of 8,192 tokens".
    EXPECT_EQ(display(page->contextBudgetSlider()), QStringLiteral("8192 of 8,192 tokens"));
    // Segments count from 0: fixed, paragraph, then the heading-aware default. Paragraph is
    // therefore segment 1.
    EXPECT_EQ(page->chunkingControl()->current(), 1);
    EXPECT_TRUE(page->rerankBox()->isChecked());
    EXPECT_TRUE(page->indexTile(IndexKind::hybrid)->isSelected());
    EXPECT_FALSE(page->indexTile(IndexKind::keyword)->isSelected());
    EXPECT_TRUE(page->transformTile(QueryTransform::rewrite)->isSelected());
    // Help buttons open the glossary of their topic.
    ui::HelpButton* help = page->chunkSizeSlider()->helpButton();
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_TRUE(help->isPresented());
    EXPECT_EQ(help->topic(), ui::GlossaryTopic::chunkSize);
    help->popover()->close();
    EXPECT_EQ(page->findChildren<ui::HelpButton*>().size(), 9);  // one per glossary topic
}

// Follows one tile through three index kinds: enabled with the hybrid default, disabled with
// keyword, enabled again with vector. The stored transform is checked apart from the tile, since
// changing the index kind leaves it as it was.
TEST_F(KnowledgePageFixture, HyDENeedsAVectorOnlyIndex)
{
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    OptionTile* hyde = page->transformTile(QueryTransform::hyde);
    EXPECT_TRUE(hyde->isEnabled());
    EXPECT_EQ(hyde->subtitleLabel()->text(), QStringLiteral("Search with a drafted answer"));
    QTest::mouseClick(hyde, Qt::LeftButton);
    EXPECT_EQ(state->currentVariant().settings.transform, QueryTransform::hyde);

    // Keyword: the tile stays selected but dimmed, reads the reason and ignores clicks.
    QTest::mouseClick(page->indexTile(IndexKind::keyword), Qt::LeftButton);
    page->flush();
    EXPECT_EQ(state->currentVariant().settings.transform, QueryTransform::hyde);
    EXPECT_FALSE(hyde->isEnabled());
    EXPECT_TRUE(hyde->isSelected());
    EXPECT_EQ(hyde->subtitleLabel()->text(), QStringLiteral("Needs a vector-only index"));
    // Moves the choice to another tile first. While hyde is still the stored transform, a click on
    // its tile would change nothing whether or not the tile ignored it.
    QTest::mouseClick(page->transformTile(QueryTransform::direct), Qt::LeftButton);
    page->flush();
    QTest::mouseClick(hyde, Qt::LeftButton);
    EXPECT_EQ(state->currentVariant().settings.transform, QueryTransform::direct);
    for (QueryTransform other :
         {QueryTransform::direct, QueryTransform::rewrite, QueryTransform::multiQuery, QueryTransform::tool})
        EXPECT_TRUE(page->transformTile(other)->isEnabled());

    QTest::mouseClick(page->indexTile(IndexKind::vector), Qt::LeftButton);
    page->flush();
    EXPECT_TRUE(hyde->isEnabled());
    EXPECT_EQ(hyde->subtitleLabel()->text(), QStringLiteral("Search with a drafted answer"));
}

TEST_F(KnowledgePageFixture, TheStaleBuildBannerShowsUntilBuildRecordsTheSettings)
{
    // Never built: stale, but no banner.
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->banner()->isVisibleTo(page));

    (void)knowledge::savePastedText(*state, "Battery", "# Battery\n\nLow Power Mode reduces battery drain.",
                                    std::nullopt);
    // Saving the text starts a build by itself; nothing here has clicked Build. The wait also
    // covers the enrichment, which can still be running when the build's finish time is set.
    QTRY_VERIFY_WITH_TIMEOUT(
        state->project().lastBuildFinishedAt.has_value() && !state->selectedIndex().isEnriching, 20000);
    page->flush();
    EXPECT_FALSE(page->banner()->isVisibleTo(page));

    // Query settings never make the build stale.
    press(page->topKSlider()->slider(), Qt::Key_End);
    QTest::mouseClick(page->transformTile(QueryTransform::direct), Qt::LeftButton);
    QTest::mouseClick(page->rerankBox()->checkBox(), Qt::LeftButton);
    page->flush();
    EXPECT_FALSE(page->banner()->isVisibleTo(page));

    // A chunking change does, and changing it back clears it.
    QTest::mouseClick(page->chunkingControl()->segment(1), Qt::LeftButton);
    page->flush();
    EXPECT_TRUE(page->banner()->isVisibleTo(page));
    EXPECT_EQ(page->banner()->textLabel()->text(),
              QStringLiteral("These changes haven't been built yet \u2014 click Build in the toolbar (") +
                  ui::shortcutText("Ctrl+B") +
                  QStringLiteral("), or see the Index tab for what's still live."));
    // Segment 2 is the heading-aware default that the build was made with. The banner goes
    // although nothing was rebuilt, so it depends on how the settings compare with the built ones,
    // not on whether an edit was made.
    QTest::mouseClick(page->chunkingControl()->segment(2), Qt::LeftButton);
    page->flush();
    EXPECT_FALSE(page->banner()->isVisibleTo(page));

    QTest::mouseClick(page->chunkingControl()->segment(0), Qt::LeftButton);
    page->flush();
    ASSERT_TRUE(page->banner()->isVisibleTo(page));
    // The first build has already set lastBuildFinishedAt, so has_value() would be true at once.
    // The second build is recognised by a later finish time.
    const double built = state->project().lastBuildFinishedAt->secondsSinceReferenceDate;
    // The comparison below is strict; the pause keeps the two finish times apart even on a coarse
    // clock.
    QTest::qWait(20);
    QTest::mouseClick(ragWorkspace(window)->topBar()->buildButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(state->project().lastBuildFinishedAt->secondsSinceReferenceDate > built, 20000);
    settle();
    page->flush();
    EXPECT_FALSE(page->banner()->isVisibleTo(page));
    // This time the setting wasn't changed back. The banner has gone because the build recorded
    // fixed chunking as the built state.
    EXPECT_EQ(state->project().lastBuiltSettings->chunking, ChunkingStrategy::fixed);
}

TEST_F(KnowledgePageFixture, ApplyGivesWayToTheEnrichmentProgress)
{
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->applyButton()->isVisibleTo(page));
    EXPECT_FALSE(page->applyButton()->isEnabled());  // no chunks yet
    EXPECT_FALSE(page->progressRow()->isVisibleTo(page));

    // An ordinary round and an empty one. 12 of 40 gives the label "12/40" and a bar at 12 of 40;
    // 0 of 0 gives "0/0" and a bar at 0 of 1.
    for (const auto& row :
         {std::pair{model::Progress{12, 40}, "12/40"}, std::pair{model::Progress{0, 0}, "0/0"}}) {
        const model::Progress& progress = row.first;
        const char* text = row.second;
        // Sets the running state by hand, with no enrichment behind it, so the progress stays put
        // while the widgets are read.
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            index.isEnriching = true;
            index.enrichProgress = progress;
        });
        page->flush();
        EXPECT_FALSE(page->applyButton()->isVisibleTo(page));
        ASSERT_TRUE(page->progressRow()->isVisibleTo(page));
        EXPECT_EQ(page->progressLabel()->text(), QString::fromLatin1(text));
        EXPECT_EQ(page->progressBar()->value(), progress.completed);
        // The maximum is kept at 1 or more, because a QProgressBar with minimum and maximum both 0
        // turns into a busy indicator instead of showing an empty bar.
        EXPECT_EQ(page->progressBar()->maximum(), std::max<std::int64_t>(progress.total, 1));
    }
    // Ends the pretended run before the real one. The wait below needs isEnriching to be false,
    // and a flag left over from the rounds above would blur whose work it is waiting for.
    state->updateSelectedIndex([](model::RAGIndex& index) {
        index.isEnriching = false;
        index.enrichProgress.reset();
    });
    (void)knowledge::savePastedText(*state, "Battery", "Low Power Mode reduces battery drain.", std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(
        state->project().lastBuildFinishedAt.has_value() && !state->selectedIndex().isEnriching, 20000);
    page->flush();
    EXPECT_TRUE(page->applyButton()->isVisibleTo(page));
    EXPECT_TRUE(page->applyButton()->isEnabled());

    // Parent-child applies at once: the chunks get their parent sections without a model call.
    QTest::mouseClick(page->enrichmentBox(Enrichment::parentChild)->checkBox(), Qt::LeftButton);
    QTest::mouseClick(page->applyButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!state->selectedIndex().isEnriching, 20000);
    bool allHaveParents = true;
    for (const auto& entry : state->currentChunks())
        allHaveParents = allHaveParents && entry.chunk.parentText.has_value();
    EXPECT_TRUE(allHaveParents);
}

TEST_F(KnowledgePageFixture, TheRecipeFollowsTheSettingsAndItsButtonsAct)
{
    SettingsPage* page = settingsPage();
    ASSERT_NE(page, nullptr);
    PipelineRecipe* recipe = page->recipe();
    // Steps are addressed by position: 0 is the index build, 2 the query transform, 3 the search
    // and 4 the context budget. A step inserted among them would shift the numbers used in these
    // tests.
    EXPECT_EQ(recipe->stepTitle(0)->text(), QStringLiteral("Index build"));
    EXPECT_EQ(recipe->stepDetail(0)->text(), QStringLiteral("Heading-aware chunking \u2192 Hybrid index"));
    EXPECT_EQ(recipe->stepTitle(2)->text(), QStringLiteral("Query rewrite"));
    EXPECT_EQ(recipe->stepTitle(3)->text(), QStringLiteral("Hybrid search"));
    EXPECT_EQ(recipe->stepDetail(4)->text(), QStringLiteral("3000-token budget"));
    EXPECT_EQ(recipe->latencyValue()->text(), QStringLiteral("No live runs yet"));
    EXPECT_EQ(recipe->contentSizeValue()->text(), QStringLiteral("0.00 MB"));
    EXPECT_TRUE(recipe->noticeLabel()->isVisibleTo(page));  // hybrid without chunks needs embeddings

    // A tile in the neighbouring card changes the steps at once.
    QTest::mouseClick(page->indexTile(IndexKind::keyword), Qt::LeftButton);
    QTest::mouseClick(page->transformTile(QueryTransform::direct), Qt::LeftButton);
    page->flush();
    EXPECT_EQ(recipe->stepDetail(0)->text(), QStringLiteral("Heading-aware chunking \u2192 Keyword index"));
    EXPECT_EQ(recipe->stepTitle(3)->text(), QStringLiteral("Keyword search"));
    EXPECT_EQ(recipe->stepExample(2)->text(), QStringLiteral("searches exactly: \"Why is my phone hot?\""));
    EXPECT_FALSE(recipe->noticeLabel()->isVisibleTo(page));
    QTest::mouseClick(page->indexTile(IndexKind::spotlight), Qt::LeftButton);
    page->flush();
    EXPECT_EQ(recipe->noticeLabel()->text(),
              QStringLiteral(
                  "Keyword, Vector, and Hybrid have a real implementation \u2014 Spotlight doesn't yet."));

    // Copied after the clicks above, so writing it back keeps the spotlight index and the direct
    // transform and changes the latencies alone.
    model::Variant variant = state->currentVariant();
    variant.recordedLatencies = {1.0, 10.0, 2.0, 3.0};
    state->updateCurrentVariant(variant);
    page->flush();
    // The four times in order are 1, 2, 3 and 10. The recipe shows 3.0, the upper of the two
    // middle values; the midpoint between them would be 2.5 and the mean 16 / 4 = 4.0, pulled up
    // by the slow run.
    EXPECT_EQ(recipe->latencyValue()->text(), QStringLiteral("3.0s over 4 run(s)"));

    // "Duplicate as Variant" selects a copy with no runs; "Go to Evaluation" leaves the page.
    const std::string name = state->currentVariant().name;
    QTest::mouseClick(recipe->duplicateButton(), Qt::LeftButton);
    EXPECT_EQ(state->selectedIndex().variants.size(), 2u);
    EXPECT_EQ(state->currentVariant().name, name + " copy");
    EXPECT_EQ(state->currentVariant().settings, variant.settings);
    page->flush();
    EXPECT_EQ(recipe->latencyValue()->text(), QStringLiteral("No live runs yet"));
    // Comes last because it leaves the Settings tab; nothing reads the page or the recipe after
    // this.
    QTest::mouseClick(recipe->evaluationButton(), Qt::LeftButton);
    EXPECT_EQ(state->selectedTab(), model::AppTab::evaluation);
}

// Each index kind is explained by one text wherever it is named: its tile here, the recipe's
// search step and the Index page's "Index" tile. The system-search kind reads as the platform says.
TEST_F(KnowledgePageFixture, EachIndexKindIsExplainedByOneText)
{
    const std::pair<IndexKind, QString> kinds[] = {
        {IndexKind::spotlight,
         QStringLiteral("Spotlight \u2014 left to the system's own search: the playground and evaluation "
                        "don't search it; agents and flows search it by keyword.")},
        {IndexKind::keyword, QStringLiteral("BM25 full-text; exact names and codes")},
        {IndexKind::vector, QStringLiteral("Embeddings built on this computer, shipped in bundle")},
        {IndexKind::hybrid, QStringLiteral("Keyword + vector, rank fusion")},
    };
    for (const auto& [kind, text] : kinds) {
        SCOPED_TRACE(utf8(text));
        // Fetched again in each round, because the previous one ended on the Index tab.
        SettingsPage* page = settingsPage();
        ASSERT_NE(page, nullptr);
        QTest::mouseClick(page->indexTile(kind), Qt::LeftButton);
        page->flush();
        // Confirms that the click took effect before the texts are compared; otherwise the checks
        // after it would read the text of another kind.
        ASSERT_EQ(state->currentVariant().settings.index, kind);
        EXPECT_EQ(page->indexTile(kind)->subtitleLabel()->text(), text);
        EXPECT_EQ(page->recipe()->stepDetail(3)->text(), text);
        // The Index page takes this one's place, so `page` isn't used from here on. settle() lets
        // the workspace show the new page before it is looked up.
        state->setSelectedTab(model::AppTab::index);
        settle();
        // The cast gives null for a page of another type, so the ASSERT also proves that the tab
        // switch happened.
        auto* index = qobject_cast<IndexPage*>(ragWorkspace(window)->page());
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->tileCaption(QStringLiteral("Index")), text);
    }
}

}  // namespace
}  // namespace lumisk::app::test
