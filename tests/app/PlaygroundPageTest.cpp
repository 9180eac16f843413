// The Playground page against the scripted stand-in model server: typing and asking, every stage
// filled, the answer streaming into the page before the reply ends, the notices and enabling rules,
// each query transform's stages, and a model server that is down.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "ShellFixture.hpp"
#include "screens/knowledge/PlaygroundPage.hpp"
#include "screens/knowledge/PlaygroundPageParts.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Spinner.hpp"

namespace lumisk::app::test {
namespace {

using lumisk::test::ScriptedReply;
using lumisk::test::ScriptedUsage;
using model::AppState;
using model::IndexKind;
using model::QueryTransform;

// Builds a chunk without an embedding, which is what the notice for a vector index depends on. The
// token count is the same for each chunk, so size doesn't set them apart.
model::DocumentChunk chunkOf(std::string text, std::vector<std::string> breadcrumb, std::int64_t index)
{
    model::DocumentChunk chunk;
    chunk.text = std::move(text);
    chunk.breadcrumb = std::move(breadcrumb);
    chunk.tokenCount = 10;
    chunk.index = index;
    return chunk;
}

// Opens the Playground on one source of three chunks, with a keyword index, no query transform and
// the top 2 results. The chunks are put straight into the state, so no import or build runs and
// tests can count the server's requests from zero. Tests change settings or the client through the
// helpers, type a question, press Ask and call answered() before reading the result.
class PlaygroundPageFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The client is in place before the window opens, so nothing in the window starts without
        // one.
        useConfiguration(lumisk::test::standInConfiguration(server));
        window = newWindow();
        state = window->appState();
        model::SourceDocument source;
        source.name = "fruit.md";
        source.chunkCount = 3;
        model::ChunkList chunks{chunkOf("bananas grow in tropical climates", {"Fruit", "Banana"}, 1),
                                chunkOf("apples grow in cool climates", {"Fruit", "Apple"}, 2),
                                chunkOf("carrots are root vegetables", {"Vegetables"}, 3)};
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources.push_back(source);
            // The list is keyed by the id of the source pushed above. The copy in sources carries
            // the same id, which ties the two together.
            index.chunksByDocument[source.id] = std::move(chunks);
        });
        changeSettings([](model::BuildSettings& s) {
            s.index = IndexKind::keyword;
            s.transform = QueryTransform::direct;
            // One fewer than the chunks available, so tests can see the limit at work.
            s.topK = 2;
        });
        state->setSelectedTab(model::AppTab::playground);
        settle();
        // The page exists once its tab is selected and the events have been handled. The pointer
        // is good for this visit only; a test that leaves the tab has to fetch it again.
        page = qobject_cast<PlaygroundPage*>(ragWorkspace(window)->page());
        ASSERT_NE(page, nullptr);
    }

    void TearDown() override
    {
        // A question still under way ends with the window.
        studio.reset();
        // Released after the studio, so that a question cut short by the closing window still has
        // its client.
        client.reset();
        ShellFixture::TearDown();
    }

    // Every chunk embedded in 64 numbers, a Hybrid index, queries embedded by `embedder`, and a
    // question typed.
    void askHybridOf(const lumisk::test::StandInModelServer& embedder)
    {
        // Only prepares the question; pressing Ask is left to the test, which can first queue
        // replies for the server.
        auto configuration = lumisk::test::standInConfiguration(embedder);
        configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
        useConfiguration(configuration);
        // The vectors are all alike, so none of the chunks is favoured by its embedding. Each has
        // length 1, as 64 times 0.125 squared is 1.
        state->updateSelectedIndex([](model::RAGIndex& index) {
            for (auto& [id, chunks] : index.chunksByDocument)
                for (auto& chunk : chunks.edit())
                    chunk.embedding = model::Embedding(std::vector<double>(64, 0.125));
        });
        changeSettings([](model::BuildSettings& s) { s.index = IndexKind::hybrid; });
        typeQuestion(QStringLiteral("Where do bananas grow?"));
    }

    void useConfiguration(llm::ModelConfiguration configuration)
    {
        // The old client is destroyed before the new one is made, so the fixture never holds two
        // at once.
        client.reset();
        client.emplace(std::move(configuration));
    }

    // Works on a copy of the current variant and hands it back through the state, so the page
    // hears of the change as it would of any other. On return the page has caught up.
    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state->currentVariant();
        change(variant.settings);
        state->updateCurrentVariant(variant);
        settle();
    }

    // Looks the index up on each call, so the wait in answered() sees the flag change.
    const model::RAGIndex& index() const { return state->selectedIndex(); }

    // Sends real key presses and doesn't clear the field, so a second call adds to the text
    // already there.
    void typeQuestion(const QString& text)
    {
        page->questionField()->setFocus();
        QTest::keyClicks(page->questionField(), text);
        settle();
    }

    // Waits for the question to end; false when it didn't within a generous bound.
    bool answered()
    {
        // Relies on isAsking being raised before the click or key press returns. If it rose later,
        // this would report an ended question before it had begun.
        const bool ended =
            lumisk::test::holdsWithin(std::chrono::seconds(20), [this] { return !index().isAsking; });
        // The state changes before the widgets do; without this, tests could read the labels of
        // the running question.
        settle();
        return ended;
    }

    // Declared before the client, so that it is destroyed after it.
    lumisk::test::StandInModelServer server;
    std::optional<services::ScopedModelClient> client;
    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    PlaygroundPage* page = nullptr;
};

