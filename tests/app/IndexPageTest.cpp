// The Index page: the stale-settings banner, the summary tiles on a known fixture, the chunk cards'
// texts, an index of 100,000 chunks that opens without measuring or building a row per chunk, a
// scrolled list that paints its rows without measuring them again, and a list that keeps its chunks
// and its place while a build writes them.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include "ShellFixture.hpp"
#include "app/TopBarView.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "knowledge/SourceOperations.hpp"
#include "query/Evaluation.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "screens/knowledge/IndexPageCards.hpp"
#include "screens/knowledge/IndexPageModel.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/Screenshots.hpp"
#include "support/StandInModelServer.hpp"
#include "support/ToolTipChecks.hpp"
#include "support/WheelGestures.hpp"
#include "ui/Fonts.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::Enrichment;
using model::IndexKind;
using RowKind = ChunkBrowserModel::RowKind;
using lumisk::test::ScriptedReply;

class IndexPageFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        window = newWindow();
        state = window->appState();
        state->setSelectedTab(model::AppTab::index);
        settle();
    }

    IndexPage* page() const { return qobject_cast<IndexPage*>(ragWorkspace(window)->page()); }

    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state->currentVariant();
        change(variant.settings);
        state->updateCurrentVariant(variant);
        settle();
    }

    void markBuilt()
    {
        model::Project project = state->project();
        project.lastBuiltDescription = "Build Succeeded";
        project.lastBuildFinishedAt = toDate(QDateTime::currentDateTimeUtc());
        project.lastBuiltSettings = state->currentVariant().settings;
        state->setProject(project);
        settle();
    }

    // guide.md: three chunks (a full one, one without embedding whose parent is itself, one without a
    // breadcrumb); empty.pdf: no chunks and two empty pages.
    void addFixture()
    {
        model::SourceDocument guide;
        guide.name = "guide.md";
        guide.chunkCount = 3;
        guide.tokenCount = 30;
        model::SourceDocument empty;
        empty.name = "empty.pdf";
        empty.status = model::SourceStatus::emptyPage(2);
        model::ChunkList chunks(3);
        chunks[0].index = 1;
        chunks[0].breadcrumb = {"Setup", "Install"};
        chunks[0].tokenCount = 10;
        chunks[0].text = "Run the installer.";
        chunks[0].contextualNote = "About setup";
        chunks[0].generatedQuestions = std::vector<std::string>{"How?", "How?"};
        chunks[0].parentText = std::string(400, 'p');
        chunks[0].embedding = model::Embedding(std::vector<double>{0.1, 0.2});
        chunks[1].index = 2;
        chunks[1].breadcrumb = {"Setup"};
        chunks[1].tokenCount = 12;
        chunks[1].text = "Same as parent.";
        chunks[1].parentText = "Same as parent.";
        chunks[1].generatedQuestions = std::vector<std::string>{};
        chunks[2].index = 3;
        chunks[2].tokenCount = 8;
        chunks[2].text = "<b>Not bold</b>";
        chunks[2].parentText = "abc";
        chunks[2].embedding = model::Embedding();
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources = {guide, empty};
            index.chunksByDocument[guide.id] = chunks;
        });
        settle();
    }

    // One source of `count` chunks of one line each, `perPart` chunks under each breadcrumb.
    static std::pair<model::SourceDocument, model::ChunkList> numberedSource(const std::string& name,
                                                                             std::size_t count,
                                                                             std::size_t perPart)
    {
        model::SourceDocument source;
        source.name = name;
        source.chunkCount = static_cast<std::int64_t>(count);
        model::ChunkList chunks(count);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            chunks[i].index = static_cast<std::int64_t>(i) + 1;
            chunks[i].breadcrumb = {name, "Part " + std::to_string(i / perPart)};
            chunks[i].text =
                "Chunk " + std::to_string(i) + " says a little about the battery and how it is stored.";
            chunks[i].tokenCount = 14;
        }
        return {std::move(source), std::move(chunks)};
    }

    // numberedSource's source as the selected index's only one; gives its id.
    Uuid placeNumberedSource(const std::string& name, std::size_t count, std::size_t perPart)
    {
        auto numbered = numberedSource(name, count, perPart);
        const Uuid id = numbered.first.id;
        state->updateSelectedIndex([&numbered](model::RAGIndex& index) {
            index.sources = {numbered.first};
            index.chunksByDocument[numbered.first.id] = std::move(numbered.second);
        });
        return id;
    }

    // long.md, 300 chunks, in a window of 1440 × 900 whose list has laid them all out.
    Uuid showLongSource()
    {
        const Uuid sourceID = placeNumberedSource("long.md", 300, 10);
        window->resize(1440, 900);
        settle();
        // Every row measured: the list is placed at the rows' own sizes.
        EXPECT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(20),
                                              [&] { return page()->cardDelegate()->allMeasuredFromTop(); }));
        settle();
        return sourceID;
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
};

