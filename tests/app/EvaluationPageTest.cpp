// The Evaluation page driven by clicks and typing against the scripted stand-in model server: adding,
// importing, drafting and removing test questions, evaluating with and without a model transform,
// the variant comparison, the failing-question detail, and undo of each edit with Ctrl+Z.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <chrono>

#include "ShellFixture.hpp"
#include "app/TopBarView.hpp"
#include "knowledge/CompositeSearcher.hpp"
#include "knowledge/SourceOperations.hpp"
#include "query/Evaluation.hpp"
#include "query/Playground.hpp"
#include "query/QueryContext.hpp"
#include "query/QueryTransforms.hpp"
#include "query/TestQuestions.hpp"
#include "screens/knowledge/EvaluationPage.hpp"
#include "screens/knowledge/EvaluationPageParts.hpp"
#include "screens/knowledge/EvaluationPageQuestions.hpp"
#include "screens/knowledge/EvaluationPageVariants.hpp"
#include "screens/knowledge/StatusBadges.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "ui/Colors.hpp"
#include "ui/TabStripButton.hpp"

namespace lumisk::app::test {
namespace {

using namespace std::chrono_literals;
using model::AppTab;
using model::IndexKind;
using model::QueryTransform;
using model::QuestionStatus;
using model::RAGIndex;
using Breadcrumb = std::vector<std::string>;
using Tile = EvaluationPage::Tile;

// Three pasted sources, one chunk each, with breadcrumbs of their own.
const std::vector<std::pair<const char*, const char*>> kSources{
    {"Battery",
     "# Battery\n\nLow Power Mode reduces battery drain by dimming the screen and pausing mail fetch.\n"},
    {"Passkeys",
     "# Passkeys\n\nA passkey replaces your password with a key kept on this computer and unlocked by "
     "your fingerprint.\n"},
    {"Backups",
     "# Backups\n\nNightly backups copy your photos and documents to the archive drive at midnight.\n"},
};

class EvaluationPageTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(server.listening());
        configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
        client = std::make_unique<services::ScopedModelClient>(configuration);
        EvaluationPage::setFileChooser([this](QWidget*) {
            ++csvChooserCalls;
            if (csvPaths.empty()) return QString();
            const QString path = csvPaths.front();
            csvPaths.pop_front();
            return path;
        });
        window = newWindow();
        state = window->appState();
        for (const auto& [title, text] : kSources) {
            (void)knowledge::savePastedText(*state, title, text, std::nullopt);
            lumisk::test::waitUntil([&] {
                return !state->selectedIndex().isEnriching && !state->selectedIndex().isReadingSources;
            });
        }
        lumisk::test::waitUntil(
            [&] { return state->currentChunks().size() >= 3u && query::allChunksHaveEmbeddings(*state); });
        lumisk::test::waitUntil([&] { return !state->selectedIndex().isEnriching; });
    }

    void TearDown() override
    {
        ShellFixture::TearDown();
        EvaluationPage::setFileChooser({});
        client.reset();
    }

    // Clicks the Evaluation tab in the top bar and hands back the page it shows.
    EvaluationPage* showPage()
    {
        RagWorkspace* workspace = ragWorkspace(window);
        EXPECT_TRUE(workspace);
        if (!workspace) return nullptr;
        QTest::mouseClick(workspace->topBar()->tabButton(AppTab::evaluation), Qt::LeftButton);
        settle();
        auto* page = qobject_cast<EvaluationPage*>(workspace->page());
        EXPECT_TRUE(page) << "the Evaluation tab shows no Evaluation page";
        return page;
    }

    void setVariant(IndexKind kind, QueryTransform transform)
    {
        auto variant = state->currentVariant();
        variant.settings.index = kind;
        variant.settings.transform = transform;
        state->updateCurrentVariant(variant);
        settle();
    }

    // The breadcrumb of the chunk whose text holds `words`.
    Breadcrumb breadcrumbOf(const std::string& words)
    {
        for (const auto& entry : state->currentChunks())
            if (entry.chunk.text.find(words) != std::string::npos) return entry.chunk.breadcrumb;
        ADD_FAILURE() << "no chunk holds " << words;
        return {};
    }

    // One passing question and one that expects a breadcrumb no chunk has.
    void addPassingAndFailing()
    {
        query::addTestQuestion(*state, "What does Low Power Mode reduce?", breadcrumbOf("Low Power Mode"));
        query::addTestQuestion(*state, "Where are my photos copied at night?", {"Nowhere", "Drawer"});
        settle();
    }

    // The edits so far become one undo step now, as the quiet period would make them.
    void takeCheckpoint()
    {
        if (state->isCheckpointPending()) state->checkpoint();
    }

    const RAGIndex& index() const { return state->selectedIndex(); }

    // Chat requests the server has had so far, the setup's enrichment among them.
    std::size_t chatRequestCount() const { return server.requests("/v1/chat/completions").size(); }

    void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    void clickRow(QListView* view, int row)
    {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        ASSERT_TRUE(rect.isValid()) << "row " << row;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(rect.width() / 4, 0));
        settle();
    }

    void clickTrash(QuestionListView* list, int row)
    {
        const QRect trash = list->trashRect(row);
        ASSERT_TRUE(trash.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, trash.center());
        settle();
    }

    static QString text(QLabel* label) { return label->text(); }

    std::vector<std::string> questionTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& question : index().testQuestions) texts.push_back(question.question);
        return texts;
    }

    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Picks `path` in the importer and waits until the page has read it.
    void importFile(EvaluationPage* page, const QString& path)
    {
        csvPaths.push_back(path);
        QTest::mouseClick(page->importButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page->isImportPending(), 10000);
        settle();
    }

    // At the window's smallest size and at 1440x900: every one-line label and button as wide as it
    // needs, the notice as tall as its wrapped lines, and the question list usable. Saved as
    // <name>-<w>x<h>.png to $LUMISK_EVALUATION_SHOTS when it is set.
    void checkSizesAndShoot(EvaluationPage* page, const QString& name)
    {
        const QString folder = qEnvironmentVariable("LUMISK_EVALUATION_SHOTS");
        for (const QSize size : {window->minimumSizeHint(), QSize(1440, 900)}) {
            SCOPED_TRACE(size.width());
            window->resize(size);
            settle();
            for (QWidget* widget : page->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                auto* button = qobject_cast<QAbstractButton*>(widget);
                if (!widget->isVisibleTo(page) || (!label && !button)) continue;
                if (label && label->text().isEmpty()) continue;
                if (label && label->wordWrap()) continue;
                if (button && button->text().isEmpty()) continue;
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width())
                    << ui::utf8(label ? label->text() : button->text());
            }
            EXPECT_GE(page->questionList()->viewport()->height(), 60);
            QLabel* notice = page->noticeLabel();
            if (notice->isVisibleTo(page)) {
                EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()))
                    << ui::utf8(notice->text());
            }
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                EXPECT_TRUE(window->grab().save(
                    folder + QStringLiteral("/%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height())));
            }
        }
    }

    lumisk::test::StandInModelServer server;
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    std::unique_ptr<services::ScopedModelClient> client;
    ProjectWindow* window = nullptr;
    model::AppState* state = nullptr;
    std::deque<QString> csvPaths;
    int csvChooserCalls = 0;
};

TEST_F(EvaluationPageTest, AnEmptyTestSetShowsItsPlaceholderAndDisablesClearAndRun)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(text(page->variantsHeading()), QStringLiteral("Variants on the same 0 questions"));
    EXPECT_EQ(text(page->questionsHeading()), QStringLiteral("Test questions \u00b7 0 (0 failing)"));
    EXPECT_TRUE(page->emptyListLabel()->isVisible());
    EXPECT_EQ(text(page->emptyListLabel()),
              QStringLiteral(
                  "No test questions yet \u2014 add one above, or use \"Save as test case\" in Playground."));
    EXPECT_FALSE(page->clearAllButton()->isEnabled());
    EXPECT_FALSE(page->runButton()->isEnabled());
    EXPECT_TRUE(page->draftButton()->isEnabled());
    EXPECT_TRUE(page->importButton()->isEnabled());
    EXPECT_FALSE(page->detailCard()->isVisible());
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("\u2014"));
    EXPECT_EQ(text(page->tile(Tile::recallTile)->subtitleLabel()), QStringLiteral("Not evaluated yet"));
    EXPECT_EQ(text(page->tile(Tile::questionsTile)->valueLabel()), QStringLiteral("0"));
    EXPECT_EQ(text(page->tile(Tile::questionsTile)->subtitleLabel()), QStringLiteral("0 passing"));
    EXPECT_EQ(page->tile(Tile::failingTile)->tint(), ui::Colors::secondary());
    EXPECT_EQ(text(page->tile(Tile::recallTile)->titleLabel()), QStringLiteral("RECALL@5"));
}

