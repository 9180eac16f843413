// The type import sheet: declarations pasted, opened from a file and dropped are parsed, listed by
// qualified name with the importer's warnings and their lines, a type is chosen and imported; bad
// files are refused with a message naming them; and a 5 MB file is read and parsed off the GUI
// thread while the sheet keeps answering.

#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <atomic>

#include "ScreenFixture.hpp"
#include "Shots.hpp"
#include "screens/agents/GenerableImportSheet.hpp"
#include "support/TempDir.hpp"
#include "ui/BreakAnywhere.hpp"

namespace lumisk::screens::test {
namespace {

using ui::qs;
using ui::utf8;

const char* const kSource = R"(@Generable
struct TaskSuggestion {
    @Guide(description: "Short task title")
    var title: String
    var priority: Priority
    var tags: [String]
    var due: Date
}

@Generable
enum Priority { case low, normal, high }

struct Legacy {
    var scores: [String: Int]
}
)";

// Shows one sheet per test and keeps what it imports. The file chooser and the work hook are
// static, so they outlast a sheet: SetUp installs a chooser that refers to this fixture, and
// TearDown has to take both away before the fixture goes.
class ImportSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sheet =
            new GenerableImportSheet([this](const AgentOutputKind& output) { imported.push_back(output); });
        // Closing the sheet deletes it, which is why the fixture holds it by a QPointer that turns
        // null.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Stands in for the file panel. It reads `chosen` when it is called, so a test sets the
        // path before it clicks Open.
        GenerableImportSheet::setFileChooser([this](QWidget*) { return chosen; });
        sheet->show();
        sheet->activateWindow();
        // Key events and focus need an active window, so no test starts before the sheet has
        // become one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    }
    void TearDown() override
    {
        GenerableImportSheet::setFileChooser({});
        GenerableImportSheet::setWorkHook({});
        // A test may have closed the sheet already; the pointer is null then and the delete does
        // nothing.
        delete sheet.data();
        settle();
    }

    // Writes the bytes as a file in the test's own folder and returns its path. The bytes are
    // taken as they are, so a file may hold invalid UTF-8.
    QString path(const char* name, std::string_view bytes) { return qs(folder.write(name, bytes).string()); }
    // Runs the event loop until the sheet has no work left, for at most a minute. Any change to
    // the text needs this wait before the preview, the picker or the Import button is checked.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!sheet->isBusy(), 60000); }
    bool previewShows(const QString& text) const { return sheet->previewTexts().contains(text); }
    // Keeps the picker's order, so a comparison checks the order of the types as well as their
    // names.
    QStringList pickerEntries() const
    {
        QStringList entries;
        for (int i = 0; i < sheet->typePicker()->count(); ++i) entries << sheet->typePicker()->itemText(i);
        return entries;
    }

    lumisk::test::TempDir folder;
    QPointer<GenerableImportSheet> sheet;
    std::vector<AgentOutputKind> imported;
    // The path the next file panel returns; empty means the panel was cancelled.
    QString chosen;
};