TEST_F(IndexPageFixture, ANewProjectShowsFourTilesAndTheEmptyState)
{
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->staleBanner()->isHidden());
    EXPECT_EQ(page()->tileTitles(),
              (QStringList{QStringLiteral("Chunks"), QStringLiteral("Index"), QStringLiteral("Embedded"),
                           QStringLiteral("Contextual notes")}));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Chunks")), QStringLiteral("0"));
    EXPECT_EQ(page()->tileCaption(QStringLiteral("Chunks")), QStringLiteral("across 0 document(s)"));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Index")), QStringLiteral("Hybrid"));
    EXPECT_EQ(page()->tileCaption(QStringLiteral("Index")), QStringLiteral("Keyword + vector, rank fusion"));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Embedded")), QStringLiteral("0/0"));
    EXPECT_EQ(page()->tileCaption(QStringLiteral("Embedded")), QStringLiteral("needs a build"));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Contextual notes")), QStringLiteral("0/0"));
    EXPECT_TRUE(page()->emptyLabel()->isVisibleTo(page()));
    EXPECT_EQ(page()->emptyLabel()->text(),
              QStringLiteral("No sources yet \u2014 add documents in Sources first."));
}

TEST_F(IndexPageFixture, FiguresAndCardsOfAKnownFixture)
{
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::vector;
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions,
                         Enrichment::parentChild};
    });
    addFixture();
    IndexPage* p = page();
    EXPECT_EQ(p->tileTitles().size(), 6);
    EXPECT_EQ(p->tileValue(QStringLiteral("Chunks")), QStringLiteral("3"));
    EXPECT_EQ(p->tileCaption(QStringLiteral("Chunks")), QStringLiteral("across 2 document(s)"));
    EXPECT_EQ(p->tileValue(QStringLiteral("Index")), QStringLiteral("Vector"));
    EXPECT_EQ(p->tileCaption(QStringLiteral("Index")),
              QStringLiteral("Embeddings built on this computer, shipped in bundle"));
    EXPECT_EQ(p->tileValue(QStringLiteral("Embedded")), QStringLiteral("2/3"));
    EXPECT_EQ(p->tileCaption(QStringLiteral("Embedded")), QStringLiteral("needs a build"));
    EXPECT_EQ(p->tileValue(QStringLiteral("Contextual notes")), QStringLiteral("1/3"));
    EXPECT_EQ(p->tileValue(QStringLiteral("Generated questions")), QStringLiteral("1/3"));
    EXPECT_EQ(p->tileValue(QStringLiteral("Parent groups")), QStringLiteral("2/3"));
    EXPECT_EQ(p->tileCaption(QStringLiteral("Parent groups")), QStringLiteral("chunks with a larger parent"));
    EXPECT_TRUE(p->chunkList()->isVisibleTo(p));

    const ChunkBrowserModel& m = *p->chunkModel();
    ASSERT_EQ(m.rowCount(), 6);
    const RowKind kinds[] = {RowKind::source, RowKind::chunk,  RowKind::chunk,
                             RowKind::chunk,  RowKind::source, RowKind::noChunks};
    for (int row = 0; row < 6; ++row) EXPECT_EQ(m.kind(row), kinds[row]) << row;
    EXPECT_EQ(ChunkCardDelegate::sourceTexts(m, 0),
              (QStringList{QStringLiteral("guide.md"), QStringLiteral("Ready"),
                           QStringLiteral("3 chunks \u00b7 30 tok")}));
    EXPECT_EQ(ChunkCardDelegate::chunkTexts(m, 1),
              (QStringList{QStringLiteral("#1 \u00b7 Setup > Install"), QStringLiteral("vector \u2713"),
                           QStringLiteral("10 tok"), QStringLiteral("Contextual note \u00b7 About setup"),
                           QStringLiteral("Generated questions"), QStringLiteral("\u2022 How?"),
                           QStringLiteral("\u2022 How?"), QStringLiteral("Run the installer."),
                           QStringLiteral("Parent section sent to model on a match \u00b7 100 tok")}));
    EXPECT_EQ(ChunkCardDelegate::chunkTexts(m, 2),
              (QStringList{QStringLiteral("#2 \u00b7 Setup"), QStringLiteral("vector \u2014"),
                           QStringLiteral("12 tok"), QStringLiteral("Same as parent.")}));
    EXPECT_EQ(ChunkCardDelegate::chunkTexts(m, 3),
              (QStringList{QStringLiteral("#3 \u00b7 "), QStringLiteral("vector \u2713"),
                           QStringLiteral("8 tok"), QStringLiteral("<b>Not bold</b>"),
                           QStringLiteral("Parent section sent to model on a match \u00b7 1 tok")}));
    EXPECT_EQ(ChunkCardDelegate::sourceTexts(m, 4),
              (QStringList{QStringLiteral("empty.pdf"), QStringLiteral("2 empty pages"),
                           QStringLiteral("0 chunks \u00b7 0 tok")}));
    EXPECT_EQ(m.data(m.index(5)).toString(), QStringLiteral("No chunks yet."));

    // Hybrid keeps the Embedded tile but no card shows the pill; Keyword drops the tile.
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::hybrid; });
    EXPECT_TRUE(p->tileTitles().contains(QStringLiteral("Embedded")));
    EXPECT_FALSE(ChunkCardDelegate::chunkTexts(m, 1).contains(QStringLiteral("vector \u2713")));
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::keyword; });
    EXPECT_FALSE(p->tileTitles().contains(QStringLiteral("Embedded")));
    EXPECT_EQ(p->tileCaption(QStringLiteral("Index")),
              QStringLiteral("BM25 full-text; exact names and codes"));
}