TEST_F(EvaluationPageTest, AddSplitsTheTypedBreadcrumbAndCtrlZTakesTheQuestionBack)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);

    struct Case {
        const char* name;
        QString question;
        QString breadcrumb;
        std::optional<Breadcrumb> added;  // none: nothing is added and both fields keep their text
    };
    const std::vector<Case> cases{
        {"two pieces", QStringLiteral("How do passkeys work?"),
         QStringLiteral("Account & security > Passkeys"), Breadcrumb{"Account & security", "Passkeys"}},
        {"leading and trailing >", QStringLiteral("Passkeys?"), QStringLiteral(">Passkeys>"),
         Breadcrumb{"Passkeys"}},
        {"a blank piece is dropped", QStringLiteral("A then B?"), QStringLiteral("A> >B"),
         Breadcrumb{"A", "B"}},
        {"a question of spaces is kept", QStringLiteral("   "), QStringLiteral("Guide"), Breadcrumb{"Guide"}},
        {"> alone adds nothing", QStringLiteral("Lost?"), QStringLiteral(">"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->questionField()->clear();
        page->breadcrumbField()->clear();
        EXPECT_FALSE(page->addButton()->isEnabled());
        type(page->questionField(), c.question);
        EXPECT_FALSE(page->addButton()->isEnabled());  // the breadcrumb is still empty
        type(page->breadcrumbField(), c.breadcrumb);
        ASSERT_TRUE(page->addButton()->isEnabled());
        const std::size_t before = index().testQuestions.size();
        QTest::mouseClick(page->addButton(), Qt::LeftButton);
        settle();
        if (!c.added) {
            EXPECT_EQ(index().testQuestions.size(), before);
            EXPECT_EQ(page->questionField()->text(), c.question);
            EXPECT_EQ(page->breadcrumbField()->text(), c.breadcrumb);
            continue;
        }
        ASSERT_EQ(index().testQuestions.size(), before + 1);
        const model::TestQuestion& added = index().testQuestions.back();
        EXPECT_EQ(added.question, ui::utf8(c.question));  // as typed, not trimmed
        EXPECT_EQ(added.expectedBreadcrumb, *c.added);
        EXPECT_EQ(added.status, QuestionStatus::notEvaluated);
        EXPECT_FALSE(added.isDrafted);
        EXPECT_TRUE(page->questionField()->text().isEmpty());
        EXPECT_TRUE(page->breadcrumbField()->text().isEmpty());
    }
    EXPECT_EQ(page->questionModel()->rowCount(), 4);
    EXPECT_EQ(page->questionModel()->index(0).data(QuestionListModel::captionRole).toString(),
              QStringLiteral("Expected Account & security > Passkeys \u00b7 got \u2014"));
    EXPECT_EQ(text(page->questionsHeading()), QStringLiteral("Test questions \u00b7 4 (0 failing)"));

    // One more after the first burst settled: Ctrl+Z takes back that one alone.
    takeCheckpoint();
    page->questionField()->clear();
    page->breadcrumbField()->clear();
    type(page->questionField(), QStringLiteral("Last one?"));
    type(page->breadcrumbField(), QStringLiteral("Backups"));
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    ASSERT_EQ(index().testQuestions.size(), 5u);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    page = qobject_cast<EvaluationPage*>(ragWorkspace(window)->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(index().testQuestions.size(), 4u);
    EXPECT_EQ(page->questionModel()->rowCount(), 4);
}

TEST_F(EvaluationPageTest, ImportReadsQuotedFieldsSkipsABadRowAndDropsTheByteOrderMark)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    const QString csv = path("questions.csv");
    writeFile(csv, QByteArray("\xEF\xBB\xBFHow do passkeys work?,Passkeys\r\n"
                              "\"Where is \"\"Low Power\"\", exactly?\",\"Battery > Saving, power\"\n"
                              "a lonely row without its breadcrumb\n"
                              "\n"
                              "When do backups run?,Guide > Backups\n"));
    importFile(page, csv);

    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Import test cases"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral(
                  "Imported 3 question(s), skipped 1 row(s) that didn't match \"question,breadcrumb\"."));
    ASSERT_EQ(index().testQuestions.size(), 3u);
    EXPECT_EQ(index().testQuestions[0].question, "How do passkeys work?");  // no byte-order mark
    EXPECT_EQ(index().testQuestions[0].expectedBreadcrumb, (Breadcrumb{"Passkeys"}));
    EXPECT_EQ(index().testQuestions[1].question, "Where is \"Low Power\", exactly?");
    EXPECT_EQ(index().testQuestions[1].expectedBreadcrumb, (Breadcrumb{"Battery", "Saving, power"}));
    EXPECT_EQ(index().testQuestions[2].expectedBreadcrumb, (Breadcrumb{"Guide", "Backups"}));
    EXPECT_EQ(page->questionModel()->rowCount(), 3);
    EXPECT_FALSE(index().importError);

    // Rows present, none usable: the problem alert names the file and the cause, and OK clears it.
    const QString bad = path("bad.csv");
    writeFile(bad, QByteArray("only one field\nand another\n"));
    importFile(page, bad);
    QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 2u, 5000);
    EXPECT_EQ(alerts[1].text, QStringLiteral("Import problem"));
    EXPECT_EQ(alerts[1].informativeText,
              QStringLiteral("Couldn't import test cases from \"bad.csv\": The file "
                             "didn't contain any question,breadcrumb rows."));
    settle();
    EXPECT_FALSE(index().importError);
    EXPECT_EQ(index().testQuestions.size(), 3u);

    // An empty file, a header alone and a cancelled chooser report nothing and change nothing.
    const QString empty = path("empty.csv");
    writeFile(empty, QByteArray());
    importFile(page, empty);
    const QString header = path("header.csv");
    writeFile(header, QByteArray("question,breadcrumb\n"));
    importFile(page, header);
    const int chooserBefore = csvChooserCalls;
    QTest::mouseClick(page->importButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(csvChooserCalls, chooserBefore + 1);
    EXPECT_FALSE(page->isImportingTestCases());
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_EQ(index().testQuestions.size(), 3u);

    // The import was one undo step: the steps of the imports after it change no question, and the
    // step before them takes all three away at once.
    while (index().testQuestions.size() == 3u && state->canUndo()) {
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        settle();
    }
    EXPECT_TRUE(index().testQuestions.empty());
}

TEST_F(EvaluationPageTest, ImportGoesToTheIndexItStartedOnWhenTheSelectionMoves)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    const Uuid first = index().id;
    const QString csv = path("two.csv");
    writeFile(csv, QByteArray("One?,A\nTwo?,B\n"));
    csvPaths.push_back(csv);
    QTest::mouseClick(page->importButton(), Qt::LeftButton);
    // The file is read off the GUI thread. Mostly nothing has landed when the click returns; a read
    // that finished before the GUI thread awaited it lands within the click, on the same index.
    if (!page->isImportPending()) {
        EXPECT_EQ(state->ragIndex(first)->testQuestions.size(), 2u);
    }
    const Uuid second = state->addRAGIndex();
    ASSERT_EQ(index().id, second);
    // Until the import has written (or, on a page still shown, has ended): the page may go with the
    // selection.
    const QPointer<EvaluationPage> started(page);
    lumisk::test::waitUntil([&] {
        return !state->ragIndex(first)->testQuestions.empty() || (started && !started->isImportPending());
    });
    EXPECT_EQ(state->ragIndex(first)->testQuestions.size(), 2u);
    EXPECT_TRUE(state->ragIndex(second)->testQuestions.empty());
}

TEST_F(EvaluationPageTest, DraftQuestionsShowsProgressInPlaceOfTheButtonAndMarksTheDrafts)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    const Uuid indexID = index().id;

    // The first draft request hangs: the progress pair stands in for the button meanwhile. The
    // cancel waits until that request has reached the server: cancelled sooner, the draft never
    // asks and the hanging reply would be left for the next run.
    const std::size_t chatsBefore = chatRequestCount();
    server.enqueue(lumisk::test::ScriptedReply::keepAliveOnly());
    QTest::mouseClick(page->draftButton(), Qt::LeftButton);
    ASSERT_TRUE(index().isDrafting);
    ASSERT_TRUE(lumisk::test::holdsWithin(10s, [&] { return chatRequestCount() > chatsBefore; }));
    settle();
    const auto total = index().draftProgress->total;
    EXPECT_FALSE(page->draftButton()->isVisible());
    EXPECT_TRUE(page->draftProgressBar()->isVisible());
    EXPECT_EQ(text(page->draftProgressLabel()), QStringLiteral("0/") + QString::number(total));
    EXPECT_EQ(page->draftProgressBar()->maximum(), total);
    EXPECT_TRUE(page->importButton()->isEnabled());  // drafting disables neither Import nor Run's rule
    state->modelRequests().cancel(model::ModelOperation::testQuestionDrafting, indexID);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isDrafting, 10000);
    settle();
    EXPECT_TRUE(page->draftButton()->isVisible());
    EXPECT_FALSE(page->draftProgressBar()->isVisible());

    // Drafting again, to the end: each chunk gets a question marked as a draft.
    state->updateSelectedIndex([](RAGIndex& i) { i.testQuestions.clear(); });
    settle();
    std::vector<std::optional<model::Progress>> seen;
    QObject::connect(state, &model::AppState::itemChanged, page, [&](model::AppState::Field, const Uuid& id) {
        const auto& progress = state->ragIndex(id)->draftProgress;
        if (seen.empty() || seen.back() != progress) seen.push_back(progress);
    });
    QTest::mouseClick(page->draftButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isDrafting, 20000);
    settle();
    const auto drafted = static_cast<std::int64_t>(index().testQuestions.size());
    ASSERT_GE(drafted, 1);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), (model::Progress{0, total}));
    EXPECT_EQ(seen.back(), std::nullopt);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i]->completed, static_cast<std::int64_t>(i));
    for (const auto& question : index().testQuestions) EXPECT_TRUE(question.isDrafted);
    ASSERT_EQ(page->questionModel()->rowCount(), drafted);
    EXPECT_TRUE(page->questionModel()->index(0).data(QuestionListModel::draftedRole).toBool());
    EXPECT_TRUE(page->draftButton()->isVisible());
}