TEST_F(PlaygroundPageFixture, ANewQuestionShowsThePlaceholder)
{
    EXPECT_EQ(page->content(), PlaygroundPage::Content::placeholder);
    EXPECT_EQ(page->placeholderLabel()->text(),
              QStringLiteral("Ask a question to see retrieval and the answer."));
    // isHidden() asks whether the label itself was hidden, so the answer doesn't depend on the
    // window being on screen.
    EXPECT_TRUE(page->noticeLabel()->isHidden());
    EXPECT_FALSE(page->askButton()->isEnabled());  // empty question

    typeQuestion(QStringLiteral("   "));
    // The text is stored as typed, with its three blanks untrimmed.
    EXPECT_EQ(index().playgroundQuestion, "   ");
    EXPECT_TRUE(page->askButton()->isEnabled());  // blanks count as a question
}

// Goes through one question in three parts: the page while the reply is stalled, the page once it
// has ended, and what can be done with the result afterwards, including leaving the tab and coming
// back.
TEST_F(PlaygroundPageFixture, AskingFillsEveryStageAndStreamsTheAnswer)
{
    // A stall after two words of the reply: the page must show them while the reply hasn't ended.
    auto configuration = lumisk::test::standInConfiguration(server);
    // Must stay well above the stall of 3 seconds below, or the client would give up on the quiet
    // connection in the middle of the reply.
    configuration.idleTimeoutSeconds = 20;
    useConfiguration(configuration);
    // The usage figures come back in the breakdown further down as 120 prompt tokens, 7 generated
    // and 40 cached.
    ScriptedReply reply =
        ScriptedReply::text("Bananas grow in tropical climates.", ScriptedUsage{120, 7, 40});
    reply.stallAfterPieces = 2;
    reply.stallSeconds = 3;
    server.enqueue(reply);

    typeQuestion(QStringLiteral("Where do bananas grow?"));
    EXPECT_EQ(index().playgroundQuestion, "Where do bananas grow?");
    // Return in the field asks just as the button does.
    QTest::keyClick(page->questionField(), Qt::Key_Return);
    EXPECT_TRUE(index().isAsking);
    settle();
    EXPECT_FALSE(page->askButton()->isEnabled());
    EXPECT_FALSE(page->warmUpButton()->isEnabled());

    // Partial text on screen while the question still runs, with the chunks already ranked.
    QTRY_VERIFY_WITH_TIMEOUT(!page->answerLabel()->text().isEmpty() && page->answerLabel()->isVisible(),
                             15000);
    EXPECT_TRUE(index().isAsking);
    EXPECT_EQ(page->content(), PlaygroundPage::Content::result);
    // Different from the full reply, yet the start of it: together these two checks prove the text
    // is partial rather than finished or wrong.
    EXPECT_NE(page->answerLabel()->text(), QStringLiteral("Bananas grow in tropical climates."));
    EXPECT_TRUE(QStringLiteral("Bananas grow in tropical climates.").startsWith(page->answerLabel()->text()))
        << utf8(page->answerLabel()->text());
    EXPECT_EQ(page->cards().size(), 2u);
    // Saving needs a finished result, and so far there is only progress.
    EXPECT_FALSE(page->saveButton()->isEnabled());

    ASSERT_TRUE(answered());
    ASSERT_TRUE(index().playgroundResult);
    // The progress is dropped when the result arrives, so the page has a single source for what it
    // shows.
    EXPECT_FALSE(index().playgroundProgress);
    const model::PlaygroundResult& result = *index().playgroundResult;
    EXPECT_EQ(page->answerLabel()->text(), QStringLiteral("Bananas grow in tropical climates."));
    // The direct transform searches with the question itself, so the rewrite stage takes no time.
    EXPECT_EQ(page->stageValue(QStringLiteral("Rewrite")), QStringLiteral("0 ms"));
    EXPECT_EQ(page->stageValue(QStringLiteral("Search")),
              QString::number(result.searchMS) + QStringLiteral(" ms"));
    EXPECT_EQ(page->stageValue(QStringLiteral("Pack")),
              QString::number(result.packMS) + QStringLiteral(" ms"));
    // The seconds are cut to whole milliseconds before being shown with two decimals: 3.1279
    // becomes 3127 ms, then 3.127, and reads "3.13 s".
    EXPECT_EQ(
        page->stageValue(QStringLiteral("Answer")),
        QString::asprintf(
            "%.2f s", static_cast<double>(static_cast<std::int64_t>(result.answerSeconds * 1000)) / 1000.0));
    // The bound sits below the scripted 3 seconds to leave room for timing differences.
    EXPECT_GE(result.answerSeconds, 2.0);  // the stall is part of the answer
    EXPECT_TRUE(page->totalLabel()->text().startsWith(QStringLiteral("Total ")));
    EXPECT_EQ(page->retrievedHeader()->text(), QStringLiteral("Retrieved \u00b7 2 of 3"));
    EXPECT_EQ(page->searchKindLabel()->text(), QStringLiteral("keyword top-2"));
    EXPECT_EQ(page->queryLabel()->text(), QStringLiteral("Search query"));
    EXPECT_EQ(page->queryBox()->text(), QStringLiteral("Where do bananas grow?"));
    ASSERT_EQ(page->cards().size(), 2u);
    // The banana chunk shares both "bananas" and "grow" with the question, the apple chunk only
    // "grow", and the carrot chunk neither, which fixes the order. Ranks count from 1.
    EXPECT_EQ(page->cards()[0]->titleLabel()->text(), QStringLiteral("1. Fruit > Banana"));
    EXPECT_EQ(page->cards()[0]->pillText(), QStringLiteral("In prompt"));
    EXPECT_EQ(page->liveLabel()->text(), QStringLiteral("Live \u00b7 keyword search + on-device model"));
    // The tokens kept free for the answer count as used, so the header shows what is taken from
    // the budget and not just what was sent.
    const std::int64_t used =
        result.instructionsTokens + result.contextTokens + result.questionTokens + result.answerReserveTokens;
    EXPECT_EQ(page->contextHeader()->text(), QString::number(used) + QStringLiteral(" of 3000 tokens"));
    EXPECT_EQ(page->contextLegend()[1]->label()->text(), QStringLiteral("2 chunks"));
    EXPECT_TRUE(page->breakdownSection()->isVisibleTo(page));
    EXPECT_EQ(page->breakdownLegend()[0]->label()->text(),
              QStringLiteral("Processing prompt \u00b7 120 tokens (40 cached)"));
    EXPECT_EQ(page->breakdownLegend()[1]->label()->text(),
              QStringLiteral("Generating reply \u00b7 7 tokens"));
    // One finished question adds one latency to the variant.
    EXPECT_EQ(state->currentVariant().recordedLatencies.size(), 1u);

    // The result's own question and its rank-1 breadcrumb, whatever the field says now.
    typeQuestion(QStringLiteral(" more"));
    QTest::mouseClick(page->saveButton(), Qt::LeftButton);
    ASSERT_EQ(index().testQuestions.size(), 1u);
    EXPECT_EQ(index().testQuestions[0].question, "Where do bananas grow?");
    EXPECT_EQ(index().testQuestions[0].expectedBreadcrumb, (std::vector<std::string>{"Fruit", "Banana"}));
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    // The clipboard gets the whole prompt, not the answer.
    EXPECT_EQ(QApplication::clipboard()->text(), qs(result.fullPrompt));

    // A later visit builds the page afresh and shows the same result.
    state->setSelectedTab(model::AppTab::sources);
    settle();
    state->setSelectedTab(model::AppTab::playground);
    settle();
    // The old pointer belongs to the page of the earlier visit and must not be used again.
    page = qobject_cast<PlaygroundPage*>(ragWorkspace(window)->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->content(), PlaygroundPage::Content::result);
    // The new field is filled from the question kept in the state, so the later " more" is there
    // although the result shown is for the shorter question.
    EXPECT_EQ(page->questionField()->text(), QStringLiteral("Where do bananas grow? more"));
}