// Chunk text, notes and questions are shown as written: each line break starts a line, so words on
// either side of one never run together, and the card grows by the lines they take.
TEST_F(IndexPageFixture, LineBreaksInAChunkStartNewLines)
{
    changeSettings([](model::BuildSettings& s) {
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions};
    });
    model::SourceDocument source;
    source.name = "letters.md";
    source.chunkCount = 2;
    model::ChunkList chunks(2);
    chunks[0].index = 1;
    chunks[0].breadcrumb = {"Letters"};
    chunks[0].text = "It was sent to\nhim\r\nby post.";
    chunks[0].contextualNote = "From the letters:\nthe first one";
    chunks[0].generatedQuestions = std::vector<std::string>{"Who sent it\nand when?"};
    chunks[1] = chunks[0];
    chunks[1].index = 2;
    chunks[1].text = "It was sent to him by post.";
    chunks[1].contextualNote = "From the letters: the first one";
    chunks[1].generatedQuestions = std::vector<std::string>{"Who sent it and when?"};
    state->updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources = {source};
        index.chunksByDocument[source.id] = chunks;
    });
    settle();
    const ChunkBrowserModel& m = *page()->chunkModel();
    ASSERT_EQ(m.rowCount(), 3);

    const QList<QStringList> broken = ChunkCardDelegate::chunkLines(m, 1, 900);
    EXPECT_EQ(
        broken,
        (QList<QStringList>{
            {QStringLiteral("#1 \u00b7 Letters")},
            {QStringLiteral("Contextual note \u00b7 From the letters:"), QStringLiteral("the first one")},
            {QStringLiteral("Generated questions")},
            {QStringLiteral("\u2022 Who sent it"), QStringLiteral("and when?")},
            {QStringLiteral("It was sent to"), QStringLiteral("him"), QStringLiteral("by post.")}}));
    // The same words without line breaks take one line each at this width.
    const QList<QStringList> flat = ChunkCardDelegate::chunkLines(m, 2, 900);
    for (const QStringList& lines : flat) EXPECT_EQ(lines.size(), 1) << utf8(lines.join(QLatin1Char('|')));

    // The rows are measured with those lines: four more than the flat card's.
    QListView* list = page()->chunkList();
    const int brokenHeight = list->sizeHintForIndex(m.index(1)).height();
    const int flatHeight = list->sizeHintForIndex(m.index(2)).height();
    EXPECT_GT(brokenHeight, flatHeight + 3 * QFontMetrics(ui::Fonts::caption()).height());
}

