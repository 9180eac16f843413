#pragma once
// The sheet that turns Swift declarations of guided-generation types into an output definition.
// The source is typed or pasted, opened from a file or dropped on the editor; every change is
// parsed, the root type chosen (the user may pick another, by qualified name), and the output that
// type converts into is previewed with the importer's warnings. "Import" hands that output to the
// action and closes the sheet; nothing is stored here.
//
// Reading a file and parsing the text run on the thread pool, so a large file leaves the sheet
// responsive: while a parse runs, later changes wait and the newest text is parsed next; a result
// that arrives after the sheet has closed is dropped. Files larger than kMaxSourceBytes, files that
// aren't regular files and text that isn't UTF-8 are refused with a message naming the file.

#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "agents/GenerableImporter.hpp"
#include "model/AgentRecords.hpp"
#include "ui/DialogPlacement.hpp"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace lumisk::ui {
class BreakAnywhereLabel;
}

namespace lumisk::screens {

namespace GenerableImporter = agents::GenerableImporter;

// The editor box's text area: dropped files are handed on, not pasted as text.
class SwiftSourceEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit SwiftSourceEditor(QWidget* parent = nullptr);
    bool isDropTargeted() const { return isDropTargeted_; }

signals:
    void urlsDropped(const QList<QUrl>& urls);
    void dropTargetedChanged(bool targeted);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setDropTargeted(bool targeted);
    bool isDropTargeted_ = false;
};

class GenerableImportSheet : public ui::Sheet {
    Q_OBJECT

public:
    using ImportAction = std::function<void(const wire::AgentOutputKind&)>;
    // Asks for the file to open; an empty path means the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;

    // The largest file (or text) the sheet reads and parses.
    static constexpr qint64 kMaxSourceBytes = 16 * 1024 * 1024;

    explicit GenerableImportSheet(ImportAction onImport, QWidget* parent = nullptr);
    ~GenerableImportSheet() override;

    // Replaces the file-open panel, until reset with an empty chooser. Tests only.
    static void setFileChooser(FileChooser chooser);
    // Called on the worker thread before each file read and each parse. Tests only: they hold the
    // work there to act on the sheet while it runs.
    static void setWorkHook(std::function<void()> hook);

    // Reads the file into the editor, replacing its text (the panel's and a drop's way in).
    void loadSource(const QString& path);
    void chooseFile();

    SwiftSourceEditor* editor() const { return editor_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* cancelButton() const { return cancel_; }
    QComboBox* typePicker() const { return picker_; }
    ui::BreakAnywhereLabel* fileErrorLabel() const { return fileErrorText_; }
    QLabel* messageLabel() const { return message_; }
    QWidget* preview() const { return previewContent_; }
    QFrame* editorBox() const { return box_; }

    // The state behind what is shown.
    const QString& selectedRootName() const { return selectedRootName_; }
    const std::optional<QString>& fileError() const { return fileError_; }
    const GenerableImporter::ParsedFile& parsed() const;
    const std::optional<GenerableImporter::Conversion>& conversion() const { return conversion_; }
    // A file read or a parse is running.
    bool isBusy() const { return isReading_ || isParsing_; }
    bool isReading() const { return isReading_; }
    // Every text the preview shows, in order.
    QStringList previewTexts() const;

private:
    struct Outcome;

    void sourceChanged();
    void startWork(bool reparse);
    void workFinished(const std::shared_ptr<Outcome>& outcome);
    void showOutcome();
    void showPreview();
    void fileRead(const QString& name, const QString& text, const QString& error);
    void setFileError(std::optional<QString> error);
    void refreshImportEnabled();

    ImportAction onImport_;
    SwiftSourceEditor* editor_;
    QFrame* box_;
    QPushButton* open_;
    QWidget* fileErrorRow_;
    ui::BreakAnywhereLabel* fileErrorText_;
    ui::BreakAnywhereLabel* readingLabel_;
    QLabel* message_;
    QLabel* pickerLabel_;
    QComboBox* picker_;
    QScrollArea* previewScroller_;
    QWidget* previewContent_ = nullptr;
    QPushButton* cancel_;
    QPushButton* import_;

    std::shared_ptr<const GenerableImporter::ParsedFile> parsed_;
    QString selectedRootName_;
    std::optional<GenerableImporter::Conversion> conversion_;
    std::optional<QString> fileError_;
    bool isBlank_ = true;
    bool isTooLarge_ = false;
    bool isOutOfMemory_ = false;
    bool isReading_ = false;
    bool isParsing_ = false;
    bool workPending_ = false;
    bool reparsePending_ = false;
    bool applyingFile_ = false;
};

}  // namespace lumisk::screens
