#include "app/DocumentController.hpp"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include "app/ProjectWindow.hpp"
#include "app/RecentProjects.hpp"
#include "app/StudioApplication.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "model/ProjectFile.hpp"
#include "ui/Alerts.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Text.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

namespace {

const QString kExtension = QStringLiteral(".lumisk");

DocumentController::FileChooser& fileChooser()
{
    static DocumentController::FileChooser chooser;
    return chooser;
}

// Longest base name that leaves room for the extension in a 255-byte file name.
constexpr qsizetype kMaxBaseNameBytes = 255 - 7;

QString chooseFile(bool saving, QWidget* parent, const QString& startPath)
{
    if (fileChooser()) return fileChooser()(saving, parent, startPath);
    const QString filter = QStringLiteral("Lumisk project (*.lumisk)");
    if (!saving)
        return ui::chooseFile(
            {ui::FileChoice::Kind::openFile, QStringLiteral("Open Project"), startPath, filter}, parent);
    QString path = ui::chooseFile(
        {ui::FileChoice::Kind::saveFile, QStringLiteral("Save Project"), startPath, filter}, parent);
    if (!path.isEmpty() && !path.endsWith(kExtension)) path += kExtension;
    return path;
}

// A file's name in an alert, quoted and escaped as every message quotes what it didn't write: a name
// can hold a line break or a bidi control.
QString quotedFileName(const QString& path)
{
    return qs(
        lumisk::text::quotedFileName(utf8(QFileInfo(path).fileName()), lumisk::text::QuoteMarks::curly));
}

// The alert's message names the cause and the remedy; the reader's own words (a parser's "Not a
// binary property list", a system error) go to its details.
DocumentController::OpenOutcome openFailure(const QString& path, const Error& error)
{
    if (model::isTooLargeToOpen(error))
        return {nullptr,
                QStringLiteral("%1 holds more than Lumisk Studio can open; the file is unchanged.")
                    .arg(quotedFileName(path)),
                qs(error.message())};
    // A type nested past the reader's bound is no damage: a newer or another writer made it.
    if (model::isNestedTooDeepToOpen(error))
        return {nullptr,
                QStringLiteral("%1 holds a type nested more than %2 levels deep, more than Lumisk Studio can "
                               "open. The file is unchanged; remove a level of that type's nesting in the "
                               "program that made it, then open it again.")
                    .arg(quotedFileName(path))
                    .arg(wire::kMaxPropertyKindDepth),
                qs(error.message())};
    const QString sentence =
        error.category() == Error::Category::badInput
            ? QStringLiteral(
                  "%1 isn't a Lumisk Studio project, or the file is damaged. Choose a "
                  "project file saved by Lumisk Studio, or restore this one from a backup.")
            : QStringLiteral(
                  "%1 couldn't be read. Check that the file still exists and that "
                  "you're allowed to read it, then try again.");
    return {nullptr, sentence.arg(quotedFileName(path)), qs(error.message())};
}

void reportReadFailure(const QString& text, const DocumentController::OpenOutcome& failure, QWidget* parent)
{
    AlertSpec spec;
    spec.text = text;
    spec.informativeText = failure.error;
    spec.detailedText = failure.details;
    spec.buttons = {QStringLiteral("OK")};
    spec.cancelButton = 0;
    Alerts::run(spec, parent);
}

enum class OutsideChangeAnswer { saveAnyway, revert, cancel };

OutsideChangeAnswer askAboutOutsideChange(const QString& path, QWidget* parent)
{
    AlertSpec spec;
    spec.kind = AlertSpec::Kind::warning;
    spec.text =
        QStringLiteral("The file %1 has been changed by another application.").arg(quotedFileName(path));
    spec.informativeText = QStringLiteral(
        "Save Anyway replaces its changes with yours. Revert opens the file as it is now; Undo then brings "
        "your changes back.");
    spec.buttons = {QStringLiteral("Save Anyway"), QStringLiteral("Revert"), QStringLiteral("Cancel")};
    spec.destructiveButton = 0;  // Return answers Cancel
    spec.cancelButton = 2;
    return static_cast<OutsideChangeAnswer>(Alerts::run(spec, parent));
}

// A window's place in the line of its saves: settled, for the save behind it, however the save ends.
struct SaveTurn {
    SaveTurn() { settled.start(); }
    ~SaveTurn() { settled.finish(); }
    SaveTurn(const SaveTurn&) = delete;
    SaveTurn& operator=(const SaveTurn&) = delete;
    QPromise<void> settled;
};

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(utf8(path));
}

