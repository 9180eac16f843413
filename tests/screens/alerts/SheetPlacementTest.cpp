// The sheets and the project window keep to the screen they open on, and the window has the
// keyboard again once a sheet or an alert over it has closed. Screenshots of the output sheet on
// each screen (into $LUMISK_SHOTS_DIR when set, else the build folder's screenshots/).

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <functional>

#include "app/ShellFixture.hpp"
#include "screens/agents/AgentBuilderView.hpp"
#include "screens/agents/AgentSections.hpp"
#include "screens/agents/GenerableImportSheet.hpp"
#include "screens/agents/OutputEditorSheet.hpp"
#include "screens/agents/OutputKindEditor.hpp"
#include "screens/agents/ToolEditorView.hpp"
#include "screens/knowledge/PasteTextSheet.hpp"
#include "screens/knowledge/SourcesPage.hpp"
#include "support/Screenshots.hpp"

namespace lumisk::app::test {
namespace {

using model::AppState;
using model::NavigatorSelection;

AgentBuilderView* agentBuilder(ProjectWindow* window)
{
    return qobject_cast<AgentBuilderView*>(window->content()->detail());
}

SourcesPage* sourcesPage(ProjectWindow* window)
{
    AppState& state = *window->appState();
    state.select(state.ragIndexes().front().id);
    state.setSelectedTab(model::AppTab::sources);
    settle();
    RagWorkspace* workspace = ragWorkspace(window);
    return workspace ? qobject_cast<SourcesPage*>(workspace->page()) : nullptr;
}

// Each way the studio opens a sheet or a dialog over a window: from the window as it is, the dialog
// it opened (null when it did not open).
struct OpenedDialog {
    const char* name;
    std::function<QDialog*(ProjectWindow*)> open;
};

// The output sheet of the agent shown, or of a new one.
OutputEditorSheet* openAgentOutputSheet(ProjectWindow* window)
{
    if (!agentBuilder(window)) window->appState()->addAgent();
    settle();
    AgentBuilderView* page = agentBuilder(window);
    if (!page) return nullptr;
    OutputKindEditor* editor = page->outputSection()->outputEditor();
    QTest::mouseClick(editor->editButton(), Qt::LeftButton);
    return editor->editorSheet();
}

const std::vector<OpenedDialog>& dialogs()
{
    static const std::vector<OpenedDialog> all = {
        {"Edit Output (agent)",
         [](ProjectWindow* window) -> QDialog* { return openAgentOutputSheet(window); }},
        {"Edit Output (tool)",
         [](ProjectWindow* window) -> QDialog* {
             window->appState()->addTool();
             settle();
             auto* page = qobject_cast<ToolEditorView*>(window->content()->detail());
             if (!page) return nullptr;
             QTest::mouseClick(page->outputEditor()->editButton(), Qt::LeftButton);
             return page->outputEditor()->editorSheet();
         }},
        {"Import @Generable Type",
         [](ProjectWindow* window) -> QDialog* {
             OutputEditorSheet* output = openAgentOutputSheet(window);
             if (!output) return nullptr;
             QTest::mouseClick(output->importButton(), Qt::LeftButton);
             return output->importSheet();
         }},
        {"Paste Text",
         [](ProjectWindow* window) -> QDialog* {
             SourcesPage* page = sourcesPage(window);
             if (!page) return nullptr;
             QTest::mouseClick(page->pasteButton(), Qt::LeftButton);
             return page->pasteSheet();
         }},
        {"Import problem",
         [](ProjectWindow* window) -> QDialog* {
             SourcesPage* page = sourcesPage(window);
             if (!page) return nullptr;
             window->appState()->updateSelectedIndex([](model::RAGIndex& index) {
                 index.importError = "Couldn't read broken.pdf: it may be corrupt.";
             });
             settle();
             return page->importAlert();
         }},
    };
    return all;
}

// Where a button can be seen: its own rectangle, or for one inside a scrolled area, that area's
// visible part (the rest of its content is scrolled to, not placed).
QRect seenRect(QAbstractButton* button, QWidget* dialog)
{
    QWidget* shown = button;
    for (QWidget* up = button->parentWidget(); up && up != dialog; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) shown = area->viewport();
    return QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size());
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// `window`, maximised on `screen`; null when it could not be.
ProjectWindow* maximisedOn(ProjectWindow* window, QScreen* screen)
{
    window->move(screen->availableGeometry().topLeft());
    window->showMaximized();
    if (!QTest::qWaitFor([&] { return window->isMaximized() && window->screen() == screen; })) return nullptr;
    settle();
    return window;
}

TEST_F(ShellFixture, EverySheetLiesOnA1100By640Screen)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(utf8(screen->name()));
        const QRect area = screen->availableGeometry();
        for (const OpenedDialog& row : dialogs()) {
            SCOPED_TRACE(row.name);
            ProjectWindow* window = maximisedOn(newWindow(), screen);
            ASSERT_NE(window, nullptr);
            QPointer<QDialog> dialog = row.open(window);
            ASSERT_FALSE(dialog.isNull());
            QTRY_VERIFY(dialog->isVisible());
            settle();
            EXPECT_TRUE(area.contains(dialog->frameGeometry())) << utf8(describe(dialog->frameGeometry()));
            int buttons = 0;
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                if (!button->isVisible() || button->window() != dialog) continue;
                ++buttons;
                const QRect seen = seenRect(button, dialog);
                EXPECT_TRUE(area.contains(seen)) << utf8(button->text()) << " at " << utf8(describe(seen));
                EXPECT_TRUE(dialog->geometry().contains(seen)) << utf8(button->text()) << " cut by the sheet";
            }
            EXPECT_GT(buttons, 0);
            if (std::string_view(row.name) == "Edit Output (agent)") {
                const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
                EXPECT_TRUE(shot.save(
                    lumisk::test::shotFile(QStringLiteral("sheet-edit-output-") + screen->name().toLower())));
            }
            // Closed as the user closes it, down to the window.
            while (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                open->reject();
                settle();
            }
            window->closeApproved();
            settle();
        }
    }
}

