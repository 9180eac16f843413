// Launch, new documents, the unsaved-changes question, saving and reopening, refused files and the
// recent-projects list.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cmath>
#include <limits>

#include "ShellFixture.hpp"
#include "app/PageFactory.hpp"
#include "app/RecentProjectRow.hpp"
#include "app/RecentProjects.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "screens/knowledge/RagWorkspace.hpp"
#include "screens/knowledge/SourcesPage.hpp"
#include "support/PropertyListBytes.hpp"
#include "ui/RelativeDate.hpp"

namespace lumisk::app::test {
namespace {

using model::AppTab;

// With no paths given and no project open there is no state for a command to act on, so every
// action must read as disabled, and showing the welcome window must not count as a reason to quit.
TEST_F(ShellFixture, LaunchWithoutFilesShowsTheWelcomeWindowAndEveryCommandIsDisabled)
{
    run(studio->launch({}));
    WelcomeWindow* welcome = studio->welcomeWindow();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->isVisible());
    EXPECT_EQ(welcome->windowTitle(), QStringLiteral("Welcome to Lumisk Studio"));
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
    // The welcome window takes the focus before the actions are read, so what is checked is their
    // state with a window in front that is not a project.
    focus(welcome);
    for (QAction* action : studio->commands()->allActions())
        EXPECT_FALSE(action->isEnabled()) << utf8(action->text());
    EXPECT_EQ(quitCount, 0);
}

TEST_F(ShellFixture, LaunchWithTheWelcomeWindowTurnedOffAsksForAProjectAndQuitsWithoutOne)
{
    // The setting is stored before launch(), whose path depends on it: off means an open dialog in
    // place of the welcome window.
    QSettings().setValue(StudioApplication::showWelcomeKey(), false);
    run(studio->launch({}));
    EXPECT_EQ(studio->welcomeWindow(), nullptr);
    ASSERT_EQ(chooserCalls.size(), 1u);
    // Each entry is the saving flag of one chooser call, so false means that an open dialog was
    // asked for. No path was set up for it, which amounts to a cancelled dialog and leads to the
    // one quit below.
    EXPECT_FALSE(chooserCalls[0]);
    EXPECT_EQ(quitCount, 1);
}

// Qt ignores a quit that comes before exec() is running. A dialog cancelled during launch asks for
// just that, so the request has to last until the loop starts or the program would stay up without
// a window.
TEST_F(ShellFixture, ACancelledOpenDialogAtLaunchEndsTheEventLoopThatStartsAfterIt)
{
    QSettings().setValue(StudioApplication::showWelcomeKey(), false);
    studio->setQuitHandler({});  // the real quit
    // As the studio's main does: launch first, then the event loop.
    studio->launch({});
    ASSERT_EQ(chooserCalls.size(), 1u);
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
    EXPECT_EQ(studio->welcomeWindow(), nullptr);
    // Only a guard against a hang: the loop must end by itself, with 0.
    constexpr int kNeverQuit = 2;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kNeverQuit); });
    // If the quit is lost, the loop is left after 20 seconds with 2, which turns a hang into a
    // failed comparison with the expected 0.
    guard.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(ShellFixture, NewOpensANewProjectOnTheSourcesPageAndDismissesTheWelcomeWindow)
{
    run(studio->launch({}));
    focus(studio->welcomeWindow());
    studio->welcomeWindow()->newProjectTile()->click();
    ASSERT_EQ(studio->documents()->documents().size(), 1);
    // front() needs at least one document, which is why the size is asserted and not just expected
    // on the line before.
    ProjectWindow* window = studio->documents()->documents().front();
    focus(window);
    // The studio is asked again here, as a pointer kept from before the click could name a window
    // that has been deleted.
    EXPECT_EQ(studio->welcomeWindow(), nullptr);

    const model::AppState& state = *window->appState();
    EXPECT_EQ(state.project().name, "New Project");
    EXPECT_EQ(state.selectedTab(), AppTab::sources);
    RagWorkspace* workspace = ragWorkspace(window);
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->nameField()->text(), QStringLiteral("Default"));
    EXPECT_EQ(workspace->captionLabel()->text(), QStringLiteral("0 sources \u00b7 0 chunks"));
    // A new project opens where a knowledge build starts: the Sources page.
    EXPECT_NE(qobject_cast<SourcesPage*>(workspace->page()), nullptr);
    EXPECT_TRUE(studio->commands()->newAgentAction()->isEnabled());
    EXPECT_TRUE(studio->commands()->buildAction()->isEnabled());
    // expandedTo() takes the larger of the two sizes in each dimension, so the width may come
    // either from the layout's hint or from a minimum set on the window.
    EXPECT_EQ(
        window->minimumSizeHint().expandedTo(window->minimumSize()).width() >= ContentView::kMinimumWidth,
        true);
}

