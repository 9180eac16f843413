// The Sources page, the paste sheet and the Settings page with a realistic project, rendered at the
// window's smallest size and at 1440 x 900 into the build folder (screenshots/), with the squeeze
// checks at both sizes.

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "KnowledgePageFixture.hpp"
#include "knowledge/SourceOperations.hpp"
#include "screens/knowledge/PasteTextSheet.hpp"
#include "screens/knowledge/PipelineRecipe.hpp"
#include "support/LayoutChecks.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app::test {
namespace {

using model::RAGIndex;
using model::SourceDocument;

// A handbook of sources of every kind, built once, then a setting changed since.
void fillHandbook(model::AppState& state)
{
    // The project is copied out, changed and stored whole with setProject; nothing reaches the
    // state until that call.
    model::Project project = state.project();
    project.name = "Field Guide";
    project.lastBuiltDescription = "Build Succeeded";
    // Counted back from now, 3 * 3600 = 10800 seconds, so the build has the same age on every run,
    // whatever the date.
    project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc().addSecs(-3 * 3600));
    // The variant's settings are recorded as built before they are changed at the end of this
    // function. Taken after that change, they would match the current ones and the project would
    // no longer look altered since its build.
    project.lastBuiltSettings = state.currentVariant().settings;
    state.setProject(project);
    state.updateSelectedIndex([](RAGIndex& index) {
        index.name = "Handbook";
        // `pages` stays empty for markdown and text rows and is set for the PDFs. `pasted` decides
        // whether the source gets its own text or a file path.
        struct Row {
            const char* name;
            model::SourceType type;
            std::optional<std::int64_t> pages;
            std::int64_t chunks;
            model::SourceStatus status;
            bool pasted;
        };
        // Several rows are there to strain the layout: a very long file name, a four-digit page
        // count, two statuses that carry a number, and a name with tags in it, which would lose
        // its brackets if it were drawn as rich text.
        const Row rows[] = {
            {"battery-care.md", model::SourceType::markdown, {}, 14, model::SourceStatus::ready(), false},
            {"charging-and-heat-in-summer-months-a-very-long-file-name.md",
             model::SourceType::markdown,
             {},
             22,
             model::SourceStatus::ready(),
             false},
            {"Service manual.pdf", model::SourceType::pdf, 48, 131, model::SourceStatus::emptyPage(2), false},
            {"release-notes.txt", model::SourceType::text, {}, 6, model::SourceStatus::ready(), false},
            {"Support macros", model::SourceType::text, {}, 3, model::SourceStatus::ready(), true},
            {"Warranty terms.pdf", model::SourceType::pdf, 12, 40, model::SourceStatus::oversized(3), false},
            {"Parts catalogue.pdf", model::SourceType::pdf, 1235, 4210, model::SourceStatus::ready(), false},
            {"faq.markdown", model::SourceType::markdown, {}, 18, model::SourceStatus::ready(), false},
            {"<b>not bold</b>.md", model::SourceType::markdown, {}, 2, model::SourceStatus::ready(), false},
        };
        for (const Row& row : rows) {
            SourceDocument source;
            source.name = row.name;
            source.type = row.type;
            source.pageCount = row.pages;
            source.chunkCount = row.chunks;
            // Derived from the chunks so that the two columns agree in scale: the first row gets
            // 14 * 371 = 5194 tokens, the largest 4210 * 371 = 1561910.
            source.tokenCount = row.chunks * 371;
            source.status = row.status;
            if (row.pasted)
                source.pastedText = std::string("Macro 1: greet the customer.\n");
            else
                source.fileURL = std::string("/home/user/Handbook/") + row.name;
            index.sources.push_back(source);
        }
        // The id is read from the stored source, so this has to follow the loop. In an index that
        // starts empty, position 2 is "Service manual.pdf".
        index.selectedSourceID = index.sources[2].id;
    });
    model::Variant variant = state.currentVariant();
    variant.settings.targetChunkSize = 512;
    variant.settings.enrichments.insert(model::Enrichment::generatedQuestions);
    variant.recordedLatencies = {1.2, 0.9, 1.6};
    state.updateCurrentVariant(variant);
}