// A chunk of megabytes shows a block's worth on its card: the card's tooltip says it is cut, and Copy
// in its context menu takes the chunk's whole text. A whole card offers Copy and no tooltip.
TEST_F(IndexPageFixture, ALongChunksCardSaysItIsCutAndCopiesTheWholeText)
{
    std::string longText;
    while (longText.size() < (std::size_t{2} << 20)) longText += "refund granted, ";
    longText += "the end";
    model::SourceDocument source;
    source.name = "refunds.md";
    source.chunkCount = 2;
    model::ChunkList chunks(2);
    chunks[0].index = 1;
    chunks[0].breadcrumb = {"Refunds"};
    chunks[0].text = "Short and whole.";
    chunks[1] = chunks[0];
    chunks[1].index = 2;
    chunks[1].text = longText;
    state->updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources = {source};
        index.chunksByDocument[source.id] = chunks;
    });
    settle();
    QListView* list = page()->chunkList();
    ASSERT_EQ(page()->chunkModel()->rowCount(), 3);
    struct Card {
        const char* name;
        int row;
        std::string text;
        bool cut;
    };
    const Card cards[] = {{"whole", 1, chunks[0].text, false}, {"cut", 2, longText, true}};
    for (const Card& card : cards) {
        SCOPED_TRACE(card.name);
        list->scrollTo(page()->chunkModel()->index(card.row, 0), QAbstractItemView::PositionAtTop);
        settle();
        const QPoint at =
            list->visualRect(page()->chunkModel()->index(card.row, 0)).topLeft() + QPoint(30, 30);
        ASSERT_TRUE(list->viewport()->rect().contains(at));
        const QString tip = lumisk::test::toolTipAt(list->viewport(), at);
        EXPECT_EQ(tip.contains(QStringLiteral("Cut here")), card.cut) << utf8(tip.right(120));
        if (card.cut) {
            EXPECT_TRUE(tip.startsWith(QStringLiteral("refund granted, "))) << utf8(tip.left(80));
        }
        QGuiApplication::clipboard()->clear();
        ASSERT_TRUE(lumisk::test::chooseInContextMenu(list->viewport(), QStringLiteral("Copy"), at));
        EXPECT_TRUE(lumisk::test::holdsWithin(
            std::chrono::seconds(30), [&] { return QGuiApplication::clipboard()->text() == qs(card.text); }));
    }
}

TEST_F(IndexPageFixture, TheBannerFollowsBuildSettingsOnly)
{
    addFixture();
    EXPECT_TRUE(page()->staleBanner()->isHidden());  // never built
    markBuilt();
    EXPECT_TRUE(page()->staleBanner()->isHidden());
    changeSettings([](model::BuildSettings& s) { s.topK = 9; });
    EXPECT_TRUE(page()->staleBanner()->isHidden());
    changeSettings([](model::BuildSettings& s) { s.targetChunkSize = 250; });
    EXPECT_TRUE(page()->staleBanner()->isVisibleTo(page()));
    EXPECT_EQ(page()->bannerLabel()->text(),
              QStringLiteral(
                  "Settings have changed since the last build \u2014 everything below still reflects the "
                  "previous build."));
}

TEST_F(IndexPageFixture, AHundredThousandChunksStayLazy)
{
    // Shown away from the Index tab first, so that the page is made over the finished index.
    state->setSelectedTab(model::AppTab::sources);
    settle();
    placeNumberedSource("big.md", 100000, 100);
    state->setSelectedTab(model::AppTab::index);
    settle();
    IndexPage* p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->chunkModel()->rowCount(), 100001);
    EXPECT_EQ(p->tileValue(QStringLiteral("Chunks")), QStringLiteral("100000"));
    // Rows are measured a batch at a time and painted only in sight; no widget stands for a chunk.
    EXPECT_LT(p->cardDelegate()->measuredRows(), 5000);
    EXPECT_GT(p->cardDelegate()->paintedRows() + p->cardDelegate()->measuredRows(), 0);
    EXPECT_LT(p->findChildren<QWidget*>().size(), 200);

    // A repaint after a change elsewhere in the document doesn't rebuild the rows.
    const long long measured = p->cardDelegate()->measuredRows();
    state->renameProject("Renamed");
    settle();
    EXPECT_EQ(p->chunkModel()->rowCount(), 100001);
    EXPECT_LT(p->cardDelegate()->measuredRows() - measured, 5000);
}

// A source of 13,006 chunks shows its first rows as soon as the page is drawn, before its rows are
// measured; the rows in sight are measured and placed at their sizes, the rest a share of a frame at
// a time. Scrolled anywhere, the rows there show at once.
TEST_F(IndexPageFixture, ALargeSourceShowsTheRowsInSightAtOnce)
{
    state->setSelectedTab(model::AppTab::sources);
    settle();
    window->resize(1440, 900);
    placeNumberedSource("large.md", 13006, 40);
    state->setSelectedTab(model::AppTab::index);
    settle();
    IndexPage* p = page();
    ASSERT_NE(p, nullptr);
    QListView* list = p->chunkList();
    const auto rowsShown = [&] {
        const QModelIndex top = list->indexAt(QPoint(1, 1));
        const QModelIndex bottom = list->indexAt(QPoint(1, list->viewport()->height() - 2));
        return top.isValid() && bottom.isValid() ? bottom.row() - top.row() + 1 : 0;
    };
    EXPECT_GT(rowsShown(), 5);
    EXPECT_LT(p->cardDelegate()->measuredRows(), 13006);
    // The rows in sight are placed at their measured sizes: each is as high as measuring it gives.
    ChunkCardDelegate measuring(p->chunkModel(), [&] { return list->viewport()->width(); });
    for (int row = list->indexAt(QPoint(1, 1)).row(); row <= list->indexAt(QPoint(1, 600)).row(); ++row) {
        measuring.measureRows(row, row);
        const QModelIndex index = list->model()->index(row, 0);
        EXPECT_EQ(list->visualRect(index).height(), measuring.sizeHint({}, index).height()) << row;
    }
    EXPECT_TRUE(
        window->grab().save(lumisk::test::shotFile(QStringLiteral("index-page-large-source-opened"))));

    QScrollBar* bar = list->verticalScrollBar();
    for (const int at : {bar->maximum() / 2, bar->maximum(), bar->maximum() / 7}) {
        bar->setValue(at);
        EXPECT_GT(rowsShown(), 3) << at;
        const QModelIndex top = list->indexAt(QPoint(1, 1));
        const QModelIndex next = list->model()->index(top.row() + 1, 0);
        // Placed one under the other, without a gap or an overlap.
        EXPECT_EQ(list->visualRect(top).bottom() + 1, list->visualRect(next).top()) << at;
    }
}

