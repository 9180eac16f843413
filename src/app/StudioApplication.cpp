/*
 * Decides which windows the studio shows and when it ends. Signals of the document controller
 * drive it: an opened document dismisses the welcome window, a closed one starts a delayed check
 * that may bring it back. Focus changes take a second path through focusMoved, which hands the
 * focused window's AppState to the shared commands. The document list and welcome_ settle whether
 * anything is left, and quitting_ keeps the welcome window from returning on the way out. The
 * coroutines test a QPointer to this object after waiting, since it may have been destroyed
 * meanwhile.
 */
#include "app/StudioApplication.hpp"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include "app/AppCommands.hpp"
#include "app/DocumentController.hpp"
#include "app/FileManager.hpp"
#include "app/RecentProjects.hpp"
#include "knowledge/SourceOperations.hpp"
#include "model/CachesFolder.hpp"

namespace lumisk::app {

namespace {
StudioApplication* theApplication = nullptr;
}

StudioApplication* StudioApplication::instance()
{
    return theApplication;
}

QString StudioApplication::version()
{
    return QStringLiteral(LUMISK_VERSION);
}

StudioApplication::StudioApplication(QObject* parent) : QObject(parent)
{
    // Set before the controller and the commands are built, so instance() already answers during
    // their construction.
    theApplication = this;
    // The folder is looked up here, on the calling thread; the worker holds its own copy and
    // touches no member, so it doesn't need this object to outlive it.
    leftoversRemoved_ = QtConcurrent::run([caches = model::cachesFolder()] {
        if (const std::error_code error = model::removeLeftoversOfEarlierVersions(caches))
            qWarning("Couldn't remove what an earlier version left in %s: %s", caches.c_str(),
                     error.message().c_str());
    });
    knowledge::setFileOpener(openWithDefaultApplication);
    // Windows come and go; quitting is decided here (quitIfNothingLeft).
    QApplication::setQuitOnLastWindowClosed(false);
    documents_ = new DocumentController(this);
    commands_ = new AppCommands(this);
    createActions();

    // The window stays connected after this, so showing it again later also dismisses the welcome
    // window.
    connect(documents_, &DocumentController::documentOpened, this, [this](ProjectWindow* window) {
        connect(window, &ProjectWindow::becameVisible, this, &StudioApplication::dismissWelcomeWindow);
        dismissWelcomeWindow();
        focusMoved();
    });
    connect(documents_, &DocumentController::documentClosed, this, [this] {
        focusMoved();
        scheduleWelcomeReopen();
    });
    connect(qApp, &QApplication::focusChanged, this, &StudioApplication::focusMoved);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &StudioApplication::focusMoved);
}

StudioApplication::~StudioApplication()
{
    // Cut first: deleting windows moves the focus, and focusMoved would then run in the middle of
    // the teardown.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(qGuiApp, nullptr, this, nullptr);
    const QList<ProjectWindow*> windows = documents_->documents();  // deleting one updates the list
    // The windows go while documents_ and commands_ still exist; as children of this object, those
    // are deleted later by QObject's destructor.
    for (ProjectWindow* window : windows) delete window;
    delete welcome_;
    if (theApplication == this) theApplication = nullptr;
}

void StudioApplication::createActions()
{
    newProject_ = new QAction(QStringLiteral("New Project"), this);
    newProject_->setShortcut(QKeySequence::New);
    connect(newProject_, &QAction::triggered, this, [this] { documents_->newDocument(); });

    openProject_ = new QAction(QStringLiteral("Open\u2026"), this);
    openProject_->setShortcut(QKeySequence::Open);
    connect(openProject_, &QAction::triggered, this,
            [this] { documents_->openDocumentWithChooser(QApplication::activeWindow()); });

    quit_ = new QAction(QStringLiteral("Quit"), this);
    quit_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] { quit(); });

    welcomeWindow_ = new QAction(QStringLiteral("Welcome to Lumisk Studio"), this);
    welcomeWindow_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+1")));
    connect(welcomeWindow_, &QAction::triggered, this, &StudioApplication::showWelcomeWindow);
}