TEST_F(ShellFixture, TwoNewDocumentsHaveTheirOwnDocumentsAndTheCommandsFollowTheFocus)
{
    ProjectWindow* first = newWindow();
    ProjectWindow* second = newWindow();
    EXPECT_NE(first->appState(), second->appState());
    // The window made last has the focus, so the commands act on its state. The agent added below
    // must land in the second document and leave the first one empty.
    EXPECT_EQ(studio->commands()->focusedState(), second->appState());
    studio->commands()->newAgentAction()->trigger();
    EXPECT_TRUE(first->appState()->agents().empty());
    EXPECT_EQ(second->appState()->agents().size(), 1u);
    focus(first);
    EXPECT_EQ(studio->commands()->focusedState(), first->appState());
}

TEST_F(ShellFixture, ClosingAnEditedProjectAsksToSaveAndCancelKeepsTheWindow)
{
    ProjectWindow* window = newWindow();
    // QPointer becomes null when the window is deleted. It tells a window that is gone from one
    // that is merely hidden, and can be asked after the raw pointer has gone stale.
    QPointer<ProjectWindow> guarded(window);
    EXPECT_FALSE(window->isModified());
    QTest::keyClicks(ragWorkspace(window)->nameField(), QStringLiteral("X"));
    EXPECT_TRUE(window->isModified());

    // The button to press is set before close(), because the question comes up as part of closing
    // and no user is there to answer it.
    answers = {QStringLiteral("Cancel")};
    window->close();
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text,
              QStringLiteral("Do you want to save the changes made to the document \u201cUntitled\u201d?"));
    EXPECT_EQ(alerts[0].buttons,
              (QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")}));
    // Both halves matter: Cancel must leave the window alive and also still on screen.
    EXPECT_TRUE(guarded && guarded->isVisible());

    answers = {QStringLiteral("Don't Save")};
    window->close();
    // QTRY_VERIFY keeps events running until the window is deleted. From here on the raw pointer
    // window must not be used.
    QTRY_VERIFY(guarded.isNull());
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
    // The welcome window comes back once no project is open.
    QTRY_VERIFY_WITH_TIMEOUT(studio->welcomeWindow() != nullptr, 2000);
}

TEST_F(ShellFixture, ClosingOneOfTwoWindowsLeavesTheWelcomeWindowAway)
{
    ProjectWindow* first = newWindow();
    newWindow();
    first->close();  // unchanged: no question
    EXPECT_TRUE(alerts.empty());
    // An absence proves something only once the delay has run out. The wait goes 150 ms past it,
    // so a welcome window scheduled by the first close would have appeared by now.
    QTest::qWait(StudioApplication::kWelcomeReopenDelayMS + 150);
    EXPECT_EQ(studio->welcomeWindow(), nullptr);
    EXPECT_EQ(studio->documents()->documents().size(), 1);
}

// The document controller belongs to the studio and goes with it (it had no parent and outlived
// every studio).
TEST_F(ShellFixture, ClosingTheStudioDeletesItsDocumentController)
{
    newWindow();
    // The pointer is taken while the studio still exists. After reset() it can no longer be
    // fetched from there, and only a QPointer can report that the object was destroyed.
    const QPointer<DocumentController> documents = studio->documents();
    studio.reset();
    EXPECT_TRUE(documents.isNull());
}

TEST_F(ShellFixture, SaveAndReopenRestoreTheProject)
{
    ProjectWindow* window = newWindow();
    model::AppState* state = window->appState();
    // The keys go in after the name already in the field, so "Default" becomes "Default notes",
    // the name looked for after reopening.
    QTest::keyClicks(ragWorkspace(window)->nameField(), QStringLiteral(" notes"));
    state->addAgent();
    const QString file = path("Handbook.lumisk");
    // The path is set before the key press, since a document without a file makes Save ask for
    // one.
    chosenPaths = {file};
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);  // Save on a new document asks where
    QTRY_VERIFY(QFileInfo::exists(file));
    // The window's state is waited for separately from the file, as the file may be visible on
    // disk before the save has been reported back to the window.
    QTRY_VERIFY(!window->isModified());
    EXPECT_EQ(window->displayName(), QStringLiteral("Handbook"));
    // value(0) gives an empty string for an empty list, so a missing entry fails the comparison
    // instead of stopping the test. The list holds absolute paths, hence the conversion on the
    // right.
    EXPECT_EQ(recentDocumentPaths().value(0), QFileInfo(file).absoluteFilePath());

    QPointer<ProjectWindow> guarded(window);
    window->close();
    // The first window has to be gone before the file is opened again. Otherwise openDocument()
    // would bring that window forward and nothing would be read from disk.
    QTRY_VERIFY(guarded.isNull());
    EXPECT_TRUE(alerts.empty());

    const DocumentController::OpenOutcome opened = run(studio->documents()->openDocument(file));
    ASSERT_TRUE(opened.window);
    const model::AppState& reopened = *opened.window->appState();
    EXPECT_EQ(reopened.ragIndexes().front().name, "Default notes");
    ASSERT_EQ(reopened.agents().size(), 1u);
    EXPECT_EQ(reopened.agents().front().name, "New Agent 1");
    EXPECT_FALSE(opened.window->isModified());
    EXPECT_FALSE(reopened.canUndo());  // the file is the undo baseline

    // Opening it again brings the same window forward.
    EXPECT_EQ(run(studio->documents()->openDocument(file)).window, opened.window);
}

