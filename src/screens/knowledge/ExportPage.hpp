#pragma once
// The Export page of the selected index: the C++ package the export writes (its file list and the
// size of its chunk texts), the API it offers (a code sample for the current index kind), a
// readiness checklist, the destination folder and "Export Package". The package is written on the
// thread pool from a copy of the index taken when the button is pressed; its outcome ends in an
// alert with one "OK" ("Package generated" with the package folder, or "Export failed" with the
// cause). The chosen folder is the page's own and starts over at each visit.

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>

#include "lumisk/core/Error.hpp"
#include "model/AppState.hpp"
#include "model/ChangeWatcher.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumisk::ui {
class BreakAnywhereLabel;
class LongTextView;
class ElidedLabel;
}  // namespace lumisk::ui

namespace lumisk::screens {

class ExportPage : public QScrollArea {
    Q_OBJECT

public:
    explicit ExportPage(model::AppState* state, QWidget* parent = nullptr);

    // Answers "Choose…" instead of the folder panel (tests); an empty text is a cancelled choice.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void setFolderChooser(FolderChooser chooser);

    // The package name, as the card's first line shows it ("DocsRAG/").
    ui::ElidedLabel* packageNameLabel() const { return packageName_; }
    ui::ElidedLabel* chunkCountLabel() const { return chunkCount_; }
    // The file rows: path and detail (empty without one).
    std::vector<std::pair<QString, QString>> fileRows() const;
    QString codeSample() const;
    // A checklist row's detail and whether it shows as passed ("passed", "warning" or "info").
    QString checklistDetail(const QString& title) const;
    QString checklistState(const QString& title) const;
    ui::ElidedLabel* destinationLabel() const { return destination_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* exportButton() const { return export_; }
    QLabel* noChunksLabel() const { return noChunks_; }
    bool isExporting() const { return exporting_; }
    // Ends when the export under way has shown its outcome (tests).
    void waitForExport();

signals:
    void exportFinished();

private:
    QWidget* buildPackageCard();
    QWidget* buildApiCard();
    QWidget* buildChecklistCard();
    void refresh();
    void chooseDestination();
    void runExport();
    // `putRight`: what the export said of a stopped export's leftovers it put right.
    void showOutcome(const Result<std::filesystem::path>& outcome, const QStringList& putRight);

    struct FileRow {
        QLabel* path = nullptr;
        QLabel* detail = nullptr;
    };
    struct CheckRow {
        QLabel* symbol = nullptr;
        QLabel* detail = nullptr;
        QString state;
    };
    void setCheck(const QString& title, const QString& state, const QString& detail);

    QPointer<model::AppState> state_;
    model::ChangeWatcher* watcher_ = nullptr;
    std::optional<QString> destinationPath_;
    bool exporting_ = false;

    ui::ElidedLabel* packageName_ = nullptr;
    ui::ElidedLabel* chunkCount_ = nullptr;
    std::vector<FileRow> files_;
    ui::BreakAnywhereLabel* importLine_ = nullptr;
    ui::LongTextView* code_ = nullptr;
    std::vector<std::pair<QString, CheckRow>> checks_;
    ui::ElidedLabel* destination_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* noChunks_ = nullptr;
};

}  // namespace lumisk::screens