// An enrichment run that starts as a large source arrives writes its notes back while the page is
// on screen: at every write-back the list shows rows, and the tiles count up meanwhile.
TEST_F(IndexPageFixture, TheListShowsRowsAtEveryWriteBackOfAnEnrichmentRun)
{
    lumisk::test::StandInModelServer server;
    services::ScopedModelClient client(lumisk::test::standInConfiguration(server));
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::keyword;
        s.enrichments = {Enrichment::contextualNotes};
    });
    window->resize(1440, 900);
    placeNumberedSource("arriving.md", 1500, 30);
    QApplication::processEvents();
    QListView* list = page()->chunkList();
    // Started before the list is measured: the write-backs come while rows are still being measured.
    QTest::mouseClick(ragWorkspace(window)->topBar()->buildButton(), Qt::LeftButton);
    ASSERT_TRUE(state->selectedIndex().isEnriching);
    int writeBacks = 0;
    int blank = 0;
    bool shot = false;
    const QMetaObject::Connection watching =
        QObject::connect(state, &model::AppState::changed, page(), [&](model::AppState::Field field) {
            if (field != model::AppState::Field::ragIndexes || !state->selectedIndex().isEnriching) return;
            ++writeBacks;
            if (!list->indexAt(QPoint(1, 1)).isValid() ||
                !list->indexAt(list->viewport()->rect().center()).isValid())
                ++blank;
            const auto& progress = state->selectedIndex().enrichProgress;
            if (!shot && progress && progress->completed >= 40) {
                shot = true;
                EXPECT_TRUE(
                    window->grab().save(lumisk::test::shotFile(QStringLiteral("index-page-enriching"))));
            }
        });
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(300),
                                          [&] { return !state->selectedIndex().isBuildUnderWay(); }));
    QObject::disconnect(watching);
    settle();
    EXPECT_GT(writeBacks, 100);
    EXPECT_EQ(blank, 0);
    EXPECT_TRUE(shot);
    EXPECT_EQ(page()->tileValue(QStringLiteral("Contextual notes")), QStringLiteral("1500/1500"));
    EXPECT_TRUE(list->indexAt(QPoint(1, 1)).isValid());
}

// Notes written back by an enrichment have no undo step of their own, yet they change the document:
// with two landed and the rest held by a slow server, closing asks to save, and so does a close
// after a save made in mid-run once another note lands.
TEST_F(IndexPageFixture, NotesWrittenBackDuringARunMakeClosingAsk)
{
    lumisk::test::StandInModelServer server;
    services::ScopedModelClient client(lumisk::test::standInConfiguration(server));
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::keyword;
        s.enrichments = {Enrichment::contextualNotes};
    });
    const Uuid source = placeNumberedSource("notes.md", 6, 6);
    settle();
    const QString path = QString::fromStdString(folder.file("notes.lumisk").string());
    window->markSaved(path, window->changeMark(), std::nullopt);
    ASSERT_FALSE(window->isModified());

    server.enqueue(ScriptedReply::text("First note."));
    server.enqueue(ScriptedReply::text("Second note."));
    for (int i = 0; i < 4; ++i) {
        ScriptedReply held = ScriptedReply::text("A later note.");
        held.waitsForRelease = true;
        server.enqueue(held);
    }
    const auto notes = [&] {
        const model::ChunkList& chunks = state->selectedIndex().chunks(source);
        return std::count_if(chunks.begin(), chunks.end(), [](const model::DocumentChunk& chunk) {
            return chunk.contextualNote.has_value();
        });
    };
    QTest::mouseClick(ragWorkspace(window)->topBar()->buildButton(), Qt::LeftButton);
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return notes() >= 2; }));
    ASSERT_TRUE(state->selectedIndex().isEnriching);
    EXPECT_TRUE(window->isModified());

    QPointer<ProjectWindow> guarded(window);
    answers = {QStringLiteral("Cancel")};
    window->close();
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons,
              (QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")}));
    ASSERT_TRUE(guarded && guarded->isVisible());

    // Saved now, in mid-run: the next note makes the document differ from the file again.
    window->markSaved(path, window->changeMark(), std::nullopt);
    ASSERT_FALSE(window->isModified());
    const auto landed = notes();
    server.release();
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return notes() > landed; }));
    EXPECT_TRUE(window->isModified());
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30),
                                          [&] { return !state->selectedIndex().isBuildUnderWay(); }));
    EXPECT_TRUE(window->isModified());
}