TEST_F(ImportSheetTest, PastedDeclarationsArePreviewedWithWarningsAndAChosenTypeImported)
{
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("Paste code on the left to preview the output it defines."));
    EXPECT_FALSE(sheet->importButton()->isEnabled());
    // The text arrives through the clipboard and the paste shortcut, the way a user brings it in,
    // and not by setting the editor's text.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(kSource));
    sheet->editor()->setFocus();
    QTest::keyClick(sheet->editor(), Qt::Key_V, Qt::ControlModifier);
    waitIdle();
    ASSERT_TRUE(sheet->typePicker()->isVisible());
    // The entries follow the order of the declarations in the source, and each says whether the
    // type was marked @Generable.
    EXPECT_EQ(pickerEntries(),
              (QStringList{QStringLiteral("TaskSuggestion (@Generable struct)"),
                           QStringLiteral("Priority (@Generable enum)"), QStringLiteral("Legacy (struct)")}));
    EXPECT_EQ(sheet->selectedRootName(), QStringLiteral("TaskSuggestion"));
    // All four properties count, also `due`, whose type draws the warning below.
    EXPECT_TRUE(previewShows(QStringLiteral("Object \u00b7 4 properties")));
    // The source has warnings for Legacy too, but the preview counts those of the chosen type,
    // here the one at `var due: Date`.
    EXPECT_TRUE(previewShows(QStringLiteral("1 WARNING")));
    EXPECT_TRUE(previewShows(QStringLiteral("Line 7")));
    EXPECT_TRUE(previewShows(QStringLiteral("Short task title")));
    EXPECT_TRUE(sheet->importButton()->isEnabled());

    // Another type: its own warnings, each with its line.
    pick(sheet->typePicker(), "L");
    waitIdle();
    EXPECT_EQ(sheet->selectedRootName(), QStringLiteral("Legacy"));
    // One warning is at the declaration of the struct, which has no @Generable, and one at its
    // dictionary property.
    EXPECT_TRUE(previewShows(QStringLiteral("2 WARNINGS")));
    EXPECT_TRUE(previewShows(QStringLiteral("Line 13")));
    EXPECT_TRUE(previewShows(QStringLiteral("Line 14")));

    // Editing elsewhere keeps the choice.
    QTest::keyClick(sheet->editor(), Qt::Key_End, Qt::ControlModifier);
    // The new line keeps the typed comment apart from the declarations. The text is parsed anew,
    // and the choice has to survive that instead of falling back to TaskSuggestion.
    QTest::keyClick(sheet->editor(), Qt::Key_Return);
    QTest::keyClicks(sheet->editor(), QStringLiteral("// more"));
    waitIdle();
    EXPECT_EQ(sheet->selectedRootName(), QStringLiteral("Legacy"));

    // A type that isn't a root is imported as chosen.
    pick(sheet->typePicker(), "P");
    waitIdle();
    EXPECT_TRUE(previewShows(QStringLiteral("Enum \u00b7 3 cases")));
    click(sheet->importButton());
    // Stops the test here if nothing was imported, since the next line reads the first entry.
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(names(*imported[0].enumerationCases()), (std::vector<std::string>{"low", "normal", "high"}));
    settle();
    // The sheet may be deleted by now or just hidden. The null check comes first so that a deleted
    // sheet isn't asked for its visibility.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
}

TEST_F(ImportSheetTest, TextWithoutDeclarationsCantBeImported)
{
    QTest::keyClicks(sheet->editor(), QStringLiteral("func f() {}"));
    waitIdle();
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("No struct or enum declaration found."));
    EXPECT_FALSE(sheet->importButton()->isEnabled());
    EXPECT_FALSE(sheet->typePicker()->isVisible());
    QTest::keyClick(sheet->editor(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(imported.empty());
}

TEST_F(ImportSheetTest, OpenedFilesReplaceTheTextAndBadFilesAreNamed)
{
    // This text must still be there after each refused file.
    sheet->editor()->setPlainText(QStringLiteral("struct Kept { var a: Int }"));
    waitIdle();
    // The byte E9 opens a three-byte sequence in UTF-8, but a space follows it, so the first file
    // can't be decoded. The second is valid text and one byte over the limit, so its size alone
    // gets it refused.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } bad[] = {
        {"latin1.swift", "struct Caf\xE9 { var a: Int }", "it isn't UTF-8 text"},
        {"big.swift", std::string(GenerableImportSheet::kMaxSourceBytes + 1, ' '), "it is larger than 16 MB"},
    };
    for (const auto& file : bad) {
        chosen = path(file.name, file.bytes);
        click(sheet->openButton());
        waitIdle();
        ASSERT_TRUE(sheet->fileError()) << file.name;
        // Just the start of the message is pinned: the file's name and the reason.
        EXPECT_TRUE(
            sheet->fileError()->startsWith(QStringLiteral("Couldn't read \"%1\": %2")
                                               .arg(QLatin1String(file.name), QLatin1String(file.reason))))
            << utf8(*sheet->fileError());
        EXPECT_TRUE(sheet->fileErrorLabel()->isVisible());
        EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("struct Kept { var a: Int }"));
    }
    chosen = qs(folder.path().string());  // a folder
    click(sheet->openButton());
    waitIdle();
    EXPECT_TRUE(sheet->fileError()->contains(QLatin1String("isn't a regular file")));

    // A file that can be read clears the error left by the folder and replaces the text.
    chosen = path("good.swift", kSource);
    click(sheet->openButton());
    waitIdle();
    EXPECT_FALSE(sheet->fileError());
    EXPECT_FALSE(sheet->fileErrorLabel()->isVisible());
    EXPECT_EQ(sheet->editor()->toPlainText(), QString::fromUtf8(kSource));
    EXPECT_EQ(sheet->selectedRootName(), QStringLiteral("TaskSuggestion"));
    // Cancelling the panel changes nothing.
    chosen.clear();
    // No wait is needed: an empty path starts no work, so the sheet is idle as soon as the click
    // returns.
    click(sheet->openButton());
    EXPECT_FALSE(sheet->isBusy());
}