TEST_F(PlaygroundPageFixture, ASpotlightIndexIsRefused)
{
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::spotlight; });
    typeQuestion(QStringLiteral("Where do bananas grow?"));
    EXPECT_EQ(
        page->noticeLabel()->text(),
        QStringLiteral("Live retrieval currently covers Keyword, Vector, and Hybrid \u2014 Spotlight isn't "
                       "implemented yet. Switch Settings to try it."));
    EXPECT_TRUE(page->noticeLabel()->isVisibleTo(page));
    EXPECT_FALSE(page->askButton()->isEnabled());
    // The key is a second way to ask that doesn't go through the button, so it has to refuse by
    // itself.
    QTest::keyClick(page->questionField(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(index().isAsking);
    // The refusal comes before any work: no chat request reached the server.
    EXPECT_TRUE(server.requests("/v1/chat/completions").empty());
    EXPECT_EQ(page->content(), PlaygroundPage::Content::placeholder);
}

TEST_F(PlaygroundPageFixture, NoticesFollowTheIndex)
{
    // A vector index with a chunk lacking its embedding: the notice shows, and Ask stays enabled.
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::vector; });
    typeQuestion(QStringLiteral("q"));
    EXPECT_EQ(
        page->noticeLabel()->text(),
        QStringLiteral("This index needs embeddings for the current chunks \u2014 click Build in the toolbar "
                       "first."));
    EXPECT_TRUE(page->askButton()->isEnabled());

    // A warm-up status hides behind a readiness notice and shows once the index is ready.
    state->updateSelectedIndex([](model::RAGIndex& i) { i.warmUpStatus = "Warm-up failed: no"; });
    settle();
    EXPECT_NE(page->noticeLabel()->text(), QStringLiteral("Warm-up failed: no"));
    // A keyword index needs no embeddings, so the readiness notice goes and the status set earlier
    // comes into view.
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::keyword; });
    EXPECT_EQ(page->noticeLabel()->text(), QStringLiteral("Warm-up failed: no"));

    // Sources without chunks.
    state->updateSelectedIndex([](model::RAGIndex& i) { i.chunksByDocument.clear(); });
    settle();
    // The notice goes by the chunks: the source is still listed, yet it reads as if none were
    // imported. It also comes before the warm-up status, which is still set.
    EXPECT_EQ(page->noticeLabel()->text(),
              QStringLiteral("No sources imported yet \u2014 add documents in Sources first."));
    EXPECT_FALSE(page->askButton()->isEnabled());
}