// Each paint asks the delegate for the size of every row in sight: a row measured once for the list's
// width answers from then on, so scrolling over laid-out rows shapes no text for their sizes.
TEST_F(IndexPageFixture, ScrollingPaintsRowsWithoutMeasuringThemAgain)
{
    showLongSource();
    QListView* list = page()->chunkList();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    const long long measured = page()->cardDelegate()->measuredRows();
    const long long painted = page()->cardDelegate()->paintedRows();
    for (int at : {bar->maximum() / 2, bar->maximum(), 0}) {
        bar->setValue(at);
        list->viewport()->repaint();
    }
    EXPECT_GT(page()->cardDelegate()->paintedRows(), painted);
    EXPECT_EQ(page()->cardDelegate()->measuredRows(), measured);
}

// While a build writes the chunks it enriches and embeds, the list keeps showing them where the
// user scrolled: each write redraws the rows it changed, and the list is never blank.
TEST_F(IndexPageFixture, TheListKeepsShowingTheChunksWhileABuildWritesThem)
{
    const Uuid source = showLongSource();
    QListView* list = page()->chunkList();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    const int scrolled = bar->value();
    const QPoint middle = list->viewport()->rect().center();
    const int shownRow = list->indexAt(middle).row();
    ASSERT_GT(shownRow, 0);
    const QModelIndex top = list->indexAt(QPoint(1, 0));
    const int topOffset = list->visualRect(top).top();

    // The enrichment writes a note per chunk, one turn of the event loop after another.
    for (std::size_t i = 0; i < 40; ++i) {
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            auto& edited = index.chunksByDocument[source].edit();
            edited[i * 7].contextualNote = "Note " + std::to_string(i);
        });
        QApplication::processEvents();
        ASSERT_TRUE(list->indexAt(middle).isValid()) << "blank after write " << i;
    }
    settle();
    // The row at the top stays where it was, though the notes above it made the list longer.
    EXPECT_EQ(list->indexAt(QPoint(1, 0)), top);
    EXPECT_EQ(list->visualRect(top).top(), topOffset);
    EXPECT_GT(bar->value(), scrolled);
    EXPECT_TRUE(ChunkCardDelegate::chunkTexts(*page()->chunkModel(), 1 + 7)
                    .contains(QStringLiteral("Contextual note \u00b7 Note 1")));
}

// Enrichment against the model server writes a note to each of 300 chunks while the page is on
// screen: the list keeps its rows (it is never reset), each write redraws the rows it changed, the
// list scrolls by the wheel meanwhile, and it stays where the user scrolled it.
TEST_F(IndexPageFixture, TheListStaysScrollableWhileEnrichmentWritesNotes)
{
    lumisk::test::StandInModelServer server;
    services::ScopedModelClient client(lumisk::test::standInConfiguration(server));
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::keyword;
        s.enrichments = {Enrichment::contextualNotes};
    });
    showLongSource();
    QListView* list = page()->chunkList();
    const ChunkBrowserModel* rows = page()->chunkModel();
    const int rowCount = rows->rowCount();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    settle();
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    const QPoint middle = list->viewport()->rect().center();

    QTest::mouseClick(ragWorkspace(window)->topBar()->buildButton(), Qt::LeftButton);
    ASSERT_TRUE(state->selectedIndex().isEnriching);
    // Half way through, the wheel scrolls the list; from then on its top row stays in place.
    bool scrolled = false;
    int before = 0, after = 0;
    QPersistentModelIndex top;
    int topOffset = 0;
    int blankTurns = 0;
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(60), [&] {
        if (!list->indexAt(middle).isValid() || rows->rowCount() != rowCount) ++blankTurns;
        const auto& progress = state->selectedIndex().enrichProgress;
        if (!scrolled && progress && progress->completed * 2 >= progress->total) {
            scrolled = true;
            before = bar->value();
            EXPECT_TRUE(lumisk::test::turnWheelOver(list->viewport(), -3));
            after = bar->value();
            top = QPersistentModelIndex(list->indexAt(QPoint(1, 0)));
            topOffset = list->visualRect(top).top();
        }
        return !state->selectedIndex().isBuildUnderWay();
    }));
    settle();
    EXPECT_EQ(blankTurns, 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_FALSE(changes.isEmpty());
    ASSERT_TRUE(scrolled);
    EXPECT_GT(after, before);
    ASSERT_TRUE(top.isValid());
    EXPECT_EQ(list->indexAt(QPoint(1, 0)), QModelIndex(top));
    EXPECT_EQ(list->visualRect(top).top(), topOffset);
    EXPECT_EQ(page()->tileValue(QStringLiteral("Contextual notes")), QStringLiteral("300/300"));
    // Rows written below those in sight are placed at their new sizes by the build's end.
    const QModelIndex last = rows->index(rowCount - 1, 0);
    EXPECT_EQ(list->visualRect(last).height(),
              page()->cardDelegate()->sizeHint(QStyleOptionViewItem(), last).height());
    EXPECT_TRUE(ChunkCardDelegate::chunkTexts(*rows, rowCount - 1)
                    .filter(QStringLiteral("Contextual note \u00b7 "))
                    .size() == 1);
}