// Comparing with an empty list, rather than asking for emptiness, makes a failure print the
// entries found. Both checks are EXPECT, so a bad layout still gets its screenshot.
void checkLayout(QWidget* window, const char* what)
{
    EXPECT_EQ(lumisk::test::squeezedControls(window), std::vector<std::string>()) << what;
    EXPECT_EQ(lumisk::test::overlappingNeighbours(window), std::vector<std::string>()) << what;
}

TEST_F(KnowledgePageFixture, ScreenshotsOfTheSourcesAndSettingsPages)
{
    fillHandbook(*state);
    // The larger width and the larger height are taken separately: 900 x 700 and 1000 x 600 would
    // give 1000 x 700.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    // Both sizes run on the same window and state, so each round has to undo what it changes.
    for (const auto& [size, suffix] :
         {std::pair{smallest, "smallest"}, std::pair{QSize(1440, 900), "1440x900"}}) {
        SCOPED_TRACE(suffix);
        window->resize(size);
        SourcesPage* sources = sourcesPage();
        ASSERT_NE(sources, nullptr);
        settle();
        checkLayout(window, "sources");
        // Every TYPE cell shows its whole label ("PDF · 1235 pp").
        const auto* table = qobject_cast<const screens::SourceTableModel*>(sources->table()->model());
        // The cast gives null for a model of another class, and the width is read from it below.
        ASSERT_NE(table, nullptr);
        const QFontMetrics typeMetrics(screens::SourceRowDelegate::rowFont());
        for (const SourceDocument& source : state->selectedIndex().sources) {
            const QString label = screens::sourceTypeLabel(source);
            // elidedText returns its input unchanged only when it fits, so equality means that no
            // ellipsis was needed. The width is measured in the delegate's own row font.
            EXPECT_EQ(typeMetrics.elidedText(label, Qt::ElideRight, table->typeWidth()), label);
        }
        saveShot(window, QStringLiteral("sources-") + QLatin1String(suffix));

        // Reading a folder: the progress row under the toolbar.
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isReadingSources = true;
            index.readingProgress = model::Progress{1240, 3000};
        });
        // The state was changed directly, not through the page, so the page is flushed before the
        // layout is measured and drawn.
        sources->flush();
        settle();
        checkLayout(window, "sources reading");
        saveShot(window, QStringLiteral("sources-reading-") + QLatin1String(suffix));
        // Without this the second size would take its plain Sources shot with the progress row
        // still there.
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isReadingSources = false;
            index.readingProgress.reset();
        });

        QTest::mouseClick(sources->pasteButton(), Qt::LeftButton);
        PasteTextSheet* sheet = sources->pasteSheet();
        ASSERT_NE(sheet, nullptr);
        // The title repeats the name of a source already in the list; the sheet is rejected below,
        // so no second one is meant to appear.
        QTest::keyClicks(sheet->titleField(), QStringLiteral("Support macros"));
        sheet->textEditor()->setPlainText(QStringLiteral(
            "# Macros\n\nMacro 1: greet the customer by name.\nMacro 2: ask for the serial number."));
        settle();
        checkLayout(sheet, "paste sheet");
        saveShot(sheet, QStringLiteral("paste-sheet-") + QLatin1String(suffix));
        // Leaving by reject keeps the pasted text out of the index, and the second size starts
        // from the same nine sources.
        sheet->reject();
        settle();

        SettingsPage* settings = settingsPage();
        ASSERT_NE(settings, nullptr);
        settle();
        checkLayout(window, "settings");
        saveShot(window, QStringLiteral("settings-") + QLatin1String(suffix));
        // The recipe's lower half and the enrichment progress.
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isEnriching = true;
            index.enrichProgress = model::Progress{4711, 13006};
        });
        settings->flush();
        // Scrolling goes by the positions the widgets have now, so it comes after the flush that
        // brings in the enrichment progress.
        settings->ensureWidgetVisible(settings->recipe()->duplicateButton());
        settle();
        checkLayout(window, "settings scrolled");
        saveShot(window, QStringLiteral("settings-scrolled-") + QLatin1String(suffix));
        // Put back for the same reason as the reading progress: the next size photographs the
        // unscrolled Settings page without it.
        state->updateSelectedIndex([](RAGIndex& index) {
            index.isEnriching = false;
            index.enrichProgress.reset();
        });
    }
}

}  // namespace
}  // namespace lumisk::app::test
