#pragma once
// One project window: it owns the window's document (AppState) and undo stack, knows the file it
// was read from or saved to, and tracks unsaved changes. Its menus put the shared application
// commands beside its own Save, Save As, Close and Undo, which is the only undo in the window (its
// text fields keep none of their own). Closing asks the document controller, which asks about
// unsaved changes first; the window is destroyed once the close is settled.

#include <QMainWindow>
#include <QString>
#include <optional>

#include "lumisk/core/AtomicFile.hpp"
#include "model/AppState.hpp"
#include "model/UndoStack.hpp"

class QAction;
class QMenu;

namespace lumisk::app {

class CommandActions;
class ContentView;
class StudioApplication;

class ProjectWindow : public QMainWindow {
    Q_OBJECT

public:
    ProjectWindow(StudioApplication* application, QString untitledName);
    ~ProjectWindow() override;

    model::AppState* appState() const { return state_; }
    model::UndoStack* undoStack() const { return undo_; }
    ContentView* content() const { return content_; }

    // The file on disk; empty for a document never saved.
    const QString& filePath() const { return filePath_; }
    // The name shown in the title and the save question: the file's name without ".lumisk", or
    // "Untitled" for a new document.
    QString displayName() const;

    // The document differs from the state last saved or opened; undoing back to it clears this.
    bool isModified() const { return state_->revision() != savedRevision_; }
    // A mark for the state as it is now; markSaved(mark) clears the modified flag only while the
    // document is still in that state (edits during an asynchronous save stay unsaved). `identity`
    // is the file as it was read or written, to tell later whether another program has changed it.
    quint64 changeMark() const { return state_->revision(); }
    void markSaved(const QString& filePath, quint64 mark, std::optional<FileIdentity> identity);
    const std::optional<FileIdentity>& fileIdentity() const { return fileIdentity_; }

    // Closes without asking: the controller has settled the question.
    void closeApproved();

    QAction* saveAction() const { return save_; }
    QAction* saveAsAction() const { return saveAs_; }
    QAction* closeAction() const { return close_; }
    // Edit ▸ Undo, its enabling up to date with the document.
    QAction* undoAction() const;
    QMenu* menuTitled(const QString& title) const;

    void setVisible(bool visible) override;

signals:
    void becameVisible();
    // The close is settled: the window is going and no longer counts as an open document.
    void closeSettled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void refreshTitle();
    void fitToScreen();

    StudioApplication* application_;
    QString untitledName_;
    model::AppState* state_;
    model::UndoStack* undo_;
    ContentView* content_;
    QString filePath_;
    std::optional<FileIdentity> fileIdentity_;
    quint64 savedRevision_ = 0;
    bool closing_ = false;
    bool inCloseEvent_ = false;
    bool fittedToScreen_ = false;
    QAction* save_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* close_ = nullptr;
    CommandActions* windowCommands_ = nullptr;
    QAction* undoAction_ = nullptr;
};

}  // namespace lumisk::app
