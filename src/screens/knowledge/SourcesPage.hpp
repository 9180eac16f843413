#pragma once
// The Sources page: where a knowledge build starts. The user brings files, folders (chosen or
// dropped) and pasted text into the selected index, sees what each source produced, opens or
// edits one, removes it, and re-scans them all with the current settings.
//
// The page reads the selected index afresh at each refresh and keeps no project data of its own:
// every change is an operation of the document. Files are read off the GUI thread by the import
// operation; while it runs the page shows how far it has come, and the window stays usable.
// Its own state is the paste sheet that is open, if any, and the import-problem alert. GUI thread.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"
#include "screens/knowledge/PasteTextSheet.hpp"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace lumisk::ui {
class ElidedLabel;
}

namespace lumisk::screens {

class SourceTableModel;
class SourceTableView;

// The dashed strip that says what may be dropped; the page takes the drop itself.
class SourceDropZone : public QWidget {
    Q_OBJECT

public:
    explicit SourceDropZone(QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

class SourcesPage : public QWidget {
    Q_OBJECT

public:
    explicit SourcesPage(model::AppState* state, QWidget* parent = nullptr);
    // Takes the page's sheet and alert with it.
    ~SourcesPage() override;

    // What answers "Add Files…" (folders = false) and "Add Folder…" (true): the chosen paths in
    // the order chosen, empty when cancelled. By default the desktop's file dialog; tests answer
    // it themselves. An empty chooser puts the dialog back.
    using PathChooser = std::function<QStringList(QWidget* parent, bool folders)>;
    static void setPathChooser(PathChooser chooser);

    ui::ElidedLabel* summaryLabel() const { return summary_; }
    ui::ElidedLabel* averageLabel() const { return average_; }
    QPushButton* addFilesButton() const { return addFiles_; }
    QPushButton* addFolderButton() const { return addFolder_; }
    QPushButton* pasteButton() const { return paste_; }
    QPushButton* rescanButton() const { return rescan_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* removeButton() const { return remove_; }
    QWidget* readingRow() const { return readingRow_; }
    ui::ElidedLabel* readingLabel() const { return readingLabel_; }
    QProgressBar* readingBar() const { return readingBar_; }
    SourceTableView* table() const { return table_; }
    SourceTableModel* tableModel() const { return model_; }
    SourceDropZone* dropZone() const { return dropZone_; }

    // The open paste sheet and the import-problem alert, or null.
    PasteTextSheet* pasteSheet() const { return sheet_; }
    QMessageBox* importAlert() const { return alert_; }

    // The context menu of a table row (1 is the first source), as a right click shows it; null for
    // the header row. The caller owns it.
    QMenu* makeRowMenu(int row);

    // Runs a pending refresh now.
    void flush() { watcher_->flush(); }

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildReadingRow();
    void refresh();
    void refreshAlert();
    void chooseAndImport(bool folders);
    void openSelected();
    void selectRow(int row);
    void presentSheet(PasteSheetTarget target);

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;
    ui::ElidedLabel* summary_ = nullptr;
    ui::ElidedLabel* average_ = nullptr;
    QPushButton* addFiles_ = nullptr;
    QPushButton* addFolder_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* remove_ = nullptr;
    QWidget* readingRow_ = nullptr;
    ui::ElidedLabel* readingLabel_ = nullptr;
    QProgressBar* readingBar_ = nullptr;
    SourceTableView* table_ = nullptr;
    SourceTableModel* model_ = nullptr;
    SourceDropZone* dropZone_ = nullptr;
    bool isImporting_ = false;  // the file dialog is up
    std::optional<PasteSheetTarget> pasteSheetTarget_;
    QPointer<PasteTextSheet> sheet_;
    QPointer<QMessageBox> alert_;
};

}  // namespace lumisk::screens
