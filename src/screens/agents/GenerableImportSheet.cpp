/*
 * Turns Swift source text into an output definition and previews it before import. Typed text and
 * a dropped or chosen file all end as a change of the editor's text, which startWork() parses and
 * converts on the thread pool. The result comes back as an Outcome; workFinished() copies it into
 * the members on the GUI thread and showOutcome() draws the message, picker and preview from them.
 * Choosing another type converts again without parsing. One such job runs at a time, and changes
 * made meanwhile are merged into a single following run.
 */
#include "screens/agents/GenerableImportSheet.hpp"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/text/Text.hpp"
#include "screens/agents/OutputViews.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using agents::GenerableImportWarning;

namespace {

// A file's name in an error, quoted and escaped as every message quotes a name it didn't choose.
QString quotedName(const QString& name)
{
    return qs(lumisk::text::quotedFileName(utf8(name)));
}

constexpr int kPreviewRows = 400;  // rows of the preview drawn before "… more not shown"
constexpr int kWarningRows = 200;  // warnings listed likewise

// Guards the hook, which is set on one thread and read on pool threads. A static inside the
// function is made on first use, so it doesn't depend on the order in which globals start.
std::mutex& hookMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::function<void()>& workHook()
{
    static std::function<void()> hook;
    return hook;
}
// Shared by every sheet and, unlike the hook, not locked: chooseFile() reads it on the GUI thread,
// so it has to be set there as well.
GenerableImportSheet::FileChooser& fileChooser()
{
    static GenerableImportSheet::FileChooser chooser;
    return chooser;
}

void runWorkHook()
{
    // The hook is copied under the lock and called after its release. A hook that blocks therefore
    // doesn't hold up setWorkHook(), and one that sets another hook doesn't deadlock.
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = workHook();
    }
    if (hook) hook();
}

// The result of one read. An empty error means success; empty text doesn't mean failure, since an
// empty file gives it too.
struct FileText {
    QString text;
    QString error;  // the reason, when the file couldn't be read
};

// Runs on the thread pool.
FileText readSourceFile(const QString& path)
{
    runWorkHook();
    std::error_code code;
    // The kind of file is checked before opening, because opening a named pipe could wait
    // indefinitely for a writer. The status follows symbolic links, so a link to a regular file
    // passes.
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), code);
    if (code || !std::filesystem::exists(status)) return {{}, QStringLiteral("the file doesn't exist.")};
    if (!std::filesystem::is_regular_file(status))
        return {{}, QStringLiteral("it isn't a regular file \u2014 choose a .swift or text file.")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    // Refuses an oversized file before any of it is read into memory.
    if (file.size() > GenerableImportSheet::kMaxSourceBytes)
        return {{},
                QStringLiteral("it is larger than %1 MB \u2014 split the declarations into smaller files.")
                    .arg(GenerableImportSheet::kMaxSourceBytes / (1024 * 1024))};
    // Asks for one byte beyond the limit, since the size reported above may be out of date or, for
    // some special files, zero. A file of exactly the limit passes; one that yields the extra byte
    // is refused.
    const QByteArray bytes = file.read(GenerableImportSheet::kMaxSourceBytes + 1);
    if (bytes.size() > GenerableImportSheet::kMaxSourceBytes)
        return {{},
                QStringLiteral("it is larger than %1 MB \u2014 split the declarations into smaller files.")
                    .arg(GenerableImportSheet::kMaxSourceBytes / (1024 * 1024))};
    // Stateless makes a multi-byte sequence cut off at the end of the file an error; otherwise the
    // decoder would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {{}, QStringLiteral("it isn't UTF-8 text \u2014 save it as UTF-8 and open it again.")};
    return {std::move(text), {}};
}

// Only 1 takes the singular: "1 property", but "0 properties" and "2 properties".
QString countText(qsizetype count, const char* one, const char* many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

}  // namespace

// ---- The editor box ----

SwiftSourceEditor::SwiftSourceEditor(QWidget* parent) : QPlainTextEdit(parent) {}