// The pool work is started in plain functions: a lambda built inside a co_await expression is
// mishandled by GCC 12's coroutine frames.
QFuture<Result<model::ProjectOnDisk>> startReading(const QString& path)
{
    // Whatever runs out of memory on the pool ends in the file's alert, never in an exception that the
    // awaiting coroutine would drop.
    return QtConcurrent::run([file = fsPath(path)] {
        return unlessOutOfMemory(
            [&] { return model::openProjectFile(file); },
            [&]() -> Result<model::ProjectOnDisk> { return model::tooLargeForMemoryToOpen(file); });
    });
}

// The check that the file is still `expected` is made on the pool too: it may read the file.
QFuture<Replacement> startWriting(const QString& path, model::PersistedProject snapshot,
                                  std::optional<FileIdentity> expected)
{
    return QtConcurrent::run([file = fsPath(path), snapshot = std::move(snapshot), expected] {
        // The file is replaced only once written whole: out of memory, the one on disk stays.
        return unlessOutOfMemory([&] { return model::saveProjectFile(file, snapshot, expected); },
                                 [] {
                                     return Replacement{
                                         outOfMemoryError("Saving the project",
                                                          "close other programs, then save "
                                                          "again. The file on disk is unchanged."),
                                         {},
                                         std::nullopt};
                                 });
    });
}

// The window shows the project as read from `path`, and that file is its saved state. Opening moves
// the records read into the undo baseline rather than holding a third copy of them for a moment. Taking
// the project in still allocates (transient state): a failure to allocate there is the file's alert too.
Status showFromDisk(ProjectWindow* window, const QString& path, model::ProjectOnDisk&& read, bool reverting)
{
    return unlessOutOfMemory(
        [&] {
            if (reverting)
                window->appState()->revert(read.project);
            else
                window->appState()->apply(std::move(read.project),
                                          nullptr);  // the snapshot becomes the undo baseline
            window->markSaved(path, window->changeMark(), read.identity);
            return Status::success();
        },
        [&] { return Status(model::tooLargeForMemoryToOpen(fsPath(path))); });
}

}  // namespace

void DocumentController::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

DocumentController::DocumentController(StudioApplication* application)
    : QObject(application), application_(application)
{
}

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
    saveTurns_.remove(window);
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
            co_return OpenOutcome{window, {}, {}};
        }
    }

    // Reading and decoding can take a while for a large project: off the GUI thread.
    Result<model::ProjectOnDisk> read = co_await startReading(absolute);
    if (!read.ok()) co_return openFailure(absolute, read.error());

    ProjectWindow* window = makeWindow();
    if (const Status shown = showFromDisk(window, absolute, std::move(read.value()), false); !shown) {
        window->closeApproved();  // never shown: what it took in goes with it
        co_return openFailure(absolute, shown.error());
    }
    noteRecentDocument(absolute);
    window->show();
    emit documentOpened(window);
    co_return OpenOutcome{window, {}, {}};
}

QCoro::Task<bool> DocumentController::openDocumentReportingErrors(QString path, QWidget* alertParent)
{
    QPointer<QWidget> parent(alertParent);
    const OpenOutcome outcome = co_await openDocument(path);
    if (outcome.window) co_return true;
    reportReadFailure(QStringLiteral("Couldn't open the project"), outcome, parent);
    co_return false;
}

