/*
 * Shows the sources of the selected index in a table and turns buttons, row clicks, menus and
 * drops into operations on the document. Data runs in a circle: an action changes the document,
 * the watcher reports it, and refresh() fills the counts, buttons, progress row, table and alert
 * anew from the selected index. The page therefore doesn't update its widgets from the action
 * itself. The paste sheet and the import alert are window-modal dialogs that return at once, so
 * each is tracked by a pointer that tells a dismissal by the user from one made by the page.
 */
#include "screens/knowledge/SourcesPage.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "knowledge/IndexStatistics.hpp"
#include "knowledge/SourceOperations.hpp"
#include "screens/knowledge/SourcesPageTable.hpp"
#include "ui/Colors.hpp"
#include "ui/DialogPlacement.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/PageHeader.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::AppState;
using model::RAGIndex;
using model::SourceDocument;

namespace {

// One chooser for all pages, made on first use; until setPathChooser fills it, it tests false and
// askForPaths shows the file dialogs.
SourcesPage::PathChooser& installedChooser()
{
    static SourcesPage::PathChooser chooser;
    return chooser;
}

QStringList askForPaths(QWidget* parent, bool folders)
{
    // An installed chooser stands in for both dialogs and learns from the flag whether folders are
    // wanted.
    if (const auto& chooser = installedChooser()) return chooser(parent, folders);
    // Any file may be chosen: the import passes over what it can't read as a source.
    return folders ? chooseFiles({FileChoice::Kind::folder, QStringLiteral("Add Folder"), {}, {}}, parent)
                   : chooseFiles({FileChoice::Kind::openFiles, QStringLiteral("Add Files"), {}, {}}, parent);
}

std::vector<std::string> utf8Paths(const QStringList& paths)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) out.push_back(utf8(path));
    return out;
}

}  // namespace

// ---- Drop zone ----

SourceDropZone::SourceDropZone(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    label_ = secondaryLabel(QStringLiteral("Drop folders or files \u2014 Markdown, text, PDF"),
                            Fonts::caption(), this);
    label_->setAlignment(Qt::AlignCenter);
    row->addWidget(label_);
}

void SourceDropZone::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Colors::faded(Colors::secondary(), 0.5), 1);
    // Dash lengths count in pen widths, so at width 1 this is 4 drawn and 4 left out.
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- Page ----

void SourcesPage::setPathChooser(PathChooser chooser)
{
    installedChooser() = std::move(chooser);
}

SourcesPage::SourcesPage(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    // Without this Qt sends the page none of the drag and drop events handled at the end.
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    column->addWidget(
        new PageHeader(QStringLiteral("doc.text.fill"), Colors::blue(), QStringLiteral("Sources"),
                       QStringLiteral("Everything the knowledge bundle is built from. See the Index "
                                      "tab for how each one was actually chunked."),
                       nullptr, this));
    column->addWidget(buildToolbar());
    column->addWidget(buildReadingRow());

    // The table's frame: window background, rounded 8, a faint inner border.
    auto* frame = new QFrame(this);
    // The name confines the style to this frame. A plain QFrame rule would also reach the table
    // and labels inside, which are QFrames too.
    frame->setObjectName(QStringLiteral("sourceTableFrame"));
    frame->setStyleSheet(QStringLiteral("QFrame#sourceTableFrame { background: %1; border: 1px solid %2; "
                                        "border-radius: 8px; }")
                             .arg(Colors::css(Colors::windowBackground()),
                                  Colors::css(Colors::faded(Colors::primary(), 0.08))));
    auto* frameLayout = new QVBoxLayout(frame);
    // One pixel on each side keeps the table from covering the frame's border.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    table_ = new SourceTableView(frame);
    model_ = new SourceTableModel(table_);
    table_->setModel(model_);
    table_->setItemDelegate(new SourceRowDelegate(table_));
    frameLayout->addWidget(table_);
    column->addWidget(frame, 1);

    dropZone_ = new SourceDropZone(this);
    column->addWidget(dropZone_);

    // A click goes to the document, not straight to the model; the marked row comes back through
    // refresh().
    connect(table_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { selectRow(index.row()); });
    // Empty space below the rows gives an invalid index, whose row is -1; where the model finds no
    // source there is no menu.
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QMenu* menu = makeRowMenu(table_->indexAt(position).row());
        if (!menu) return;
        // popup() returns while the menu is still open, so the menu has to delete itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->viewport()->mapToGlobal(position));
    });

    // Has to exist before the first refresh(), which sets the watcher's item filter.
    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::ragIndexes, AppState::Field::selectedRAGIndexID},
        [this](const model::Changes&) { refresh(); }, this);
    refresh();
}