TEST_F(ShellFixture, AFailedSaveKeepsTheDocumentUnsavedAndSaysWhy)
{
    ProjectWindow* window = newWindow();
    window->appState()->addTool();
    // The parent folder does not exist, so the file can't be created. The save must report false,
    // and below the document must neither count as saved nor take on the path that failed.
    EXPECT_FALSE(run(studio->documents()->saveDocumentTo(window, path("missing-folder/P.lumisk"))));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Couldn't save the project"));
    EXPECT_FALSE(alerts[0].informativeText.isEmpty());
    EXPECT_TRUE(window->isModified());
    EXPECT_TRUE(window->filePath().isEmpty());
}

// An output type one level deeper than a project file holds (it can only come from outside the
// editors): the save is refused naming the type, and the file saved before stays as it was.
TEST_F(ShellFixture, ASaveOfATypeNestedPastTheBoundIsRefusedAndLeavesTheFile)
{
    ProjectWindow* window = newWindow();
    // This first save gives the window its file, which saveDocument() below then writes to without
    // asking. It also provides the bytes that the refused save has to leave alone.
    ASSERT_TRUE(run(studio->documents()->saveDocumentTo(window, path("Deep.lumisk"))));
    const std::string saved = lumisk::test::readFile(folder.file("Deep.lumisk"));
    wire::PropertyKind kind = wire::PropertyKind::string();
    // The string is the first level and each pass wraps it in one more array. With the bound at
    // 64, the 64 passes give 65 levels, one too many.
    for (std::size_t i = 1; i <= wire::kMaxPropertyKindDepth; ++i) kind = wire::PropertyKind::array(kind);
    const Uuid agent = window->appState()->addAgent();
    // The edit goes through the document's state, so the window counts as modified and must still
    // do so after the refusal.
    window->appState()->updateAgent(agent, [&](model::Agent& a) {
        a.output =
            wire::AgentOutputKind::object({wire::AgentProperty{Uuid::make(), "matrix", kind, {}, false}});
    });
    // Alerts add up over a test, so they are cleared for the count below to cover the refused save
    // alone.
    alerts.clear();
    EXPECT_FALSE(run(studio->documents()->saveDocument(window)));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Couldn't save the project"));
    EXPECT_EQ(
        utf8(alerts[0].informativeText),
        "The type of \u201cmatrix\u201d nests deeper than 64 levels. Remove a level of its nesting, then "
        "save again; the file on disk is unchanged.");
    EXPECT_TRUE(window->isModified());
    // Comparing all bytes also catches a save that truncates or partly rewrites the file before it
    // is refused.
    EXPECT_EQ(lumisk::test::readFile(folder.file("Deep.lumisk")), saved);
}