QMenu* StudioApplication::makeOpenRecentMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Open Recent"), parent);
    // Refilled at each opening, so projects noted or files removed since the last time are taken
    // into account. Each item keeps its own copy of the path, because the list it came from is
    // gone when the item is chosen.
    connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
        menu->clear();
        for (const RecentProject& project : loadRecentProjects()) {
            QAction* item = menu->addAction(
                QFileInfo(project.path).completeBaseName(), this, [this, path = project.path] {
                    documents_->openDocumentReportingErrors(path, QApplication::activeWindow());
                });
            item->setToolTip(project.path);
        }
        if (menu->isEmpty()) menu->addAction(QStringLiteral("No recent projects"))->setEnabled(false);
    });
    return menu;
}

QCoro::Task<> StudioApplication::launch(QStringList files)
{
    QPointer<StudioApplication> self(this);
    // One file after another; a file that fails doesn't stop the next. If none of them leaves a
    // document open, the launch goes on as if no file had been named.
    for (const QString& file : files) {
        co_await documents_->openDocumentReportingErrors(file);
        if (!self) co_return;
    }
    if (!documents_->documents().isEmpty()) co_return;
    if (QSettings().value(showWelcomeKey(), true).toBool()) {
        showWelcomeWindow();
        co_return;
    }
    // No window to show and no dock to come back from: ask for a project, quit without one.
    const bool opened = co_await documents_->openDocumentWithChooser();
    if (self && !opened) self->quitIfNothingLeft();
}

void StudioApplication::showWelcomeWindow()
{
    if (!welcome_) {
        welcome_ = new WelcomeWindow(this);
        connect(welcome_, &WelcomeWindow::closed, this, &StudioApplication::welcomeClosed);
    }
    welcome_->show();
    welcome_->raise();
    welcome_->activateWindow();
}

void StudioApplication::dismissWelcomeWindow()
{
    if (!welcome_) return;
    // Disconnected before closing, so that this close doesn't reach welcomeClosed and from there
    // quitIfNothingLeft.
    disconnect(welcome_, &WelcomeWindow::closed, this, &StudioApplication::welcomeClosed);
    welcome_->close();
    welcome_ = nullptr;
}

void StudioApplication::scheduleWelcomeReopen()
{
    // The conditions are tested when the timer fires, not now: a project opened within the 300 ms,
    // or a quit begun in it, keeps the welcome window away. Closing several windows starts several
    // timers; a later one merely brings the same welcome window forward.
    QTimer::singleShot(kWelcomeReopenDelayMS, this, [this] {
        if (documents_->documents().isEmpty() && !quitting_) showWelcomeWindow();
    });
}

void StudioApplication::welcomeClosed()
{
    // Cleared first: the window still exists while it emits closed, and quitIfNothingLeft would
    // count it as left.
    welcome_ = nullptr;
    quitIfNothingLeft();
}

void StudioApplication::quitIfNothingLeft()
{
    if (!documents_->documents().isEmpty() || welcome_) return;
    // Also stops a reopen timer that is still running from showing the welcome window.
    quitting_ = true;
    if (quitHandler_)
        quitHandler_();
    else
        // Queued: launch runs before the event loop does, and QCoreApplication::quit() does nothing
        // then, which left a process without windows after a cancelled open dialog.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

QCoro::Task<> StudioApplication::quit()
{
    QPointer<StudioApplication> self(this);
    quitting_ = true;  // no welcome window comes back while the windows close
    if (!co_await documents_->closeAllDocuments()) {
        // A close that was refused ends the quit, so the welcome window may come back again.
        if (self) quitting_ = false;
        co_return;
    }
    if (!self) co_return;
    dismissWelcomeWindow();
    quitIfNothingLeft();
}

void StudioApplication::focusMoved()
{
    // A project window is remembered, no window or the welcome window clears the memory, and any
    // other window leaves it alone.
    QWidget* active = QApplication::activeWindow();
    if (qobject_cast<ProjectWindow*>(active)) {
        focused_ = active;
    } else if (!active || qobject_cast<WelcomeWindow*>(active)) {
        focused_ = nullptr;
    }
    // Dialogs and popups keep the window they came from.
    ProjectWindow* window = focusedProjectWindow();
    // A remembered window that has left the document list is forgotten here, and the commands get
    // a null state.
    if (!window) focused_ = nullptr;
    commands_->setFocusedState(window ? window->appState() : nullptr);
}

ProjectWindow* StudioApplication::focusedProjectWindow() const
{
    // Only a window still among the documents is whole; the pointer is compared, never cast down.
    const QObject* focused = focused_.data();
    if (!focused) return nullptr;
    for (ProjectWindow* window : documents_->documents())
        if (static_cast<const QObject*>(window) == focused) return window;
    return nullptr;
}

}  // namespace lumisk::app