// Both dialogs are handed the window, not the page, so the page's own child widgets going away
// wouldn't take them along. Deleting a null pointer does nothing.
SourcesPage::~SourcesPage()
{
    // A sheet or alert outliving the page would answer to nothing: both go with it.
    delete sheet_.data();
    delete alert_.data();
}

// refreshAlert puts off a new alert while the page isn't visible, and showing the page needn't
// change the document, so the question is asked again here.
void SourcesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (state_) refreshAlert();  // a problem that came while the page was being made
}

QWidget* SourcesPage::buildToolbar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The counts grow with the index: they give way, cut with "…", before the buttons or the window do.
    summary_ = new ElidedLabel({}, Qt::ElideRight, bar);
    summary_->setFont(Fonts::withWeight(Fonts::subheadline(), QFont::Medium));
    row->addWidget(summary_);
    row->addStretch(1);
    average_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), bar);
    row->addWidget(average_);

    addFiles_ = new QPushButton(QStringLiteral("Add Files\u2026"), bar);
    // A file dialog picks files or a folder, not both: the folder has a button of its own.
    addFolder_ = new QPushButton(QStringLiteral("Add Folder\u2026"), bar);
    paste_ = new QPushButton(QStringLiteral("Paste Text\u2026"), bar);
    rescan_ = new QPushButton(QStringLiteral("Re-scan"), bar);
    open_ = new QPushButton(QStringLiteral("Open File"), bar);
    remove_ = new QPushButton(QStringLiteral("Remove"), bar);
    setTextColor(remove_, Colors::red());
    for (QPushButton* button : {addFiles_, addFolder_, paste_, rescan_, open_, remove_}) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }

    connect(addFiles_, &QPushButton::clicked, this, [this] { chooseAndImport(false); });
    connect(addFolder_, &QPushButton::clicked, this, [this] { chooseAndImport(true); });
    connect(paste_, &QPushButton::clicked, this, [this] { presentSheet(PasteSheetTarget::makeNew()); });
    connect(rescan_, &QPushButton::clicked, this, [this] {
        if (state_) knowledge::rescanSources(*state_);  // runs on; the page follows its progress
    });
    connect(open_, &QPushButton::clicked, this, &SourcesPage::openSelected);
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (!state_) return;
        // The id is copied out first, so nothing that happens to the index during the removal can
        // change it.
        if (const std::optional<Uuid> id = state_->selectedIndex().selectedSourceID)
            knowledge::removeSource(*state_, *id);
    });
    return bar;
}

QWidget* SourcesPage::buildReadingRow()
{
    readingRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(readingRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    readingBar_ = new QProgressBar(readingRow_);
    readingBar_->setTextVisible(false);
    readingBar_->setFixedHeight(6);
    readingBar_->setMaximumWidth(320);
    row->addWidget(readingBar_, 1);
    readingLabel_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), readingRow_);
    row->addWidget(readingLabel_);
    row->addStretch(1);
    // Hidden until refresh() finds the index reading its sources.
    readingRow_->hide();
    return readingRow_;
}