TEST_F(PlaygroundPageFixture, WarmUpShowsItsSpinnerThenItsStatus)
{
    QTest::mouseClick(page->warmUpButton(), Qt::LeftButton);
    // Raised during the click itself; the wait below would otherwise be over before the warm-up
    // began.
    EXPECT_TRUE(index().isWarmingUp);
    settle();
    // isVisibleTo() asks whether the widget would show if the page did, so it doesn't depend on
    // the state of the window.
    EXPECT_TRUE(page->warmUpSpinner()->isVisibleTo(page));
    QTRY_VERIFY_WITH_TIMEOUT(!index().isWarmingUp, 20000);
    settle();
    EXPECT_TRUE(page->warmUpButton()->isVisibleTo(page));
    // Only the opening is compared, because a time that varies follows it.
    EXPECT_TRUE(page->noticeLabel()->text().startsWith(QStringLiteral("Model warmed up in ")))
        << utf8(page->noticeLabel()->text());
}

// One transform with the label the page gives its query and whether the token breakdown appears.
struct TransformCase {
    QueryTransform transform;
    const char* label;
    bool hasBreakdown;
};

// Each parameter runs with a fixture of its own, so the server's request count starts from zero
// for each transform.
class PlaygroundTransformTest : public PlaygroundPageFixture,
                                public ::testing::WithParamInterface<TransformCase> {};