TEST_F(ImportSheetTest, ADroppedFileIsReadOnlyTheFirst)
{
    // The events below hold a bare pointer to this object, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path("one.swift", "@Generable enum Mood { case happy }")),
                  QUrl::fromLocalFile(path("two.swift", "struct Two { var a: Int }")),
                  QUrl::fromLocalFile(path("three.swift", "struct Three { var a: Int }"))});
    // In a scrolling editor the viewport is the widget that receives drag and drop events, so they
    // are sent there and not to the editor.
    QWidget* target = sheet->editor()->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first, as in a real drag: it is accepted and sets the highlight that
    // the drop then clears.
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(sheet->editor()->isDropTargeted());
    EXPECT_TRUE(sheet->editorBox()->styleSheet().contains(QLatin1String("2px solid")));
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_FALSE(sheet->editor()->isDropTargeted());
    // The border stays in the style sheet with no width, so the check looks for "0px" and not for
    // a missing border. It holds before the file has been read, as the wait comes after it.
    EXPECT_TRUE(sheet->editorBox()->styleSheet().contains(QLatin1String("0px solid")));
    waitIdle();
    EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("@Generable enum Mood { case happy }"));
    EXPECT_FALSE(sheet->typePicker()->isVisible());  // one type: no picker
    EXPECT_TRUE(previewShows(QStringLiteral("Enum \u00b7 1 case")));
    click(sheet->importButton());
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(names(*imported[0].enumerationCases()), (std::vector<std::string>{"happy"}));
}

// About 5 MB of declarations: many structures with documented properties, one marked root.
std::string largeSource()
{
    // Catalog is the marked type, so it is the one chosen, and its two properties are what the
    // preview counts. It refers to Item0 and Item1, which the loop below declares.
    std::string text = "@Generable\nstruct Catalog {\n    var first: Item0\n    var items: [Item1]\n}\n";
    // The size is checked between items, so the last struct is complete. An item with a four-digit
    // number takes about 1,840 bytes, which makes some 2,850 items in 5 MB, well above the 2000
    // types the test asks for.
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        text += "struct Item" + std::to_string(i) + " {\n";
        for (int p = 0; p < 20; ++p)
            text += "    /// The value number " + std::to_string(p) +
                    " of this item, described at some length.\n"
                    "    var value" +
                    std::to_string(p) + ": String\n";
        text += "}\n";
    }
    return text;
}

TEST_F(ImportSheetTest, AFiveMegabyteFileIsReadAndParsedWhileTheSheetKeepsAnswering)
{
    // Starts without permits, so the work stops in the hook until the test releases it. That makes
    // the state during the read last long enough to be checked.
    QSemaphore held;
    std::atomic<int> onGuiThread{0};
    std::atomic<int> offGuiThread{0};
    QThread* gui = QThread::currentThread();
    // The hook runs on whichever thread does the work and counts it there, hence the atomic
    // counters. It refers to locals of this test, so no work may still be running when the test
    // returns.
    GenerableImportSheet::setWorkHook([&] {
        (QThread::currentThread() == gui ? onGuiThread : offGuiThread)++;
        held.tryAcquire(1, 60000);  // a read on the GUI thread would stop the test here
    });
    const std::string source = largeSource();
    chosen = path("large.swift", source);
    click(sheet->openButton());
    // The click has returned while the file is still being read: the sheet says so and waits.
    EXPECT_TRUE(sheet->isReading());
    EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());
    EXPECT_FALSE(sheet->importButton()->isEnabled());
    // The sheet answers the keyboard meanwhile.
    QTest::keyClicks(sheet->editor(), QStringLiteral("x"));
    // This letter is gone again later: the file's text replaces whatever was typed during the
    // read.
    EXPECT_EQ(sheet->editor()->toPlainText(), QStringLiteral("x"));
    // Far more permits than there are pieces of work, so the parse after the read, and any further
    // one, passes the hook without stopping.
    held.release(100);
    // Being idle isn't enough, since the editor already holds the typed "x". More than 1000
    // characters show that the file's text has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isBusy() && sheet->editor()->toPlainText().size() > 1000, 120000);
    waitIdle();
    EXPECT_EQ(utf8(sheet->editor()->toPlainText()), source);
    EXPECT_EQ(sheet->selectedRootName(), QStringLiteral("Catalog"));
    EXPECT_GT(sheet->parsed().types.size(), 2000u);
    EXPECT_TRUE(previewShows(QStringLiteral("Object \u00b7 2 properties")));
    EXPECT_TRUE(sheet->importButton()->isEnabled());
    EXPECT_EQ(onGuiThread.load(), 0);
    // A lower bound, since the typed letter may have caused a parse of its own.
    EXPECT_GE(offGuiThread.load(), 2);  // the read and the parse
}