// Signals on a change only, so a listener restyles when a drag arrives or ends and not on every
// call.
void SwiftSourceEditor::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) return;
    isDropTargeted_ = targeted;
    emit dropTargetedChanged(targeted);
}

void SwiftSourceEditor::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags that carry URLs are handled here and the rest, such as selected text, by the base
    // class. Move and drop make the same test; if they disagreed, the editor could insert the URLs
    // as text.
    if (!event->mimeData()->hasUrls()) return QPlainTextEdit::dragEnterEvent(event);
    setDropTargeted(true);
    event->acceptProposedAction();
}

void SwiftSourceEditor::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasUrls()) return QPlainTextEdit::dragMoveEvent(event);
    event->acceptProposedAction();
}

void SwiftSourceEditor::dragLeaveEvent(QDragLeaveEvent* event)
{
    // A leave event carries no data to test, so the mark is cleared for any kind of drag and the
    // base class is told as well.
    setDropTargeted(false);
    QPlainTextEdit::dragLeaveEvent(event);
}

void SwiftSourceEditor::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) return QPlainTextEdit::dropEvent(event);
    // Qt sends no leave event after a drop, so the highlight has to be taken off here.
    setDropTargeted(false);
    event->acceptProposedAction();
    emit urlsDropped(event->mimeData()->urls());
}

// ---- The sheet ----

struct GenerableImportSheet::Outcome {
    // Shared, not copied: when only the choice changed, the previous parse is passed through as it
    // is. The pool task fills the Outcome and the GUI thread reads it after the task has finished,
    // so it needs no lock.
    std::shared_ptr<const GenerableImporter::ParsedFile> parsed;
    QString selected;
    // Stays empty when no type could be selected or memory ran out; Import is disabled without it.
    std::optional<GenerableImporter::Conversion> conversion;
    bool blank = true;
    bool tooLarge = false;
    bool outOfMemory = false;  // the work ran out of memory: nothing was found
};