// At 1100 × 640 it opens as large as the screen, not at the 1280 × 800 it takes on a larger one.
TEST_F(ShellFixture, TheProjectWindowOpensWithinTheScreen)
{
    ProjectWindow* window = newWindow();
    const QRect area = window->screen()->availableGeometry();
    // Offscreen, a new window opens at the top left: on the smallest screen.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        ASSERT_EQ(area.size(), QSize(1100, 640));
    }
    EXPECT_TRUE(area.contains(window->frameGeometry())) << utf8(describe(window->frameGeometry()));
    EXPECT_EQ(window->size(), area.size().boundedTo(QSize(1280, 800)).expandedTo(QSize(1100, 640)));
}

// Without a window manager nothing gives the keyboard back once a dialog closes: the window's
// menus stayed greyed and its shortcuts dead until it was clicked.
TEST_F(ShellFixture, TheWindowHasTheKeyboardAgainAfterASheetOrAnAlertCloses)
{
    Alerts::setResponder({});                // the real message box
    DocumentController::setFileChooser({});  // and the real file chooser
    struct Closing {
        const char* name;
        std::function<void(ProjectWindow*)> openAndClose;
    };
    // The user works in the dialog once it has the keyboard, as it has when it opens.
    const auto cancel = [](QDialog* dialog) {
        ASSERT_NE(dialog, nullptr);
        QTRY_VERIFY(dialog->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->isVisible());
    };
    // Answers the file chooser that `open` opens: `path` chosen, or cancelled when empty.
    const auto choose = [](const std::function<void()>& open, const QString& path) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!chooser || !chooser->isVisible() || QApplication::activeWindow() != chooser) return;
            poll.stop();
            answered = true;
            if (path.isEmpty()) {
                QTest::keyClick(chooser, Qt::Key_Escape);
                return;
            }
            // Typed in whole, then Return, as the user does.
            auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        poll.start(10);
        // A chooser that stays open would hold the test in its loop: it is closed, and fails it.
        bool stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                stuck = true;
                chooser->reject();
            }
        });
        guard.start(20000);
        open();
        QTRY_VERIFY(answered);
        EXPECT_FALSE(stuck);
    };
    // The agent's output sheet, and the import sheet opened over it.
    const auto openSheetOverSheet = [](ProjectWindow* window) {
        OutputEditorSheet* output = openAgentOutputSheet(window);
        if (output) QTest::mouseClick(output->importButton(), Qt::LeftButton);
        return std::pair{output, output ? output->importSheet() : nullptr};
    };
    const std::vector<Closing> rows = {
        {"sheet", [&](ProjectWindow* window) { cancel(openAgentOutputSheet(window)); }},
        {"sheet over a sheet",
         [&](ProjectWindow* window) {
             const auto [output, import] = openSheetOverSheet(window);
             ASSERT_NE(import, nullptr);
             cancel(import);
             QTRY_COMPARE(QApplication::activeWindow(), output);
             cancel(output);
         }},
        {"window-modal alert",
         [&](ProjectWindow* window) {
             SourcesPage* page = sourcesPage(window);
             ASSERT_NE(page, nullptr);
             window->appState()->updateSelectedIndex(
                 [](model::RAGIndex& index) { index.importError = "Couldn't read broken.pdf."; });
             settle();
             QPointer<QMessageBox> alert = page->importAlert();
             ASSERT_FALSE(alert.isNull());
             QTRY_VERIFY(alert->isVisible());
             QTRY_COMPARE(QApplication::activeWindow(), alert.data());
             QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
             QTRY_VERIFY(!alert || !alert->isVisible());
         }},
        {"alert",
         [&](ProjectWindow* window) {
             bool answered = false;
             QTimer poll;
             QObject::connect(&poll, &QTimer::timeout, [&] {
                 auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                 if (!box || !box->isVisible()) return;
                 poll.stop();
                 answered = true;
                 QTest::keyClick(box, Qt::Key_Return);
             });
             poll.start(10);
             AlertSpec spec;
             spec.text = QStringLiteral("Package generated");
             spec.buttons = {QStringLiteral("OK")};
             spec.cancelButton = 0;
             Alerts::run(spec, window->content());
             EXPECT_TRUE(answered);
         }},
        {"Add Files\u2026, a file chosen",
         [&](ProjectWindow* window) {
             const QString file = QString::fromStdString(folder.write("notes.md", "# Notes\n").string());
             SourcesPage* page = sourcesPage(window);
             ASSERT_NE(page, nullptr);
             choose([page] { QTest::mouseClick(page->addFilesButton(), Qt::LeftButton); }, file);
             const model::RAGIndex& index = window->appState()->selectedIndex();
             QTRY_VERIFY(!index.sources.empty() && !index.isBuildUnderWay());
         }},
        {"Add Files\u2026, cancelled",
         [&](ProjectWindow* window) {
             SourcesPage* page = sourcesPage(window);
             ASSERT_NE(page, nullptr);
             choose([page] { QTest::mouseClick(page->addFilesButton(), Qt::LeftButton); }, {});
         }},
        {"Add Folder\u2026, a folder chosen",
         [&](ProjectWindow* window) {
             SourcesPage* page = sourcesPage(window);
             ASSERT_NE(page, nullptr);
             folder.write("chapter.md", "# Chapter\n");
             choose([page] { QTest::mouseClick(page->addFolderButton(), Qt::LeftButton); },
                    QString::fromStdString(folder.path().string()));
             // The import ends with a step of its own; it must be done before the row's last step.
             const model::RAGIndex& index = window->appState()->selectedIndex();
             QTRY_VERIFY(!index.sources.empty() && !index.isBuildUnderWay());
         }},
        {"the .swift file chooser over a sheet, cancelled",
         [&](ProjectWindow* window) {
             const auto [output, import] = openSheetOverSheet(window);
             ASSERT_NE(import, nullptr);
             QTRY_COMPARE(QApplication::activeWindow(), import);
             choose([sheet = import] { QTest::mouseClick(sheet->openButton(), Qt::LeftButton); }, {});
             // The keyboard goes back to the sheet the chooser was asked over.
             QTRY_COMPARE(QApplication::activeWindow(), import);
             cancel(import);
             cancel(output);
         }},
        {"Save As\u2026, a file chosen",
         [&](ProjectWindow* window) {
             const QString file = path("Kit.lumisk");
             choose([window] { window->saveAsAction()->trigger(); }, file);
             QTRY_COMPARE(window->filePath(), file);
         }},
        {"Open\u2026, cancelled",
         [&](ProjectWindow*) { choose([this] { studio->openProjectAction()->trigger(); }, {}); }},
    };
    for (const Closing& row : rows) {
        SCOPED_TRACE(row.name);
        ProjectWindow* window = maximisedOn(newWindow(), QGuiApplication::primaryScreen());
        ASSERT_NE(window, nullptr);
        AppState& state = *window->appState();
        const lumisk::Uuid agent = state.addAgent();
        state.checkpoint();
        settle();
        row.openAndClose(window);
        settle();
        QTRY_COMPARE(QApplication::activeWindow(), window);
        // The last step, whatever the dialog did, for Undo to take back.
        state.renameItem({NavigatorSelection::Case::agent, agent}, "Renamed");
        state.checkpoint();
        settle();
        EXPECT_TRUE(studio->commands()->buildAction()->isEnabled());
        // The keys reach whatever has the keyboard, as a user's do.
        QWindow* keyboard = QGuiApplication::focusWindow();
        ASSERT_EQ(keyboard, window->windowHandle());
        QTest::keyClick(keyboard, Qt::Key_Z, Qt::ControlModifier);
        settle();
        ASSERT_NE(state.agent(agent), nullptr);
        EXPECT_NE(state.agent(agent)->name, "Renamed");
        QTest::keyClick(keyboard, Qt::Key_3, Qt::ControlModifier);
        settle();
        EXPECT_EQ(state.selectedTab(), model::AppTab::index);
        window->closeApproved();
        settle();
    }
}