TEST_F(ShellFixture, AFileThatCannotBeReadOpensNoWindowAndIsNamedInAnAlert)
{
    struct Case {
        const char* name;
        std::string_view bytes;
    };
    // One file has content that is no property list, the other has no content at all. Both exist,
    // so opening them succeeds at the file level and fails only in reading.
    const Case cases[] = {{"garbage.lumisk", "not a property list"}, {"empty.lumisk", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        folder.write(c.name, c.bytes);
        EXPECT_FALSE(run(studio->documents()->openDocumentReportingErrors(path(c.name))));
        EXPECT_TRUE(studio->documents()->documents().isEmpty());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Couldn't open the project"));
        EXPECT_FALSE(alerts[0].informativeText.isEmpty());
    }
    // Here the file was never written, so the failure comes one step earlier, at finding it.
    EXPECT_FALSE(run(studio->documents()->openDocumentReportingErrors(path("absent.lumisk"))));
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
}

TEST_F(ShellFixture, AFileThatIsNoProjectIsExplainedInWordsAndTheReadersMessageGoesToTheDetails)
{
    ProjectWindow* window = newWindow();
    ASSERT_TRUE(run(studio->documents()->saveDocumentTo(window, path("Whole.lumisk"))));
    // The window is closed so that the check for no open documents at the end speaks only of the
    // refused files.
    window->closeApproved();
    // The bytes of a real project serve twice: cut in half they make the truncated case, and
    // decoded they are the base into which the nested type is put.
    const std::string whole = lumisk::test::readFile(folder.file("Whole.lumisk"));
    ASSERT_GT(whole.size(), 100u);

    const std::string expanding = lumisk::test::sharedArrays(60);  // 2^60 copies of its arrays
    // Written past the writer's check, as another program might: a type one level past the bound.
    std::string nested;
    {
        // Starting from a project that decodes leaves the type's depth as the only thing wrong
        // with the result, so the refusal can't be for anything else.
        auto project = model::decodeProjectFile(whole);
        ASSERT_TRUE(project);
        wire::PropertyKind kind = wire::PropertyKind::string();
        // The same count as for the refused save, with objects in place of arrays: 64 wraps around
        // a string make 65 levels, so depth has to be counted through both.
        for (std::size_t i = 1; i <= wire::kMaxPropertyKindDepth; ++i)
            kind = wire::PropertyKind::object({wire::AgentProperty{Uuid::make(), "inner", kind, {}, false}});
        model::Agent agent = model::Agent::makeNew("Deep");
        agent.output =
            wire::AgentOutputKind::object({wire::AgentProperty{Uuid::make(), "outer", kind, {}, false}});
        project->agents.push_back(agent);
        nested = *model::writePropertyList(model::encodeProject(*project));
    }

    const QString notAProject = QStringLiteral(
        " isn't a Lumisk Studio project, or the file is damaged. Choose a project file saved by Lumisk "
        "Studio, or restore this one from a backup.");
    // message is compared in full after the quoted name, while detailExcerpt is only searched for
    // and may stay empty. shown is needed just where the alert's form of the name differs from the
    // name on disk.
    struct Case {
        const char* name;
        std::string bytes;
        QString message;              // after the quoted file name
        QString detailExcerpt;        // words of the reader's own, kept for the details (when known)
        const char* shown = nullptr;  // the file's name as the alert quotes it, when escaped
    };
    const Case cases[] = {
        {"Notes.txt", "# Notes\nPlain text, no project.\n", notAProject,
         QStringLiteral("Not a binary property list")},
        {"Truncated.lumisk", whole.substr(0, whole.size() / 2), notAProject, {}},
        {"Absent.lumisk",
         {},
         QStringLiteral(" couldn't be read. Check that the file still exists and that you're allowed to read "
                        "it, then try again."),
         QStringLiteral("No such file or directory")},
        // A name can't split the alert's line or turn the rest of it around.
        {"Mirror\u202Egpj.lumisk", "x", notAProject, {}, "\u201cMirror\\u202Egpj.lumisk\u201d"},
        {"Two\nLines.lumisk", "x", notAProject, {}, "\u201cTwo\\nLines.lumisk\u201d"},
        // Sound in form, but it names 2^60 copies of its arrays: refused for what it holds.
        {"Expanding.lumisk", expanding,
         QStringLiteral(" holds more than Lumisk Studio can open; the file is unchanged."),
         QStringLiteral("The property list expands to too many values")},
        // Sound in form, but a type nests past what the reader reads: refused for that, not as damage.
        {"Nested.lumisk", nested,
         QStringLiteral(
             " holds a type nested more than 64 levels deep, more than Lumisk Studio can open. The "
             "file is unchanged; remove a level of that type's nesting in the program that made "
             "it, then open it again."),
         QStringLiteral("Property types are nested deeper than 64 levels.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // Empty bytes mean that the file is not written, which is how the absent case comes about.
        if (!c.bytes.empty()) folder.write(c.name, c.bytes);
        EXPECT_FALSE(run(studio->documents()->openDocumentReportingErrors(path(c.name))));
        ASSERT_EQ(alerts.size(), 1u);
        const AlertSpec& alert = alerts[0];
        EXPECT_EQ(alert.text, QStringLiteral("Couldn't open the project"));
        // Without an entry of its own, the name is expected unchanged between curly quotes. For
        // the name with a line break the expected text has a backslash and an n instead, so it
        // stays on one line.
        const QString shown =
            c.shown ? QString::fromUtf8(c.shown)
                    : QStringLiteral("\u201c") + QString::fromUtf8(c.name) + QStringLiteral("\u201d");
        EXPECT_EQ(utf8(alert.informativeText), utf8(shown + c.message));
        // Reading the file directly yields the reader's own message, and the alert's details must
        // carry it word for word. This ties the two together without repeating each message in the
        // table.
        const auto read = model::readProjectFile(folder.file(c.name));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(utf8(alert.detailedText), read.error().message());
        EXPECT_FALSE(alert.detailedText.isEmpty());
        if (!c.bytes.empty()) {
            // A refused open must leave the file as it was. The absent case has no bytes to
            // compare and is left out.
            EXPECT_EQ(lumisk::test::readFile(folder.file(c.name)), c.bytes);
        }
        // The reader's words belong in the details only, so the excerpt must be found there and
        // must be missing from the plain explanation.
        if (!c.detailExcerpt.isEmpty()) {
            EXPECT_TRUE(alert.detailedText.contains(c.detailExcerpt)) << utf8(alert.detailedText);
            EXPECT_FALSE(alert.informativeText.contains(c.detailExcerpt));
        }
    }
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
}

TEST_F(ShellFixture, SaveProposesTheProjectsNameAsAFileName)
{
    struct Case {
        QString projectName;
        QString fileName;
    };
    // Both long names exceed the limit when counted in UTF-8 bytes. The extension takes 7 of 255
    // bytes and leaves 248: that is 124 letters of 2 bytes, or 62 emoji of 4 bytes, with no
    // character cut in two.
    const QString longAccented(300, QChar(0x00e9));                           // 2 bytes each in UTF-8
    const QString longEmoji = QString::fromUtf8("\U0001F600").repeated(100);  // a surrogate pair each
    // The names show the cleaning rules. A slash becomes a dash, control characters and runs of
    // white space become one space, and outer spaces and leading dots go, so "../secrets" ends as
    // "-secrets". An extension already there is not added twice.
    const Case cases[] = {
        {QStringLiteral("Field Notes"), QStringLiteral("Field Notes.lumisk")},
        {QStringLiteral("Q1/Q2 plans"), QStringLiteral("Q1-Q2 plans.lumisk")},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), QStringLiteral("a b.lumisk")},
        {QStringLiteral("  two\nlines\t "), QStringLiteral("two lines.lumisk")},
        {QStringLiteral("../secrets"), QStringLiteral("-secrets.lumisk")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden.lumisk")},
        {QStringLiteral("Handbook.lumisk"), QStringLiteral("Handbook.lumisk")},
        {QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30ce\u30fc\u30c8"),
         QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30ce\u30fc\u30c8.lumisk")},
        {QString(), QStringLiteral("Untitled 2.lumisk")},  // no name: the window's
        {QStringLiteral(" \n "), QStringLiteral("Untitled 2.lumisk")},
        {longAccented, QString(124, QChar(0x00e9)) + QStringLiteral(".lumisk")},
        {longEmoji, QString::fromUtf8("\U0001F600").repeated(62) + QStringLiteral(".lumisk")},
    };
    const QString start = projectStartFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.projectName));
        // The second argument is the fallback for a name with nothing left after cleaning, such as
        // one of only spaces and a line break.
        const QString proposed = proposedProjectPath(c.projectName, QStringLiteral("Untitled 2"));
        EXPECT_EQ(utf8(proposed), utf8(QDir(start).filePath(c.fileName)));
        // The size is taken after toUtf8(), because the limit of 255 counts bytes and a QString
        // counts UTF-16 units.
        EXPECT_LE(QFileInfo(proposed).fileName().toUtf8().size(), 255);
    }
}

