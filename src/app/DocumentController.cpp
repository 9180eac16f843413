#include "app/DocumentController.hpp"

#include <QCoro/QCoroFuture>
#include <QFileDialog>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include "app/Alerts.hpp"
#include "app/ProjectWindow.hpp"
#include "app/RecentProjects.hpp"
#include "app/Text.hpp"
#include "model/ProjectFile.hpp"

namespace lumisk::app {

namespace {

const QString kExtension = QStringLiteral(".lumisk");

DocumentController::FileChooser& fileChooser()
{
    static DocumentController::FileChooser chooser;
    return chooser;
}

QString chooseFile(bool saving, QWidget* parent, const QString& suggestedName)
{
    if (fileChooser()) return fileChooser()(saving, parent, suggestedName);
    const QString filter = QStringLiteral("Lumisk project (*.lumisk)");
    if (!saving) return QFileDialog::getOpenFileName(parent, QStringLiteral("Open Project"), {}, filter);
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save Project"),
                                                suggestedName + kExtension, filter);
    if (!path.isEmpty() && !path.endsWith(kExtension)) path += kExtension;
    return path;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(utf8(path));
}

// The pool work is started in plain functions: a lambda built inside a co_await expression is
// mishandled by GCC 12's coroutine frames.
QFuture<Result<model::PersistedProject>> startReading(const QString& path)
{
    return QtConcurrent::run([file = fsPath(path)] { return model::readProjectFile(file); });
}

QFuture<Status> startWriting(const QString& path, model::PersistedProject snapshot)
{
    return QtConcurrent::run([file = fsPath(path), snapshot = std::move(snapshot)] {
        return model::writeProjectFile(file, snapshot);
    });
}

}  // namespace

void DocumentController::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

DocumentController::DocumentController(StudioApplication* application) : application_(application) {}

DocumentController::~DocumentController()
{
    for (ProjectWindow* window : std::as_const(documents_)) disconnect(window, nullptr, this, nullptr);
}

QString DocumentController::nextUntitledName() const
{
    for (int number = 1;; ++number) {
        const QString name =
            number == 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(number);
        bool used = false;
        for (const ProjectWindow* window : documents_)
            if (window->filePath().isEmpty() && window->displayName() == name) used = true;
        if (!used) return name;
    }
}

ProjectWindow* DocumentController::makeWindow()
{
    auto* window = new ProjectWindow(application_, nextUntitledName());
    documents_.append(window);
    connect(window, &ProjectWindow::closeSettled, this, [this, window] { forget(window); });
    connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
    return window;
}

void DocumentController::forget(ProjectWindow* window)
{
    if (!documents_.removeOne(window)) return;
    emit documentClosed();
}

ProjectWindow* DocumentController::newDocument()
{
    ProjectWindow* window = makeWindow();
    window->show();
    emit documentOpened(window);
    return window;
}

QCoro::Task<DocumentController::OpenOutcome> DocumentController::openDocument(QString path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (ProjectWindow* window : std::as_const(documents_)) {
        if (!window->filePath().isEmpty() && QFileInfo(window->filePath()).absoluteFilePath() == absolute) {
            window->raise();
            window->activateWindow();
            co_return OpenOutcome{window, {}};
        }
    }

    // Reading and decoding can take a while for a large project: off the GUI thread.
    Result<model::PersistedProject> read = co_await startReading(absolute);
    if (!read.ok()) co_return OpenOutcome{nullptr, qs(read.error().message())};

    ProjectWindow* window = makeWindow();
    window->appState()->apply(read.value(), nullptr);  // the snapshot becomes the undo baseline
    window->markSaved(absolute, window->changeMark());
    noteRecentDocument(absolute);
    window->show();
    emit documentOpened(window);
    co_return OpenOutcome{window, {}};
}

QCoro::Task<bool> DocumentController::openDocumentReportingErrors(QString path, QWidget* alertParent)
{
    QPointer<QWidget> parent(alertParent);
    const OpenOutcome outcome = co_await openDocument(path);
    if (outcome.window) co_return true;
    Alerts::inform(QStringLiteral("Couldn't open the project"), outcome.error, parent);
    co_return false;
}

QCoro::Task<bool> DocumentController::openDocumentWithChooser(QWidget* parent)
{
    const QString path = chooseFile(false, parent, {});
    if (path.isEmpty()) co_return false;
    co_return co_await openDocumentReportingErrors(path, parent);
}

QCoro::Task<bool> DocumentController::saveDocument(QPointer<ProjectWindow> window)
{
    if (!window) co_return false;
    if (window->filePath().isEmpty()) co_return co_await saveDocumentAs(window);
    co_return co_await saveDocumentTo(window, window->filePath());
}

QCoro::Task<bool> DocumentController::saveDocumentAs(QPointer<ProjectWindow> window)
{
    if (!window) co_return false;
    const QString path = chooseFile(true, window, window->displayName());
    if (path.isEmpty() || !window) co_return false;
    co_return co_await saveDocumentTo(window, path);
}

QCoro::Task<bool> DocumentController::saveDocumentTo(QPointer<ProjectWindow> window, QString path)
{
    if (!window) co_return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const quint64 mark = window->changeMark();
    // The snapshot is taken now; encoding and the atomic write run on the pool.
    Status written = co_await startWriting(absolute, window->appState()->makeSnapshot());
    if (!written.ok()) {
        Alerts::inform(QStringLiteral("Couldn't save the project"), qs(written.error().message()), window);
        co_return false;
    }
    if (window) window->markSaved(absolute, mark);
    noteRecentDocument(absolute);
    co_return true;
}

QCoro::Task<bool> DocumentController::closeDocument(QPointer<ProjectWindow> window)
{
    if (!window) co_return true;
    if (window->isModified()) {
        AlertSpec spec;
        spec.kind = AlertSpec::Kind::warning;
        spec.text = QStringLiteral("Do you want to save the changes made to the document \u201c") +
                    window->displayName() + QStringLiteral("\u201d?");
        spec.informativeText = QStringLiteral("Your changes will be lost if you don't save them.");
        spec.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
        spec.destructiveButton = 1;
        spec.cancelButton = 2;
        const int answer = Alerts::run(spec, window);
        if (answer == 2 || !window) co_return false;
        if (answer == 0 && !co_await saveDocument(window)) co_return false;
    }
    if (window) window->closeApproved();
    co_return true;
}

QCoro::Task<bool> DocumentController::closeAllDocuments()
{
    const QList<ProjectWindow*> windows = documents_;
    for (ProjectWindow* window : windows) {
        QPointer<ProjectWindow> guarded(window);
        if (guarded && !co_await closeDocument(guarded)) co_return false;
    }
    co_return true;
}

}  // namespace lumisk::app