TEST_F(EvaluationPageTest, DirectEvaluationScoresTheQuestionsAndTheDetailExplainsAFailure)
{
    setVariant(IndexKind::keyword, QueryTransform::direct);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    EXPECT_TRUE(text(page->noticeLabel()).isEmpty());
    EXPECT_FALSE(page->noticeLabel()->isVisible());  // keyword: no embeddings notice
    ASSERT_TRUE(page->runButton()->isEnabled());
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    // A Direct keyword run is over when the click returns.
    ASSERT_TRUE(state->currentVariant().recallAt5.has_value());
    settle();

    EXPECT_FALSE(index().isEvaluating);
    ASSERT_EQ(index().testQuestions[0].status, QuestionStatus::passing);
    ASSERT_EQ(index().testQuestions[1].status, QuestionStatus::failing);
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("0.50"));
    EXPECT_EQ(text(page->tile(Tile::recallTile)->subtitleLabel()), QStringLiteral("across 2 questions"));
    EXPECT_EQ(text(page->tile(Tile::mrrTile)->valueLabel()),
              EvaluationTexts::score(state->currentVariant().mrr));
    EXPECT_EQ(text(page->tile(Tile::questionsTile)->subtitleLabel()), QStringLiteral("1 passing"));
    EXPECT_EQ(text(page->tile(Tile::failingTile)->valueLabel()), QStringLiteral("1"));
    EXPECT_EQ(text(page->tile(Tile::failingTile)->subtitleLabel()), QStringLiteral("drill in below"));
    EXPECT_EQ(page->tile(Tile::failingTile)->tint(), ui::Colors::orange());
    EXPECT_EQ(text(page->questionsHeading()), QStringLiteral("Test questions \u00b7 2 (1 failing)"));
    EXPECT_EQ(page->variantTable()->model()->index(0).data(VariantTableModel::recallRole).toString(),
              QStringLiteral("0.50"));
    EXPECT_EQ(page->variantTable()->model()->index(0).data(VariantTableModel::labelRole).toString(),
              QStringLiteral("Keyword \u00b7 Default"));
    EXPECT_EQ(page->questionModel()->index(1).data(QuestionListModel::statusRole).toInt(),
              static_cast<int>(QuestionStatus::failing));

    // The failing question's detail: why, what was expected, what came back.
    EXPECT_FALSE(page->detailCard()->isVisible());
    clickRow(page->questionList(), 1);
    EXPECT_EQ(index().selectedFailingQuestionID, index().testQuestions[1].id);
    ASSERT_TRUE(page->detailCard()->isVisible());
    QuestionDetail* detail = page->detail();
    EXPECT_EQ(text(detail->questionLabel()), QStringLiteral("Where are my photos copied at night?"));
    EXPECT_EQ(detail->badge()->text(), QStringLiteral("Failing"));
    EXPECT_TRUE(detail->noticeLabel()->isVisible());
    EXPECT_EQ(text(detail->noticeLabel()), QStringLiteral("Expected chunk wasn't in the top-6 results."));
    EXPECT_EQ(text(detail->expectedLabel()), QStringLiteral("Nowhere > Drawer"));
    ASSERT_TRUE(index().testQuestions[1].lastGotBreadcrumb);
    EXPECT_FALSE(text(detail->gotLabel()).startsWith(QStringLiteral("\u2014")));
    EXPECT_TRUE(page->questionModel()->index(1).data(QuestionListModel::selectedRole).toBool());

    // The notice names the current variant's top-k, whatever variant the verdict came from.
    auto variant = state->currentVariant();
    variant.settings.topK = 10;
    state->updateCurrentVariant(variant);
    settle();
    EXPECT_EQ(text(detail->noticeLabel()), QStringLiteral("Expected chunk wasn't in the top-10 results."));

    // A passing question has no notice.
    clickRow(page->questionList(), 0);
    EXPECT_EQ(detail->badge()->text(), QStringLiteral("Passing"));
    EXPECT_FALSE(detail->noticeLabel()->isVisible());

    // "Open in Playground" sends the question over and shows the Playground, asking nothing.
    QTest::mouseClick(detail->openInPlaygroundButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->selectedTab(), AppTab::playground);
    EXPECT_EQ(index().playgroundQuestion, "What does Low Power Mode reduce?");
    EXPECT_TRUE(alerts.empty());

    // The selection outlives the visit.
    page = showPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->detailCard()->isVisible());
    EXPECT_EQ(page->detail()->questionID(), index().testQuestions[0].id);
}

TEST_F(EvaluationPageTest, DirectRunsMatchTheQuestionsSearchedOneByOneAndCtrlZTakesTheRunBack)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    // Hits that rank the expected section first, lower down, not at all, or find nothing.
    const std::vector<std::pair<const char*, Breadcrumb>> asked{
        {"What does Low Power Mode reduce?", breadcrumbOf("Low Power Mode")},
        {"your password on this computer", breadcrumbOf("Low Power Mode")},
        {"photos and documents copied to the archive drive", breadcrumbOf("Nightly backups")},
        {"your screen and your photos", breadcrumbOf("passkey")},
        {"zebra quartz", breadcrumbOf("Low Power Mode")},
        {"battery passkey backups", breadcrumbOf("Nightly backups")},
    };
    for (const auto& [question, expected] : asked) query::addTestQuestion(*state, question, expected);
    settle();

    struct Case {
        const char* name;
        IndexKind kind;
    };
    for (const Case& c : {Case{"keyword", IndexKind::keyword}, Case{"vector", IndexKind::vector}}) {
        setVariant(c.kind, QueryTransform::direct);
        takeCheckpoint();

        // The results of the questions searched one after another, in order, as the page's run must
        // give them.
        const auto searcher = query::makeSearcher(c.kind, state->currentChunks());
        const std::int64_t topK = query::wholeTopK(state->currentVariant().settings);
        std::vector<model::TestQuestion> expected = index().testQuestions;
        double reciprocalRanks = 0;
        int passing = 0;
        for (auto& question : expected) {
            const auto hits = QCoro::waitFor(query::searchOffThread(searcher, question.question, topK));
            const auto position = query::matchPosition(hits, question.expectedBreadcrumb);
            question.lastGotBreadcrumb =
                hits.empty() ? std::nullopt : std::optional<Breadcrumb>(hits.front().chunk.breadcrumb);
            question.lastRank = position ? std::optional<std::int64_t>(*position + 1) : std::nullopt;
            question.status = position ? QuestionStatus::passing : QuestionStatus::failing;
            reciprocalRanks += position ? 1.0 / static_cast<double>(*position + 1) : 0.0;
            passing += position ? 1 : 0;
        }
        ASSERT_GT(passing, 0) << c.name;
        ASSERT_LT(passing, static_cast<int>(expected.size())) << c.name;

        int notices = 0;
        const QMetaObject::Connection counting =
            QObject::connect(state, &model::AppState::itemChanged, page, [&] { ++notices; });
        QTest::mouseClick(page->runButton(), Qt::LeftButton);
        if (c.kind == IndexKind::keyword) {
            // At once, without progress: everything is written when the click returns.
            EXPECT_TRUE(state->currentVariant().recallAt5.has_value());
            EXPECT_NE(index().testQuestions[0].status, QuestionStatus::notEvaluated);
            EXPECT_FALSE(index().isEvaluating || index().evaluateProgress);
        }
        lumisk::test::waitUntil(
            [&] { return state->currentVariant().recallAt5.has_value() && !index().isEvaluating; });
        settle();
        QObject::disconnect(counting);
        // Direct over Keyword writes every result and the metrics in one change.
        if (c.kind == IndexKind::keyword) {
            EXPECT_EQ(notices, 1);
        }

        ASSERT_EQ(index().testQuestions.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const model::TestQuestion& got = index().testQuestions[i];
            EXPECT_EQ(got.id, expected[i].id) << c.name << " " << i;
            EXPECT_EQ(got.lastRank, expected[i].lastRank) << c.name << " " << got.question;
            EXPECT_EQ(got.lastGotBreadcrumb, expected[i].lastGotBreadcrumb) << c.name << " " << got.question;
            EXPECT_EQ(got.status, expected[i].status) << c.name << " " << got.question;
            EXPECT_EQ(
                page->questionModel()->index(static_cast<int>(i)).data(QuestionListModel::statusRole).toInt(),
                static_cast<int>(expected[i].status))
                << c.name << " " << i;
        }
        const auto total = static_cast<double>(expected.size());
        EXPECT_DOUBLE_EQ(*state->currentVariant().recallAt5, passing / total) << c.name;
        EXPECT_DOUBLE_EQ(*state->currentVariant().mrr, reciprocalRanks / total) << c.name;
        EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), EvaluationTexts::score(passing / total));

        // One Ctrl+Z takes back the whole run: the document's own undo step.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        settle();
        for (const auto& question : index().testQuestions)
            EXPECT_EQ(question.status, QuestionStatus::notEvaluated) << c.name << " " << question.question;
        EXPECT_FALSE(state->currentVariant().recallAt5 || state->currentVariant().mrr) << c.name;
        EXPECT_EQ(state->currentVariant().settings.index, c.kind) << c.name;
    }
}