// Reads everything from the document and can run at any time, as often as wanted; texts are
// replaced when they differ.
void SourcesPage::refresh()
{
    if (!state_) return;
    const AppState& state = *state_;
    const RAGIndex& index = state.selectedIndex();
    // Set again at each refresh, because the selection may have moved to another index since the
    // last one.
    watcher_->setItemFilter(AppState::Field::ragIndexes, index.id);

    const std::int64_t chunks = knowledge::totalChunkCount(state);
    const std::int64_t tokens = knowledge::totalTokenCount(state);
    setTextIfChanged(summary_,
                     QStringLiteral("%1 documents \u00b7 %2 chunks").arg(index.sources.size()).arg(chunks));
    // The division drops the fraction: 1000 tokens in 3 chunks show 333. An index without chunks
    // shows 0 instead of dividing by zero.
    setTextIfChanged(average_,
                     QStringLiteral("avg %1 tokens / chunk").arg(chunks == 0 ? 0 : tokens / chunks));

    // Pasted text has no file URL and turns the button into "View Text". With nothing selected it
    // reads "Open File" and is disabled.
    const std::optional<SourceDocument> selected = knowledge::selectedSource(state);
    const QString openText =
        selected && !selected->fileURL ? QStringLiteral("View Text") : QStringLiteral("Open File");
    if (open_->text() != openText) open_->setText(openText);
    open_->setEnabled(selected && (selected->fileURL || selected->pastedText));
    remove_->setEnabled(index.selectedSourceID.has_value());

    readingRow_->setVisible(index.isReadingSources);
    if (index.isReadingSources) {
        const std::optional<model::Progress>& progress = index.readingProgress;
        if (progress) {
            // The counts are 64-bit and the bar takes int, hence the clamp. The lower bound of 1
            // matters as well: a total of 0 would give the range 0 to 0, which Qt shows as a busy
            // bar. So 12 of 40 gives range 40 and value 12, and 0 of 0 gives an empty bar of range
            // 1. The range comes before the value, whose clamp reads the new maximum.
            readingBar_->setRange(0, static_cast<int>(std::clamp<std::int64_t>(progress->total, 1, INT_MAX)));
            readingBar_->setValue(
                static_cast<int>(std::clamp<std::int64_t>(progress->completed, 0, readingBar_->maximum())));
            setTextIfChanged(readingLabel_, QStringLiteral("Reading sources \u2014 %1 of %2")
                                                .arg(progress->completed)
                                                .arg(progress->total));
        } else {
            readingBar_->setRange(0, 0);  // still looking for files
            setTextIfChanged(readingLabel_, QStringLiteral("Reading sources\u2026"));
        }
    }

    model_->setSources(index.sources, index.selectedSourceID);
    refreshAlert();
}