// The tiles follow chunks written one at a time, as a build writes them, counting as a count over
// every chunk would: a note, questions, a vector and a larger parent given and taken away again.
TEST_F(IndexPageFixture, TheTilesFollowChunksWrittenOneAtATime)
{
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::hybrid;
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions,
                         Enrichment::parentChild};
    });
    const Uuid source = showLongSource();
    using Edit = std::function<void(model::DocumentChunk&)>;
    const struct {
        const char* what;
        std::size_t chunk;
        Edit edit;
    } writes[] = {
        {"a note", 3, [](auto& c) { c.contextualNote = "Placed"; }},
        {"an empty note", 4, [](auto& c) { c.contextualNote = ""; }},
        {"questions", 3, [](auto& c) { c.generatedQuestions = std::vector<std::string>{"Why?"}; }},
        {"no questions", 5, [](auto& c) { c.generatedQuestions = std::vector<std::string>{}; }},
        {"a vector", 3, [](auto& c) { c.embedding = model::Embedding(std::vector<double>{0.5}); }},
        {"a larger parent", 6, [](auto& c) { c.parentText = c.text + " And more."; }},
        {"a parent that is the chunk", 7, [](auto& c) { c.parentText = c.text; }},
        {"the note taken away", 3, [](auto& c) { c.contextualNote.reset(); }},
        {"the questions taken away", 3, [](auto& c) { c.generatedQuestions.reset(); }},
        {"the vector taken away", 3, [](auto& c) { c.embedding.reset(); }},
        {"the parent taken away", 6, [](auto& c) { c.parentText.reset(); }},
    };
    QSignalSpy resets(page()->chunkModel(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(page()->chunkModel(), &QAbstractItemModel::dataChanged);
    for (const auto& write : writes) {
        state->updateSelectedIndex(
            [&](model::RAGIndex& index) { write.edit(index.chunksByDocument[source].edit()[write.chunk]); });
        settle();
        const QString ofTotal = QStringLiteral("/300");
        EXPECT_EQ(page()->tileValue(QStringLiteral("Embedded")),
                  QString::number(knowledge::embeddedChunkCount(*state)) + ofTotal)
            << write.what;
        EXPECT_EQ(page()->tileValue(QStringLiteral("Contextual notes")),
                  QString::number(knowledge::contextualNoteChunkCount(*state)) + ofTotal)
            << write.what;
        EXPECT_EQ(page()->tileValue(QStringLiteral("Generated questions")),
                  QString::number(knowledge::generatedQuestionChunkCount(*state)) + ofTotal)
            << write.what;
        EXPECT_EQ(page()->tileValue(QStringLiteral("Parent groups")),
                  QString::number(knowledge::parentGroupChunkCount(*state)) + ofTotal)
            << write.what;
        // That chunk's row alone is told, and it shows what a list made afresh shows.
        const int row = 1 + static_cast<int>(write.chunk);
        ASSERT_EQ(changes.count(), 1) << write.what;
        EXPECT_EQ(changes.first().at(0).toModelIndex().row(), row) << write.what;
        EXPECT_EQ(changes.first().at(1).toModelIndex().row(), row) << write.what;
        changes.clear();
        ChunkBrowserModel fresh;
        fresh.setIndex(state->selectedIndex(), IndexKind::hybrid);
        EXPECT_EQ(ChunkCardDelegate::chunkTexts(*page()->chunkModel(), row),
                  ChunkCardDelegate::chunkTexts(fresh, row))
            << write.what;
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(page()->tileValue(QStringLiteral("Contextual notes")), QStringLiteral("1/300"));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Generated questions")), QStringLiteral("0/300"));
    EXPECT_EQ(page()->tileValue(QStringLiteral("Parent groups")), QStringLiteral("0/300"));
}

// A build under way, as the bar and the page show it while it embeds the chunks: its progress instead
// of "Needs rebuild", Build disabled, and the chunks still listed; then the build's record.
TEST_F(IndexPageFixture, ABuildUnderWayShowsItsProgressAndKeepsTheChunksListed)
{
    lumisk::test::StandInModelServer server;
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
    services::ScopedModelClient client(configuration);
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::keyword;
        s.enrichments.clear();
        s.targetChunkSize = 30;
    });
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "# Part " + std::to_string(i) + "\n\nThe battery of part " + std::to_string(i) +
                " is stored in a cool place and checked every month.\n\n";
    knowledge::savePastedText(*state, "Care", text, std::nullopt);
    settle();
    ASSERT_TRUE(state->project().lastBuildFinishedAt);
    changeSettings([](model::BuildSettings& s) { s.index = IndexKind::hybrid; });
    TopBarView* bar = ragWorkspace(window)->topBar();
    ASSERT_EQ(bar->statusText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Needs rebuild"));
    const int rows = page()->chunkModel()->rowCount();
    ASSERT_GT(rows, 3);

    // The embeddings are held back a moment, so the build can be seen under way.
    ScriptedReply held = ScriptedReply::text("");
    held.delaySeconds = 2;
    server.enqueue("/v1/embeddings", held);
    QTest::mouseClick(bar->buildButton(), Qt::LeftButton);
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(20), [&] {
        return state->selectedIndex().isBuilding && state->selectedIndex().buildProgress;
    }));
    settle();
    EXPECT_TRUE(bar->statusText().startsWith(QStringLiteral("Embedding \u2014 0 of ")))
        << utf8(bar->statusText());
    EXPECT_FALSE(bar->buildButton()->isEnabled());
    EXPECT_TRUE(bar->rebuildDot()->isHidden());
    EXPECT_EQ(page()->chunkModel()->rowCount(), rows);
    EXPECT_TRUE(page()->chunkList()->isVisibleTo(page()));
    EXPECT_TRUE(page()->chunkList()->indexAt(QPoint(1, 1)).isValid());

    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(20),
                                          [&] { return !state->selectedIndex().isBuilding; }));
    settle();
    EXPECT_EQ(bar->statusText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Build Succeeded"));
    EXPECT_TRUE(bar->buildButton()->isEnabled());
    EXPECT_TRUE(query::allChunksHaveEmbeddings(*state));
    EXPECT_EQ(page()->chunkModel()->rowCount(), rows);
}