// After the embedding model changes, a Build re-embedded one chunk in 32 numbers but not the others
// (64): the run searches the chunk of the questions' length, skips the rest, is scored, and its notice
// says the index was embedded by another model and needs a build. (Where no chunk has the questions'
// length, the run stops: ARunThatCantSearchAsItsVariantSaysStopsAndKeepsEverything.) A run whose
// questions meet vectors of their own length drops the notice.
TEST_F(EvaluationPageTest, QuestionsEmbeddedByAnotherModelSayTheIndexNeedsABuild)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    setVariant(IndexKind::vector, QueryTransform::direct);
    ASSERT_EQ(index().currentChunks().front().chunk.embedding->values().size(), 64u);
    const Breadcrumb reembedded = index().currentChunks().front().chunk.breadcrumb;
    const auto setFirstEmbedding = [&](const model::Embedding& embedding) {
        state->updateSelectedIndex([&](RAGIndex& i) {
            for (const auto& source : i.sources)
                if (auto found = i.chunksByDocument.find(source.id);
                    found != i.chunksByDocument.end() && !found->second->empty()) {
                    found->second.edit().front().embedding = embedding;
                    return;
                }
        });
        settle();
    };
    const model::Embedding original = *index().currentChunks().front().chunk.embedding;
    setFirstEmbedding(model::Embedding(std::vector<double>(32, 0.125)));
    lumisk::test::StandInOptions options;
    options.embeddingDimension = 32;
    lumisk::test::StandInModelServer smaller(options);
    ASSERT_TRUE(smaller.listening());
    const auto runWith = [&](const llm::ModelConfiguration& model) {
        client.reset();
        client = std::make_unique<services::ScopedModelClient>(model);
        QTest::mouseClick(page->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            !index().isEvaluating && index().testQuestions[0].status != QuestionStatus::notEvaluated, 20000);
        settle();
    };
    llm::ModelConfiguration other = lumisk::test::standInConfiguration(smaller);
    other.embeddingModelsByLanguage = {{"en", "embed-en"}};
    runWith(other);
    EXPECT_TRUE(page->noticeLabel()->isVisibleTo(page));
    EXPECT_EQ(
        text(page->noticeLabel()),
        QStringLiteral("Evaluation: 2 of the index's 3 embedded chunks were embedded by another model: their "
                       "vectors have 64 numbers, the question's 32, so the vector search skipped those 2 and "
                       "searched the other 1 \u2014 the index needs a build."));
    EXPECT_EQ(page->noticeLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(index().evaluationStop);
    EXPECT_TRUE(state->currentVariant().recallAt5);
    // Only the chunk of the questions' length is found.
    for (const auto& question : index().testQuestions) {
        EXPECT_NE(question.status, QuestionStatus::notEvaluated);
        if (question.lastGotBreadcrumb) {
            EXPECT_EQ(*question.lastGotBreadcrumb, reembedded);
        }
    }

    setFirstEmbedding(original);
    runWith(configuration);
    EXPECT_FALSE(page->noticeLabel()->isVisibleTo(page));
    EXPECT_EQ(index().testQuestions[0].status, QuestionStatus::passing);
}

TEST_F(EvaluationPageTest, ModelTransformRunShowsProgressAndTheWindowStaysUsable)
{
    setVariant(IndexKind::hybrid, QueryTransform::rewrite);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    query::addTestQuestion(*state, "When do backups run?", breadcrumbOf("Nightly backups"));
    settle();
    clickRow(page->questionList(), 0);
    const Uuid indexID = index().id;

    // The first rewrite hangs, so the run stays under way while the page is used; the setup's own
    // chat requests don't count as the run's.
    const std::size_t chatsBefore = chatRequestCount();
    server.enqueue(lumisk::test::ScriptedReply::keepAliveOnly());
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    ASSERT_TRUE(index().isEvaluating);
    ASSERT_TRUE(lumisk::test::holdsWithin(10s, [&] { return chatRequestCount() > chatsBefore; }));
    settle();
    EXPECT_FALSE(page->runButton()->isVisible());
    EXPECT_TRUE(page->evaluateProgressBar()->isVisible());
    EXPECT_EQ(text(page->evaluateProgressLabel()), QStringLiteral("0/3"));
    EXPECT_EQ(page->evaluateProgressBar()->maximum(), 3);
    EXPECT_TRUE(page->draftButton()->isVisible());  // evaluating doesn't take Draft's place

    // Clear All and every Remove are disabled: the run writes to the questions it started with.
    EXPECT_FALSE(page->clearAllButton()->isEnabled());
    EXPECT_FALSE(page->detail()->removeButton()->isEnabled());
    EXPECT_FALSE(page->questionList()->isRemovable());
    clickTrash(page->questionList(), 2);
    std::unique_ptr<QMenu> menu(page->questionList()->makeContextMenu(2));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    menu->actions().front()->trigger();
    menu.reset();
    QTest::mouseClick(page->clearAllButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(index().testQuestions.size(), 3u);

    // The window answers: typing, selecting and leaving the page and coming back.
    type(page->questionField(), QStringLiteral("Typed while it runs"));
    EXPECT_EQ(page->questionField()->text(), QStringLiteral("Typed while it runs"));
    clickRow(page->questionList(), 1);
    EXPECT_EQ(index().selectedFailingQuestionID, index().testQuestions[1].id);
    QTest::mouseClick(ragWorkspace(window)->topBar()->tabButton(AppTab::sources), Qt::LeftButton);
    settle();
    page = showPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->evaluateProgressBar()->isVisible());
    state->modelRequests().cancel(model::ModelOperation::evaluation, indexID);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 10000);
    settle();
    EXPECT_TRUE(page->runButton()->isVisible());
    EXPECT_TRUE(page->clearAllButton()->isEnabled());

    // A run to the end: progress moves one question at a time, then the scores land.
    std::vector<std::optional<model::Progress>> seen;
    QObject::connect(state, &model::AppState::itemChanged, page, [&](model::AppState::Field, const Uuid& id) {
        const auto& progress = state->ragIndex(id)->evaluateProgress;
        if (seen.empty() || seen.back() != progress) seen.push_back(progress);
    });
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
    settle();
    const std::vector<std::optional<model::Progress>> expected{model::Progress{0, 3}, model::Progress{1, 3},
                                                               model::Progress{2, 3}, model::Progress{3, 3},
                                                               std::nullopt};
    EXPECT_EQ(seen, expected);
    EXPECT_GE(chatRequestCount(), chatsBefore + 4u);  // the hanging one, then a rewrite per question
    for (const auto& question : index().testQuestions)
        EXPECT_NE(question.status, QuestionStatus::notEvaluated);
    ASSERT_TRUE(state->currentVariant().recallAt5);
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()),
              EvaluationTexts::score(state->currentVariant().recallAt5));
    EXPECT_TRUE(page->runButton()->isVisible());
    EXPECT_FALSE(page->evaluateProgressBar()->isVisible());
}

// What a run can meet on the way to the model, and what it must do about it.
enum class Fault {
    urlEmpty,               // LUMISK_MODEL_URL empty
    serverStopped,          // nothing listens at the address
    serverStopsAfterThird,  // the server goes away once three questions are searched
    modelNotListed,         // LUMISK_MODEL names a model the server doesn't list
    noEmbeddingModel,       // chunks embedded, but no embedding model configured now
    languageModelEmpty,     // LUMISK_EMBEDDING_MODEL set, LUMISK_EMBEDDING_MODEL_EN empty
    modelListSlow,          // the model list takes longer than LUMISK_MODEL_LIST_TIMEOUT
    modelListError,         // the model list is answered with 500
    otherEmbeddingModel,    // every chunk embedded in 64 numbers, the questions now in 32
    noChunkEmbedded,        // the chunks' embeddings gone, as before a first Build
    firstQuestionRefused,   // the server answers the first question's request with 400
};

// The variant's scores and every question's state before a run: values no run of these questions
// gives, so that any score or result a run writes shows.
struct Before {
    model::Variant variant;
    std::vector<model::TestQuestion> questions;
};

