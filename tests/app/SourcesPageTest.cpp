// The Sources page driven as a user does: choosing files and a folder, dropping files, the
// import-problem alert, the paste sheet, selecting, removing and re-scanning, each checked in the
// document.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QUrl>
#include <filesystem>

#include "KnowledgePageFixture.hpp"
#include "app/CommandRegistry.hpp"
#include "knowledge/SourceOperations.hpp"
#include "screens/knowledge/IndexPage.hpp"
#include "screens/knowledge/IndexPageCards.hpp"
#include "screens/knowledge/IndexPageModel.hpp"
#include "ui/ElidedLabel.hpp"

namespace lumisk::app::test {
namespace {

using model::RAGIndex;
using model::SourceDocument;

// fromStdString reads its bytes as UTF-8, while path.string() gives the platform's narrow
// encoding. The two agree for ASCII text, which is what the file names written by these tests
// consist of.
QString qpath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Finds an entry by its exact text, case included, among the menu's own actions; submenus are not
// searched. The first match wins and a missing text gives nullptr. The tests trigger the result at
// once, so the text passed must be one the menu really has.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Keeps the menu's order, so comparing the result with a list checks the order of the entries and
// the absence of further ones, not just that the expected ones are there.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    return texts;
}

// Looks the button up by what the user reads rather than by its role in the box, so a non-null
// result also confirms the label. A text that no button carries gives nullptr.
QAbstractButton* messageButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button;
    return nullptr;
}

// Types a text, line breaks as Return.
void typeText(QWidget* widget, const QString& text)
{
    // Empty pieces are kept, which is what preserves blank lines and a closing line break: "#
    // Care\n\nKeep the phone cool.\n" splits into four pieces, the second and fourth empty, and so
    // presses Return three times.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, lines[i]);
    }
}

TEST_F(KnowledgePageFixture, AnEmptyIndexShowsTheHeaderRowAndZeroFigures)
{
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    // The header takes row 0, so the source at position i of the index sits at row i + 1. Rows
    // passed to clickRow and makeRowMenu are counted the same way in the tests below.
    EXPECT_EQ(page->tableModel()->rowCount(), 1);  // the header row alone
    EXPECT_EQ(page->tableModel()->index(0).data().toString(), QStringLiteral("DOCUMENT"));
    // With no chunks there is nothing to divide by, and the average still has to read as 0.
    EXPECT_EQ(page->summaryLabel()->text(), QStringLiteral("0 documents \u00b7 0 chunks"));
    EXPECT_EQ(page->averageLabel()->text(), QStringLiteral("avg 0 tokens / chunk"));
    EXPECT_EQ(page->openButton()->text(), QStringLiteral("Open File"));
    EXPECT_FALSE(page->openButton()->isEnabled());
    EXPECT_FALSE(page->removeButton()->isEnabled());
    EXPECT_TRUE(page->addFilesButton()->isEnabled());
    EXPECT_TRUE(page->pasteButton()->isEnabled());
    EXPECT_TRUE(page->rescanButton()->isEnabled());
    EXPECT_FALSE(page->readingRow()->isVisible());
    EXPECT_EQ(page->dropZone()->label()->text(),
              QStringLiteral("Drop folders or files \u2014 Markdown, text, PDF"));
}

