// The Export page: the package card, the code sample and the checklist for a project, the folder
// choice, and an export that writes the package off the GUI thread and reports where it went (or why
// it failed).

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "ShellFixture.hpp"
#include "lumisk/core/Uuid.hpp"
#include "runner/PackageLocator.hpp"
#include "screens/knowledge/ExportPage.hpp"
#include "support/Await.hpp"
#include "support/MessageNames.hpp"
#include "support/TempDir.hpp"
#include "ui/ElidedLabel.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::IndexKind;

// Drives the Export page of a real project window with everything outside it scripted: `folders`
// feeds the folder chooser, `answers` feeds the alerts, and the alerts that were shown are read
// back from `alerts`. Tests change the project through `state` and then settle, so that the page
// has caught up before its labels are read.
class ExportPageFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The runtime the package carries: a stand-in folder, so that no installed copy is made.
        std::ofstream(runtime.path() / "CMakeLists.txt") << "project(LumiskRuntime)\n";
        // The last argument makes setenv replace a value already in the environment, so a runtime
        // path set on the developer's machine can't reach these tests.
        setenv(runner::kRuntimePathVariable, runtime.path().c_str(), 1);
        runner::resetPackageLocatorForTesting();
        // Each click on the choose button takes the next queued folder. An empty queue gives a
        // null string, which is how a cancelled dialog is played. The function holds `this`, so it
        // must not stay installed after the fixture is gone.
        ExportPage::setFolderChooser([this](QWidget*) {
            if (folders.empty()) return QString();
            const QString folder = folders.front();
            folders.pop_front();
            return folder;
        });
        window = newWindow();
        state = window->appState();
        // page() casts whatever page the workspace is showing, so the Export tab has to be
        // selected and settled before a test asks for it.
        state->setSelectedTab(model::AppTab::export_);
        settle();
    }

    void TearDown() override
    {
        // The chooser is set on the class, not on one page, so it would outlive this test and call
        // into a destroyed fixture if it were left in place.
        ExportPage::setFolderChooser({});
        ShellFixture::TearDown();
        unsetenv(runner::kRuntimePathVariable);
        runner::resetPackageLocatorForTesting();
    }

    // Gives nullptr when the workspace shows some other page. The first test asserts against that;
    // the others use the pointer directly.
    ExportPage* page() const { return qobject_cast<ExportPage*>(ragWorkspace(window)->page()); }

    // Chooses `folder` and exports into it; the alert that ends the export is answered "OK".
    void exportInto(const QString& folder)
    {
        // Queued at the back while the chooser takes from the front, so a folder left over from an
        // earlier step would be chosen instead of this one.
        folders.push_back(folder);
        QTest::mouseClick(page()->chooseButton(), Qt::LeftButton);
        // Queued before the click, so the reply is there whenever the alert opens during the wait
        // below.
        answers.push_back(QStringLiteral("OK"));
        QTest::mouseClick(page()->exportButton(), Qt::LeftButton);
        // `alerts` must be empty on entry, or the wait ends at once on an old alert; a test that
        // exports twice clears it in between. A timeout returns from this helper only, not from
        // the test that called it.
        ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return !alerts.empty(); }));
    }

    // Edits a copy of the current variant and hands it back whole, so the change goes through
    // AppState and the page hears of it, then settles so that the caller can read the labels at
    // once.
    void changeSettings(const std::function<void(model::Variant&)>& change)
    {
        model::Variant variant = state->currentVariant();
        change(variant);
        state->updateCurrentVariant(variant);
        settle();
    }

    // Gives the project one document with two chunks whose texts add up to 600,000 + 400,000 =
    // 1,000,000 characters. The package card's "1.00 MB" and the size check on the exported
    // Chunks.cpp both rest on that sum.
    void addDocs()
    {
        state->renameProject("Docs");
        model::SourceDocument source;
        source.name = "guide.md";
        source.chunkCount = 2;
        model::ChunkList chunks(2);
        chunks[0].text = std::string(600000, 'a');
        chunks[0].breadcrumb = {"Guide"};
        chunks[1].text = std::string(400000, 'b');
        chunks[1].breadcrumb = {"Guide", "More"};
        // The chunks are filed under the id that `source` was given when it was constructed.
        // `chunkCount` was set by hand above and has to agree with the number of chunks stored
        // here.
        state->updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources = {source};
            index.chunksByDocument[source.id] = chunks;
        });
        settle();
    }

    lumisk::test::TempDir runtime;
    std::deque<QString> folders;
    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
};