TEST_F(EvaluationPageTest, ARunThatCantSearchAsItsVariantSaysStopsAndKeepsEverything)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    query::addTestQuestion(*state, "How does a passkey replace my password?", breadcrumbOf("passkey"));
    query::addTestQuestion(*state, "When do nightly backups copy my documents?", breadcrumbOf("Nightly"));
    query::addTestQuestion(*state, "Does Low Power Mode pause mail fetch?", breadcrumbOf("Low Power Mode"));
    settle();
    const std::size_t n = index().testQuestions.size();
    const model::ChunksByDocument embedded = index().chunksByDocument;

    // A run with everything in place, whose results the faulted runs are compared with.
    const auto runToTheEnd = [&] {
        QTest::mouseClick(page->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
        settle();
    };
    const auto useModel = [&](const llm::ModelConfiguration& model) {
        client.reset();
        client = std::make_unique<services::ScopedModelClient>(model);
    };
    const auto setBefore = [&] {
        state->updateSelectedIndex([](RAGIndex& i) {
            for (std::size_t q = 0; q < i.testQuestions.size(); ++q) {
                i.testQuestions[q].status = q % 2 == 0 ? QuestionStatus::passing : QuestionStatus::failing;
                i.testQuestions[q].lastRank = 9;
                i.testQuestions[q].lastGotBreadcrumb = Breadcrumb{"Before", "the", "run"};
            }
            for (auto& variant : i.variants)
                if (variant.id == i.selectedVariantID) {
                    variant.recallAt5 = 0.94;
                    variant.mrr = 0.47;
                }
        });
        settle();
        return Before{state->currentVariant(), index().testQuestions};
    };

    struct Case {
        const char* name;
        IndexKind kind;
        QueryTransform transform;
        Fault fault;
        // The setting or server the page names, when the run must stop; empty when it must score.
        QString remedy;
    };
    const QString address = QStringLiteral("set LUMISK_MODEL_URL");
    const QString start = QStringLiteral("start the local model server");
    const QString startEmbedding = QStringLiteral("start the model server that embeds");
    const QString embeddingModel = QStringLiteral("set LUMISK_EMBEDDING_MODEL to");
    const QString languageModel = QStringLiteral(
        "set LUMISK_EMBEDDING_MODEL_EN to an embedding model the server serves, or remove it so that "
        "LUMISK_EMBEDDING_MODEL's is used");
    const QString listTimeout =
        QStringLiteral("let the running model server finish loading, or raise LUMISK_MODEL_LIST_TIMEOUT");
    const QString listError = QStringLiteral("look in the running model server's log");
    const QString chatModel = QStringLiteral("set LUMISK_MODEL to a model the server lists");
    const QString build = QStringLiteral(
        "the index was embedded by another model: its vectors have 64 numbers, the question's 32, so the "
        "vector search skipped its chunks \u2014 the index needs a build. No score was stored and the "
        "questions are as they were \u2014 click Build in the toolbar");
    for (const Case& c : std::vector<Case>{
             // Needing nothing of the model: scored.
             {"keyword direct, no URL", IndexKind::keyword, QueryTransform::direct, Fault::urlEmpty, {}},
             {"keyword rewrite, no URL (the question as typed)",
              IndexKind::keyword,
              QueryTransform::rewrite,
              Fault::urlEmpty,
              {}},
             {"keyword HyDE, server stopped (the question as typed)",
              IndexKind::keyword,
              QueryTransform::hyde,
              Fault::serverStopped,
              {}},
             // No address.
             {"vector direct, no URL", IndexKind::vector, QueryTransform::direct, Fault::urlEmpty, address},
             {"hybrid HyDE, no URL", IndexKind::hybrid, QueryTransform::hyde, Fault::urlEmpty, address},
             {"keyword agentic, no URL", IndexKind::keyword, QueryTransform::tool, Fault::urlEmpty, address},
             // Nothing listening, from the start.
             {"vector direct, server stopped", IndexKind::vector, QueryTransform::direct,
              Fault::serverStopped, startEmbedding},
             {"hybrid multi-query, server stopped", IndexKind::hybrid, QueryTransform::multiQuery,
              Fault::serverStopped, startEmbedding},
             {"keyword agentic, server stopped", IndexKind::keyword, QueryTransform::tool,
              Fault::serverStopped, start},
             // Gone part-way: questions 1-3 searched, none of them written.
             {"vector direct, server gone after 3", IndexKind::vector, QueryTransform::direct,
              Fault::serverStopsAfterThird, startEmbedding},
             {"hybrid rewrite, server gone after 3", IndexKind::hybrid, QueryTransform::rewrite,
              Fault::serverStopsAfterThird, startEmbedding},
             {"keyword agentic, server gone after 3", IndexKind::keyword, QueryTransform::tool,
              Fault::serverStopsAfterThird, start},
             // The chat model not listed: only the agentic search asks it.
             {"keyword agentic, model not listed", IndexKind::keyword, QueryTransform::tool,
              Fault::modelNotListed, chatModel},
             {"vector direct, model not listed",
              IndexKind::vector,
              QueryTransform::direct,
              Fault::modelNotListed,
              {}},
             // Embedded chunks, but nothing to embed the questions with.
             {"vector direct, no embedding model", IndexKind::vector, QueryTransform::direct,
              Fault::noEmbeddingModel, embeddingModel},
             {"hybrid rewrite, no embedding model", IndexKind::hybrid, QueryTransform::rewrite,
              Fault::noEmbeddingModel, embeddingModel},
             {"vector agentic, no embedding model", IndexKind::vector, QueryTransform::tool,
              Fault::noEmbeddingModel, embeddingModel},
             // The language's own setting empty blocks, whatever LUMISK_EMBEDDING_MODEL says.
             {"vector direct, language's model empty", IndexKind::vector, QueryTransform::direct,
              Fault::languageModelEmpty, languageModel},
             {"hybrid HyDE, language's model empty", IndexKind::hybrid, QueryTransform::hyde,
              Fault::languageModelEmpty, languageModel},
             // The server runs: slow to list its models, or answering an error. Never told to start.
             {"keyword agentic, model list slow", IndexKind::keyword, QueryTransform::tool,
              Fault::modelListSlow, listTimeout},
             {"keyword agentic, model list answers 500", IndexKind::keyword, QueryTransform::tool,
              Fault::modelListError, listError},
             // Every chunk another model's: the vector search would find none, the hybrid one only
             // keywords.
             {"vector direct, another embedding model", IndexKind::vector, QueryTransform::direct,
              Fault::otherEmbeddingModel, build},
             {"hybrid direct, another embedding model", IndexKind::hybrid, QueryTransform::direct,
              Fault::otherEmbeddingModel, build},
             {"vector rewrite, another embedding model", IndexKind::vector, QueryTransform::rewrite,
              Fault::otherEmbeddingModel, build},
             {"hybrid agentic, another embedding model", IndexKind::hybrid, QueryTransform::tool,
              Fault::otherEmbeddingModel, build},
             {"vector direct, no chunk embedded", IndexKind::vector, QueryTransform::direct,
              Fault::noChunkEmbedded, QStringLiteral("click Build in the toolbar")},
             {"hybrid rewrite, no chunk embedded", IndexKind::hybrid, QueryTransform::rewrite,
              Fault::noChunkEmbedded, QStringLiteral("click Build in the toolbar")},
             // One question refused: that question fails, the run is scored.
             {"keyword agentic, first refused",
              IndexKind::keyword,
              QueryTransform::tool,
              Fault::firstQuestionRefused,
              {}},
             {"vector direct, first refused",
              IndexKind::vector,
              QueryTransform::direct,
              Fault::firstQuestionRefused,
              {}},
             {"hybrid direct, first refused",
              IndexKind::hybrid,
              QueryTransform::direct,
              Fault::firstQuestionRefused,
              {}},
         }) {
        SCOPED_TRACE(c.name);
        state->updateSelectedIndex([&](RAGIndex& i) { i.chunksByDocument = embedded; });
        // A transform that falls back without the model searches the question as typed, as Direct does.
        const bool fallsBack = c.remedy.isEmpty() && c.transform != QueryTransform::direct &&
                               c.transform != QueryTransform::tool &&
                               (c.fault == Fault::urlEmpty || c.fault == Fault::serverStopped);
        setVariant(c.kind, fallsBack ? QueryTransform::direct : c.transform);
        useModel(configuration);
        runToTheEnd();
        ASSERT_FALSE(index().evaluationStop) << index().evaluationStop->detail;
        const std::vector<model::TestQuestion> clean = index().testQuestions;
        const model::Variant scored = state->currentVariant();
        ASSERT_TRUE(scored.recallAt5);
        setVariant(c.kind, c.transform);
        const Before before = setBefore();

        llm::ModelConfiguration faulted = configuration;
        std::unique_ptr<lumisk::test::StandInModelServer> going;
        QMetaObject::Connection watch;
        // A server of its own for the faulted run, embedding with the fixture's models.
        const auto serveFrom = [&](const lumisk::test::StandInOptions& options) {
            going = std::make_unique<lumisk::test::StandInModelServer>(options);
            ASSERT_TRUE(going->listening());
            faulted = lumisk::test::standInConfiguration(*going);
            faulted.embeddingModelsByLanguage = configuration.embeddingModelsByLanguage;
        };
        switch (c.fault) {
            case Fault::urlEmpty:
                faulted.baseURL.clear();
                break;
            case Fault::serverStopped:
                faulted.baseURL = lumisk::test::closedPortURL();
                break;
            case Fault::serverStopsAfterThird:
                serveFrom({});
                // Stopped as the third result is counted, before the fourth question is asked.
                watch = QObject::connect(
                    state, &model::AppState::itemChanged, page, [&](model::AppState::Field, const Uuid& id) {
                        const RAGIndex* i = state->ragIndex(id);
                        if (i && i->evaluateProgress && i->evaluateProgress->completed == 3) going->stop();
                    });
                break;
            case Fault::modelNotListed:
                faulted.model = "no-such-model";
                break;
            case Fault::noChunkEmbedded:
                state->updateSelectedIndex([](RAGIndex& i) {
                    for (auto& [id, chunks] : i.chunksByDocument)
                        for (auto& chunk : chunks.edit()) chunk.embedding.reset();
                });
                break;
            case Fault::otherEmbeddingModel: {
                ASSERT_EQ(index().currentChunks().front().chunk.embedding->size(), 64u);
                lumisk::test::StandInOptions options;
                options.embeddingDimension = 32;
                serveFrom(options);
                break;
            }
            case Fault::noEmbeddingModel:
                faulted.embeddingModelsByLanguage.clear();
                faulted.defaultEmbeddingModel.clear();
                break;
            case Fault::languageModelEmpty:
                faulted.defaultEmbeddingModel = "embed-en";
                faulted.embeddingModelsByLanguage = {{"en", ""}};
                break;
            case Fault::modelListSlow: {
                auto slow = lumisk::test::ScriptedReply::text("");
                slow.delaySeconds = faulted.availabilityTimeoutSeconds + 3;
                server.enqueue("/v1/models", slow);
                break;
            }
            case Fault::modelListError:
                server.enqueue("/v1/models", lumisk::test::ScriptedReply::httpStatus(
                                                 500, R"({"error":{"message":"the model is loading"}})"));
                break;
            case Fault::firstQuestionRefused: {
                const auto refusal = lumisk::test::ScriptedReply::httpStatus(
                    400, R"({"error":{"message":"the context is too long"}})");
                if (c.transform == QueryTransform::tool) {
                    server.enqueue(refusal);
                } else {
                    // The readiness probe's embedding goes through; the first question's is refused.
                    server.enqueue("/v1/embeddings", lumisk::test::ScriptedReply::text(""));
                    server.enqueue("/v1/embeddings", refusal);
                }
                break;
            }
        }
        useModel(faulted);
        runToTheEnd();
        QObject::disconnect(watch);
        EXPECT_FALSE(index().evaluateProgress);
        EXPECT_TRUE(page->runButton()->isVisible());

        if (!c.remedy.isEmpty()) {
            // Nothing stored: the variant's scores and every question as before, and the page says
            // what is missing and what to do.
            EXPECT_EQ(state->currentVariant(), before.variant);
            EXPECT_EQ(index().testQuestions, before.questions);
            EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("0.94"));
            EXPECT_EQ(text(page->tile(Tile::mrrTile)->valueLabel()), QStringLiteral("0.47"));
            ASSERT_TRUE(index().evaluationStop);
            EXPECT_TRUE(page->noticeLabel()->isVisibleTo(page));
            // Chunks without embeddings are the readiness notice's to name.
            if (c.fault == Fault::noChunkEmbedded) {
                EXPECT_EQ(text(page->noticeLabel()), EvaluationTexts::readinessNotice(*state));
            } else {
                EXPECT_EQ(text(page->noticeLabel()), EvaluationTexts::stopNotice(*index().evaluationStop));
                EXPECT_TRUE(text(page->noticeLabel()).startsWith(QStringLiteral("Evaluation stopped: ")))
                    << utf8(text(page->noticeLabel()));
            }
            EXPECT_TRUE(text(page->noticeLabel()).contains(c.remedy)) << utf8(text(page->noticeLabel()));
            if (c.fault == Fault::modelListSlow || c.fault == Fault::modelListError) {
                EXPECT_FALSE(text(page->noticeLabel()).contains(QStringLiteral("start the")))
                    << utf8(text(page->noticeLabel()));
            }
            EXPECT_EQ(page->noticeLabel()->textFormat(), Qt::PlainText);
            continue;
        }
        // Scored: every result written, the scores those of the results; a refused question's reason
        // shown.
        EXPECT_FALSE(index().evaluationStop) << index().evaluationStop->detail;
        if (c.fault == Fault::firstQuestionRefused) {
            EXPECT_TRUE(page->noticeLabel()->isVisibleTo(page));
            EXPECT_TRUE(text(page->noticeLabel()).startsWith(QStringLiteral("Evaluation: ")));
            EXPECT_TRUE(text(page->noticeLabel()).contains(QStringLiteral("the context is too long")))
                << utf8(text(page->noticeLabel()));
        } else {
            EXPECT_FALSE(page->noticeLabel()->isVisibleTo(page)) << utf8(text(page->noticeLabel()));
        }
        ASSERT_EQ(index().testQuestions.size(), n);
        std::size_t passing = 0;
        for (std::size_t q = 0; q < n; ++q) {
            const model::TestQuestion& question = index().testQuestions[q];
            if (c.fault == Fault::firstQuestionRefused && q == 0 && c.kind == IndexKind::hybrid) {
                // Its keyword half is kept (HybridQuestionWhoseEmbeddingIsRefusedKeepsItsKeywordHits).
                EXPECT_TRUE(question.lastGotBreadcrumb);
            } else if (c.fault == Fault::firstQuestionRefused && q == 0) {
                EXPECT_EQ(question.status, QuestionStatus::failing);
                EXPECT_FALSE(question.lastRank);
                EXPECT_FALSE(question.lastGotBreadcrumb);
            } else {
                EXPECT_EQ(question, clean[q]) << q;
            }
            if (question.status == QuestionStatus::passing) ++passing;
        }
        ASSERT_TRUE(state->currentVariant().recallAt5);
        EXPECT_DOUBLE_EQ(*state->currentVariant().recallAt5,
                         static_cast<double>(passing) / static_cast<double>(n));
        if (c.fault != Fault::firstQuestionRefused) {
            EXPECT_EQ(state->currentVariant().recallAt5, scored.recallAt5);
            EXPECT_EQ(state->currentVariant().mrr, scored.mrr);
        }
        EXPECT_NE(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("0.94"));
    }

    // The model back: the next run scores again and the notice goes.
    setVariant(IndexKind::keyword, QueryTransform::tool);
    useModel(configuration);
    runToTheEnd();
    EXPECT_FALSE(index().evaluationStop);
    EXPECT_FALSE(page->noticeLabel()->isVisibleTo(page));
}