TEST_F(KnowledgePageFixture, FiguresAndTypeLabelsFollowTheSources)
{
    // The sources are put straight into the state, without an import, so the counts and the status
    // can be chosen freely. What a source leaves unset keeps its default: the third one adds
    // nothing to the chunk and token totals and is expected to read "Ready".
    state->updateSelectedIndex([](RAGIndex& index) {
        SourceDocument pdf;
        pdf.name = "manual.pdf";
        pdf.type = model::SourceType::pdf;
        pdf.pageCount = 12;
        pdf.fileURL = "/tmp/manual.pdf";
        pdf.chunkCount = 2;
        pdf.tokenCount = 600;
        // The argument is the number of empty pages, not the position of one: the row is expected
        // to say "2 empty pages".
        pdf.status = model::SourceStatus::emptyPage(2);
        SourceDocument pasted;
        pasted.name = "Notes";
        pasted.pastedText = std::string("text");
        pasted.chunkCount = 1;
        pasted.tokenCount = 400;
        SourceDocument bare;
        bare.name = "bare.md";
        bare.type = model::SourceType::markdown;
        index.sources = {pdf, pasted, bare};
    });
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    // 1000 tokens over 3 chunks: the fraction is dropped.
    EXPECT_EQ(page->summaryLabel()->text(), QStringLiteral("3 documents \u00b7 3 chunks"));
    EXPECT_EQ(page->averageLabel()->text(), QStringLiteral("avg 333 tokens / chunk"));
    SourceTableModel* table = page->tableModel();
    ASSERT_EQ(table->rowCount(), 4);
    const auto cell = [&](int row, int role) { return table->index(row).data(role).toString(); };
    EXPECT_EQ(cell(1, SourceTableModel::TypeRole), QStringLiteral("PDF \u00b7 12 pp"));
    EXPECT_EQ(cell(1, SourceTableModel::StatusRole), QStringLiteral("2 empty pages"));
    EXPECT_EQ(cell(2, SourceTableModel::TypeRole), QStringLiteral("Pasted"));
    EXPECT_EQ(cell(3, SourceTableModel::TypeRole), QStringLiteral("Markdown"));
    EXPECT_EQ(cell(3, SourceTableModel::StatusRole), QStringLiteral("Ready"));

    // A source with neither a file nor pasted text: only "Remove"; selected, "View Text" disabled.
    std::unique_ptr<QMenu> bareMenu(page->makeRowMenu(3));
    EXPECT_EQ(menuTexts(bareMenu.get()), QStringList{QStringLiteral("Remove")});
    clickRow(page, 3);
    // Table row 3 is the source at position 2, because of the header. Selecting it also sets up
    // the checks that follow, which ask for the menus of other rows while this one stays selected.
    EXPECT_EQ(state->selectedIndex().selectedSourceID, state->selectedIndex().sources[2].id);
    EXPECT_EQ(page->openButton()->text(), QStringLiteral("View Text"));
    EXPECT_FALSE(page->openButton()->isEnabled());
    EXPECT_TRUE(page->removeButton()->isEnabled());

    // Built for row 1 while row 3 is selected: the entries have to come from the row passed in. If
    // they followed the selection, this menu would offer "Remove" alone.
    std::unique_ptr<QMenu> pdfMenu(page->makeRowMenu(1));
    EXPECT_EQ(menuTexts(pdfMenu.get()), (QStringList{QStringLiteral("Open File"), QStringLiteral("Remove")}));
    std::unique_ptr<QMenu> pastedMenu(page->makeRowMenu(2));
    EXPECT_EQ(menuTexts(pastedMenu.get()),
              (QStringList{QStringLiteral("View Text"), QStringLiteral("Remove")}));
    EXPECT_EQ(page->makeRowMenu(0), nullptr);  // the header row has none

    // "Open File" hands the row's own file to the desktop, whatever is selected.
    std::vector<std::string> opened;
    // The opener is set through a free function, not on the page, and the lambda writes to a local
    // vector. It is therefore replaced by an empty one right after the trigger, before the vector
    // goes out of scope.
    knowledge::setFileOpener([&](const std::string& path) { opened.push_back(path); });
    menuAction(pdfMenu.get(), QStringLiteral("Open File"))->trigger();
    knowledge::setFileOpener({});
    EXPECT_EQ(opened, std::vector<std::string>{"/tmp/manual.pdf"});
}