// HOME (and with it the documents folder) moved into the test's folder while it lives.
class HomeFolder {
public:
    // The initializers read the old values before the body overwrites them. The variables belong
    // to the whole process, so an object of this class must outlive every use of the moved folders
    // and be destroyed before the next test.
    explicit HomeFolder(const QString& home)
        : home_(qgetenv("HOME")),
          config_(qgetenv("XDG_CONFIG_HOME")),
          hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        // mkpath() creates the parents too, so this one call makes both the home folder and its
        // .config.
        QDir().mkpath(home + QStringLiteral("/.config"));
        qputenv("HOME", QFile::encodeName(home));
        // On Linux, Qt looks in this folder for the user's own choice of documents folder. A new
        // folder holds none, so the default applies: Documents under the new HOME.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    }
    ~HomeFolder()
    {
        qputenv("HOME", home_);
        // A variable that was not set is removed again. Writing back the empty array would leave
        // it set to an empty value, which is a different state.
        if (hadConfig_)
            qputenv("XDG_CONFIG_HOME", config_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QByteArray home_;
    QByteArray config_;
    // qgetenv() returns an empty array both for an unset variable and for an empty one, so this
    // flag has to record which it was.
    bool hadConfig_;
};

TEST_F(ShellFixture, OpenAndSaveStartInTheLastProjectsFolderElseTheDocumentsFolder)
{
    const QString home = path("home");
    const HomeFolder homeFolder(home);
    const QString documents = home + QStringLiteral("/Documents");
    const QString work = path("work");
    const QString other = path("other");
    for (const QString& made : {documents, work, other}) ASSERT_TRUE(QDir().mkpath(made));
    std::vector<QString> starts;  // what each dialog was started on
    // This chooser also records the path that each dialog starts on. Returning an empty string
    // counts as cancelling.
    DocumentController::setFileChooser([&](bool saving, QWidget*, const QString& startPath) {
        starts.push_back(startPath);
        chooserCalls.push_back(saving);
        return chosenPaths.empty() ? QString() : chosenPaths.front();
    });
    const auto openDialog = [&] {
        // With no path to choose the dialog is cancelled, so asking where it would start neither
        // opens a project nor moves the start folder.
        chosenPaths.clear();
        studio->openProjectAction()->trigger();
        QApplication::processEvents();
        return starts.back();
    };

    // Nothing used yet: the documents folder, else home; never the working directory.
    EXPECT_EQ(utf8(openDialog()), utf8(documents));
    // Removing the documents folder leaves home as the next choice. It stays removed, so the later
    // fallbacks end at home as well.
    ASSERT_TRUE(QDir(documents).removeRecursively());
    EXPECT_EQ(utf8(openDialog()), utf8(home));
    EXPECT_NE(utf8(starts.back()), utf8(QDir::currentPath()));

    // A named project proposes its name; after the save, both dialogs start beside it.
    ProjectWindow* window = newWindow();
    model::Project named = window->appState()->project();
    named.name = "Field Notes";
    window->appState()->setProject(named);
    // The path is set only now, as openDialog() empties the list on each call.
    chosenPaths = {work + QStringLiteral("/Field Notes.lumisk")};
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(window->filePath(), chosenPaths.front());
    // The save dialog came up before any project had been used, so it started in home with the
    // proposed file name. The open dialog after it gets just the folder, and that is already the
    // saved project's.
    EXPECT_EQ(utf8(starts.back()), utf8(home + QStringLiteral("/Field Notes.lumisk")));
    EXPECT_EQ(utf8(openDialog()), utf8(work));
    EXPECT_EQ(utf8(proposedProjectPath(QStringLiteral("Next"), {})),
              utf8(work + QStringLiteral("/Next.lumisk")));

    // Opening a project elsewhere moves the start there.
    ProjectWindow* second = newWindow();
    ASSERT_TRUE(run(studio->documents()->saveDocumentTo(second, other + QStringLiteral("/Other.lumisk"))));
    second->closeApproved();
    QTRY_VERIFY(studio->documents()->documents().size() == 1);
    // Saving the other project had made its folder the latest. Noting this one again puts the work
    // folder back in front, so the move seen further down can only come from opening the other
    // project.
    noteRecentDocument(work + QStringLiteral("/Field Notes.lumisk"));
    chosenPaths = {other + QStringLiteral("/Other.lumisk")};
    studio->openProjectAction()->trigger();
    QTRY_VERIFY(studio->documents()->documents().size() == 2);
    // The start is recorded before the file is opened, so this dialog still began in the work
    // folder. Only the next one starts beside the project just opened.
    EXPECT_EQ(utf8(starts.back()), utf8(work));
    EXPECT_EQ(utf8(openDialog()), utf8(other));

    // The last project's folder gone: back to home.
    ASSERT_TRUE(QDir(other).removeRecursively());
    // The work folder still exists and holds an earlier project, yet it is not used: only the
    // latest project's folder counts, and after it the fallbacks.
    EXPECT_EQ(utf8(openDialog()), utf8(home));
}

TEST_F(ShellFixture, RecentProjectsListNewestFirstAndLeaveOutMissingFiles)
{
    for (const char* name : {"A.lumisk", "B.lumisk", "C.lumisk"}) {
        folder.write(name, "x");
        noteRecentDocument(path(name));
    }
    // This file was never written, so its entry is stored but must not be listed.
    noteRecentDocument(path("Gone.lumisk"));
    noteRecentDocument(path("A.lumisk"));  // opened again: to the front, once
    std::vector<QString> names;
    for (const RecentProject& project : loadRecentProjects())
        names.push_back(QFileInfo(project.path).fileName());
    // The notes came in the order A, B, C, Gone, A. Newest first, with A counted once and the
    // missing file left out, that gives A, C, B.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("A.lumisk"), QStringLiteral("C.lumisk"),
                                           QStringLiteral("B.lumisk")}));

    run(studio->launch({}));
    WelcomeWindow* welcome = studio->welcomeWindow();
    ASSERT_NE(welcome, nullptr);
    EXPECT_FALSE(welcome->showsEmptyState());
    ASSERT_EQ(welcome->recentsList()->count(), 3);
    EXPECT_EQ(welcome->selection(), path("A.lumisk"));  // the first row is selected
    EXPECT_TRUE(welcome->openButton()->isEnabled());
    // Index 1 is the second row, C. The cast gives null if the item has no widget of this type,
    // hence the assertion that follows.
    auto* row =
        qobject_cast<RecentProjectRow*>(welcome->recentsList()->itemWidget(welcome->recentsList()->item(1)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameText(), QStringLiteral("C"));
    EXPECT_EQ(row->toolTip(), path("C.lumisk"));
    EXPECT_EQ(row->dateText(), QStringLiteral("Now"));
    // Long folders are cut in the middle: each row, its date included, fits the list's width.
    QCoreApplication::processEvents();
    EXPECT_LE(row->geometry().right(), welcome->recentsList()->viewport()->width());

    // A file deleted outside the studio drops out at the next reload; the selection moves on.
    QFile::remove(path("A.lumisk"));
    // The list is not expected to notice the deletion by itself, so the reload is called for. A
    // was the selected row, and C is the first one left.
    welcome->reloadRecents();
    EXPECT_EQ(welcome->recentsList()->count(), 2);
    EXPECT_EQ(welcome->selection(), path("C.lumisk"));
}

