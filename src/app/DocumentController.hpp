#pragma once
// The documents of the running studio: one ProjectWindow per open project file (or new project).
// It makes new documents, opens files (read on the thread pool, applied on the GUI thread), saves
// them atomically (encoded and written on the thread pool), keeps the recent-projects list, and
// settles closing: a window with unsaved changes asks Save / Don't Save / Cancel first. A save never
// silently replaces a file another program has changed since the window read or wrote it: it asks
// Save Anyway / Revert / Cancel. A read or write that fails changes nothing and is shown in an alert
// that names the cause. GUI thread.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

namespace lumisk::app {

class ProjectWindow;
class StudioApplication;

class DocumentController : public QObject {
    Q_OBJECT

public:
    explicit DocumentController(StudioApplication* application);
    ~DocumentController() override;

    const QList<ProjectWindow*>& documents() const { return documents_; }

    // A new "New Project" document in its own window, shown.
    ProjectWindow* newDocument();

    struct OpenOutcome {
        QPointer<ProjectWindow> window;  // null on failure
        QString error;                   // why it failed and what to do, in the user's words
        QString details;                 // the reader's own message, for the alert's details
    };
    // Opens the file in a new window, or brings forward the window that already has it. A file
    // that can't be read opens no window; the caller shows the error.
    QCoro::Task<OpenOutcome> openDocument(QString path);
    // Opens and, on failure, shows "Couldn't open the project" naming the cause, with the reader's
    // message as the alert's details.
    QCoro::Task<bool> openDocumentReportingErrors(QString path, QWidget* alertParent = nullptr);
    // The file chooser, then openDocumentReportingErrors. False when nothing opened.
    QCoro::Task<bool> openDocumentWithChooser(QWidget* parent = nullptr);

    // Saves to the window's file, or asks for one first. False when nothing was written.
    QCoro::Task<bool> saveDocument(QPointer<ProjectWindow> window);
    QCoro::Task<bool> saveDocumentAs(QPointer<ProjectWindow> window);
    // Writes the window's project to `path` atomically; the window then names that file. When `path`
    // is the window's file and another program has changed it since, nothing is written until the
    // user answers Save Anyway (written), Revert (revertDocument) or Cancel.
    QCoro::Task<bool> saveDocumentTo(QPointer<ProjectWindow> window, QString path);
    // Reads the window's file again and shows it as saved; one undo step puts back what was shown.
    // A file that can't be read changes nothing and is named in an alert. False when nothing changed.
    QCoro::Task<bool> revertDocument(QPointer<ProjectWindow> window);

    // Asks about unsaved changes, saves when asked to, then closes. False when the window stays.
    QCoro::Task<bool> closeDocument(QPointer<ProjectWindow> window);
    // closeDocument for every window in turn; stops at the first that stays.
    QCoro::Task<bool> closeAllDocuments();

    // Chooses a file to open (`saving` false) or to save to; empty when cancelled. `startPath` is
    // the folder to open in (projectStartFolder), or the file proposed for saving
    // (proposedProjectPath). Replaceable so tests never run a file dialog.
    using FileChooser = std::function<QString(bool saving, QWidget* parent, const QString& startPath)>;
    static void setFileChooser(FileChooser chooser);

signals:
    void documentOpened(lumisk::app::ProjectWindow* window);
    // After the window has gone from documents().
    void documentClosed();

private:
    ProjectWindow* makeWindow();
    void forget(ProjectWindow* window);
    QString nextUntitledName() const;

    StudioApplication* application_;
    QList<ProjectWindow*> documents_;
    QHash<const ProjectWindow*, QFuture<void>> saveTurns_;  // each window's latest save, settled when done
};

// A project's name made into a file's base name that reads the same: '/' becomes '-', control
// characters (NUL, line breaks) become spaces, runs of blanks one space, no leading dots (no hidden
// file), cut to fit a file name with its extension. Empty when nothing usable is left.
QString projectFileBaseName(const QString& projectName);

// The file Save proposes: projectFileBaseName(projectName), else `fallbackName`, with the
// extension, in projectStartFolder().
QString proposedProjectPath(const QString& projectName, const QString& fallbackName);

}  // namespace lumisk::app