TEST_F(ExportPageFixture, ANewProjectHasNothingToExport)
{
    ExportPage* p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->chunkCountLabel()->text(), QStringLiteral("0 chunks"));
    EXPECT_EQ(p->packageNameLabel()->text(), QStringLiteral("NewProjectRAG/"));
    EXPECT_EQ(p->fileRows().back(),
              std::make_pair(QStringLiteral("src/Chunks.cpp"), QStringLiteral("0.00 MB")));
    EXPECT_EQ(p->checklistDetail(QStringLiteral("Sources")),
              QStringLiteral("0 documents, 0 chunks imported"));
    EXPECT_EQ(p->checklistState(QStringLiteral("Warnings reviewed")), QStringLiteral("passed"));
    EXPECT_EQ(p->checklistDetail(QStringLiteral("Warnings reviewed")),
              QStringLiteral("0 source(s) have warnings"));
    EXPECT_EQ(p->destinationLabel()->text(), QStringLiteral("No folder chosen"));
    EXPECT_FALSE(p->exportButton()->isEnabled());
    // isVisibleTo asks whether the label would show if the page did, so the result doesn't depend
    // on the window being on screen.
    EXPECT_TRUE(p->noChunksLabel()->isVisibleTo(p));
    EXPECT_EQ(p->noChunksLabel()->text(),
              QStringLiteral("No chunks to export yet \u2014 add sources first."));
}

TEST_F(ExportPageFixture, ThePackageCardAndSampleFollowTheProject)
{
    addDocs();
    ExportPage* p = page();
    EXPECT_EQ(p->packageNameLabel()->text(), QStringLiteral("DocsRAG/"));
    EXPECT_EQ(p->chunkCountLabel()->text(), QStringLiteral("2 chunks"));
    // Only Chunks.cpp carries a size. The other rows compare equal whether the page gives a null
    // or an empty string, since QString treats the two as equal.
    const std::vector<std::pair<QString, QString>> rows{
        {QStringLiteral("CMakeLists.txt"), {}},
        {QStringLiteral("include/DocsRAG/DocsRAG.hpp"), {}},
        {QStringLiteral("src/DocsRAG.cpp"), {}},
        {QStringLiteral("src/KeywordIndex.hpp"), {}},
        {QStringLiteral("src/VectorIndex.hpp"), {}},
        {QStringLiteral("src/Chunks.cpp"), QStringLiteral("1.00 MB")}};
    EXPECT_EQ(p->fileRows(), rows);
    EXPECT_EQ(p->codeSample(),
              QStringLiteral("#include <DocsRAG/DocsRAG.hpp>\n\n"
                             "// Full chunks ranked by Reciprocal Rank Fusion (keyword + vector)\n"
                             "auto chunks = DocsRAG::search(\"How do I get started?\");\n\n"
                             "// Or pack the chunks and ask the on-device model\n"
                             "auto answer = DocsRAG::answer(\"How do I get started?\");"));
    // The chunks were put straight into the index with no embeddings, so the hybrid index has
    // nothing for its vector half and the row warns.
    EXPECT_EQ(p->checklistState(QStringLiteral("Index")), QStringLiteral("warning"));
    EXPECT_EQ(p->checklistDetail(QStringLiteral("Index")),
              QStringLiteral(
                  "Hybrid needs embeddings for the current chunks \u2014 click Build first, or the export "
                  "ships empty vectors"));
    EXPECT_EQ(p->checklistDetail(QStringLiteral("Sources")),
              QStringLiteral("1 documents, 2 chunks imported"));
    EXPECT_FALSE(p->noChunksLabel()->isVisibleTo(p));
    EXPECT_FALSE(p->exportButton()->isEnabled());  // no folder yet

    // The fallback to keyword search needs no embeddings, so the same unbuilt project now passes,
    // and the sample's comment changes from rank fusion to BM25.
    changeSettings([](model::Variant& v) { v.settings.index = IndexKind::spotlight; });
    EXPECT_EQ(p->checklistState(QStringLiteral("Index")), QStringLiteral("passed"));
    EXPECT_EQ(p->checklistDetail(QStringLiteral("Index")),
              QStringLiteral("Spotlight isn't implemented yet \u2014 export falls back to Keyword BM25"));
    EXPECT_TRUE(p->codeSample().contains(QStringLiteral("// Full chunks ranked by BM25 relevance")));

    struct NameCase {
        const char* project;
        const char* shown;
    };
    // Spaces and punctuation are dropped, and a leading digit gets a "P" in front because a C++
    // identifier can't start with one: "3D Guide" becomes "3DGuide", then "P3DGuide", then
    // "P3DGuideRAG/". A name with nothing usable left, such as "?!", falls back to "Project".
    for (const NameCase& c :
         {NameCase{"3D Guide", "P3DGuideRAG/"}, NameCase{"Help Center 2", "HelpCenter2RAG/"},
          NameCase{"", "ProjectRAG/"}, NameCase{"?!", "ProjectRAG/"}}) {
        state->renameProject(c.project);
        settle();
        EXPECT_EQ(p->packageNameLabel()->text(), QString::fromUtf8(c.shown)) << c.project;
    }
}