TEST_F(ShellFixture, RecentProjectsFromAnEditedSettingsFileSkipRelativeRepeatedAndSurplusEntries)
{
    folder.write("A.lumisk", "x");
    folder.write("Late.lumisk", "x");
    // These are an empty entry, a relative path, the one valid path and its repeat. The loop after
    // them fills the list up to the limit with a file that does not exist.
    QStringList stored{QString(), QStringLiteral("A.lumisk"), path("A.lumisk"), path("A.lumisk")};
    while (stored.size() < kRecentDocumentLimit) stored.append(path("Gone.lumisk"));
    // The file exists and its path is absolute, so the limit is the only rule that can keep it
    // out.
    stored.append(path("Late.lumisk"));  // past the limit: never looked at
    // The list is written straight to the settings, since noteRecentDocument() would not let such
    // entries be set up one by one.
    QSettings().setValue(QStringLiteral("recentDocuments"), stored);
    const std::vector<RecentProject> projects = loadRecentProjects();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].path, path("A.lumisk"));
}

TEST_F(ShellFixture, OpeningABrokenRecentProjectShowsTheAlertAndReloads)
{
    folder.write("Broken.lumisk", "broken");
    noteRecentDocument(path("Broken.lumisk"));
    run(studio->launch({}));
    WelcomeWindow* welcome = studio->welcomeWindow();
    ASSERT_NE(welcome, nullptr);
    // The file exists, so the row is listed and can be opened. The failure comes from its content,
    // and is reported once with a single button.
    run(welcome->openRecent(path("Broken.lumisk")));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Couldn't open the project"));
    EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(studio->documents()->documents().isEmpty());
}

