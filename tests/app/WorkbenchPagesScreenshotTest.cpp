// Renders the Playground, Index and Export pages with content at the project window's minimum size
// and at 1440 × 900 into PNG files for review (LUMISK_SHOTS_DIR when set, else the build's
// screenshots folder), and checks that no text-bearing control is squeezed below its text, no
// neighbours overlap, no divider sits flush against a row and the Index list's cards keep clear of
// its scroll bar.

#include <QListView>

#include "ShellFixture.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;

// Both tests fill a new window's AppState with fixed content and then, for each page, select its
// tab, resize the window, take a shot and check the layout. save() settles and grabs the window
// before expectLaidOut() runs, so the checks see the same layout as the picture, and the scroll
// bar check reads that very image. fillWorkbench() has to come first in a test: later steps edit
// the sources, chunks and Playground result it leaves behind. The document's state carries over
// from one shot to the next, so the order of the steps matters.
QImage save(QWidget* widget, const QString& name)
{
    // Callers have just switched the tab, resized the window or edited the document, so this has
    // to come before the grab.
    settle();
    const QImage image = widget->grab().toImage();
    // EXPECT and not ASSERT: a file that can't be written is reported, but the image is still
    // returned and the layout checks go on.
    EXPECT_TRUE(image.save(lumisk::test::shotFile(name))) << utf8(name);
    return image;
}

// Room kept between the Index list's cards and its scroll bar.
constexpr int kScrollBarClearance = 4;

void expectLaidOut(ProjectWindow* window, const QImage& shot, const char* name)
{
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // entries that were found.
    EXPECT_EQ(lumisk::test::squeezedControls(window), std::vector<std::string>{}) << name;
    EXPECT_EQ(lumisk::test::overlappingNeighbours(window), std::vector<std::string>{}) << name;
    EXPECT_EQ(lumisk::test::crowdedDividers(window), std::vector<std::string>{}) << name;
    // The cast gives null on the other pages, which skips the scroll bar check there.
    if (auto* index = qobject_cast<IndexPage*>(ragWorkspace(window)->page())) {
        EXPECT_FALSE(
            lumisk::test::drawnBesideScrollBar(index->chunkList(), window, shot, kScrollBarClearance))
            << name << ": a card runs up to the scroll bar";
    }
}

model::DocumentChunk chunk(std::int64_t index, std::vector<std::string> breadcrumb, std::string text)
{
    model::DocumentChunk c;
    c.index = index;
    c.breadcrumb = std::move(breadcrumb);
    c.text = std::move(text);
    // A rough estimate of one token per four bytes, rounded down: the 61 bytes of the "Replacing"
    // text give 15. It reads c.text because the parameter has already been moved from.
    c.tokenCount = static_cast<std::int64_t>(c.text.size() / 4);
    return c;
}

void fillWorkbench(AppState& state)
{
    state.renameProject("Field Guide");
    model::SourceDocument guide;
    guide.name = "battery-guide.md";
    // Matches the three chunks below. The token count is a set figure, not the sum of the chunks'
    // own estimates.
    guide.chunkCount = 3;
    guide.tokenCount = 420;
    model::SourceDocument scan;
    scan.name = "charging-scan.pdf";
    // This source gets a status but no chunk list, so the guide alone supplies chunks.
    scan.status = model::SourceStatus::emptyPage(2);
    model::ChunkList chunks{
        chunk(1, {"Battery", "Charging"},
              "Charge the battery to 80 percent before storing the device for more than a week. A full "
              "charge left "
              "for months wears the cells faster than a partial one, and an empty battery can fall below the "
              "level "
              "from which it recovers."),
        chunk(2, {"Battery", "Storage"},
              "Store the device between 10 and 25 degrees, away from direct sunlight."),
        chunk(3, {"Battery", "Replacing"}, "Replace the battery when its capacity falls below 70 percent.")};
    // The first chunk alone gets a note, questions, a parent text and an embedding, so the shots
    // cover chunks with and without them.
    chunks[0].contextualNote = "From the battery chapter: how to charge before storage.";
    chunks[0].generatedQuestions = std::vector<std::string>{"How full should the battery be before storage?",
                                                            "Why not store it fully charged?"};
    chunks[0].parentText = std::string(1200, 'x');
    chunks[0].embedding = model::Embedding(std::vector<double>{0.1});
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources = {guide, scan};
        // Copied, not moved: the loop below still reads breadcrumbs and texts from the local list.
        index.chunksByDocument[guide.id] = chunks;
        index.playgroundQuestion = "How should I store the battery?";
        model::PlaygroundResult result;
        result.question = index.playgroundQuestion;
        result.rewrittenQuery = "battery storage charge level temperature";
        result.fullPrompt = "Context: …";
        result.answer =
            "Charge it to about 80 percent and keep it between 10 and 25 degrees, out of the sun.";
        result.rewriteMS = 420;
        result.searchMS = 35;
        result.packMS = 2;
        result.answerSeconds = 1.84;
        result.instructionsTokens = 27;
        result.contextTokens = 140;
        result.questionTokens = 8;
        result.answerReserveTokens = 800;
        // The bound must not exceed the number of chunks above, as i also indexes that list.
        for (int i = 0; i < 3; ++i) {
            model::RetrievedChunk hit;
            hit.rank = i + 1;
            hit.breadcrumb = chunks[static_cast<std::size_t>(i)].breadcrumb;
            // Cuts the first chunk's text at 160 bytes; the other two are shorter and stay whole.
            hit.snippet = chunks[static_cast<std::size_t>(i)].text.substr(0, 160);
            // All three scores fall as the rank grows, so they agree with the order of the hits:
            // keyword 2.4, 1.4, 0.4; vector 0.8, 0.7, 0.6; fused 0.033, 0.032, 0.031.
            hit.keywordScore = 2.4 - i;
            hit.vectorScore = 0.8 - 0.1 * i;
            hit.fusedScore = 0.033 - 0.001 * i;
            // Ranks 1 and 2 are in the prompt and rank 3 is left out. Rank 1 also counts as using
            // its parent, which fits the one chunk that has a parent text.
            hit.inPrompt = i < 2;
            hit.usedParent = i == 0;
            result.retrieved.push_back(hit);
        }
        result.answerBreakdown = model::AnswerBreakdown{1320, 520, 980, 512, 42};
        index.playgroundResult = result;
    });
    // Read after the rename at the top, so writing the whole project back keeps the new name.
    model::Project project = state.project();
    project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc());
    // Starts as a copy of the current settings, so the chunk size changed next is the one field
    // that can differ.
    project.lastBuiltSettings = state.currentVariant().settings;
    project.lastBuiltSettings->targetChunkSize = 300;  // the banner shows
    state.setProject(project);
}