TEST_F(KnowledgePageFixture, AddFilesImportsEveryChosenFileInOneImport)
{
    const auto guide = write("guide.md", "# Guide\n\nCharge the battery overnight.\n");
    const auto notes = write("notes.txt", "Plain notes about the battery.\n");
    const auto sheet = write("table.csv", "a,b\n1,2\n");  // not a source type: passed over
    // The file to pass over stands between the two readable ones, so the test also shows that
    // skipping it does not end the import early.
    chosen = {qpath(guide), qpath(sheet), qpath(notes)};
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);

    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    // The fixture notes one value for each chooser opened, false for files and true for a folder.
    // Comparing the whole vector checks the kind of chooser and that it was opened exactly once.
    EXPECT_EQ(chooserFolders, std::vector<bool>{false});
    waitForReading(page);
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"guide.md", "notes.txt"}));
    // The reference is taken once reading has ended and is used only until the next click on the
    // button. The later checks ask the state again, as another import may change the list of
    // sources.
    const RAGIndex& index = state->selectedIndex();
    EXPECT_EQ(index.sources[0].type, model::SourceType::markdown);
    EXPECT_EQ(index.sources[1].type, model::SourceType::text);
    EXPECT_EQ(index.selectedSourceID, index.sources[1].id);  // the last file read
    // A file of a type that is not read counts as passed over, not as a failure, so it leaves no
    // import error behind.
    EXPECT_FALSE(index.importError.has_value());
    EXPECT_EQ(page->tableModel()->rowCount(), 3);
    // The total is added up from the stored sources instead of being written as a number, so the
    // check holds however the texts happen to be split into chunks.
    EXPECT_EQ(page->summaryLabel()->text(),
              QStringLiteral("2 documents \u00b7 %1 chunks")
                  .arg(index.sources[0].chunkCount + index.sources[1].chunkCount));
    EXPECT_EQ(page->openButton()->text(), QStringLiteral("Open File"));
    EXPECT_TRUE(page->openButton()->isEnabled());

    // Choosing nothing imports nothing.
    chosen.clear();
    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state->selectedIndex().isReadingSources);
    EXPECT_EQ(sourceNames().size(), 2u);

    // A file imported again replaces its source, which moves to the end.
    chosen = {qpath(guide)};
    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    waitForReading(page);
    // The order goes from guide, notes to notes, guide while the count stays at two. The table
    // thus keeps its three rows, and the guide is now found at row 2, the last one.
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"notes.txt", "guide.md"}));
    EXPECT_EQ(page->tableModel()->rowCount(), 3);
    EXPECT_EQ(page->tableModel()->index(2).data().toString(), QStringLiteral("guide.md"));
}

TEST_F(KnowledgePageFixture, AddFolderImportsTheFolderRecursivelyWithoutHiddenFiles)
{
    write("docs/a.md", "# A\n\nFirst.\n");
    write("docs/deeper/b.markdown", "# B\n\nSecond.\n");
    write("docs/.hidden.md", "# Hidden\n");
    write("docs/image.png", "not text");
    // The chooser's answer is the folder itself. Of the four files below it, two qualify: a.md at
    // the top and b.markdown one level down. The image has no source type, and the hidden file is
    // left out in spite of its .md ending.
    chosen = {qpath(folder.file("docs"))};
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);

    QTest::mouseClick(page->addFolderButton(), Qt::LeftButton);
    EXPECT_EQ(chooserFolders, std::vector<bool>{true});
    waitForReading(page);
    std::vector<std::string> names = sourceNames();
    // The order in which a folder's files are read is not part of what is tested, so the names are
    // sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.markdown"}));
    EXPECT_EQ(page->tableModel()->rowCount(), 3);
}

TEST_F(KnowledgePageFixture, ADropImportsEachItemOnItsOwn)
{
    const auto one = write("one.md", "# One\n\nFirst dropped file.\n");
    const auto two = write("two.txt", "Second dropped file.\n");
    write("dropped/three.md", "# Three\n\nIn a dropped folder.\n");
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);

    // The index reads from the drop to its last item: it never looks idle, nor is Build enabled, with
    // items still to come.
    std::vector<std::size_t> sourcesWhenIdle;
    // The connection has no context object, so the lambda runs directly as the signal is emitted
    // and sees the state at the moment of that change. It also means that nothing ends the
    // connection when the local vector goes away, hence the explicit disconnect below.
    const QMetaObject::Connection watch =
        QObject::connect(state, &model::AppState::changed, [&](model::AppState::Field field) {
            if (field != model::AppState::Field::ragIndexes) return;
            const model::RAGIndex& index = state->selectedIndex();
            if (!index.isReadingSources || CommandRegistry::isEnabled(CommandID::build, state))
                sourcesWhenIdle.push_back(index.sources.size());
        });
    // The events keep a pointer to this object and do not copy it, so it has to outlive both of
    // them. Of its four addresses, one is on the web; the other three, two files and a folder,
    // become one import each.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(qpath(one)), QUrl(QStringLiteral("https://example.org/x.md")),
                  QUrl::fromLocalFile(qpath(folder.file("dropped"))), QUrl::fromLocalFile(qpath(two))});
    // Over the drop zone, as a drag from the file manager arrives: enter, then drop.
    const QPoint at = page->dropZone()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so whether it was accepted can be read on
    // the next line. The drag has to be accepted although one of its addresses is not a local
    // file.
    QApplication::sendEvent(page->dropZone(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page->dropZone(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // No event loop has run since the drop was delivered, so the reading flag must be raised, and
    // Build disabled, within the handling of the drop itself.
    EXPECT_TRUE(state->selectedIndex().isReadingSources);
    EXPECT_FALSE(CommandRegistry::isEnabled(CommandID::build, state));

    waitForReading(page);
    QObject::disconnect(watch);
    // Guards the call to front() below, which is undefined on an empty vector. The first idle
    // moment has to find three sources; a gap between two imports would have been recorded
    // earlier, with one or two.
    ASSERT_FALSE(sourcesWhenIdle.empty());
    EXPECT_EQ(sourcesWhenIdle.front(), 3u);
    // One import per item, in the order dropped; the web address is passed over.
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"one.md", "three.md", "two.txt"}));
    EXPECT_EQ(state->selectedIndex().selectedSourceID, state->selectedIndex().sources.back().id);
}