TEST_F(ShellFixture, WelcomeWithoutRecentsShowsTheEmptyStateAndUncheckingStoresAtOnce)
{
    run(studio->launch({}));
    WelcomeWindow* welcome = studio->welcomeWindow();
    ASSERT_NE(welcome, nullptr);
    EXPECT_TRUE(welcome->showsEmptyState());
    EXPECT_TRUE(welcome->showAtLaunchBox()->isChecked());
    welcome->showAtLaunchBox()->click();
    EXPECT_FALSE(QSettings().value(StudioApplication::showWelcomeKey()).toBool());
    // Unchecking the box changes only the next launch; the window that is open stays.
    EXPECT_TRUE(welcome->isVisible());
    // Closing the last window, with no project open, quits.
    welcome->close();
    EXPECT_EQ(quitCount, 1);
}

TEST_F(ShellFixture, CtrlShiftOneBringsTheWelcomeWindowBackWhileAProjectIsOpen)
{
    run(studio->launch({}));
    ProjectWindow* window = newWindow();
    EXPECT_EQ(studio->welcomeWindow(), nullptr);
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(studio->welcomeWindow(), nullptr);
    // Stepping aside happens after the window is shown, so events are run first. A window about to
    // close itself would be gone by the check below.
    QApplication::processEvents();
    // Only the first appearance of the process steps aside for an open project.
    ASSERT_NE(studio->welcomeWindow(), nullptr);
    EXPECT_TRUE(studio->welcomeWindow()->isVisible());
}

TEST_F(ShellFixture, TheFirstWelcomeWindowStepsAsideWhenAProjectIsAlreadyOpen)
{
    newWindow();  // as when the studio was started with a project file
    studio->showWelcomeWindow();
    QTRY_VERIFY(studio->welcomeWindow() == nullptr);
    // The welcome window closes here too, but a project is open, so this must not be taken for the
    // last window closing.
    EXPECT_EQ(quitCount, 0);
}

TEST(RecentDateText, StoredDatesOfAnySizeBecomeValidTimes)
{
    // The round trip in UTC pins down that the two conversions use the same starting point and
    // unit.
    EXPECT_EQ(toDateTime(toDate(QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC))),
              QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC));
    const double inf = std::numeric_limits<double>::infinity();
    // None of these values fits a 64-bit count of milliseconds, and converting a double out of
    // range is undefined in C++. NaN also fails every comparison, so a check of upper and lower
    // bounds alone would let it through.
    for (double seconds : {1e300, -1e300, inf, -inf, std::nan("")})
        EXPECT_TRUE(toDateTime(model::Date{seconds}).isValid()) << seconds;
}

