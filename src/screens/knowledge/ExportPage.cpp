/*
 * Shows what an export of the selected index would write and runs that export off the GUI thread.
 * The constructor builds three cards with empty labels; refresh() then fills them from the
 * application state, and runs again on watched state changes, on a new destination and at both
 * ends of an export. Pressing the export button leads through runExport(), which copies its input
 * and hands the writing to the thread pool, to showOutcome() back on the GUI thread. exporting_
 * ties these steps together: it blocks a second export and disables both buttons until the outcome
 * arrives. The cards must exist before the first refresh(), which writes through their pointers
 * unchecked.
 */
#include "screens/knowledge/ExportPage.hpp"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "knowledge/IndexStatistics.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "query/Evaluation.hpp"
#include "query/KnowledgePackageWriter.hpp"
#include "runner/PackageLocator.hpp"
#include "ui/Alerts.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/PageHeader.hpp"
#include "ui/SectionCard.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;
using model::IndexKind;

namespace {

// One chooser for the whole process, created on first use and returned by reference so that
// setFolderChooser() can replace it. While it holds no function, chooseDestination() opens the
// folder panel.
ExportPage::FolderChooser& folderChooser()
{
    static ExportPage::FolderChooser chooser;
    return chooser;
}

// These texts are both the keys setCheck() picks an icon by and what checklistState() returns, so
// changing one changes what callers of that accessor compare against.
const QString kPassed = QStringLiteral("passed");
const QString kWarning = QStringLiteral("warning");
const QString kInfo = QStringLiteral("info");

// Spotlight shares the keyword phrase because its export falls back to keyword BM25, as the
// checklist's Index row says. The switch has no default; a value outside the enumeration ends at
// the empty text below it.
QString rankingPhrase(IndexKind kind)
{
    switch (kind) {
        case IndexKind::spotlight:
        case IndexKind::keyword:
            return QStringLiteral("BM25 relevance");
        case IndexKind::vector:
            return QStringLiteral("cosine similarity");
        case IndexKind::hybrid:
            return QStringLiteral("Reciprocal Rank Fusion (keyword + vector)");
    }
    return {};
}

// Code in the monospaced font, word-wrapped, its long runs wrapping anywhere.
BreakAnywhereLabel* monoLabel(QWidget* parent)
{
    auto* label = new BreakAnywhereLabel({}, parent);
    label->setFont(Fonts::systemFont(11, QFont::Normal, true));
    setTextColor(label, Colors::primary());
    return label;
}

// The package's files as the writer lays them out, with the chunk file last as its size belongs to it.
QStringList packagePaths(const QString& id)
{
    // The number and order of entries matter: refresh() puts entry i into files_[i], of which
    // buildPackageCard() makes six, and shows the megabytes on the last one. For the id DocsRAG
    // the second entry is include/DocsRAG/DocsRAG.hpp. A further file needs a further row there,
    // or the index runs past the end of files_.
    return {QStringLiteral("CMakeLists.txt"),
            QStringLiteral("include/") + id + QLatin1Char('/') + id + QStringLiteral(".hpp"),
            QStringLiteral("src/") + id + QStringLiteral(".cpp"),
            QStringLiteral("src/KeywordIndex.hpp"),
            QStringLiteral("src/VectorIndex.hpp"),
            QStringLiteral("src/Chunks.cpp")};
}

}  // namespace

void ExportPage::setFolderChooser(FolderChooser chooser)
{
    // Takes effect for pages already open too, as the chooser is looked up at each click. Setting
    // an empty function brings the folder panel back.
    folderChooser() = std::move(chooser);
}