TEST_F(ExportPageFixture, TheEvaluationRowComparesTheStoredRecall)
{
    struct RecallCase {
        std::optional<double> recall;
        const char* state;
        const char* detail;
    };
    ExportPage* p = page();
    // The target is inclusive, so 0.8 passes. 0.799 is shown rounded as 0.80 but still warns,
    // which pins the comparison to the stored value and not to the displayed one.
    for (const RecallCase& c :
         {RecallCase{std::nullopt, "warning", "Not evaluated yet \u2014 run Evaluation first"},
          RecallCase{0.8, "passed", "Recall@5 0.80 (target \u2265 0.80)"},
          RecallCase{0.799, "warning", "Recall@5 0.80 (target \u2265 0.80)"},
          RecallCase{0.5, "warning", "Recall@5 0.50 (target \u2265 0.80)"}}) {
        changeSettings([&](model::Variant& v) { v.recallAt5 = c.recall; });
        EXPECT_EQ(p->checklistState(QStringLiteral("Evaluation passes baseline")),
                  QString::fromUtf8(c.state));
        EXPECT_EQ(p->checklistDetail(QStringLiteral("Evaluation passes baseline")),
                  QString::fromUtf8(c.detail));
    }
}

TEST_F(ExportPageFixture, AnExportWritesThePackageAndShowsWhereItWent)
{
    addDocs();
    ExportPage* p = page();
    const QString out = path("Out");
    std::filesystem::create_directory(utf8(out));
    folders.push_back(out);
    QTest::mouseClick(p->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(p->destinationLabel()->text(), out);
    ASSERT_TRUE(p->exportButton()->isEnabled());

    answers.push_back(QStringLiteral("OK"));
    QTest::mouseClick(p->exportButton(), Qt::LeftButton);
    // Checked straight after the click, before anything waits for the export: the button has to be
    // disabled already, or a second click could start another export into the same folder.
    EXPECT_TRUE(p->isExporting());
    EXPECT_FALSE(p->exportButton()->isEnabled());
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].text, QStringLiteral("Package generated"));
    EXPECT_EQ(alerts[0].informativeText, out + QStringLiteral("/DocsRAG"));
    // One default button, "OK", which only closes the alert.
    EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(alerts[0].defaultButton(), 0);
    EXPECT_EQ(alerts.size(), 1u);
    const std::filesystem::path package = utf8(out + QStringLiteral("/DocsRAG"));
    for (const char* file :
         {"CMakeLists.txt", "include/DocsRAG/DocsRAG.hpp", "src/DocsRAG.cpp", "src/KeywordIndex.hpp",
          "src/VectorIndex.hpp", "src/Chunks.cpp", "LumiskRuntime/CMakeLists.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(package / file)) << file;
    // The two chunk texts alone come to 1,000,000 characters and the C++ around them adds more, so
    // a file that lost part of either text would fail here.
    EXPECT_GT(std::filesystem::file_size(package / "src/Chunks.cpp"), 1000000u);
    // The wait above ends as soon as the alert is recorded, which may be before the page has left
    // its exporting state.
    settle();
    EXPECT_FALSE(p->isExporting());
    EXPECT_TRUE(p->exportButton()->isEnabled());
}

TEST_F(ExportPageFixture, AnExportSaysWhatAStoppedExportLeftAndItPutRight)
{
    addDocs();
    const QString out = path("Out");
    std::filesystem::create_directory(utf8(out));
    // What an export stopped before its switch-over leaves beside the package: a staging folder with
    // the package half written and no journal.
    const std::filesystem::path staging =
        std::filesystem::path(utf8(out)) / (".DocsRAG.exporting-" + Uuid::make().toString());
    // Creates the staging folder along with the folders inside it. Its name is built from the
    // package's name, DocsRAG, so it has to change if addDocs names the project differently.
    std::filesystem::create_directories(staging / "new/src");
    std::ofstream(staging / "new/src/Chunks.cpp") << "// half written";
    exportInto(out);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Package generated"));
    // The note about the removed folder follows the package path after a blank line; an export
    // with nothing to clear up shows the path alone.
    EXPECT_EQ(alerts[0].informativeText, out + QStringLiteral("/DocsRAG\n\nRemoved \"") +
                                             QString::fromStdString(staging.string()) +
                                             QStringLiteral("\", left by an export that was stopped"));
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::path(utf8(out)) / "DocsRAG/CMakeLists.txt"));
    settle();
}