TEST_F(ImportSheetTest, ClosingWhileAFileIsReadDropsTheResult)
{
    QSemaphore held;
    // Holds the read in the hook, so the sheet is certain to be closed before the result exists.
    GenerableImportSheet::setWorkHook([&] { held.tryAcquire(1, 60000); });
    chosen = path("late.swift", kSource);
    click(sheet->openButton());
    ASSERT_TRUE(sheet->isReading());
    click(sheet->cancelButton());
    // The sheet has to be gone while the worker is still held: closing must not wait for the read.
    QTRY_VERIFY(sheet.isNull());
    held.release(100);
    // The work has to end before the test returns, because the hook refers to `held`. After that,
    // settling lets whatever the worker left behind arrive with no sheet to receive it.
    QThreadPool::globalInstance()->waitForDone(60000);
    settle();
    EXPECT_TRUE(imported.empty());
}

// A file whose name is 241 characters long without a space is named whole in the error, wrapped at
// the pane's edge on as many lines as it takes, at the sheet's smallest size and at 1440 x 900.
TEST_F(ImportSheetTest, ALongFileNameInTheErrorWrapsAtThePanesEdge)
{
    // The start has 44 characters and each round adds 14, so the loop ends at 240. Cut to 235 and
    // with the six of ".swift", the name has 241.
    std::string name = "Generated-Output-Types-For-The-Support-Flow-";
    while (name.size() < 235) name += "Nested-Record-";
    name.resize(235);
    name += ".swift";
    ASSERT_EQ(name.size(), 241u);
    // The content isn't UTF-8, which is what brings up the error that names the file.
    chosen = path(name.c_str(), "struct Caf\xE9 { var a: Int }");
    click(sheet->openButton());
    waitIdle();
    ASSERT_TRUE(sheet->fileError());
    ui::BreakAnywhereLabel* label = sheet->fileErrorLabel();
    // The label's plain text must equal the message exactly, however it is wrapped for display.
    EXPECT_EQ(label->plainText(), *sheet->fileError());
    EXPECT_TRUE(label->plainText().contains(qs(name)));
    const int line = QFontMetrics(label->font()).lineSpacing();
    // The smallest size is the larger of the size hint and the set minimum, taken for width and
    // height separately.
    for (const QSize size : {sheet->minimumSizeHint().expandedTo(sheet->minimumSize()), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        shoot(sheet, QStringLiteral("import-sheet-long-file-name-%1").arg(size.width()), size);
        EXPECT_EQ(lumisk::test::textPastRightEdge(sheet), std::vector<std::string>{});
        // All of its lines are shown: the label is as tall as its text at its width, and within the pane.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // At least two lines even at 1440 wide, so the text did wrap.
        EXPECT_GE(label->height(), 2 * line);
        // The label's position is relative to its parent, so it is mapped to the sheet before the
        // two are compared.
        const QRect inSheet(label->mapTo(sheet, QPoint(0, 0)), label->size());
        EXPECT_TRUE(sheet->rect().contains(inSheet));
    }
}

}  // namespace
}  // namespace lumisk::screens::test