QCoro::Task<bool> DocumentController::openDocumentWithChooser(QWidget* parent)
{
    const QString path = chooseFile(false, parent, projectStartFolder());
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
    const QString path = chooseFile(
        true, window, proposedProjectPath(qs(window->appState()->project().name), window->displayName()));
    if (path.isEmpty() || !window) co_return false;
    co_return co_await saveDocumentTo(window, path);
}

QCoro::Task<bool> DocumentController::saveDocumentTo(QPointer<ProjectWindow> window, QString path)
{
    if (!window) co_return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // One save of a window at a time: a later one waits for the earlier to settle, then checks the
    // file against what that one wrote.
    SaveTurn turn;
    const QFuture<void> earlier = std::exchange(saveTurns_[window.data()], turn.settled.future());
    co_await earlier;
    if (!window) co_return false;
    // Only the window's own file is checked: the file chooser has asked before another is replaced.
    std::optional<FileIdentity> expected;
    if (absolute == window->filePath()) expected = window->fileIdentity();
    for (;;) {
        const quint64 mark = window->changeMark();
        // The snapshot is taken now; encoding and the atomic write run on the pool.
        Replacement saved = co_await startWriting(absolute, window->appState()->makeSnapshot(), expected);
        if (saved.found) {
            if (!window) co_return false;
            switch (askAboutOutsideChange(absolute, window)) {
                case OutsideChangeAnswer::saveAnyway:
                    expected =
                        saved.found;  // that file is replaced; changed once more, it is asked about again
                    if (!window) co_return false;
                    continue;
                case OutsideChangeAnswer::revert:
                    co_await revertDocument(window);
                    co_return false;
                case OutsideChangeAnswer::cancel:
                    co_return false;
            }
        }
        if (!saved.status.ok()) {
            Alerts::inform(QStringLiteral("Couldn't save the project"), qs(saved.status.error().message()),
                           window);
            co_return false;
        }
        if (window) window->markSaved(absolute, mark, saved.written);
        noteRecentDocument(absolute);
        co_return true;
    }
}

QCoro::Task<bool> DocumentController::revertDocument(QPointer<ProjectWindow> window)
{
    if (!window || window->filePath().isEmpty()) co_return false;
    const QString path = window->filePath();
    Result<model::ProjectOnDisk> read = co_await startReading(path);
    if (!window) co_return false;
    if (!read.ok()) {
        reportReadFailure(QStringLiteral("Couldn't revert the project"), openFailure(path, read.error()),
                          window);
        co_return false;
    }
    // Out of memory part-way, the window keeps what it took in, unsaved, and says why.
    if (const Status shown = showFromDisk(window, path, std::move(read.value()), true); !shown) {
        reportReadFailure(QStringLiteral("Couldn't revert the project"), openFailure(path, shown.error()),
                          window);
        co_return false;
    }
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

QString projectFileBaseName(const QString& projectName)
{
    QString name;
    name.reserve(projectName.size());
    bool blank = true;  // at the start or after a blank: further blanks are left out
    for (const QChar c : projectName) {
        if (name.size() > kMaxBaseNameBytes) break;  // a character is at least one byte
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            if (!blank) name += QLatin1Char(' ');
            blank = true;
        } else if (c == QLatin1Char('.') && name.isEmpty()) {
            continue;  // a leading dot hides the file
        } else {
            name += c == QLatin1Char('/') ? QLatin1Char('-') : c;
            blank = false;
        }
    }
    // Cut whole characters (never half a surrogate pair) until the UTF-8 form fits.
    while (name.toUtf8().size() > kMaxBaseNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return name.trimmed();
}

QString proposedProjectPath(const QString& projectName, const QString& fallbackName)
{
    QString base = projectFileBaseName(projectName);
    if (base.isEmpty()) base = projectFileBaseName(fallbackName);
    if (base.isEmpty()) base = QStringLiteral("Untitled");
    const QString file = base.endsWith(kExtension) ? base : base + kExtension;
    return QDir(projectStartFolder()).filePath(file);
}

}  // namespace lumisk::app