TEST_F(ShellFixture, ScreenshotsOfPlaygroundIndexAndExport)
{
    ProjectWindow* window = newWindow();
    fillWorkbench(*window->appState());
    const std::pair<model::AppTab, const char*> pages[] = {{model::AppTab::playground, "playground"},
                                                           {model::AppTab::index, "index"},
                                                           {model::AppTab::export_, "export"}};
    for (const auto& [tab, name] : pages) {
        window->appState()->setSelectedTab(tab);
        // Asked for again on each page after its tab is selected, since the hint can depend on
        // what the window shows.
        window->resize(window->minimumSizeHint());
        expectLaidOut(window, save(window, QString::fromLatin1(name) + QStringLiteral("-minimum")), name);
        window->resize(1440, 900);
        expectLaidOut(window, save(window, QString::fromLatin1(name) + QStringLiteral("-1440x900")), name);
    }

    // A question that couldn't be embedded: the note under the stages.
    window->appState()->updateSelectedIndex([](model::RAGIndex& index) {
        // Relies on the result set by fillWorkbench(); the optional must hold a value here.
        index.playgroundResult->embeddingFailure = retrieval::EmbeddingProblem::failure(
            "Couldn't reach the model server at http://127.0.0.1:8080/v1: connection refused");
    });
    // The loop above ended on the Export page.
    window->appState()->setSelectedTab(model::AppTab::playground);
    window->resize(window->minimumSizeHint());
    expectLaidOut(window, save(window, QStringLiteral("playground-embedding-failed-minimum")), "playground");
    window->resize(1440, 900);
    expectLaidOut(window, save(window, QStringLiteral("playground-embedding-failed-1440x900")), "playground");
    // A question embedded by another model than the index's: the note says the index needs a build.
    window->appState()->updateSelectedIndex([](model::RAGIndex& index) {
        // Replaces the failure set before; the Playground tab is still selected.
        index.playgroundResult->embeddingFailure = retrieval::EmbeddingProblem::otherModel(32, 64);
    });
    window->resize(window->minimumSizeHint());
    expectLaidOut(window, save(window, QStringLiteral("playground-other-model-minimum")), "playground");
    window->resize(1440, 900);
    expectLaidOut(window, save(window, QStringLiteral("playground-other-model-1440x900")), "playground");
}

// Chunks, notes, questions and snippets with line breaks: the Index page's cards keep every line,
// the Playground's snippets at most two.
TEST_F(ShellFixture, ScreenshotsOfMultiLineChunks)
{
    ProjectWindow* window = newWindow();
    AppState& state = *window->appState();
    fillWorkbench(state);
    // Five lines, one of them empty, with both \n and \r\n breaks, so it goes well past the two
    // lines a snippet may show.
    const std::string policy =
        "# Refunds\nCustomers may ask for a refund within 30 days of purchase.\n\n"
        "After that, store credit is offered instead;\r\na manager can approve exceptions for damaged goods.";
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        // The guide is the first source and the one with chunks. edit() gives write access to its
        // list, which snapshots may share.
        model::ChunkList& chunks = index.chunksByDocument[index.sources[0].id].edit();
        chunks[0].text = policy;
        chunks[0].contextualNote = "From the returns chapter:\nwhen a refund is granted.";
        chunks[0].generatedQuestions = std::vector<std::string>{
            "How long do customers have\nto ask for a refund?", "Who approves exceptions?"};
        chunks[1].text = "Store the device\nbetween 10 and 25 degrees,\naway from direct sunlight.";
        // Every hit gets the long text first, then the second is overwritten with one of exactly
        // two lines, the most a snippet shows. The other order would lose the short one.
        for (model::RetrievedChunk& hit : index.playgroundResult->retrieved) hit.snippet = policy;
        index.playgroundResult->retrieved[1].snippet = "Store the device\nbetween 10 and 25 degrees.";
    });
    // The names differ from those of the test above, so its pictures aren't overwritten.
    const std::pair<model::AppTab, const char*> pages[] = {
        {model::AppTab::index, "index-multiline"}, {model::AppTab::playground, "playground-multiline"}};
    for (const auto& [tab, name] : pages) {
        state.setSelectedTab(tab);
        window->resize(window->minimumSizeHint());
        expectLaidOut(window, save(window, QString::fromLatin1(name) + QStringLiteral("-minimum")), name);
        window->resize(1440, 900);
        expectLaidOut(window, save(window, QString::fromLatin1(name) + QStringLiteral("-1440x900")), name);
    }
}

}  // namespace
}  // namespace lumisk::app::test
