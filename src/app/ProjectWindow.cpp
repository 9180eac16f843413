#include "app/ProjectWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>

#include "app/AppCommands.hpp"
#include "app/CommandActions.hpp"
#include "app/ContentView.hpp"
#include "app/DocumentController.hpp"
#include "app/StudioApplication.hpp"
#include "app/WindowUndo.hpp"
#include "model/ChangeWatcher.hpp"
#include "ui/DialogPlacement.hpp"
#include "ui/Icons.hpp"

namespace lumisk::app {

using namespace lumisk::ui;

using model::AppState;

ProjectWindow::ProjectWindow(StudioApplication* application, QString untitledName)
    : application_(application), untitledName_(std::move(untitledName))
{
    state_ = new AppState(this);
    undo_ = new model::UndoStack(this);
    content_ = new ContentView(state_, this);
    setCentralWidget(content_);
    setWindowIcon(QIcon(Icons::original(QStringLiteral("lumisk.app"), 64)));
    resize(1280, 800);

    // Every persisted edit schedules a checkpoint or is written back, and an undo puts back a
    // snapshot: each moves the document's revision. Selections and transient state don't.
    new model::ChangeWatcher(
        state_, {AppState::Field::checkpointTask, AppState::Field::lastSnapshot, AppState::Field::revision},
        [this](const model::Changes&) { refreshTitle(); }, this);
    // Edit ▸ Undo is the registry's command on this window's document.
    windowCommands_ = new CommandActions(this);
    windowCommands_->setState(state_);
    buildMenus();
    new WindowUndo(this, undoAction_);
    refreshTitle();
}

ProjectWindow::~ProjectWindow()
{
    // A window deleted without closing leaves the documents while it is still whole.
    if (!closing_) emit closeSettled();
    // The screens go before the document they observe (children would go in creation order).
    delete takeCentralWidget();
    delete state_;
}

QString ProjectWindow::displayName() const
{
    return filePath_.isEmpty() ? untitledName_ : QFileInfo(filePath_).completeBaseName();
}

void ProjectWindow::markSaved(const QString& filePath, quint64 mark, std::optional<FileIdentity> identity)
{
    filePath_ = filePath;
    fileIdentity_ = std::move(identity);
    savedRevision_ = mark;
    refreshTitle();
}

void ProjectWindow::refreshTitle()
{
    setWindowTitle(displayName() + QStringLiteral("[*]"));
    setWindowFilePath(filePath_);
    setWindowModified(isModified());
}

void ProjectWindow::buildMenus()
{
    QMenuBar* bar = menuBar();
    DocumentController* documents = application_->documents();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(application_->newProjectAction());
    file->addAction(application_->openProjectAction());
    file->addMenu(application_->makeOpenRecentMenu(file));
    file->addSeparator();
    close_ = file->addAction(QStringLiteral("Close"), QKeySequence::Close, this, &QWidget::close);
    save_ = file->addAction(QStringLiteral("Save"), QKeySequence::Save, this,
                            [this, documents] { documents->saveDocument(this); });
    saveAs_ = file->addAction(QStringLiteral("Save As\u2026"), QKeySequence(QStringLiteral("Ctrl+Shift+S")),
                              this, [this, documents] { documents->saveDocumentAs(this); });
    file->addSeparator();
    file->addAction(application_->quitAction());

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    undoAction_ = windowCommands_->action(CommandID::undo);
    edit->addAction(undoAction_);

    AppCommands* commands = application_->commands();
    bar->addMenu(commands->makeBuildMenu(bar));
    bar->addMenu(commands->makeNewMenu(bar));
    bar->addMenu(commands->makeGoMenu(bar));

    QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
    windowMenu->addAction(application_->welcomeAction());
}

QAction* ProjectWindow::undoAction() const
{
    return windowCommands_->action(CommandID::undo);
}

QMenu* ProjectWindow::menuTitled(const QString& title) const
{
    for (QAction* action : menuBar()->actions()) {
        QString text = action->text();
        text.remove(QLatin1Char('&'));
        if (text == title) return action->menu();
    }
    return nullptr;
}

void ProjectWindow::setVisible(bool visible)
{
    // Before it is first mapped, so that it opens the size it keeps.
    if (visible && !fittedToScreen_) {
        fittedToScreen_ = true;
        fitToScreen();
    }
    QMainWindow::setVisible(visible);
}

void ProjectWindow::fitToScreen()
{
    // The size it would take, no larger than the screen it opens on (a small screen's area may be
    // less than the smallest size, which wins), and where it is placed, inside that screen.
    const QRect area = availableArea(this);
    const QSize least(ContentView::kMinimumWidth, ContentView::kMinimumHeight);
    resize(sizeWithin(size(), area.size(), least));
    const QRect wanted = movedWithin(QRect(pos(), size()), area);
    if (wanted.topLeft() != pos()) move(wanted.topLeft());
}

void ProjectWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Each time the window is shown: its undo stack to the document, then the welcome window goes.
    state_->setUndoManager(undo_);
    emit becameVisible();
}

void ProjectWindow::closeApproved()
{
    closing_ = true;
    // The document's model requests end now, not when the window is deleted later.
    state_->modelRequests().cancelAll();
    setAttribute(Qt::WA_DeleteOnClose);
    emit closeSettled();
    // Inside closeEvent the pending close is accepted there; a nested close() would be ignored.
    if (!inCloseEvent_) close();
}

void ProjectWindow::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    // The controller asks about unsaved changes and closes the window when that is settled, which
    // may be at once (nothing to ask) or after a save has finished.
    event->ignore();
    inCloseEvent_ = true;
    application_->documents()->closeDocument(this);
    inCloseEvent_ = false;
    if (closing_) event->accept();
}

}  // namespace lumisk::app