// A Hybrid question whose embedding the server refuses is searched by keyword alone: its keyword list
// fused with an empty vector list, as the playground ranks the same question, not dropped.
TEST_F(EvaluationPageTest, HybridQuestionWhoseEmbeddingIsRefusedKeepsItsKeywordHits)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    setVariant(IndexKind::hybrid, QueryTransform::direct);
    const std::string refused = "When do nightly backups copy my documents?";
    query::addTestQuestion(*state, "What does Low Power Mode reduce?", breadcrumbOf("Low Power Mode"));
    query::addTestQuestion(*state, refused, breadcrumbOf("Nightly"));
    query::addTestQuestion(*state, "How does a passkey replace my password?", breadcrumbOf("passkey"));
    settle();
    const auto refusal = lumisk::test::ScriptedReply::httpStatus(
        400, R"({"error":{"message":"the input is too long for the model"}})");
    const std::int64_t topK = query::wholeTopK(state->currentVariant().settings);

    // The keyword list fused with nothing: the keyword ranking, cut at top-k.
    const auto entries = std::make_shared<const std::vector<model::ChunkEntry>>(state->currentChunks());
    const auto keyword = knowledge::CompositeSearcher::make(IndexKind::keyword, entries, {});
    const std::vector<knowledge::SearchHit> keywordHits = keyword.search(refused, 3 * topK);
    ASSERT_FALSE(keywordHits.empty());
    std::vector<Breadcrumb> expected;
    for (std::size_t i = 0; i < keywordHits.size() && static_cast<std::int64_t>(i) < topK; ++i)
        expected.push_back(keywordHits[i].chunk.breadcrumb);

    // The playground, asked the same question with its embedding refused.
    state->setSelectedIndexField(&RAGIndex::playgroundQuestion, refused);
    server.enqueue("/v1/embeddings", refusal);
    query::runPlaygroundQuery(*state);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isAsking && index().playgroundResult, 20000);
    const model::PlaygroundResult& asked = *index().playgroundResult;
    ASSERT_TRUE(asked.embeddingFailure);
    std::vector<Breadcrumb> playground;
    for (const model::RetrievedChunk& chunk : asked.retrieved) {
        playground.push_back(chunk.breadcrumb);
        EXPECT_EQ(chunk.vectorScore, 0.0);
    }
    EXPECT_EQ(playground, expected);

    // The evaluation: the readiness probe and the first question are embedded, the second refused.
    server.enqueue("/v1/embeddings", lumisk::test::ScriptedReply::text(""));
    server.enqueue("/v1/embeddings", lumisk::test::ScriptedReply::text(""));
    server.enqueue("/v1/embeddings", refusal);
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
    settle();
    ASSERT_FALSE(index().evaluationStop) << index().evaluationStop->detail;
    const model::TestQuestion& question = index().testQuestions[1];
    ASSERT_TRUE(question.lastGotBreadcrumb);
    EXPECT_EQ(*question.lastGotBreadcrumb, expected.front());
    const auto at = std::find(expected.begin(), expected.end(), question.expectedBreadcrumb);
    ASSERT_NE(at, expected.end());
    EXPECT_EQ(question.lastRank, static_cast<std::int64_t>(at - expected.begin()) + 1);
    EXPECT_EQ(question.status, QuestionStatus::passing);
    ASSERT_TRUE(state->currentVariant().recallAt5);
    EXPECT_DOUBLE_EQ(*state->currentVariant().recallAt5, 1.0);
    // The notice names the question whose vector was missing.
    EXPECT_TRUE(page->noticeLabel()->isVisibleTo(page));
    EXPECT_EQ(text(page->noticeLabel()),
              QStringLiteral("Evaluation: the question \u201c") + qs(refused) +
                  QStringLiteral("\u201d couldn't be embedded, so the vector search found nothing \u2014 ") +
                  qs(index().evaluationEmbeddingProblem->detail));
    EXPECT_TRUE(text(page->noticeLabel()).contains(QStringLiteral("the input is too long for the model")));
}