TEST_P(PlaygroundTransformTest, EachTransformShowsItsOwnStages)
{
    const TransformCase c = GetParam();
    changeSettings([&](model::BuildSettings& s) { s.transform = c.transform; });
    typeQuestion(QStringLiteral("Where do bananas grow?"));
    QTest::mouseClick(page->askButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    ASSERT_TRUE(index().playgroundResult);
    const model::PlaygroundResult& result = *index().playgroundResult;
    EXPECT_EQ(page->content(), PlaygroundPage::Content::result);
    EXPECT_EQ(page->queryLabel()->text(), QString::fromUtf8(c.label));
    EXPECT_EQ(page->queryBox()->text(), qs(result.rewrittenQuery));
    EXPECT_EQ(page->stageValue(QStringLiteral("Rewrite")),
              QString::number(result.rewriteMS) + QStringLiteral(" ms"));
    EXPECT_EQ(page->answerLabel()->text(), qs(result.answer));
    // Without this, an empty label would match an empty answer and the check above would prove
    // nothing.
    EXPECT_FALSE(result.answer.empty());
    EXPECT_EQ(page->breakdownSection()->isVisibleTo(page), c.hasBreakdown);
    // A transform that asks the model first has a query of its own.
    if (c.transform == QueryTransform::direct)
        EXPECT_EQ(result.rewrittenQuery, "Where do bananas grow?");
    else
        EXPECT_GE(server.requests("/v1/chat/completions").size(), 2u);
}

// The tool transform is the one case here without a breakdown.
INSTANTIATE_TEST_SUITE_P(
    Transforms, PlaygroundTransformTest,
    ::testing::Values(TransformCase{QueryTransform::direct, "Search query", true},
                      TransformCase{QueryTransform::rewrite, "Rewritten query", true},
                      TransformCase{QueryTransform::multiQuery, "Query variants, merged by rank", true},
                      TransformCase{QueryTransform::hyde, "Drafted hypothetical answer, searched as-is",
                                    true},
                      TransformCase{QueryTransform::tool, "Search queries issued by the model", false}));

// A model server that is down, or answers the model list with an error, gives the answer the
// reason as a sentence naming the server and the cause; never the key, never a hang.
TEST_F(PlaygroundPageFixture, AServerThatIsDownGivesTheMessageNotAHang)
{
    // One way for the server to fail, with the two parts of the sentence that depend on it: the
    // reason in brackets and the remedy after the dash.
    struct DownCase {
        const char* name;
        bool closedPort;
        std::optional<ScriptedReply> modelList;  // the stand-in's answer to GET /v1/models
        const char* reason;                      // "{url}" stands for the server's address
        const char* remedy;                      // a running server is never told to start
    };
    const DownCase cases[] = {
        {"nothing listening", true, std::nullopt,
         "Couldn't reach the model server at {url}: connection refused", "start the local model server"},
        {"an error status", false,
         ScriptedReply::httpStatus(503, R"({"error":{"message":"the model is still loading"}})"),
         "The model server at {url} answered 503 Service Unavailable: the model is still loading",
         "look in the running model server's log for why it answered an error"},
        {"a wrong address", false,
         ScriptedReply::httpStatus(404, "<html><title>404 Not Found</title></html>", "text/html"),
         "The model server at {url} answered 404 Not Found: 404 Not Found",
         "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)"},
    };
    // Typed once; each round asks the same text again, as asking doesn't clear the field.
    typeQuestion(QStringLiteral("Where do bananas grow?"));
    for (const DownCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = lumisk::test::standInConfiguration(server);
        if (c.closedPort) configuration.baseURL = lumisk::test::closedPortURL();
        useConfiguration(configuration);
        // Queued for the model list alone and once per round, so no failure is left over for the
        // next case.
        if (c.modelList) server.enqueue("/v1/models", *c.modelList);
        QTest::mouseClick(page->askButton(), Qt::LeftButton);
        ASSERT_TRUE(answered());
        const QString reason = QString::fromUtf8(c.reason).replace(
            QStringLiteral("{url}"), QString::fromStdString(configuration.baseURL));
        // Retrieval by keyword needs no server, so the message can still report 2 chunks, and the
        // cards below still appear.
        EXPECT_EQ(page->answerLabel()->text(),
                  QStringLiteral("Retrieved 2 chunk(s). On-device model unavailable (") + reason +
                      QStringLiteral(") \u2014 ") + QString::fromUtf8(c.remedy) +
                      QStringLiteral(" to generate a real answer."));
        EXPECT_FALSE(page->answerLabel()->text().contains(QString::fromUtf8(lumisk::test::kTestApiKey)));
        EXPECT_EQ(page->cards().size(), 2u);
        // A failed question leaves Ask ready, so the user can try again once the server is back.
        EXPECT_TRUE(page->askButton()->isEnabled());
    }
}

// A question that couldn't be embedded finds nothing by vector: the Search stage says so and why,
// while the keyword hits still come back.
TEST_F(PlaygroundPageFixture, AQuestionThatCouldntBeEmbeddedSaysSoUnderItsSearchStage)
{
    askHybridOf(server);

    // Embedded: no note.
    QTest::mouseClick(page->askButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    // The one request is for the question; the chunks got their vectors directly in askHybridOf().
    EXPECT_EQ(server.requests("/v1/embeddings").size(), 1u);
    EXPECT_FALSE(page->searchNoteLabel()->isVisibleTo(page));
    EXPECT_EQ(index().playgroundResult->embeddingFailure, std::nullopt);

    // Only the embeddings path fails, so the chat reply still arrives and the answer checked below
    // isn't empty.
    server.enqueue("/v1/embeddings",
                   ScriptedReply::httpStatus(500, R"({"error":{"message":"no embedding model is loaded"}})"));
    QTest::mouseClick(page->askButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(page->searchNoteLabel()->isVisibleTo(page));
    EXPECT_EQ(page->searchNoteLabel()->text(),
              QStringLiteral("Search: the question couldn't be embedded, so the vector search found nothing "
                             "\u2014 The model server at %1 answered 500 Internal Server Error: no embedding "
                             "model is loaded")
                  .arg(QString::fromStdString(server.baseURL())));
    // The note repeats the server's own message, so any markup in it must be shown as it stands.
    EXPECT_EQ(page->searchNoteLabel()->textFormat(), Qt::PlainText);
    ASSERT_EQ(page->cards().size(), 2u);
    for (const model::RetrievedChunk& hit : index().playgroundResult->retrieved) {
        // A vector score of 0 beside a positive keyword score shows which half of the hybrid
        // search found the hit.
        EXPECT_EQ(hit.vectorScore, 0.0);
        EXPECT_GT(hit.keywordScore, 0.0);
    }
    EXPECT_FALSE(page->answerLabel()->text().isEmpty());

    // The next question, embedded again, drops the note.
    QTest::mouseClick(page->askButton(), Qt::LeftButton);
    // The queued error served one request, so this question gets an ordinary embedding again.
    ASSERT_TRUE(answered());
    EXPECT_FALSE(page->searchNoteLabel()->isVisibleTo(page));
}

// After the embedding model changes, the index's vectors (64 numbers) meet a question embedded in 32:
// the Search stage says the index was embedded by another model and needs a build, while the keyword
// hits still come back.
TEST_F(PlaygroundPageFixture, AQuestionEmbeddedByAnotherModelSaysTheIndexNeedsABuild)
{
    lumisk::test::StandInOptions options;
    options.embeddingDimension = 32;
    // Lives in the test body, while the client pointing at it lasts until TearDown(). The question
    // therefore has to end before the test returns.
    lumisk::test::StandInModelServer smaller(options);
    ASSERT_TRUE(smaller.listening());
    askHybridOf(smaller);
    QTest::mouseClick(page->askButton(), Qt::LeftButton);
    ASSERT_TRUE(answered());
    // The question did get its embedding, so the note below is about vectors of unequal length and
    // not about a failed request.
    EXPECT_EQ(smaller.requests("/v1/embeddings").size(), 1u);
    EXPECT_TRUE(page->searchNoteLabel()->isVisibleTo(page));
    EXPECT_EQ(page->searchNoteLabel()->text(),
              QStringLiteral("Search: the index was embedded by another model: its vectors have 64 numbers, "
                             "the question's 32, so the vector search skipped its chunks \u2014 the index "
                             "needs a build."));
    ASSERT_EQ(page->cards().size(), 2u);
    for (const model::RetrievedChunk& hit : index().playgroundResult->retrieved) {
        EXPECT_EQ(hit.vectorScore, 0.0);
        EXPECT_GT(hit.keywordScore, 0.0);
    }
}

// A snippet keeps its line breaks and takes at most two lines, the second ending in "…" when the
// snippet goes on; a long line wraps into the same two.
TEST_F(PlaygroundPageFixture, SnippetsKeepLineBreaksWithinTwoLines)
{
    // A snippet, the lines expected on its card, and whether text was left out.
    struct Row {
        std::string snippet;
        QStringList lines;  // empty: two lines, wrapped where the card's width has them
        bool cut;
    };
    std::string longLine;
    // 80 times 8 characters makes 640, meant to be far more than two lines of a card can hold.
    for (int i = 0; i < 80; ++i) longLine += "bananas ";
    // In the first row the third line is dropped and the ellipsis follows the full stop of the
    // second. In the second row "\r\n" counts as one break, so the text fills exactly two lines
    // and nothing is cut.
    const std::vector<Row> rows{
        {"Refunds\nCustomers may ask.\nAfter that, store credit.",
         {QStringLiteral("Refunds"), QStringLiteral("Customers may ask.\u2026")},
         true},
        {"Refunds\r\nCustomers may ask.",
         {QStringLiteral("Refunds"), QStringLiteral("Customers may ask.")},
         false},
        {"One short line.", {QStringLiteral("One short line.")}, false},
        {longLine, {}, true},
    };
    // The result is written straight into the state; no question is asked, so only the drawing of
    // the cards is tested.
    state->updateSelectedIndex([&](model::RAGIndex& i) {
        model::PlaygroundResult result;
        result.question = "q";
        for (std::size_t n = 0; n < rows.size(); ++n) {
            model::RetrievedChunk hit;
            hit.rank = static_cast<std::int64_t>(n) + 1;
            hit.breadcrumb = {"Policies"};
            hit.snippet = rows[n].snippet;
            hit.inPrompt = true;
            result.retrieved.push_back(hit);
        }
        i.playgroundResult = result;
    });
    settle();
    ASSERT_EQ(page->cards().size(), rows.size());
    for (std::size_t n = 0; n < rows.size(); ++n) {
        auto* label = qobject_cast<ui::ClampedLabel*>(page->cards()[n]->snippetLabel());
        ASSERT_NE(label, nullptr);
        // The label keeps the whole snippet as its text; the cut applies only to what shown()
        // returns.
        EXPECT_EQ(label->text(), qs(rows[n].snippet));
        const ui::ClampedText shown = label->shown();
        // Where the long line wraps depends on font and width, so only the number of lines is
        // fixed.
        if (rows[n].lines.isEmpty())
            EXPECT_EQ(shown.lineCount(), 2) << rows[n].snippet;
        else
            EXPECT_EQ(shown.lines(), rows[n].lines) << rows[n].snippet;
        EXPECT_EQ(shown.isCut(), rows[n].cut) << rows[n].snippet;
        // Holds in both directions: a cut snippet ends in the ellipsis, and a complete one must
        // not.
        EXPECT_EQ(shown.lines().last().endsWith(QStringLiteral("\u2026")), rows[n].cut) << rows[n].snippet;
        // The card gives the snippet the height of its lines, no more.
        EXPECT_EQ(label->contentsRect().height(), shown.height()) << rows[n].snippet;
    }
}

// Puts the same markup into the question, query, answer, breadcrumb and snippet. Read as rich
// text, the tags would vanish and turn into bold and italics.
TEST_F(PlaygroundPageFixture, UserTextIsShownAsPlainText)
{
    const QString markup = QStringLiteral("<b>bold</b> & <i>bananas</i>");
    state->updateSelectedIndex([&](model::RAGIndex& i) {
        model::PlaygroundResult result;
        result.question = utf8(markup);
        result.rewrittenQuery = utf8(markup);
        result.answer = utf8(markup);
        model::RetrievedChunk hit;
        hit.rank = 1;
        hit.breadcrumb = {utf8(markup)};
        hit.snippet = utf8(markup);
        result.retrieved = {hit};
        i.playgroundResult = result;
    });
    settle();
    QLabel* snippet = page->cards()[0]->snippetLabel();
    // The format is checked as well as the text, because QLabel::text() returns the string it was
    // given even when it draws it as rich text.
    EXPECT_EQ(snippet->textFormat(), Qt::PlainText);
    EXPECT_EQ(snippet->text(), markup);
    // The long text views hold plain text only.
    for (ui::LongTextView* text : {page->queryBox(), page->answerLabel()})
        EXPECT_EQ(text->shownText(), markup);
}

}  // namespace
}  // namespace lumisk::app::test