// The Sources page takes its "Import problem" alert away when a later import clears the problem:
// the keyboard goes back to the alert's window only when the alert had it, never away from the
// window the user works in.
TEST_F(ShellFixture, AnAlertTheProgramClosesLeavesTheKeyboardWhereTheUserIs)
{
    const struct {
        const char* name;
        bool workingElsewhere;
    } rows[] = {{"the user works in another window", true}, {"the alert had the keyboard", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProjectWindow* window = maximisedOn(newWindow(), QGuiApplication::primaryScreen());
        ProjectWindow* other = maximisedOn(newWindow(), QGuiApplication::screens().back());
        ASSERT_NE(window, nullptr);
        ASSERT_NE(other, nullptr);
        SourcesPage* page = sourcesPage(window);
        ASSERT_NE(page, nullptr);
        window->activateWindow();
        window->appState()->updateSelectedIndex(
            [](model::RAGIndex& index) { index.importError = "Couldn't read broken.pdf."; });
        settle();
        QPointer<QMessageBox> alert = page->importAlert();
        ASSERT_FALSE(alert.isNull());
        QTRY_COMPARE(QApplication::activeWindow(), alert.data());
        ProjectWindow* working = row.workingElsewhere ? other : window;
        if (row.workingElsewhere) focus(other);

        window->appState()->updateSelectedIndex([](model::RAGIndex& index) { index.importError.reset(); });
        settle();
        QTRY_VERIFY(!alert || !alert->isVisible());
        settle();
        EXPECT_EQ(QApplication::activeWindow(), working);
        QWindow* keyboard = QGuiApplication::focusWindow();
        ASSERT_EQ(keyboard, working->windowHandle());
        QTest::keyClick(keyboard, Qt::Key_3, Qt::ControlModifier);
        settle();
        EXPECT_EQ(working->appState()->selectedTab(), model::AppTab::index);
        if (row.workingElsewhere) {
            EXPECT_EQ(window->appState()->selectedTab(), model::AppTab::sources);
        }
        other->closeApproved();
        window->closeApproved();
        settle();
    }
}

}  // namespace
}  // namespace lumisk::app::test