// Brings the alert in line with the index's import error: no error closes it, a new error opens
// one, and a changed error replaces the text of the one already open.
void SourcesPage::refreshAlert()
{
    const std::optional<std::string>& error = state_->selectedIndex().importError;
    if (error && !alert_ && !isVisible()) return;  // shown over the window once the page is in it
    if (!error) {
        // A later import or re-scan without a failure takes the alert away.
        if (alert_) {
            QMessageBox* alert = alert_;
            // Cleared before close(), which emits finished at once. The handler below then sees
            // that alert_ is no longer its alert and doesn't take this for the user's dismissal.
            alert_ = nullptr;
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (!alert_) {
        // Window-modal and not run in a loop of its own, so that the document can still take it away.
        auto* alert = new QMessageBox(window());
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(QStringLiteral("Import problem"));
        alert->setText(QStringLiteral("Import problem"));
        alert->setTextFormat(Qt::PlainText);
        alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        alert->setWindowModality(Qt::WindowModal);
        returnKeyboardWhenHidden(alert);
        alert_ = alert;
        // "OK" and any other dismissal clear the problem; no checkpoint.
        connect(alert, &QDialog::finished, this, [this, alert] {
            alert->deleteLater();
            if (alert_ != alert) return;  // taken away by the document
            // Cleared before the error is reset, so a refresh set off by that update finds no
            // alert left to close.
            alert_ = nullptr;
            if (state_ && state_->selectedIndex().importError)
                state_->updateSelectedIndex([](RAGIndex& index) { index.importError.reset(); });
        });
        // Comes before the loop because QMessageBox makes the label for this text when it is first
        // set; the loop has to find that label to turn it to plain text.
        alert->setInformativeText(qs(*error));
        for (QLabel* label : alert->findChildren<QLabel*>())
            label->setTextFormat(Qt::PlainText);  // a file name
        alert->open();
        return;
    }
    if (alert_->informativeText() != qs(*error)) alert_->setInformativeText(qs(*error));
}

void SourcesPage::chooseAndImport(bool folders)
{
    // The chooser returns when the user is done, and events may be handled in the meantime. The
    // flag stops a second request from opening another dialog, and state_ is tested again
    // afterwards because the document may have gone by then.
    if (!state_ || isImporting_) return;
    isImporting_ = true;
    const QStringList paths = askForPaths(this, folders);
    isImporting_ = false;
    // One import of everything chosen, in the order the dialog gives; cancelled, nothing.
    if (!paths.isEmpty() && state_) knowledge::importFiles(*state_, utf8Paths(paths));
}

void SourcesPage::openSelected()
{
    if (!state_) return;
    const std::optional<SourceDocument> selected = knowledge::selectedSource(*state_);
    if (!selected) return;
    // The file goes before pasted text, the same order by which refresh() names the button.
    if (selected->fileURL)
        knowledge::openSource(*state_, selected->id);
    else if (selected->pastedText)
        presentSheet(PasteSheetTarget::edit(selected->id));
}

void SourcesPage::selectRow(int row)
{
    const SourceDocument* source = model_->source(row);
    if (!source || !state_) return;
    // Copied before the update: source points at the model's data, which a refresh may replace.
    const Uuid id = source->id;
    state_->updateSelectedIndex([&](RAGIndex& index) { index.selectedSourceID = id; });
    // Also for the row already selected: the click joins the next undo step.
    state_->scheduleCheckpoint();
}

// The caller owns showing the menu and disposing of it; a row without a source gives null. A
// source with neither file nor pasted text gets "Remove" alone.
QMenu* SourcesPage::makeRowMenu(int row)
{
    const SourceDocument* source = model_->source(row);
    if (!source) return nullptr;
    auto* menu = new QMenu(this);
    // The entries capture this copy by value, since they run after this method has returned and
    // the source pointer may no longer hold.
    const Uuid id = source->id;
    // Every entry acts on this row's source, whatever is selected.
    if (source->fileURL) {
        connect(menu->addAction(QStringLiteral("Open File")), &QAction::triggered, this, [this, id] {
            if (state_) knowledge::openSource(*state_, id);
        });
    } else if (source->pastedText) {
        connect(menu->addAction(QStringLiteral("View Text")), &QAction::triggered, this,
                [this, id] { presentSheet(PasteSheetTarget::edit(id)); });
    }
    connect(menu->addAction(QStringLiteral("Remove")), &QAction::triggered, this, [this, id] {
        if (state_) knowledge::removeSource(*state_, id);
    });
    return menu;
}

// At most one sheet is current. Asking for the target already open leaves that sheet as it is;
// another target rejects the old sheet before the new one opens.
void SourcesPage::presentSheet(PasteSheetTarget target)
{
    if (!state_) return;
    if (sheet_ && pasteSheetTarget_ == target) return;
    if (sheet_) {
        PasteTextSheet* old = sheet_;
        // Cleared before reject(), so the old sheet's finished handler finds another value here,
        // deletes its sheet and leaves the rest alone.
        sheet_ = nullptr;
        old->reject();
    }
    pasteSheetTarget_ = target;
    auto* sheet = new PasteTextSheet(state_, target, window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        sheet->deleteLater();
        // Without this test, a replaced sheet finishing would wipe the pointer and target
        // belonging to its successor.
        if (sheet_ != sheet) return;
        sheet_ = nullptr;
        pasteSheetTarget_.reset();
    });
    sheet->open();
}

// ---- Drops ----

namespace {

// One local file among the URLs is enough. A drag of nothing but web links is refused.
bool offersFiles(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

void SourcesPage::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag not accepted here brings no drop, so the cursor shows the refusal while the user is
    // still dragging.
    if (offersFiles(event->mimeData())) event->acceptProposedAction();
}

void SourcesPage::dragMoveEvent(QDragMoveEvent* event)
{
    if (offersFiles(event->mimeData())) event->acceptProposedAction();
}

void SourcesPage::dropEvent(QDropEvent* event)
{
    // Tested once more at the drop itself, also for a document that has gone; the event is then
    // left unaccepted.
    if (!offersFiles(event->mimeData()) || !state_) return;
    event->acceptProposedAction();
    // One import per dropped item, in the order dropped; an item that is no file is passed over.
    std::vector<std::string> items;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) items.push_back(utf8(url.toLocalFile()));
    knowledge::importEach(*state_, items);
}

}  // namespace lumisk::screens