// The state must not be null here, since its selected index is read straight away; only later does
// the page cope with a state that has gone.
ExportPage::ExportPage(AppState* state, QWidget* parent) : QScrollArea(parent), state_(state)
{
    // Lets the page widget follow the viewport's width, so the cards narrow and their texts wrap
    // with the window.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A bar that came and went would change the viewport's width, and wrapped labels would then
    // change their height in turn.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(
        new PageHeader(QStringLiteral("square.and.arrow.up.fill"), Colors::teal(), QStringLiteral("Export"),
                       QStringLiteral("Generates a standalone C++ package containing your chunks and a "
                                      "working search/answer API. Add it to your app as a local "
                                      "package dependency."),
                       nullptr, page));
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // Each card keeps its own height at the top of the row. The row doesn't wrap; below the widths
    // the three cards need, they narrow to fit the window's minimum width.
    const auto sized = [page](QWidget* card, int least, int most) {
        card->setMinimumWidth(least);
        card->setMaximumWidth(most);
        auto* holder = new QWidget(page);
        auto* stack = new QVBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(card);
        stack->addStretch(1);
        holder->setMaximumWidth(most);
        return holder;
    };
    // The last arguments are stretch factors: the cards share the width at about 300 to 340 to
    // 260, within their own limits. Once they reach their maximum widths of 360, 420 and 300, the
    // stretch at the end of the row takes what is left and the cards stay at the left.
    row->addWidget(sized(buildPackageCard(), 240, 360), 300);
    row->addWidget(sized(buildApiCard(), 280, 420), 340);
    row->addWidget(sized(buildChecklistCard(), 240, 300), 260);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    // The scroll area takes ownership of the page widget, and through it of the cards.
    setWidget(page);

    using Field = AppState::Field;
    // Watches the project for its name, the indexes for sources and chunks, and the selection,
    // which decides whose data is shown.
    watcher_ = new model::ChangeWatcher(
        state_, {Field::project, Field::ragIndexes, Field::selectedRAGIndexID},
        [this](const model::Changes& changes) {
            // The item filter names one index by its id, so it has to move along with the
            // selection; otherwise it would still name the index that was selected before.
            if (changes.has(Field::selectedRAGIndexID))
                watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
            refresh();
        },
        this);
    // The callback runs only on later changes, so the first filter and the first fill of the
    // labels are done by hand.
    watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
    refresh();
}

QWidget* ExportPage::buildPackageCard()
{
    // The count and the package's name grow with the index and the project's name: they give way,
    // cut with "…", rather than widen the card and the window.
    chunkCount_ = elidedLabel({}, Fonts::caption(), Colors::secondary());
    auto* card = new SectionCard(QStringLiteral("C++ package"), QStringLiteral("shippingbox.fill"),
                                 Colors::teal(), chunkCount_);
    QVBoxLayout* content = card->contentLayout();
    // The divider needs room on both sides, or it reads as the last file row's underline.
    content->setSpacing(8);
    packageName_ =
        elidedLabel({}, Fonts::systemFont(12, QFont::DemiBold), Colors::primary(), card, Qt::ElideMiddle);
    content->addWidget(packageName_);
    auto* list = new QVBoxLayout;
    list->setSpacing(4);
    // Six rows, one for each entry of packagePaths(). They are made once and keep their place;
    // refresh() only changes their texts.
    for (int i = 0; i < 6; ++i) {
        auto* rowLayout = new QHBoxLayout;
        FileRow file;
        auto* path = new ElidedLabel({}, Qt::ElideMiddle, card);
        path->setFont(Fonts::systemFont(11, QFont::Normal, true));
        file.path = path;
        rowLayout->addWidget(path, 1);
        file.detail = secondaryLabel({}, Fonts::caption(), card);
        // Minimum makes the size hint the least width of the detail, so in a narrow card the path
        // is elided while the size stays readable.
        file.detail->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        rowLayout->addWidget(file.detail);
        list->addLayout(rowLayout);
        files_.push_back(file);
    }
    content->addLayout(list);
    content->addWidget(divider(Qt::Horizontal, card));
    auto* how =
        secondaryLabel(QStringLiteral("A real, standalone package \u2014 add it to your CMake project with "
                                      "add_subdirectory(folder binary-folder) and link its library, then:"),
                       Fonts::caption(), card);
    how->setWordWrap(true);
    content->addWidget(how);
    // The package's identifier is as long as the project's name: it wraps anywhere.
    importLine_ = monoLabel(card);
    content->addWidget(importLine_);
    return card;
}