// Cards of a few hundred words each, with a note, questions, line breaks and a parent line, at the
// window's smallest size and at 1440 × 900, written for review.
TEST_F(IndexPageFixture, ScreenshotsOfLongCards)
{
    changeSettings([](model::BuildSettings& s) {
        s.index = IndexKind::vector;
        s.enrichments = {Enrichment::contextualNotes, Enrichment::generatedQuestions,
                         Enrichment::parentChild};
    });
    model::SourceDocument source;
    source.name = "battery-care.md";
    source.chunkCount = 4;
    model::ChunkList chunks(4);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::string text = "Chunk " + std::to_string(i) + " explains how the battery keeps its charge.";
        for (std::size_t w = 0; w < 60 + 50 * i; ++w) text += (w % 12 == 11) ? ". Stored" : " cool";
        if (i == 1) text += "\nA line of its own.\n\nAnd one after a blank line.";
        chunks[i].index = static_cast<std::int64_t>(i) + 1;
        chunks[i].breadcrumb = {"Care", "Storage " + std::to_string(i)};
        chunks[i].tokenCount = static_cast<std::int64_t>(text.size() / 4);
        chunks[i].text = text;
        if (i % 2 == 0) chunks[i].contextualNote = "From the storage section of the battery guide.";
        if (i != 1) chunks[i].generatedQuestions = std::vector<std::string>{"How is it stored?", "When?"};
        if (i != 2) chunks[i].parentText = text + " And more.";
        if (i != 3) chunks[i].embedding = model::Embedding(std::vector<double>{0.1, 0.2});
    }
    state->updateSelectedIndex([&](model::RAGIndex& index) {
        index.sources = {source};
        index.chunksByDocument[source.id] = chunks;
    });
    for (const QSize size : {QSize(1100, 659), QSize(1440, 900)}) {
        window->resize(size);
        settle();
        EXPECT_TRUE(window->grab().save(
            lumisk::test::shotFile(QStringLiteral("index-page-%1x%2").arg(size.width()).arg(size.height()))));
    }
}

}  // namespace
}  // namespace lumisk::app::test