// A destination named with what would hide something or break a line: the alert shows the package's
// path with it escaped, and a failure names it the same way.
TEST_F(ExportPageFixture, TheAlertShowsTheFolderEscaped)
{
    addDocs();
    // Cuts the "/x" off the end, leaving the test's own folder without a trailing slash.
    const QString base = path("x").chopped(2);
    for (const lumisk::test::HidingName& row : lumisk::test::hidingNames()) {
        if (row.name.size() > 255) continue;  // not a folder's name
        SCOPED_TRACE(row.shown);
        alerts.clear();
        // Decoded whole: a byte order mark at the start of a text would be dropped.
        const QString out = QString::fromStdString(utf8(base) + "/" + row.name);
        std::filesystem::create_directory(utf8(out));
        exportInto(out);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Package generated"));
        EXPECT_EQ(utf8(alerts[0].informativeText), utf8(base) + "/" + row.shown + "/DocsRAG");

        // A file where the package folder would go.
        alerts.clear();
        // The folder, with the package just exported into it, has to go first, because a file
        // can't be created under a name that a directory holds.
        std::filesystem::remove_all(utf8(out));
        std::ofstream(utf8(out)) << "not a folder";
        exportInto(out);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Export failed"));
        const std::string failure = utf8(alerts[0].informativeText);
        // The closing quote is part of the search, so the quoted path must end with the escaped
        // name: the failure is about the destination itself, not something below it.
        EXPECT_NE(failure.find("/" + row.shown + "\""), std::string::npos) << failure;
        EXPECT_FALSE(lumisk::test::holdsHiddenCharacters(failure)) << failure;
        std::filesystem::remove(utf8(out));
        // Lets the page finish with the failed export, so that its button can be clicked again for
        // the next name.
        settle();
    }
}

TEST_F(ExportPageFixture, AFailedExportSaysWhyAndKeepsTheFolder)
{
    addDocs();
    ExportPage* p = page();
    // A file where the package folder should go: its folders can't be made.
    const QString blocked = path("Blocked");
    // The page accepts this path as a destination although it is a file; the failure comes only
    // from the export itself.
    std::ofstream(utf8(blocked)) << "not a folder";
    folders.push_back(blocked);
    QTest::mouseClick(p->chooseButton(), Qt::LeftButton);
    QTest::mouseClick(p->exportButton(), Qt::LeftButton);
    ASSERT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(30), [&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].text, QStringLiteral("Export failed"));
    EXPECT_FALSE(alerts[0].informativeText.isEmpty());
    EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    settle();
    // Keeping the destination and enabling the button again lets the user clear the obstacle and
    // retry without choosing the folder a second time.
    EXPECT_EQ(p->destinationLabel()->text(), blocked);
    EXPECT_TRUE(p->exportButton()->isEnabled());

    // A cancelled choice keeps the folder.
    QTest::mouseClick(p->chooseButton(), Qt::LeftButton);
    // The one queued folder was used up by the first choice, so this click got a null string,
    // which must not replace the destination.
    EXPECT_EQ(p->destinationLabel()->text(), blocked);
}

}  // namespace
}  // namespace lumisk::app::test
