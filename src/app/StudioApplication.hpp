#pragma once
// The studio as a whole: the document controller, the menu commands shared by every project
// window, the welcome window, and the launch, reopen and quit rules.
//
// Launch: files named on the command line open in their windows; otherwise the welcome window is
// shown while "showWelcomeWindowAtLaunch" is true (default true); otherwise the open dialog, as
// when the application is reopened with nothing to show. The welcome window leaves when a project
// window is shown and comes back 0.3 s after a project window closes if none is left. With no dock
// to come back from, the studio quits when its last window is closed and no project window remains.
// At start, what earlier versions left in the caches folder is removed, off the GUI thread.
// GUI thread; one per process.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

#include "app/ProjectWindow.hpp"
#include "app/WelcomeWindow.hpp"

class QAction;
class QMenu;
class QWidget;

namespace lumisk::app {

class AppCommands;
class DocumentController;

class StudioApplication : public QObject {
    Q_OBJECT

public:
    static constexpr int kWelcomeReopenDelayMS = 300;
    static QString showWelcomeKey() { return QStringLiteral("showWelcomeWindowAtLaunch"); }

    explicit StudioApplication(QObject* parent = nullptr);
    ~StudioApplication() override;

    static StudioApplication* instance();
    // The studio's version ("0.1.0").
    static QString version();

    // Opens the files, else shows the welcome window or the open dialog as the rules above say.
    QCoro::Task<> launch(QStringList files);

    DocumentController* documents() const { return documents_; }
    AppCommands* commands() const { return commands_; }
    WelcomeWindow* welcomeWindow() const { return welcome_; }

    // Opens the welcome window, or brings it forward (Ctrl+Shift+1).
    void showWelcomeWindow();
    void dismissWelcomeWindow();
    // 0.3 s from now the welcome window opens when no document is open. Never cancelled.
    void scheduleWelcomeReopen();

    // Closes every window, asking about unsaved changes; quits when all have gone.
    QCoro::Task<> quit();
    // What quitting does at the end; QCoreApplication::quit, queued so that it also ends an event
    // loop that has yet to start, unless replaced (tests).
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

    // The application's own commands, shared by every window.
    QAction* newProjectAction() const { return newProject_; }
    QAction* openProjectAction() const { return openProject_; }
    QAction* quitAction() const { return quit_; }
    QAction* welcomeAction() const { return welcomeWindow_; }
    // A File ▸ Open Recent menu, filled each time it opens.
    QMenu* makeOpenRecentMenu(QWidget* parent);

    // The project window, welcome window or none that the focus is in (ignoring dialogs and popups).
    ProjectWindow* focusedProjectWindow() const;

    // Finished once the leftovers of earlier versions are gone from the caches folder.
    QFuture<void> leftoversRemoved() const { return leftoversRemoved_; }

private:
    void createActions();
    void focusMoved();
    void welcomeClosed();
    void quitIfNothingLeft();

    DocumentController* documents_;
    AppCommands* commands_;
    QPointer<WelcomeWindow> welcome_;
    // Held as a plain object: the focus can move while the window is being destroyed, when it is no
    // longer a ProjectWindow and a cast to one would be undefined.
    QPointer<QObject> focused_;
    bool quitting_ = false;
    std::function<void()> quitHandler_;
    QFuture<void> leftoversRemoved_;
    QAction* newProject_ = nullptr;
    QAction* openProject_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* welcomeWindow_ = nullptr;
};

}  // namespace lumisk::app