// Each result is written as it is scored and the page shows it at once; a run stopped part-way puts
// back what it wrote, and a save meanwhile stores the results as they were before the run.
TEST_F(EvaluationPageTest, ResultsAppearOneByOneAndAStopPartWayPutsThemBack)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    setVariant(IndexKind::keyword, QueryTransform::rewrite);
    query::addTestQuestion(*state, "What does Low Power Mode reduce?", breadcrumbOf("Low Power Mode"));
    query::addTestQuestion(*state, "Where are my photos copied at night?", {"Nowhere", "Drawer"});
    query::addTestQuestion(*state, "How does a passkey replace my password?", breadcrumbOf("passkey"));
    settle();
    takeCheckpoint();
    const Uuid indexID = index().id;
    const std::vector<model::TestQuestion> before = index().testQuestions;
    const model::Variant variantBefore = state->currentVariant();
    for (const auto& question : before) ASSERT_EQ(question.status, QuestionStatus::notEvaluated);

    // Each change of the index as the run makes it: its progress and how many questions have a result.
    std::vector<std::pair<std::int64_t, std::size_t>> seen;  // progress, questions with a result
    QObject::connect(state, &model::AppState::itemChanged, page, [&](model::AppState::Field, const Uuid& id) {
        const RAGIndex* i = state->ragIndex(id);
        if (!i || !i->evaluateProgress) return;
        const auto written = static_cast<std::size_t>(std::count_if(
            i->testQuestions.begin(), i->testQuestions.end(),
            [](const model::TestQuestion& q) { return q.status != QuestionStatus::notEvaluated; }));
        if (seen.empty() || seen.back() != std::pair{i->evaluateProgress->completed, written})
            seen.emplace_back(i->evaluateProgress->completed, written);
    });

    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped after the first" : "to the end");
        seen.clear();
        // The first rewrite answers, the second waits until it is let go.
        server.hold();
        server.enqueue(lumisk::test::ScriptedReply::text(""));
        auto waiting = lumisk::test::ScriptedReply::text("");
        waiting.waitsForRelease = true;
        server.enqueue(waiting);
        // The third, queued only for a run that gets to it.
        if (!stop) server.enqueue(lumisk::test::ScriptedReply::text(""));
        QTest::mouseClick(page->runButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(index().testQuestions[0].status != QuestionStatus::notEvaluated, 20000);
        settle();
        // The first result is on the page while the second question waits.
        EXPECT_TRUE(index().isEvaluating);
        EXPECT_EQ(index().testQuestions[0].status, QuestionStatus::passing);
        EXPECT_EQ(index().testQuestions[1].status, QuestionStatus::notEvaluated);
        EXPECT_EQ(text(page->tile(Tile::questionsTile)->subtitleLabel()), QStringLiteral("1 passing"));
        EXPECT_EQ(state->currentVariant(), variantBefore);  // scores only once every question is
        // A save now stores the questions as they were.
        const model::PersistedProject saved = state->snapshot();
        ASSERT_EQ(saved.ragIndexes.size(), state->ragIndexes().size());
        for (const auto& stored : saved.ragIndexes)
            if (stored.id == indexID) EXPECT_EQ(stored.testQuestions, before);

        if (stop) {
            state->modelRequests().cancel(model::ModelOperation::evaluation, indexID);
            server.release();
            QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
            settle();
            EXPECT_EQ(index().testQuestions, before);
            EXPECT_EQ(state->currentVariant(), variantBefore);
            EXPECT_TRUE(index().evaluationOverwritten.empty());
            EXPECT_EQ(text(page->tile(Tile::questionsTile)->subtitleLabel()), QStringLiteral("0 passing"));
            continue;
        }
        server.release();
        QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
        settle();
        // One result per progress step, each written with its step.
        const std::vector<std::pair<std::int64_t, std::size_t>> oneByOne{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
        EXPECT_EQ(seen, oneByOne);
        EXPECT_EQ(index().testQuestions[0].status, QuestionStatus::passing);
        EXPECT_EQ(index().testQuestions[1].status, QuestionStatus::failing);
        EXPECT_EQ(index().testQuestions[2].status, QuestionStatus::passing);
        ASSERT_TRUE(state->currentVariant().recallAt5);
        EXPECT_DOUBLE_EQ(*state->currentVariant().recallAt5, 2.0 / 3.0);
        // Now stored, and Ctrl+Z takes the whole run back.
        takeCheckpoint();
        for (const auto& stored : state->snapshot().ragIndexes)
            if (stored.id == indexID) EXPECT_EQ(stored.testQuestions, index().testQuestions);
        state->undo();
        settle();
        EXPECT_EQ(index().testQuestions, before);
    }
}

TEST_F(EvaluationPageTest, SpotlightIsRefused)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    setVariant(IndexKind::spotlight, QueryTransform::direct);
    EXPECT_EQ(
        text(page->noticeLabel()),
        QStringLiteral(
            "Keyword, Vector, and Hybrid have a real implementation \u2014 Spotlight doesn't yet. Switch "
            "Settings to run this for real."));
    EXPECT_TRUE(page->noticeLabel()->isVisible());
    EXPECT_FALSE(page->runButton()->isEnabled());
    EXPECT_TRUE(page->draftButton()->isEnabled());
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    studio->commands()->runEvaluationAction()->trigger();
    settle();
    EXPECT_FALSE(index().isEvaluating);
    EXPECT_FALSE(state->currentVariant().recallAt5);
    for (const auto& question : index().testQuestions)
        EXPECT_EQ(question.status, QuestionStatus::notEvaluated);
    EXPECT_EQ(page->variantTable()->model()->index(0).data(VariantTableModel::labelRole).toString(),
              QStringLiteral("Spotlight \u00b7 Default"));
}

TEST_F(EvaluationPageTest, ReadinessNoticeFollowsChunksAndEmbeddings)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    // A vector index with a chunk lacking its embedding: the notice shows, Run stays enabled.
    setVariant(IndexKind::vector, QueryTransform::direct);
    state->updateSelectedIndex(
        [](RAGIndex& i) { i.chunksByDocument.begin()->second.edit().front().embedding.reset(); });
    settle();
    EXPECT_EQ(
        text(page->noticeLabel()),
        QStringLiteral(
            "This index needs embeddings for the current chunks \u2014 click Build in the toolbar first."));
    EXPECT_TRUE(page->runButton()->isEnabled());
    // The page remembers the answer for the chunk lists it walked: a list given its embedding back
    // is a new list, and the notice goes.
    state->updateSelectedIndex([](RAGIndex& i) {
        i.chunksByDocument.begin()->second.edit().front().embedding =
            model::Embedding(std::vector<double>{0.5});
    });
    settle();
    EXPECT_TRUE(text(page->noticeLabel()).isEmpty());
    state->updateSelectedIndex(
        [](RAGIndex& i) { i.chunksByDocument.begin()->second.edit().front().embedding.reset(); });
    settle();
    EXPECT_FALSE(text(page->noticeLabel()).isEmpty());
    // No chunks: the sources notice, and neither Draft nor Run.
    state->updateSelectedIndex([](RAGIndex& i) { i.chunksByDocument.clear(); });
    settle();
    EXPECT_EQ(text(page->noticeLabel()),
              QStringLiteral("No sources imported yet \u2014 add documents in Sources first."));
    EXPECT_FALSE(page->runButton()->isEnabled());
    EXPECT_FALSE(page->draftButton()->isEnabled());
    EXPECT_TRUE(page->importButton()->isEnabled());
}