QWidget* ExportPage::buildApiCard()
{
    auto* trailing =
        coloredLabel(QStringLiteral("real code \u2014 written on export"), Fonts::caption(), Colors::green());
    trailing->setWordWrap(true);
    trailing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* card =
        new SectionCard(QStringLiteral("Generated API"),
                        QStringLiteral("chevron.left.forwardslash.chevron.right"), Colors::green(), trailing);
    // Whole and selectable; a long name wraps anywhere.
    code_ = new LongTextView(card);
    code_->setFont(Fonts::systemFont(11, QFont::Normal, true));
    code_->setTextColor(Colors::primary());
    code_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
    card->contentLayout()->addWidget(code_);
    return card;
}

QWidget* ExportPage::buildChecklistCard()
{
    auto* card =
        new SectionCard(QStringLiteral("Before you export"), QStringLiteral("checklist"), Colors::teal());
    QVBoxLayout* content = card->contentLayout();
    // The titles double as keys: setCheck(), checklistDetail() and checklistState() find a row by
    // comparing this exact text. A title changed here but not in refresh() would leave its row
    // without icon and detail, with no error.
    for (const char* title : {"Evaluation passes baseline", "Sources", "Warnings reviewed", "Index"}) {
        auto* rowLayout = new QHBoxLayout;
        rowLayout->setSpacing(8);
        CheckRow check;
        check.symbol = new QLabel(card);
        rowLayout->addWidget(check.symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(coloredLabel(QString::fromUtf8(title), Fonts::systemFont(13, QFont::Medium),
                                      Colors::primary(), card));
        check.detail = secondaryLabel({}, Fonts::caption(), card);
        check.detail->setWordWrap(true);
        texts->addWidget(check.detail);
        rowLayout->addLayout(texts, 1);
        content->addLayout(rowLayout);
        checks_.emplace_back(QString::fromUtf8(title), check);
    }

    auto* heading =
        secondaryLabel(QStringLiteral("DESTINATION"), Fonts::systemFont(12, QFont::DemiBold), card);
    heading->setContentsMargins(0, 4, 0, 0);
    content->addWidget(heading);
    auto* destinationRow = new QHBoxLayout;
    // Elided at the left, so the end of a long path, the chosen folder itself, stays in sight.
    destination_ = new ElidedLabel({}, Qt::ElideLeft, card);
    destination_->setFont(Fonts::caption());
    destinationRow->addWidget(destination_, 1);
    choose_ = new QPushButton(QStringLiteral("Choose\u2026"), card);
    connect(choose_, &QPushButton::clicked, this, &ExportPage::chooseDestination);
    destinationRow->addWidget(choose_);
    content->addLayout(destinationRow);

    export_ = new QPushButton(QStringLiteral("Export Package"), card);
    export_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                       "padding: 5px 14px; margin-top: 6px; } QPushButton:disabled { background: %2; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::accent(), 0.35))));
    export_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(export_, &QPushButton::clicked, this, &ExportPage::runExport);
    content->addWidget(export_);
    noChunks_ = coloredLabel(QStringLiteral("No chunks to export yet \u2014 add sources first."),
                             Fonts::caption2(), Colors::orange(), card);
    noChunks_->setWordWrap(true);
    content->addWidget(noChunks_);
    return card;
}

// Updates the row with this title and does nothing when there is none. A state other than passed
// or warning gets the info icon in the secondary colour.
void ExportPage::setCheck(const QString& title, const QString& state, const QString& detail)
{
    for (auto& [name, check] : checks_) {
        if (name != title) continue;
        // The icon is drawn again only when the state changes. A new row's state is empty, which
        // differs from the three states, so the first call sets its icon.
        if (check.state != state) {
            check.state = state;
            const QString symbol = state == kPassed    ? QStringLiteral("checkmark.circle.fill")
                                   : state == kWarning ? QStringLiteral("exclamationmark.triangle.fill")
                                                       : QStringLiteral("info.circle.fill");
            const QColor color = state == kPassed    ? Colors::green()
                                 : state == kWarning ? Colors::orange()
                                                     : Colors::secondary();
            check.symbol->setPixmap(Icons::pixmap(symbol, 14, color));
        }
        setTextIfChanged(check.detail, detail);
    }
}

// Recomputes the whole page from the current state and may be called at any time on the GUI thread
// once the cards are built. In the evaluation check a missing recall gives a warning, and a recall
// from 0.8 up passes; the unrounded value is compared, so 0.75 warns and 0.8 passes.
void ExportPage::refresh()
{
    // The pointer turns null when the state is destroyed; the page then keeps the texts it last
    // showed.
    if (!state_) return;
    const model::RAGIndex& index = state_->selectedIndex();
    const model::Variant& variant = state_->currentVariant();
    const IndexKind kind = variant.settings.index;
    // Two forms of one name: this one is shown as the package folder, and the identifier made from
    // it goes into file paths, the include line and the sample's namespace. runExport() derives
    // its name by the same call, so the card and the written package agree.
    const QString name = qs(query::ragPackageName(state_->project().name));
    const QString id = qs(query::packageIdentifier(utf8(name)));
    // Counted in place: a copy of every chunk just to count them would cost the whole list.
    std::int64_t chunkCount = 0;
    for (const model::SourceDocument& source : index.sources)
        chunkCount += static_cast<std::int64_t>(index.chunks(source.id).size());

    // Package card.
    setTextIfChanged(chunkCount_, QString::number(chunkCount) + QStringLiteral(" chunks"));
    setTextIfChanged(packageName_, name + QLatin1Char('/'));
    const QStringList paths = packagePaths(id);
    for (int i = 0; i < paths.size(); ++i) {
        FileRow& file = files_[static_cast<std::size_t>(i)];
        setTextIfChanged(file.path, paths[i]);
        // With six paths this is true for i = 5 alone; the other rows have their detail emptied
        // and hidden, which leaves the row's width to the path.
        const bool isChunks = i == paths.size() - 1;
        setTextIfChanged(
            file.detail,
            isChunks ? QString::asprintf("%.2f MB", knowledge::chunkTextMegabytes(*state_)) : QString());
        file.detail->setVisible(isChunks);
    }
    const QString importLine =
        QStringLiteral("#include <") + id + QLatin1Char('/') + id + QStringLiteral(".hpp>");
    if (importLine_->plainText() != importLine) importLine_->setPlainText(importLine);

    // Generated API.
    const QString question = QStringLiteral("\"How do I get started?\"");
    const QStringList sample{
        QStringLiteral("#include <") + id + QLatin1Char('/') + id + QStringLiteral(".hpp>"),
        QString(),
        QStringLiteral("// Full chunks ranked by ") + rankingPhrase(kind),
        QStringLiteral("auto chunks = ") + id + QStringLiteral("::search(") + question + QStringLiteral(");"),
        QString(),
        QStringLiteral("// Or pack the chunks and ask the on-device model"),
        QStringLiteral("auto answer = ") + id + QStringLiteral("::answer(") + question +
            QStringLiteral(");")};
    code_->setText(sample.join(QLatin1Char('\n')));

    // Checklist.
    if (!variant.recallAt5)
        setCheck(QStringLiteral("Evaluation passes baseline"), kWarning,
                 QStringLiteral("Not evaluated yet \u2014 run Evaluation first"));
    else
        setCheck(QStringLiteral("Evaluation passes baseline"), *variant.recallAt5 >= 0.8 ? kPassed : kWarning,
                 QString::asprintf("Recall@5 %.2f (target \u2265 0.80)", *variant.recallAt5));
    // Purely informative: this row is neither passed nor a warning, whatever the counts.
    setCheck(QStringLiteral("Sources"), kInfo,
             QString::number(index.sources.size()) + QStringLiteral(" documents, ") +
                 QString::number(knowledge::totalChunkCount(*state_)) + QStringLiteral(" chunks imported"));
    // Every status except ready counts as a warning here. With no sources the count is 0 and the
    // row passes.
    const auto warned = std::count_if(
        index.sources.begin(), index.sources.end(),
        [](const model::SourceDocument& s) { return s.status.kind != model::SourceStatus::Case::ready; });
    setCheck(QStringLiteral("Warnings reviewed"), warned == 0 ? kPassed : kWarning,
             QString::number(warned) + QStringLiteral(" source(s) have warnings"));
    const QString kindName = qs(wire::textOf(kind));
    // The kind comes from the current variant's settings, the same settings runExport() hands to
    // the writer. Spotlight and keyword pass without a further test, while vector and hybrid
    // depend on the embeddings.
    switch (kind) {
        case IndexKind::spotlight:
            setCheck(
                QStringLiteral("Index"), kPassed,
                QStringLiteral("Spotlight isn't implemented yet \u2014 export falls back to Keyword BM25"));
            break;
        case IndexKind::keyword:
            setCheck(QStringLiteral("Index"), kPassed,
                     QStringLiteral("Keyword \u2014 has real chunk content"));
            break;
        case IndexKind::vector:
        case IndexKind::hybrid:
            // One chunk without an embedding is enough for the warning, for hybrid as well as for
            // vector.
            if (query::allChunksHaveEmbeddings(*state_))
                setCheck(QStringLiteral("Index"), kPassed,
                         kindName + QStringLiteral(" \u2014 exported package includes real embeddings"));
            else
                setCheck(QStringLiteral("Index"), kWarning,
                         kindName + QStringLiteral(
                                        " needs embeddings for the current chunks \u2014 click Build first, "
                                        "or the export ships empty vectors"));
            break;
    }

    // Destination and export.
    destination_->setText(destinationPath_ ? *destinationPath_ : QStringLiteral("No folder chosen"));
    // The label may be elided, so the tooltip carries the full path; without a folder an empty
    // text removes it.
    destination_->setToolTip(destinationPath_ ? plainToolTip(*destinationPath_) : QString());
    setTextColor(destination_, destinationPath_ ? Colors::primary() : Colors::secondary());
    // Needs a folder, at least one chunk and no export under way. The checklist has no say: a page
    // full of warnings can still export.
    export_->setEnabled(destinationPath_.has_value() && chunkCount > 0 && !exporting_);
    choose_->setEnabled(!exporting_);
    noChunks_->setVisible(chunkCount == 0);
}

std::vector<std::pair<QString, QString>> ExportPage::fileRows() const
{
    std::vector<std::pair<QString, QString>> rows;
    for (const FileRow& file : files_) rows.emplace_back(file.path->text(), file.detail->text());
    return rows;
}

QString ExportPage::codeSample() const
{
    return code_->text();
}

// An unknown title gives an empty text, as it does in checklistState().
QString ExportPage::checklistDetail(const QString& title) const
{
    for (const auto& [name, check] : checks_)
        if (name == title) return check.detail->text();
    return {};
}

QString ExportPage::checklistState(const QString& title) const
{
    for (const auto& [name, check] : checks_)
        if (name == title) return check.state;
    return {};
}

void ExportPage::chooseDestination()
{
    // Both ways report a cancelled choice as an empty text, so a single test below covers them.
    const QString folder =
        folderChooser()
            ? folderChooser()(this)
            : ui::chooseFile({ui::FileChoice::Kind::folder, QStringLiteral("Choose"), {}, {}}, this);
    // A cancelled or failed choice leaves the last folder.
    if (folder.isEmpty()) return;
    destinationPath_ = folder;
    refresh();
}

// Starts the export and returns at once; the result comes back through the watcher's finished
// signal. Everything the task needs is gathered here on the GUI thread, because the state may
// change while the task runs.
void ExportPage::runExport()
{
    // The disabled button already covers these cases for a click; the test also keeps the
    // dereferences of state_ and destinationPath_ below valid for a direct call.
    if (!state_ || !destinationPath_ || exporting_) return;
    // Set before refresh(), which reads it to disable both buttons.
    exporting_ = true;
    refresh();
    // The package is written from copies taken now (the chunk lists are shared, not copied); the
    // page hears of the outcome only while it is there.
    // What the export put right of a stopped export's leftovers goes into its alert.
    using Outcome = std::pair<Result<std::filesystem::path>, QStringList>;
    // The captures are evaluated here, before the task is queued, and neither the page nor its
    // state is among them. The worker can therefore finish even if the page is closed, and later
    // edits to the index don't reach the package being written.
    QFuture<Outcome> future = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [name = query::ragPackageName(state_->project().name),
         folder = std::filesystem::path(utf8(*destinationPath_)),
         settings = state_->currentVariant().settings, index = state_->selectedIndex()] {
            // The package carries the runtime it builds on: the studio's own.
            // Out of memory, the export fails saying so: an exception here would reach the GUI thread
            // from the watcher's result().
            QStringList putRight;
            // The first function does the work; the second supplies the result when memory runs
            // out. Other failures come back inside the Result and take the same way to the alert.
            Result<std::filesystem::path> written = unlessOutOfMemory(
                [&] {
                    // The last argument collects the writer's messages into the task's own list,
                    // which travels back with the result, so no widget is touched from the worker
                    // thread.
                    return query::writeRAGPackage(
                        name, folder, settings, index.currentChunks(), runner::runtimePackagePath(), {}, {},
                        [&](const std::string& line) { putRight << QString::fromStdString(line); });
                },
                []() -> Result<std::filesystem::path> {
                    return outOfMemoryError("The export", "close other programs, then export again.");
                });
            return Outcome{std::move(written), putRight};
        });
    // A child of the page: if the page is destroyed first, the watcher goes with it and
    // showOutcome() is not called, while the task itself runs on.
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // Deletion waits for the event loop, so the watcher can still be read on the next line.
        watcher->deleteLater();
        // A copy of its own, so the references passed on stay valid while the alert is open,
        // whatever becomes of the watcher.
        const Outcome outcome = watcher->future().result();
        showOutcome(outcome.first, outcome.second);
    });
    // Given its future only after the connection is made; a task that finished very quickly could
    // otherwise signal before anyone listened.
    watcher->setFuture(future);
}