TEST_F(KnowledgePageFixture, TheImportProblemAlertShowsTheLastFailureUntilOKOrAnImportWithout)
{
    const auto broken = write("broken.pdf", "this is not a PDF");
    const auto fine = write("fine.md", "# Fine\n\nReadable.\n");
    // The unreadable file comes first on purpose: the readable one after it must still be
    // imported, and its success within the same import must not wipe out the error.
    chosen = {qpath(broken), qpath(fine)};
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);

    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    waitForReading(page);
    const std::string expected =
        "Couldn't read \"broken.pdf\": The PDF couldn't be opened \u2014 it may be corrupt or "
        "password-protected.";
    ASSERT_EQ(state->selectedIndex().importError, expected);
    EXPECT_EQ(sourceNames(), std::vector<std::string>{"fine.md"});  // what could be read stays imported
    QMessageBox* alert = page->importAlert();
    ASSERT_NE(alert, nullptr);
    // The box exists as soon as reading has ended, but it may take further turns of the event loop
    // to appear, so its visibility is polled instead of checked once.
    QTRY_VERIFY(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Import problem"));
    EXPECT_EQ(alert->informativeText(), QString::fromStdString(expected));
    ASSERT_NE(messageButton(alert, QStringLiteral("OK")), nullptr);
    EXPECT_EQ(alert->buttons().size(), 1);

    // "OK" clears the problem, with no undo step of its own.
    const bool pendingBefore = state->isCheckpointPending();
    QTest::mouseClick(messageButton(alert, QStringLiteral("OK")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(state->selectedIndex().importError.has_value());
    EXPECT_EQ(page->importAlert(), nullptr);
    EXPECT_EQ(state->isCheckpointPending(), pendingBefore);

    // A failure, then an import without one: the alert goes away by itself.
    chosen = {qpath(broken)};
    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    waitForReading(page);
    ASSERT_NE(page->importAlert(), nullptr);
    // A QPointer turns null when its object is deleted. The check at the end can thus accept
    // either outcome, a box that is gone or one that is merely hidden, without touching freed
    // memory.
    QPointer<QMessageBox> second = page->importAlert();
    chosen = {qpath(fine)};
    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    waitForReading(page);
    EXPECT_FALSE(state->selectedIndex().importError.has_value());
    EXPECT_EQ(page->importAlert(), nullptr);
    QTRY_VERIFY(!second || !second->isVisible());
}

TEST_F(KnowledgePageFixture, PastingTextAddsASourceAndViewTextEditsItInPlace)
{
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
    // The sheet can be fetched right after the click, so opening it must not block in an event
    // loop of its own; otherwise mouseClick would not return until the sheet was closed.
    PasteTextSheet* sheet = page->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->target().id(), QStringLiteral("new"));
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Paste Text"));
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Add"));

    // Spaces and line breaks alone can't be added; one other character anywhere can.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->textEditor(), QStringLiteral("   "));
    QTest::keyClick(sheet->textEditor(), Qt::Key_Return);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return in the text is a line break, never the sheet's button.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(state->selectedIndex().sources.empty());
    // This is added behind the three spaces and the line break typed above. The stored text is
    // therefore expected to start with "   \n", which shows that the text is left untrimmed while
    // the title is trimmed.
    typeText(sheet->textEditor(), QStringLiteral("# Care\n\nKeep the phone cool.\n"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClicks(sheet->titleField(), QStringLiteral("  Care notes  "));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();

    const RAGIndex& index = state->selectedIndex();
    ASSERT_EQ(index.sources.size(), 1u);
    // A copy, not a reference: the list of sources grows below, and the id and text of this one
    // are compared until nearly the end of the test.
    const SourceDocument added = index.sources[0];
    EXPECT_EQ(added.name, "Care notes");                                                // trimmed
    EXPECT_EQ(added.pastedText, std::string("   \n# Care\n\nKeep the phone cool.\n"));  // as typed
    EXPECT_FALSE(added.fileURL.has_value());
    EXPECT_EQ(index.selectedSourceID, added.id);
    EXPECT_EQ(page->pasteSheet(), nullptr);
    EXPECT_EQ(page->tableModel()->index(1).data(SourceTableModel::TypeRole).toString(),
              QStringLiteral("Pasted"));
    EXPECT_EQ(page->openButton()->text(), QStringLiteral("View Text"));
    ASSERT_TRUE(page->openButton()->isEnabled());

    // Cancel after typing changes nothing.
    QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
    ASSERT_NE(page->pasteSheet(), nullptr);
    QTest::keyClicks(page->pasteSheet()->textEditor(), QStringLiteral("Discarded"));
    QTest::mouseClick(page->pasteSheet()->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->selectedIndex().sources.size(), 1u);
    EXPECT_EQ(page->pasteSheet(), nullptr);

    // An untitled text is stored as "Pasted text", at the end, and selected.
    QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
    QTest::keyClicks(page->pasteSheet()->textEditor(), QStringLiteral("Second text."));
    // A title made of spaces alone counts as no title, because trimming leaves nothing of it.
    QTest::keyClicks(page->pasteSheet()->titleField(), QStringLiteral("   "));
    QTest::mouseClick(page->pasteSheet()->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(state->selectedIndex().sources.size(), 2u);
    EXPECT_EQ(state->selectedIndex().sources[1].name, "Pasted text");

    // "View Text" on the first source opens it for editing; "Save" replaces it in place.
    clickRow(page, 1);
    ASSERT_EQ(state->selectedIndex().selectedSourceID, added.id);
    QTest::mouseClick(page->openButton(), Qt::LeftButton);
    // The pointer is fetched anew because the sheet it referred to before has been closed. This
    // sheet's target is the id of the source being edited, where a sheet for a new text has "new".
    sheet = page->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->target().id(), QString::fromStdString(added.id.toString()));
    EXPECT_EQ(sheet->heading()->text(), QStringLiteral("Edit Pasted Text"));
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(sheet->titleField()->text(), QStringLiteral("Care notes"));
    EXPECT_EQ(sheet->textEditor()->toPlainText(), QString::fromStdString(added.pastedText->get()));
    // With the whole text selected, the first key typed replaces it. Without this the new text
    // would be inserted into the old one.
    sheet->textEditor()->selectAll();
    QTest::keyClicks(sheet->textEditor(), QStringLiteral("Replaced text."));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(state->selectedIndex().sources.size(), 2u);
    // The same id at the same position is what "in place" means here: the source was neither
    // removed and added again nor moved to the end, as a file imported twice is.
    EXPECT_EQ(state->selectedIndex().sources[0].id, added.id);
    EXPECT_EQ(state->selectedIndex().sources[0].pastedText, std::string("Replaced text."));

    // The row's context menu opens the same sheet for its own source.
    std::unique_ptr<QMenu> menu(page->makeRowMenu(2));
    menuAction(menu.get(), QStringLiteral("View Text"))->trigger();
    ASSERT_NE(page->pasteSheet(), nullptr);
    EXPECT_EQ(page->pasteSheet()->titleField()->text(), QStringLiteral("Pasted text"));
    page->pasteSheet()->reject();
    settle();
    EXPECT_EQ(page->pasteSheet(), nullptr);
}

// Text typed into the sheet with Return keeps its line breaks: in the stored source, in its chunks,
// and on the Index page's cards, where "# Refunds" and "Customers may…" stay on lines of their own.
TEST_F(KnowledgePageFixture, ThePasteSheetKeepsLineBreaksTypedWithReturn)
{
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
    PasteTextSheet* sheet = page->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->titleField(), QStringLiteral("Refund policy"));
    QPlainTextEdit* editor = sheet->textEditor();
    // The text edit is a scroll area, so mouse input belongs to its viewport, while the keys that
    // follow go to the editor itself.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    QTest::keyClicks(editor, QStringLiteral("# Refunds"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("Customers may ask for a refund within 30 days."));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("Store credit is offered after that."));
    // Three Returns have been pressed by now. Had one of them reached the sheet's button, the
    // sheet would have closed with only part of the text.
    ASSERT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();

    const std::string typed =
        "# Refunds\nCustomers may ask for a refund within 30 days.\n\nStore credit is offered after that.";
    ASSERT_EQ(state->selectedIndex().sources.size(), 1u);
    const SourceDocument source = state->selectedIndex().sources[0];
    EXPECT_EQ(source.name, "Refund policy");
    EXPECT_EQ(source.pastedText, std::optional<std::string>(typed));
    const model::ChunkList& chunks = state->selectedIndex().chunks(source.id);
    ASSERT_FALSE(chunks.empty());
    std::string chunked;
    // The bar marks where one chunk ends, so a chunk boundary after the heading reads
    // "Refunds|Customers" and is not taken for a lost line break. The search for "within 30
    // days.\n\nStore credit" in turn needs both paragraphs in one chunk, with the blank line
    // between them intact.
    for (const model::DocumentChunk& chunk : chunks) chunked += chunk.text + "|";
    EXPECT_EQ(chunked.find("RefundsCustomers"), std::string::npos) << chunked;
    EXPECT_NE(chunked.find("within 30 days.\n\nStore credit"), std::string::npos) << chunked;

    state->setSelectedTab(model::AppTab::index);
    settle();
    // Changing the tab swaps the workspace's page, so the events are processed first. If another
    // page were still showing, the cast would give null and the test would stop at the assertion.
    auto* index = qobject_cast<IndexPage*>(ragWorkspace(window)->page());
    ASSERT_NE(index, nullptr);
    const ChunkBrowserModel& rows = *index->chunkModel();
    QStringList drawn;
    for (int row = 0; row < rows.rowCount(); ++row)
        if (rows.kind(row) == ChunkBrowserModel::RowKind::chunk)
            for (const QStringList& lines : ChunkCardDelegate::chunkLines(rows, row, 1000)) drawn += lines;
    // contains() on a string list compares whole entries, so a sentence drawn on the same line as
    // the heading, or broken over two lines, would not match.
    EXPECT_TRUE(drawn.contains(QStringLiteral("Customers may ask for a refund within 30 days.")))
        << utf8(drawn.join(QLatin1Char('|')));
    EXPECT_TRUE(drawn.contains(QStringLiteral("Store credit is offered after that.")))
        << utf8(drawn.join(QLatin1Char('|')));
}

// Pasted text is stored exactly as pasted: a no-break space and a line separator stay what they are,
// when it is added and when "View Text" saves it again unchanged. A text saved unchanged keeps even
// what the text box can't tell from a line break (a paragraph separator, CR LF).
TEST_F(KnowledgePageFixture, PastedTextIsStoredByteForByte)
{
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    // Reads the state anew at each call. A missing source or one without pasted text gives
    // "(none)", so the comparison fails with a readable message instead of reading past the end of
    // the list.
    const auto stored = [&](std::size_t i) {
        const std::vector<SourceDocument>& sources = state->selectedIndex().sources;
        return i < sources.size() && sources[i].pastedText ? sources[i].pastedText->get()
                                                           : std::string("(none)");
    };
    const std::string pasted = "Price:\u00a042\u00a0kr\u2028VAT included\nNext\tline\u00a0";
    QApplication::clipboard()->setText(QString::fromStdString(pasted));
    QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
    PasteTextSheet* sheet = page->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->textEditor()->viewport(), Qt::LeftButton);
    // Pasting with the keyboard sends the text through the editor's own handling of the clipboard,
    // the step where special spaces and separators could be changed.
    QTest::keyClick(sheet->textEditor(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(sheet->titleField(), QStringLiteral("Prices"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(state->selectedIndex().sources.size(), 1u);
    EXPECT_EQ(stored(0), pasted);

    // This text is stored directly, without the sheet, so that its CR LF and paragraph separator
    // reach the source before a text box has handled them. The loop below then tests what opening
    // and saving does to it.
    const std::string unusual = "First\r\nSecond\u2029Third\u00a0\u2028";
    (void)knowledge::savePastedText(*state, "Unusual", unusual, std::nullopt);
    for (const auto& [row, text] : {std::pair{1, pasted}, std::pair{2, unusual}}) {
        SCOPED_TRACE(text);
        clickRow(page, row);
        QTest::mouseClick(page->openButton(), Qt::LeftButton);
        sheet = page->pasteSheet();
        ASSERT_NE(sheet, nullptr);
        // Nothing is typed between opening and saving, so the stored text must come back exactly,
        // though for the second row the text box cannot show how its line breaks were written.
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(stored(static_cast<std::size_t>(row - 1)), text);
    }

    // Edited, the pasted text keeps its no-break spaces and line separator; only the text box's own
    // breaks become line feeds.
    clickRow(page, 1);
    QTest::mouseClick(page->openButton(), Qt::LeftButton);
    sheet = page->pasteSheet();
    ASSERT_NE(sheet, nullptr);
    // The cursor goes to the end first, so that the Return and "End." are added behind the closing
    // no-break space and the expected text is simply the old one plus "\nEnd.".
    sheet->textEditor()->moveCursor(QTextCursor::End);
    QTest::keyClick(sheet->textEditor(), Qt::Key_Return);
    QTest::keyClicks(sheet->textEditor(), QStringLiteral("End."));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(stored(0), pasted + "\nEnd.");
}

TEST_F(KnowledgePageFixture, RemovingASourceFromTheToolbarOrTheRowMenu)
{
    for (const char* name : {"A", "B", "C"})
        (void)knowledge::savePastedText(*state, name, name, std::nullopt);
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    // A copy of the list as it was with A, B and C, kept because the ids are still needed after
    // the sources have been removed from the state.
    const std::vector<SourceDocument> sources = state->selectedIndex().sources;

    // Clicking a row selects it and schedules a checkpoint, also when it was already selected.
    clickRow(page, 2);
    EXPECT_EQ(state->selectedIndex().selectedSourceID, sources[1].id);
    // Takes the checkpoint scheduled by the first click. Without it, the flag checked after the
    // second click could still be up from the first, and the check would prove nothing.
    state->checkpoint();
    clickRow(page, 2);
    EXPECT_TRUE(state->isCheckpointPending());
    EXPECT_TRUE(page->tableModel()->index(2).data(SourceTableModel::IsSelectedRole).toBool());

    // The row menu's "Remove" removes that row's source; the selection stays.
    std::unique_ptr<QMenu> menu(page->makeRowMenu(3));
    menuAction(menu.get(), QStringLiteral("Remove"))->trigger();
    // Brings the page up to date with the state at once, so that the row count below is read from
    // the table as it is after the removal.
    page->flush();
    EXPECT_EQ(sourceNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(state->selectedIndex().selectedSourceID, sources[1].id);
    EXPECT_EQ(page->tableModel()->rowCount(), 3);

    // "Remove" in the toolbar removes the selected one, asks nothing, and the first one left is selected.
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    page->flush();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(sourceNames(), std::vector<std::string>{"A"});
    EXPECT_EQ(state->selectedIndex().selectedSourceID, sources[0].id);
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    page->flush();
    EXPECT_TRUE(state->selectedIndex().sources.empty());
    EXPECT_FALSE(state->selectedIndex().selectedSourceID.has_value());
    EXPECT_FALSE(page->removeButton()->isEnabled());
    EXPECT_EQ(page->tableModel()->rowCount(), 1);

    // Undo brings them back.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    page->flush();
    // How many of the removals one undo brings back is left open. What must hold is that some
    // source returns and that the table again has one row for each plus the header.
    EXPECT_FALSE(state->selectedIndex().sources.empty());
    EXPECT_EQ(page->tableModel()->rowCount(), static_cast<int>(state->selectedIndex().sources.size()) + 1);
}

TEST_F(KnowledgePageFixture, ReScanReadsAChangedFileAgain)
{
    const auto file = write("changing.md", "# Short\n\nOne line.\n");
    chosen = {qpath(file)};
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->addFilesButton(), Qt::LeftButton);
    waitForReading(page);
    ASSERT_EQ(state->selectedIndex().sources.size(), 1u);
    // Copied before the file is rewritten, since the re-scan updates the source in the state and
    // the old counts are needed for the comparison.
    const SourceDocument before = state->selectedIndex().sources[0];

    std::string longer = "# Long\n\n";
    for (int i = 0; i < 400; ++i)
        longer += "Sentence number " + std::to_string(i) + " about battery care.\n\n";
    // The same name gives the same path, so the file known to the index is overwritten. With 400
    // sentences in place of one, both counts have to grow, whatever the exact size of a chunk.
    write("changing.md", longer);
    QTest::mouseClick(page->rescanButton(), Qt::LeftButton);
    waitForReading(page);
    ASSERT_EQ(state->selectedIndex().sources.size(), 1u);
    const SourceDocument after = state->selectedIndex().sources[0];
    // The id survives a re-scan, so whatever refers to the source by its id, such as the
    // selection, still finds it.
    EXPECT_EQ(after.id, before.id);
    EXPECT_GT(after.tokenCount, before.tokenCount);
    EXPECT_GT(after.chunkCount, before.chunkCount);
    EXPECT_EQ(page->tableModel()->index(1).data(SourceTableModel::TokensRole).toString(),
              QString::number(after.tokenCount));
}

TEST_F(KnowledgePageFixture, ImportProgressShowsOnThePageWhileFilesAreRead)
{
    for (int i = 0; i < 40; ++i) write("many/file" + std::to_string(i) + ".md", "# Note\n\nText.\n");
    chosen = {qpath(folder.file("many"))};
    SourcesPage* page = sourcesPage();
    ASSERT_NE(page, nullptr);
    // After each change of the index the page, brought up to date then, says that files are read and
    // counts them. Watched from before the click: on a busy machine the first files may be read
    // before the click returns.
    QStringList seen;
    int hiddenWhileReading = 0;
    // With the page as context, the connection would end if the page were destroyed. The lambda
    // also writes to local variables, which is why it is disconnected before the results are
    // examined.
    const QMetaObject::Connection watching =
        QObject::connect(state, &model::AppState::changed, page, [&](model::AppState::Field field) {
            if (field != model::AppState::Field::ragIndexes || !state->selectedIndex().isReadingSources)
                return;
            // Without this the label could still show an earlier state when it is read, as the
            // page need not have caught up with the change being signalled.
            page->flush();
            if (!page->readingRow()->isVisible()) ++hiddenWhileReading;
            seen << page->readingLabel()->text();
        });
    QTest::mouseClick(page->addFolderButton(), Qt::LeftButton);
    // The import runs off the GUI thread; it has ended once every file is stored and the flag is down.
    QTRY_VERIFY_WITH_TIMEOUT(
        !state->selectedIndex().isReadingSources && state->selectedIndex().sources.size() == 40u, 120000);
    QObject::disconnect(watching);
    EXPECT_EQ(hiddenWhileReading, 0);
    const bool sawCount = std::any_of(seen.begin(), seen.end(), [](const QString& text) {
        return text.startsWith(QStringLiteral("Reading sources \u2014 ")) &&
               text.endsWith(QStringLiteral(" of 40")) &&
               text != QStringLiteral("Reading sources \u2014 40 of 40");
    });
    EXPECT_TRUE(sawCount) << utf8(seen.join(QStringLiteral(" | ")));
    waitForReading(page);
    EXPECT_FALSE(page->readingRow()->isVisible());
    EXPECT_EQ(state->selectedIndex().sources.size(), 40u);
    // Forty sources and the header row.
    EXPECT_EQ(page->tableModel()->rowCount(), 41);
}

}  // namespace
}  // namespace lumisk::app::test