GenerableImportSheet::GenerableImportSheet(ImportAction onImport, QWidget* parent)
    : Sheet(parent), onImport_(std::move(onImport))
{
    setWindowTitle(tr("Import @Generable Type"));
    setMinimumSize(820, 540);
    resize(920, 620);
    // The empty parse isn't owned here, so the deleter does nothing. Starting with it means
    // parsed_ is never null, which parsed() and showOutcome() rely on when they dereference it.
    parsed_ = std::shared_ptr<const GenerableImporter::ParsedFile>(
        &GenerableImporter::ParsedFile::empty(), [](const GenerableImporter::ParsedFile*) {});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(32);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    symbol->setPixmap(Icons::pixmap(QStringLiteral("swift"), 26, Colors::orange()));
    header->addWidget(symbol, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new QLabel(tr("Import @Generable Type"), this);
    title->setFont(Fonts::headline());
    titles->addWidget(title);
    auto* explanation = new QLabel(this);
    explanation->setTextFormat(Qt::RichText);
    explanation->setText(
        tr("Paste a Swift <code>@Generable</code> struct or enum, or open a .swift file. Nested types "
           "declared in the same code are imported with it; <code>@Guide</code> descriptions and doc "
           "comments become field descriptions."));
    explanation->setWordWrap(true);
    explanation->setFont(Fonts::callout());
    setTextColor(explanation, Colors::secondary());
    titles->addWidget(explanation);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addWidget(divider(Qt::Horizontal, this));

    auto* split = new QSplitter(Qt::Horizontal, this);
    // Neither pane can be dragged shut; each stops at its minimum width.
    split->setChildrenCollapsible(false);

    // Source pane.
    auto* sourcePane = new QWidget(split);
    sourcePane->setMinimumWidth(340);
    auto* source = new QVBoxLayout(sourcePane);
    source->setContentsMargins(16, 16, 16, 16);
    source->setSpacing(8);
    auto* sourceHeader = new QHBoxLayout;
    sourceHeader->addWidget(secondaryLabel(tr("SWIFT SOURCE"), Fonts::labelText(), sourcePane));
    sourceHeader->addStretch(1);
    open_ = new QPushButton(Icons::icon(QStringLiteral("doc.badge.plus"), Colors::primary()),
                            tr("Open .swift File\u2026"), sourcePane);
    open_->setFont(Fonts::detailText());
    // Buttons in a dialog are auto-default otherwise, and Return on a focused one would press it.
    // Import alone is the default button.
    open_->setAutoDefault(false);
    sourceHeader->addWidget(open_);
    source->addLayout(sourceHeader);
    box_ = new QFrame(sourcePane);
    // The style sheet set by showTargeted selects the frame by this name, which keeps the border
    // off the widgets inside it.
    box_->setObjectName(QStringLiteral("sourceBox"));
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    editor_ = new SwiftSourceEditor(box_);
    editor_->setFont(Fonts::codeSmall());
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor_->setPlaceholderText(
        QStringLiteral("@Generable\n"
                       "struct TaskSuggestion {\n"
                       "    @Guide(description: \"Short task title\")\n"
                       "    var title: String\n"
                       "    var priority: Priority\n"
                       "    var tags: [String]\n"
                       "    var dueDate: String?\n"
                       "}\n"
                       "\n"
                       "@Generable\n"
                       "enum Priority { case low, normal, high }"));
    editor_->document()->setDocumentMargin(6);
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::PlaceholderText, Colors::tertiary());
    // A transparent base lets the tinted background of the surrounding box show through the
    // editor.
    palette.setColor(QPalette::Base, Qt::transparent);
    editor_->setPalette(palette);
    boxLayout->addWidget(editor_);
    source->addWidget(box_, 1);
    fileErrorRow_ = new QWidget(sourcePane);
    auto* errorRow = new QHBoxLayout(fileErrorRow_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    auto* errorIcon = new QLabel(fileErrorRow_);
    errorIcon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, Colors::red()));
    // The message names the file: a long name without spaces wraps at the pane's edge.
    fileErrorText_ = new BreakAnywhereLabel({}, fileErrorRow_);
    fileErrorText_->setFont(Fonts::captionText());
    setTextColor(fileErrorText_, Colors::red());
    errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
    errorRow->addWidget(fileErrorText_, 1);
    fileErrorRow_->hide();
    source->addWidget(fileErrorRow_);
    readingLabel_ = new BreakAnywhereLabel({}, sourcePane);
    readingLabel_->setFont(Fonts::captionText());
    setTextColor(readingLabel_, Colors::secondary());
    readingLabel_->hide();
    source->addWidget(readingLabel_);

    // Result pane.
    auto* resultPane = new QWidget(split);
    resultPane->setMinimumWidth(300);
    auto* result = new QVBoxLayout(resultPane);
    result->setContentsMargins(16, 16, 16, 16);
    result->setSpacing(10);
    result->addWidget(secondaryLabel(tr("RESULT"), Fonts::labelText(), resultPane));
    message_ = secondaryLabel({}, Fonts::callout(), resultPane);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // Takes the pane's free height, so the centred message sits in the middle while the picker and
    // preview are hidden.
    message_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    result->addWidget(message_, 1);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    auto* pickerLabel = pickerLabel_ = new QLabel(tr("Output type"), resultPane);
    picker_ = new ComboBox(resultPane);
    picker_->setToolTip(
        plainToolTip(tr("The type the agent returns. Other types in the code are only used where this "
                        "one refers to them.")));
    // The width follows the minimum length set below and not the longest entry, so a long
    // qualified type name can't widen the pane.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(16);
    pickerLabel->setBuddy(picker_);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(picker_, 1);
    result->addLayout(pickerRow);
    previewScroller_ = new QScrollArea(resultPane);
    previewScroller_->setWidgetResizable(true);
    previewScroller_->setFrameShape(QFrame::NoFrame);
    result->addWidget(previewScroller_, 1);

    split->addWidget(sourcePane);
    split->addWidget(resultPane);
    // The stretch factors repeat the starting widths, so both panes grow in proportion: of 82
    // extra pixels, about 44 go to the source and 38 to the result.
    split->setStretchFactor(0, 440);
    split->setStretchFactor(1, 380);
    split->setSizes({440, 380});
    column->addWidget(split, 1);
    column->addWidget(divider(Qt::Horizontal, this));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 20, 12);
    footer->setSpacing(10);
    auto* note = secondaryLabel(
        tr("Importing replaces the output you're editing. Nothing is saved until you click Save."),
        Fonts::captionText(), this);
    note->setWordWrap(true);
    footer->addWidget(note, 1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setAutoDefault(false);
    import_ = new QPushButton(tr("Import"), this);
    import_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(import_);
    column->addLayout(footer);

    auto showTargeted = [this](bool targeted) {
        box_->setStyleSheet(
            QStringLiteral("QFrame#sourceBox { background: %1; border-radius: 6px; border: %2px solid %3; }")
                .arg(Colors::css(Colors::faded(Colors::primary(), 0.04)))
                .arg(targeted ? 2 : 0)
                .arg(Colors::css(Colors::accent())));
    };
    // Called once by hand, because the signal reports changes only and the box needs its
    // background from the start.
    showTargeted(false);
    connect(editor_, &SwiftSourceEditor::dropTargetedChanged, this, showTargeted);
    connect(editor_, &SwiftSourceEditor::urlsDropped, this, [this](const QList<QUrl>& urls) {
        // Only the first URL of a drop is used. A URL that isn't local is refused with a message
        // naming its file, or showing the whole URL when it ends in a slash and so has no file
        // name.
        const QUrl& first = urls.front();
        if (first.isLocalFile())
            loadSource(first.toLocalFile());
        else
            setFileError(QStringLiteral("Couldn't read %1: only files on this computer can be imported.")
                             .arg(quotedName(first.fileName().isEmpty() ? first.toDisplayString()
                                                                        : first.fileName())));
    });
    connect(editor_, &QPlainTextEdit::textChanged, this, &GenerableImportSheet::sourceChanged);
    connect(open_, &QPushButton::clicked, this, &GenerableImportSheet::chooseFile);
    // This signal comes from a user's choice, not from setting the index in code, so showOutcome()
    // can refill the picker without starting more work. The item's data holds the qualified name;
    // its text is only a label.
    connect(picker_, &QComboBox::activated, this, [this](int position) {
        const QString name = picker_->itemData(position).toString();
        if (name == selectedRootName_) return;
        selectedRootName_ = name;
        startWork(false);
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(import_, &QPushButton::clicked, this, [this] {
        // Checked again although the button is disabled in these states. The output is copied
        // before the callback runs, so it stays intact even if the callback leads to a change of
        // conversion_. The callback runs while the sheet is still open; accept() closes it
        // afterwards.
        if (!conversion_ || isBusy()) return;
        const wire::AgentOutputKind output = conversion_->output;
        if (onImport_) onImport_(output);
        accept();
    });
    // Draws the starting state: the hint to paste code, no picker, and Import disabled.
    showOutcome();
}

GenerableImportSheet::~GenerableImportSheet() = default;

void GenerableImportSheet::setFileChooser(FileChooser chooser)
{
    // An empty function brings back the ordinary file dialog.
    fileChooser() = std::move(chooser);
}

void GenerableImportSheet::setWorkHook(std::function<void()> hook)
{
    // Takes effect for work that fetches the hook later; a task that already has its copy goes on
    // with that one.
    std::lock_guard lock(hookMutex());
    workHook() = std::move(hook);
}

const GenerableImporter::ParsedFile& GenerableImportSheet::parsed() const
{
    return *parsed_;
}

void GenerableImportSheet::chooseFile()
{
    QString path;
    if (fileChooser()) {
        path = fileChooser()(this);
    } else {
        path = ui::chooseFile({ui::FileChoice::Kind::openFile,
                               tr("Open .swift File"),
                               {},
                               tr("Swift source (*.swift);;Plain text (*.txt *.text);;Source code (*.swift "
                                  "*.h *.hpp *.c *.cpp *.m *.mm *.txt);;All files (*)")},
                              this);
    }
    // An empty path means the dialog was cancelled: the source and any earlier error stay as they
    // are.
    if (!path.isEmpty()) loadSource(path);
}

void GenerableImportSheet::loadSource(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    isReading_ = true;
    readingLabel_->setPlainText(tr("Reading %1\u2026").arg(quotedName(name)));
    readingLabel_->show();
    refreshImportEnabled();
    // Each read has its own watcher, connected before it gets the future so that a quick finish
    // isn't missed. The task captures the path alone and not the sheet, so it may outlive the
    // sheet; the watcher, a child, goes with it and nothing is delivered.
    auto* watcher = new QFutureWatcher<FileText>(this);
    connect(watcher, &QFutureWatcher<FileText>::finished, this, [this, watcher, name] {
        const FileText read = watcher->result();
        // Deleted later, because the watcher is still emitting the signal this handler runs in.
        watcher->deleteLater();
        fileRead(name, read.text, read.error);
    });
    // Whatever the reading throws would reach this thread from the watcher's result(): it ends here.
    watcher->setFuture(QtConcurrent::run([path] {
        return unlessOutOfMemory([&] { return readSourceFile(path); },
                                 [] {
                                     return FileText{
                                         {},
                                         QStringLiteral("there isn't enough memory to read it "
                                                        "\u2014 close other programs, then try again.")};
                                 });
    }));
}

void GenerableImportSheet::fileRead(const QString& name, const QString& text, const QString& error)
{
    isReading_ = false;
    readingLabel_->hide();
    // A failed read leaves the editor's text, and the result already shown for it, untouched.
    if (!error.isEmpty()) {
        setFileError(QStringLiteral("Couldn't read %1: %2").arg(quotedName(name), error));
        refreshImportEnabled();
        return;
    }
    setFileError(std::nullopt);
    // This emits textChanged at once, so unless the text sets off nothing new the parse has been
    // requested before the next line refreshes the button. It also clears the editor's undo
    // history.
    editor_->setPlainText(text);  // a change of the source: parsed next
    refreshImportEnabled();
}

void GenerableImportSheet::setFileError(std::optional<QString> error)
{
    // No error hides the row and leaves the old text in the hidden label. Typing doesn't clear an
    // error: it stays until another file is read or another drop is refused.
    fileError_ = std::move(error);
    if (fileError_ && fileErrorText_->plainText() != *fileError_) fileErrorText_->setPlainText(*fileError_);
    fileErrorRow_->setVisible(fileError_.has_value());
}

void GenerableImportSheet::sourceChanged()
{
    startWork(true);
}

// One piece of work at a time: a change made while it runs waits, and the newest text (with the
// current choice) is worked on next; what the first one found is not shown.
void GenerableImportSheet::startWork(bool reparse)
{
    if (isParsing_) {
        workPending_ = true;
        // A request to parse is never weakened by a later one without it: an edit followed by a
        // new choice leaves one pending run that parses. Any number of changes add up to that
        // single run.
        reparsePending_ = reparsePending_ || reparse;
        return;
    }
    isParsing_ = true;
    refreshImportEnabled();
    // No text means "use the last parse", which differs from an empty string, a source that was
    // cleared. The text is read here because a pool thread must not touch the editor.
    std::optional<std::string> text;
    if (reparse) text = utf8(editor_->toPlainText());
    auto* watcher = new QFutureWatcher<std::shared_ptr<Outcome>>(this);
    connect(watcher, &QFutureWatcher<std::shared_ptr<Outcome>>::finished, this, [this, watcher] {
        const auto outcome = watcher->result();
        watcher->deleteLater();
        workFinished(outcome);
    });
    // Without a new parse the source is unchanged, so the last answer still holds.
    const bool blank = reparse ? isBlank(editor_->toPlainText()) : isBlank_;
    // Everything the work needs is captured by value, without the sheet itself, so the pool thread
    // reads no member that the GUI thread may be changing. The shared pointer keeps the previous
    // parse alive meanwhile.
    auto workOn = [text = std::move(text), previous = parsed_, selected = selectedRootName_, blank,
                   tooLarge = isTooLarge_](const std::shared_ptr<Outcome>& outcome) {
        outcome->blank = blank;
        outcome->tooLarge = tooLarge;
        outcome->parsed = previous;
        if (text) {
            // Measured in UTF-8 bytes, as for a file, so an accented letter can count as two. Text
            // over the limit gets an empty parse, so that types from the earlier text aren't
            // offered.
            outcome->tooLarge = static_cast<qint64>(text->size()) > kMaxSourceBytes;
            if (outcome->tooLarge) {
                outcome->parsed = std::make_shared<const GenerableImporter::ParsedFile>();
            } else {
                // A failed parse is treated like source without types: the sheet then says that no
                // declaration was found.
                auto result = GenerableImporter::parse(*text);
                outcome->parsed =
                    result ? std::make_shared<const GenerableImporter::ParsedFile>(std::move(*result))
                           : std::make_shared<const GenerableImporter::ParsedFile>();
            }
        }
        // Keep the choice while some type still has its name; else the earliest root type.
        outcome->selected = selected;
        const std::string chosen = utf8(selected);
        const auto& types = outcome->parsed->types;
        // With "Priority" chosen, editing another type keeps the choice, while renaming the enum
        // to "Level" loses it. The empty name of the first run never counts as a choice.
        const bool kept = !chosen.empty() && std::any_of(types.begin(), types.end(), [&](const auto& type) {
            return type.qualifiedName == chosen;
        });
        if (!kept) {
            const auto roots = GenerableImporter::rootTypes(*outcome->parsed);
            outcome->selected = roots.empty() ? QString() : qs(roots.front().qualifiedName);
        }
        // With no root type the name is empty, nothing is converted, and Import stays disabled.
        if (!outcome->selected.isEmpty())
            outcome->conversion = GenerableImporter::convert(*outcome->parsed, utf8(outcome->selected));
        return outcome;
    };
    watcher->setFuture(QtConcurrent::run([workOn = std::move(workOn)] {
        runWorkHook();
        auto outcome = std::make_shared<Outcome>();
        // Out of memory, the outcome says so rather than throwing into the GUI thread's result().
        return unlessOutOfMemory([&] { return workOn(outcome); },
                                 [&] {
                                     outcome->parsed =
                                         std::make_shared<const GenerableImporter::ParsedFile>();
                                     // The work may have failed halfway, so whatever it had
                                     // already stored is cleared. The blank and too-large marks
                                     // stay, and showOutcome() tests them before this one.
                                     outcome->selected.clear();
                                     outcome->conversion.reset();
                                     outcome->outOfMemory = true;
                                     return outcome;
                                 });
    }));
}

void GenerableImportSheet::workFinished(const std::shared_ptr<Outcome>& outcome)
{
    // Has to come before startWork() below, which would otherwise only queue the request again.
    isParsing_ = false;
    if (workPending_) {
        const bool reparse = reparsePending_;
        // Both flags are cleared before the next run, so that a change made during it is counted
        // afresh. selectedRootName_ is left alone on this path: it may hold a newer choice than
        // the one this outcome was made for.
        workPending_ = reparsePending_ = false;
        if (!reparse) {
            // Only the choice changed meanwhile: the parse stands.
            parsed_ = outcome->parsed;
            isBlank_ = outcome->blank;
            isTooLarge_ = outcome->tooLarge;
        }
        startWork(reparse);
        return;
    }
    // Nothing changed while the work ran, so its outcome matches the editor. The selected name may
    // differ from the one sent, when that type no longer exists.
    parsed_ = outcome->parsed;
    selectedRootName_ = outcome->selected;
    conversion_ = outcome->conversion;
    isBlank_ = outcome->blank;
    isTooLarge_ = outcome->tooLarge;
    isOutOfMemory_ = outcome->outOfMemory;
    showOutcome();
}

void GenerableImportSheet::refreshImportEnabled()
{
    // Has to be called after every change of conversion_, isReading_ or isParsing_, because
    // nothing else updates the button.
    import_->setEnabled(conversion_.has_value() && !isBusy());
}

void GenerableImportSheet::showOutcome()
{
    const auto& types = parsed_->types;
    QString message;
    // The order matters: blank, oversized and out-of-memory sources all leave the parse without
    // types, so the general "no declaration" message has to come last.
    if (isBlank_)
        message = tr("Paste code on the left to preview the output it defines.");
    else if (isTooLarge_)
        message =
            tr("This text is larger than %1 MB \u2014 split the declarations and import a part at a time.")
                .arg(kMaxSourceBytes / (1024 * 1024));
    else if (isOutOfMemory_)
        message =
            tr("There isn't enough memory to read this text \u2014 close other programs, or split the "
               "declarations and import a part at a time.");
    else if (types.empty())
        message = tr("No struct or enum declaration found.");
    setTextIfChanged(message_, message);
    message_->setVisible(!message.isEmpty());

    // With a single type there is nothing to choose between.
    const bool showsPicker = message.isEmpty() && types.size() >= 2;
    if (showsPicker) {
        QStringList names;
        QStringList labels;
        for (const auto& type : GenerableImporter::selectableTypes(*parsed_)) {
            names << qs(type.qualifiedName);
            labels << qs(GenerableImporter::pickerLabel(type));
        }
        // The picker is refilled only when its names or labels differ from the wanted ones,
        // because clearing it drops the current item. Name and label are joined for the
        // comparison, so a change in either is noticed.
        QStringList shown;
        for (int i = 0; i < picker_->count(); ++i)
            shown << picker_->itemData(i).toString() + picker_->itemText(i);
        QStringList wanted;
        for (qsizetype i = 0; i < names.size(); ++i) wanted << names[i] + labels[i];
        if (shown != wanted) {
            // Clearing and adding items changes the current index; the blocker keeps those changes
            // from being signalled as if they were choices.
            QSignalBlocker blocker(picker_);
            picker_->clear();
            for (qsizetype i = 0; i < names.size(); ++i) picker_->addItem(labels[i], names[i]);
        }
        // A name that isn't in the list gives -1, which leaves the picker with nothing selected.
        const int position = picker_->findData(selectedRootName_);
        if (picker_->currentIndex() != position) {
            QSignalBlocker blocker(picker_);
            picker_->setCurrentIndex(position);
        }
    }
    picker_->setVisible(showsPicker);
    pickerLabel_->setVisible(showsPicker);
    previewScroller_->setVisible(message.isEmpty());
    // Runs even while a message hides the preview, so that the rows of an earlier source don't
    // linger in the hidden widget or in previewTexts().
    showPreview();
    refreshImportEnabled();
}

void GenerableImportSheet::showPreview()
{
    // Built afresh each time and without a parent; the scroll area takes ownership at the end.
    previewContent_ = new QWidget;
    auto* column = new QVBoxLayout(previewContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    if (conversion_) {
        const wire::AgentOutputKind& output = conversion_->output;
        MemberListLook look;
        look.nameFont = Fonts::systemFont(12, QFont::Medium, true);
        look.typeFont = Fonts::systemFont(11, QFont::Normal, true);
        look.caseFont = Fonts::systemFont(12, QFont::Normal, true);
        look.descriptionFont = Fonts::captionText();
        look.listSpacing = 5;
        look.rowSpacing = 4;
        look.caseSpacing = 3;
        look.lineSpacing = 6;
        look.nestedAbove = 4;
        look.ruleOpacity = 0.2;
        look.descriptionLines = 2;
        int budget = kPreviewRows;
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        const QFont headerFont = Fonts::withWeight(Fonts::callout(), QFont::Medium);
        // The accessors return null for an output of another kind, so the kind is found by trying
        // each in turn; what is neither an enumeration nor an object is plain text. The heading
        // counts all cases or properties, including rows the budget leaves out.
        if (const auto* cases = output.enumerationCases()) {
            block->addWidget(symbolLabel(
                QStringLiteral("list.bullet"),
                QStringLiteral("Enum \u00b7 ") + countText(qsizetype(cases->size()), "case", "cases"),
                headerFont, Colors::primary()));
            auto* list = new QVBoxLayout;
            list->setSpacing(look.caseSpacing);
            addCaseRows(list, *cases, look, budget);
            block->addLayout(list);
        } else if (const auto* properties = output.objectProperties()) {
            block->addWidget(
                symbolLabel(QStringLiteral("curlybraces"),
                            QStringLiteral("Object \u00b7 ") +
                                countText(qsizetype(properties->size()), "property", "properties"),
                            headerFont, Colors::primary()));
            auto* list = new QVBoxLayout;
            list->setSpacing(look.listSpacing);
            addPropertyRows(list, *properties, look, budget);
            block->addLayout(list);
        } else {
            block->addWidget(secondaryLabel(tr("Plain text"), font()));
        }
        column->addLayout(block);

        const auto& warnings = conversion_->warnings;
        if (!warnings.empty()) {
            auto* box = new QFrame(previewContent_);
            box->setObjectName(QStringLiteral("warnings"));
            box->setStyleSheet(QStringLiteral("QFrame#warnings { background: %1; border-radius: 6px; }")
                                   .arg(Colors::css(Colors::faded(Colors::orange(), 0.08))));
            auto* rows = new QVBoxLayout(box);
            rows->setContentsMargins(10, 10, 10, 10);
            rows->setSpacing(6);
            rows->addWidget(secondaryLabel(
                QString::number(warnings.size()) +
                    (warnings.size() == 1 ? QStringLiteral(" WARNING") : QStringLiteral(" WARNINGS")),
                Fonts::labelText(), box));
            for (std::size_t i = 0; i < warnings.size(); ++i) {
                // With 250 warnings, 200 are drawn and the last line says that 50 more aren't
                // shown, while the heading still says 250.
                if (static_cast<int>(i) >= kWarningRows) {
                    rows->addWidget(
                        secondaryLabel(QStringLiteral("\u2026 %1 more not shown").arg(warnings.size() - i),
                                       Fonts::captionText(), box));
                    break;
                }
                const GenerableImportWarning& warning = warnings[i];
                auto* line = new QHBoxLayout;
                line->setSpacing(6);
                auto* icon = new QLabel(box);
                icon->setPixmap(
                    Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 11, Colors::orange()));
                line->addWidget(icon, 0, Qt::AlignTop);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(1);
                // Not every warning belongs to a line of the source; without one, only the message
                // is drawn.
                if (warning.line) {
                    QFont digits = Fonts::caption2();
                    digits.setStyleHint(QFont::Monospace);
                    texts->addWidget(
                        secondaryLabel(QStringLiteral("Line %1").arg(*warning.line), digits, box));
                }
                // A warning quotes the declaration's names, which may be long runs without spaces.
                auto* text = new BreakAnywhereLabel(qs(warning.message), box);
                text->setFont(Fonts::captionText());
                setTextColor(text, Colors::primary());
                texts->addWidget(text);
                line->addLayout(texts, 1);
                rows->addLayout(line);
            }
            column->addWidget(box);
        }
    }
    // Pushes the rows to the top when they are shorter than the pane.
    column->addStretch(1);
    previewScroller_->setWidget(previewContent_);  // deletes the previous preview
}

QStringList GenerableImportSheet::previewTexts() const
{
    QStringList texts;
    if (!previewContent_) return texts;
    // Searches nested widgets too. Icon labels hold a pixmap and no text, so they are skipped, and
    // the break chances added for wrapping are removed so the texts read as they were given.
    for (QLabel* label : previewContent_->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts << withoutBreakChances(label->text());
    return texts;
}

}  // namespace lumisk::screens