// Runs on the GUI thread at the end of an export, whether it succeeded or failed.
void ExportPage::showOutcome(const Result<std::filesystem::path>& outcome, const QStringList& putRight)
{
    // Appended to both alerts, set off by a blank line: two messages become a blank line and then
    // one line each, and none adds nothing.
    const QString putRightText =
        putRight.isEmpty() ? QString() : QStringLiteral("\n\n") + putRight.join(QLatin1Char('\n'));
    // Cleared before refresh(), so the buttons are enabled again by the time the alert appears.
    exporting_ = false;
    refresh();
    if (outcome.ok()) {
        // The path as it is, with what would hide or turn it around escaped.
        const QString folder = QString::fromStdString(lumisk::text::quotedValue(
            outcome.value().string(), lumisk::text::QuoteMarks::none, lumisk::text::kQuotedPathLimit));
        AlertSpec spec;
        spec.kind = AlertSpec::Kind::information;
        spec.text = QStringLiteral("Package generated");
        spec.informativeText = folder + putRightText;
        // "OK" only closes it: the folder is neither opened nor shown in the file manager.
        spec.buttons = {QStringLiteral("OK")};
        spec.cancelButton = 0;
        Alerts::run(spec, this);
    } else {
        Alerts::inform(QStringLiteral("Export failed"), qs(outcome.error().message()) + putRightText, this);
    }
    // Comes last, after the alert call and with exporting_ already false, for success and failure
    // alike. waitForExport() relies on it to end its loop.
    emit exportFinished();
}

// Blocks the caller but not the GUI: the nested event loop keeps delivering events, without which
// the watcher's finished signal would never arrive. With no export under way it returns at once,
// as no signal would come to end the loop.
void ExportPage::waitForExport()
{
    if (!exporting_) return;
    QEventLoop loop;
    // An outcome can't slip in between the test above and this connection, because it is delivered
    // by this same thread's event loop, which doesn't run until exec().
    connect(this, &ExportPage::exportFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace lumisk::screens