TEST_F(EvaluationPageTest, SwitchingIndexMidRunWritesTheResultsToTheIndexTheRunStartedOn)
{
    setVariant(IndexKind::hybrid, QueryTransform::rewrite);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    const Uuid first = index().id;
    const Uuid firstVariant = state->currentVariant().id;

    auto slow = lumisk::test::ScriptedReply::text("Low Power Mode battery");
    slow.delaySeconds = 1;
    server.enqueue(slow);
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    ASSERT_TRUE(index().isEvaluating);
    const Uuid second = state->addRAGIndex();  // selected at once
    ASSERT_EQ(index().id, second);
    settle();
    page = qobject_cast<EvaluationPage*>(ragWorkspace(window)->page());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->evaluateProgressBar()->isVisible());  // the new index isn't evaluating
    EXPECT_EQ(text(page->variantsHeading()), QStringLiteral("Variants on the same 0 questions"));

    QTRY_VERIFY_WITH_TIMEOUT(!state->ragIndex(first)->isEvaluating, 20000);
    const RAGIndex& started = *state->ragIndex(first);
    for (const auto& question : started.testQuestions)
        EXPECT_NE(question.status, QuestionStatus::notEvaluated);
    EXPECT_FALSE(started.evaluateProgress);
    EXPECT_TRUE(started.variants.front().id == firstVariant && started.variants.front().recallAt5);
    const RAGIndex& other = *state->ragIndex(second);
    EXPECT_FALSE(other.isEvaluating);
    EXPECT_FALSE(other.evaluateProgress);
    EXPECT_FALSE(other.currentVariant().recallAt5);
    settle();
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("\u2014"));

    state->select(first);
    settle();
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()),
              EvaluationTexts::score(started.variants.front().recallAt5));
}

TEST_F(EvaluationPageTest, DuplicateVariantAddsTheCurrentRowAndARowClickMakesAVariantCurrent)
{
    setVariant(IndexKind::keyword, QueryTransform::direct);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(state->currentVariant().recallAt5.has_value(), 10000);
    settle();
    const Uuid original = state->currentVariant().id;
    takeCheckpoint();

    studio->commands()->duplicateVariantAction()->trigger();
    settle();
    VariantTableModel* variants = page->variantTable()->model();
    ASSERT_EQ(variants->rowCount(), 2);
    EXPECT_EQ(variants->index(1).data(VariantTableModel::labelRole).toString(),
              QStringLiteral("Keyword \u00b7 Default copy"));
    for (int role :
         {VariantTableModel::recallRole, VariantTableModel::mrrRole, VariantTableModel::latencyRole})
        EXPECT_EQ(variants->index(1).data(role).toString(), QStringLiteral("\u2014"));
    EXPECT_TRUE(variants->index(1).data(VariantTableModel::currentRole).toBool());
    EXPECT_FALSE(variants->index(0).data(VariantTableModel::currentRole).toBool());
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("\u2014"));
    takeCheckpoint();

    // A click on the first row makes it current again, as one undo step.
    clickRow(page->variantTable()->view(), 0);
    EXPECT_EQ(index().selectedVariantID, original);
    EXPECT_TRUE(state->isCheckpointPending());
    EXPECT_EQ(text(page->tile(Tile::recallTile)->valueLabel()), QStringLiteral("0.50"));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_NE(index().selectedVariantID, original);
    EXPECT_EQ(index().variants.size(), 2u);
}

TEST_F(EvaluationPageTest, RemovingByTrashMenuDetailAndClearAllIsUndoneWithCtrlZ)
{
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    for (const char* question : {"First?", "Second?", "Third?", "Fourth?"})
        query::addTestQuestion(*state, question, {"Guide"});
    settle();
    takeCheckpoint();

    // The detail's Remove on the selected question empties the right pane; Ctrl+Z brings the
    // question back with nothing selected.
    clickRow(page->questionList(), 1);
    ASSERT_TRUE(page->detailCard()->isVisible());
    QTest::mouseClick(page->detail()->removeButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"First?", "Third?", "Fourth?"}));
    EXPECT_FALSE(page->detailCard()->isVisible());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    page = qobject_cast<EvaluationPage*>(ragWorkspace(window)->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"First?", "Second?", "Third?", "Fourth?"}));
    EXPECT_FALSE(index().selectedFailingQuestionID);
    EXPECT_FALSE(page->detailCard()->isVisible());

    // Removing another question keeps the selection.
    clickRow(page->questionList(), 3);
    clickTrash(page->questionList(), 0);
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"Second?", "Third?", "Fourth?"}));
    EXPECT_EQ(page->questionModel()->rowCount(), 3);
    EXPECT_TRUE(page->detailCard()->isVisible());
    EXPECT_EQ(page->detail()->questionID(), index().testQuestions[2].id);

    // The row's context menu.
    std::unique_ptr<QMenu> menu(page->questionList()->makeContextMenu(1));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Remove"));
    menu->actions().front()->trigger();
    menu.reset();
    settle();
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"Second?", "Fourth?"}));
    takeCheckpoint();

    // Clear All, without asking; one undo step brings every question back.
    QTest::mouseClick(page->clearAllButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(index().testQuestions.empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(page->emptyListLabel()->isVisible());
    EXPECT_FALSE(page->detailCard()->isVisible());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(questionTexts(), (std::vector<std::string>{"Second?", "Fourth?"}));
}

TEST_F(EvaluationPageTest, TextsShowUserTextAsTypedAndScoresWithAFullStop)
{
    model::Variant variant;
    variant.name = "Default";
    EXPECT_EQ(EvaluationTexts::latency(variant), QStringLiteral("\u2014"));
    variant.recordedLatencies = {1.0, 5.0, 3.0};
    EXPECT_EQ(EvaluationTexts::latency(variant), QStringLiteral("3.0 s (n=3)"));
    variant.recordedLatencies = {2.0, 4.0};
    EXPECT_EQ(EvaluationTexts::latency(variant), QStringLiteral("4.0 s (n=2)"));
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(EvaluationTexts::score(1.0), QStringLiteral("1.00"));
    EXPECT_EQ(EvaluationTexts::score(0.8333), QStringLiteral("0.83"));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(EvaluationTexts::importResult(12, 0), QStringLiteral("Imported 12 question(s)."));

    // A question that looks like markup is shown as its characters.
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    query::addTestQuestion(*state, "<b>bold</b> & <i>x</i>", {"<h1>Guide</h1>"});
    settle();
    clickRow(page->questionList(), 0);
    EXPECT_EQ(page->detail()->questionLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(text(page->detail()->questionLabel()), QStringLiteral("<b>bold</b> & <i>x</i>"));
    EXPECT_EQ(page->detail()->expectedLabel()->textFormat(), Qt::PlainText);
}

// Renders the page at the window's minimum size and at 1440x900, with scores, two variants and a
// failing question selected, into the folder LUMISK_EVALUATION_SHOTS names (nothing when unset);
// at both sizes no text-bearing control is squeezed below what its text needs.
TEST_F(EvaluationPageTest, ScreenshotsAtMinimumAndLargeSizes)
{
    setVariant(IndexKind::keyword, QueryTransform::direct);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    query::addTestQuestion(*state, "How does a passkey unlock?", breadcrumbOf("passkey"));
    state->updateSelectedIndex([](RAGIndex& i) {
        i.testQuestions.back().isDrafted = true;
        i.variants.front().recordedLatencies = {2.4, 1.9, 3.1};
    });
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(state->currentVariant().recallAt5.has_value(), 10000);
    settle();
    studio->commands()->duplicateVariantAction()->trigger();
    settle();
    clickRow(page->questionList(), 1);
    ASSERT_TRUE(page->detailCard()->isVisible());

    checkSizesAndShoot(page, QStringLiteral("evaluation"));
}

TEST_F(EvaluationPageTest, TheStopNoticeFitsAtMinimumAndLargeSizes)
{
    setVariant(IndexKind::hybrid, QueryTransform::direct);
    EvaluationPage* page = showPage();
    ASSERT_TRUE(page);
    addPassingAndFailing();
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
    llm::ModelConfiguration stopped = configuration;
    stopped.baseURL = lumisk::test::closedPortURL();
    client.reset();
    client = std::make_unique<services::ScopedModelClient>(stopped);
    QTest::mouseClick(page->runButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!index().isEvaluating, 20000);
    settle();
    ASSERT_TRUE(index().evaluationStop);
    ASSERT_TRUE(page->noticeLabel()->isVisibleTo(page));
    checkSizesAndShoot(page, QStringLiteral("evaluation-stopped"));
}

}  // namespace
}  // namespace lumisk::app::test