TEST(RecentDateText, RelativeWithinAWeekThenMonthAndDay)
{
    // A fixed time keeps the results independent of the day the test runs. Noon leaves room for a
    // clock change: going back 200 days may shift the hour by one, but the date stays the same.
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
    struct Case {
        qint64 secondsBack;
        QString expected;
    };
    const QLocale locale;
    // 604800 seconds are seven days. One second less is still six whole days and gets words, while
    // the full week gets a date. 200 days back falls in the year before, so the year is added.
    const Case cases[] = {
        {30, QStringLiteral("Now")},
        {2 * 3600, QStringLiteral("2 hours ago")},
        {86400, QStringLiteral("Yesterday")},
        {-300, QStringLiteral("In 5 minutes")},
        {604799, QStringLiteral("6 days ago")},
        {604800, locale.toString(QDate(2026, 6, 8), QStringLiteral("MMM d"))},
        {200 * 86400, locale.toString(QDate(2025, 11, 27), QStringLiteral("MMM d, yyyy"))},
    };
    // secondsBack is subtracted, so -300 lies five minutes ahead of now and checks the wording for
    // times to come.
    for (const Case& c : cases)
        EXPECT_EQ(recentDateText(now.addSecs(-c.secondsBack), now), c.expected) << c.secondsBack;
}

}  // namespace
}  // namespace lumisk::app::test

namespace lumisk::app::test {
namespace {

TEST_F(ShellFixture, QuitAsksAboutUnsavedChangesAndCancelKeepsEverything)
{
    ProjectWindow* edited = newWindow();
    // Only this window is edited. The second one has nothing to save, so quitting asks a single
    // question for the two.
    edited->appState()->addFlow();
    newWindow();

    answers = {QStringLiteral("Cancel")};
    QTest::keyClick(edited, Qt::Key_Q, Qt::ControlModifier);
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(quitCount, 0);
    EXPECT_EQ(studio->documents()->documents().size(), 2);

    answers = {QStringLiteral("Don't Save")};
    run(studio->quit());
    // The windows are deleted as events run, so the empty list is waited for even though quit()
    // has finished.
    QTRY_VERIFY(studio->documents()->documents().isEmpty());
    EXPECT_EQ(quitCount, 1);
    // Closing the last project normally brings the welcome window back after this delay. Waiting
    // past it shows that quitting has called that off.
    QTest::qWait(StudioApplication::kWelcomeReopenDelayMS + 100);
    EXPECT_EQ(studio->welcomeWindow(), nullptr);  // quitting brings nothing back
}

TEST_F(ShellFixture, LaunchOpensTheFilesItIsGivenAndFallsBackToTheWelcomeWindow)
{
    ProjectWindow* window = newWindow();
    ASSERT_TRUE(run(studio->documents()->saveDocumentTo(window, path("Given.lumisk"))));
    window->closeApproved();
    QTRY_VERIFY(studio->documents()->documents().isEmpty());
    QTRY_VERIFY(studio->welcomeWindow() != nullptr);  // back once no project is open
    // The welcome window is cleared away so that its absence after the next launch says something
    // about that launch.
    studio->dismissWelcomeWindow();

    run(studio->launch({path("Given.lumisk")}));
    ASSERT_EQ(studio->documents()->documents().size(), 1);
    EXPECT_EQ(studio->documents()->documents().front()->displayName(), QStringLiteral("Given"));
    EXPECT_EQ(studio->welcomeWindow(), nullptr);

    folder.write("Bad.lumisk", "bad");
    studio->documents()->documents().front()->closeApproved();
    QTRY_VERIFY(studio->documents()->documents().isEmpty());
    // The only file given can't be opened, so the launch ends without a project and must offer the
    // welcome window beside the alert.
    run(studio->launch({path("Bad.lumisk")}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, QStringLiteral("Couldn't open the project"));
    EXPECT_NE(studio->welcomeWindow(), nullptr);
}

TEST_F(ShellFixture, SavingWhenAskedOnCloseWritesTheFileFirst)
{
    ProjectWindow* window = newWindow();
    window->appState()->addTool();
    QPointer<ProjectWindow> guarded(window);
    // Two answers are needed: the button for the question, and a path, because the document has
    // never been saved and Save has to ask for one.
    answers = {QStringLiteral("Save")};
    chosenPaths = {path("Tools.lumisk")};
    window->close();
    QTRY_VERIFY(guarded.isNull());
    EXPECT_TRUE(QFileInfo::exists(path("Tools.lumisk")));
    // The file is read back from disk because the window's state is gone. Finding the tool in it
    // shows that the save took place before the window was deleted.
    const auto read = model::readProjectFile(folder.file("Tools.lumisk"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().tools.size(), 1u);
}

}  // namespace
}  // namespace lumisk::app::test
