/*
 * Shows how well the selected index's test questions are answered and lets the user edit, import,
 * draft and run them. Control goes one way round: buttons and lists change the state, the
 * ChangeWatcher notices, and refresh() rewrites the whole page from the state, so handlers don't
 * update the widgets that show it. The constructor builds the widgets first, then the watcher,
 * then refreshes. Alerts and file choosers run event loops of their own, and the import is a
 * coroutine, so code after them checks again that the page and the state still exist.
 */
#include "screens/knowledge/EvaluationPage.hpp"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "app/CommandActions.hpp"
#include "query/QueryContext.hpp"
#include "query/TestQuestionImporter.hpp"
#include "query/TestQuestions.hpp"
#include "screens/knowledge/EvaluationPageParts.hpp"
#include "screens/knowledge/EvaluationPageQuestions.hpp"
#include "screens/knowledge/EvaluationPageVariants.hpp"
#include "ui/Alerts.hpp"
#include "ui/Colors.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/FileChoosers.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/PageHeader.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using app::CommandID;
using model::AppState;
using model::RAGIndex;

namespace {

// One chooser shared by all pages, created empty on first use. As a function's static it exists
// before setFileChooser() can assign it, whatever the order of initialization.
EvaluationPage::FileChooser& fileChooser()
{
    static EvaluationPage::FileChooser chooser;
    return chooser;
}

QString chooseFile(QWidget* parent)
{
    // A chooser that has been set replaces the dialog entirely. Either way an empty path means the
    // user cancelled.
    if (fileChooser()) return fileChooser()(parent);
    return ui::chooseFile(
        {ui::FileChoice::Kind::openFile, QStringLiteral("Import Test Cases"), QString(),
         QStringLiteral("Comma-separated text (*.csv);;Plain text (*.txt *.text);;All files (*)")},
        parent);
}

// A progress bar 100 wide with its "3/15" after it: what stands in for a running operation's button.
// The count gives way, cut with "…", before the header's buttons and the window do.
QWidget* progressPair(QProgressBar*& bar, QLabel*& count, QWidget* parent)
{
    // The bar and the count are handed back through the reference parameters, so the page's
    // members point at them. Both are children of the pair, so hiding or showing the pair is
    // enough. It starts hidden until setProgress() shows it.
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    bar = new QProgressBar(pair);
    bar->setFixedWidth(100);
    bar->setTextVisible(false);
    count = elidedLabel({}, Fonts::caption(), Colors::secondary(), pair);
    row->addWidget(bar, 0, Qt::AlignVCenter);
    row->addWidget(count, 0, Qt::AlignVCenter);
    pair->hide();
    return pair;
}

void setProgress(QWidget* pair, QProgressBar* bar, QLabel* count, const model::Progress& progress,
                 std::int64_t shownTotal)
{
    // QProgressBar counts in int while progress is 64-bit: 3000000000 becomes 2147483647 and -1
    // becomes 0, where a plain cast could wrap round.
    const auto clampInt = [](std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
    };
    // The range comes before the value because QProgressBar ignores a value outside its range. The
    // value is capped for the same reason: 16 completed of 15 shows a full bar instead of leaving
    // the old position. The text beside it gets the progress uncapped.
    if (bar->maximum() != clampInt(shownTotal)) bar->setRange(0, clampInt(shownTotal));
    bar->setValue(std::min(clampInt(progress.completed), bar->maximum()));
    setTextIfChanged(count, EvaluationTexts::progress(progress));
    pair->show();
}

// Returns only when the box is closed. Events are handled meanwhile, so the caller must not rely
// on pointers or state it read before the call.
void alert(const QString& title, const QString& message, AlertSpec::Kind kind, QWidget* parent)
{
    AlertSpec spec;
    spec.kind = kind;
    spec.text = title;
    spec.informativeText = message;
    spec.buttons = {QStringLiteral("OK")};
    spec.cancelButton = 0;
    Alerts::run(spec, parent);
}

}  // namespace

void EvaluationPage::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

EvaluationPage::EvaluationPage(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    // Has to exist before makeActionBar() runs, since that binds the Draft and Run buttons to it.
    commands_ = new app::CommandActions(this);
    commands_->setState(state_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(16);

    page->addWidget(new PageHeader(
        QStringLiteral("checkmark.seal.fill"), Colors::green(), QStringLiteral("Evaluation"),
        QStringLiteral("Retrieval scored against your test set using the same real search Playground uses."),
        makeActionBar(), this));

    notice_ = coloredLabel({}, Fonts::caption(), Colors::orange(), this);
    notice_->setWordWrap(true);
    notice_->hide();
    page->addWidget(notice_);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    const std::array<QString, 4> titles{QStringLiteral("Recall@5"), QStringLiteral("MRR"),
                                        QStringLiteral("Questions"), QStringLiteral("Failing")};
    // refresh() reaches the tiles through recallTile, mrrTile, questionsTile and failingTile, so
    // the order of the titles has to agree with those constants.
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i] = new SummaryTile(titles[i], this);
        tiles->addWidget(tiles_[i], 1, Qt::AlignVCenter);
    }
    page->addLayout(tiles);

    auto* comparison = new QVBoxLayout;
    comparison->setSpacing(8);
    variantsHeading_ = coloredLabel({}, Fonts::headline(), Colors::primary(), this);
    variants_ = new VariantTable(state_, this);
    comparison->addWidget(variantsHeading_);
    comparison->addWidget(variants_);
    page->addLayout(comparison);
    // The click only records the choice in the state. The selection is part of ragIndexes, so the
    // watcher's refresh is what brings the tiles and the table in line with the new variant.
    connect(variants_, &VariantTable::variantClicked, this, [this](const Uuid& id) {
        if (!state_) return;
        state_->updateSelectedIndex([&](RAGIndex& index) { index.selectedVariantID = id; });
        state_->scheduleCheckpoint();
    });

    page->addWidget(makeAddForm());
    page->addWidget(makeSplit(), 1);

    // Comes after all the widgets, since its callback is refresh(), which touches every one of
    // them, and before the first refresh(), which sets a filter on the watcher.
    watcher_ = new model::ChangeWatcher(
        state_, {AppState::Field::ragIndexes, AppState::Field::selectedRAGIndexID},
        [this](const model::Changes&) { refresh(); }, this);
    refresh();
}

QWidget* EvaluationPage::makeActionBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    // Each progress pair sits directly before the button it stands in for. refresh() shows one of
    // the two, and a hidden widget takes no room in the layout, so the swap happens in place.
    draftProgress_ = progressPair(draftBar_, draftCount_, bar);
    draft_ = new QPushButton(QStringLiteral("Draft Questions"), bar);
    // The button follows its command through this binding, so there is no click handler here, and
    // refresh() only changes whether it is visible, not whether it is enabled.
    commands_->bindButton(draft_, CommandID::draftTestQuestions);

    import_ = new QPushButton(QStringLiteral("Import\u2026"), bar);
    import_->setToolTip(QStringLiteral("Import test cases from a CSV file: question,expected breadcrumb"));
    connect(import_, &QPushButton::clicked, this, &EvaluationPage::chooseAndImport);

    clearAll_ = new QPushButton(QStringLiteral("Clear All"), bar);
    {
        // Destructive: red while it can act, the usual disabled look otherwise.
        QPalette palette = clearAll_->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::ButtonText, Colors::red());
        clearAll_->setPalette(palette);
    }
    connect(clearAll_, &QPushButton::clicked, this, [this] {
        if (state_) query::clearAllTestQuestions(*state_);
    });

    runProgress_ = progressPair(runBar_, runCount_, bar);
    run_ = new QPushButton(QStringLiteral("Run Evaluation"), bar);
    run_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 4px 12px; }"
                       "QPushButton:disabled { background: %2; color: %3; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::secondary(), 0.2)),
                 Colors::css(Colors::secondary())));
    commands_->bindButton(run_, CommandID::runEvaluation);

    for (QWidget* control :
         std::initializer_list<QWidget*>{draftProgress_, draft_, import_, clearAll_, runProgress_, run_})
        row->addWidget(control, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* EvaluationPage::makeAddForm()
{
    auto* form = new QWidget(this);
    auto* row = new QHBoxLayout(form);
    row->setContentsMargins(0, 0, 0, 0);
    newQuestion_ = new QLineEdit(form);
    newQuestion_->setPlaceholderText(QStringLiteral("Question"));
    newBreadcrumb_ = new QLineEdit(form);
    newBreadcrumb_->setPlaceholderText(
        QStringLiteral("Expected breadcrumb, e.g. Account & security > Passkeys"));
    add_ = new QPushButton(QStringLiteral("Add"), form);
    add_->setAutoDefault(false);
    // Both fields start empty and textChanged fires only on a change, so the starting state has to
    // be set by hand.
    add_->setEnabled(false);
    row->addWidget(newQuestion_, 1);
    row->addWidget(newBreadcrumb_, 1);
    row->addWidget(add_);
    // Filled means not empty: a field of spaces counts.
    const auto enable = [this] {
        add_->setEnabled(!newQuestion_->text().isEmpty() && !newBreadcrumb_->text().isEmpty());
    };
    connect(newQuestion_, &QLineEdit::textChanged, this, enable);
    connect(newBreadcrumb_, &QLineEdit::textChanged, this, enable);
    connect(add_, &QPushButton::clicked, this, &EvaluationPage::addQuestion);
    return form;
}

QWidget* EvaluationPage::makeSplit()
{
    split_ = new QSplitter(Qt::Horizontal, this);
    // Keeps a drag of the handle from folding a pane away: each side stops at its minimum width.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);

    auto* left = new QWidget(split_);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 8, 0);
    leftColumn->setSpacing(8);
    questionsHeading_ = coloredLabel({}, Fonts::headline(), Colors::primary(), left);
    leftColumn->addWidget(questionsHeading_);
    auto* listPanel = new RoundedPanel(left);
    auto* panelColumn = new QVBoxLayout(listPanel);
    panelColumn->setContentsMargins(1, 1, 1, 1);
    listStack_ = new QStackedWidget(listPanel);
    auto* emptyPane = new QWidget(listStack_);
    auto* emptyColumn = new QVBoxLayout(emptyPane);
    emptyColumn->setContentsMargins(10, 10, 10, 10);
    emptyList_ = secondaryLabel(
        QStringLiteral("No test questions yet \u2014 add one above, or use \"Save as test case\" in "
                       "Playground."),
        Fonts::caption(), emptyPane);
    emptyList_->setWordWrap(true);
    emptyColumn->addWidget(emptyList_);
    emptyColumn->addStretch(1);
    listModel_ = new QuestionListModel(state_, this);
    list_ = new QuestionListView(listModel_, listStack_);
    // The order of insertion is what refresh() relies on: page 0 is the empty note, page 1 the
    // list.
    listStack_->addWidget(emptyPane);
    listStack_->addWidget(list_);
    panelColumn->addWidget(listStack_);
    leftColumn->addWidget(listPanel, 1);
    // 360 for the list panel itself plus the 8 of the column's right margin, 368 in all.
    left->setMinimumWidth(360 + 8);

    connect(list_, &QuestionListView::questionClicked, this, [this](const Uuid& id) {
        if (state_)
            state_->updateSelectedIndex([&](RAGIndex& index) { index.selectedFailingQuestionID = id; });
    });
    // The list and the detail card share this handler, so a question is removed the same way from
    // both.
    const auto remove = [this](const Uuid& id) {
        if (state_) query::removeTestQuestion(*state_, id);
    };
    connect(list_, &QuestionListView::removeRequested, this, remove);

    detailStack_ = new QStackedWidget(split_);
    detailStack_->setMinimumWidth(320);
    // Page 0 is the blank widget and the card becomes page 1; refresh() picks between them by
    // these numbers.
    detailStack_->addWidget(new QWidget(detailStack_));  // nothing selected: a clear area
    auto* card = new RoundedPanel(detailStack_);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    // A long question or breadcrumb scrolls inside the card instead of being cut at a short window.
    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    // The detail follows the width of the viewport, which lets its labels wrap; with the
    // horizontal bar off, only the height can scroll.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    detail_ = new QuestionDetail(scroll);
    detail_->setAutoFillBackground(false);
    // Wrapped labels would otherwise be squeezed below their text: the detail keeps its height.
    detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    scroll->setWidget(detail_);
    scroll->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    cardColumn->addWidget(scroll);
    detailCard_ = card;
    detailStack_->addWidget(card);
    connect(detail_, &QuestionDetail::removeRequested, this, remove);
    connect(detail_, &QuestionDetail::openInPlayground, this, [this](const Uuid& id) {
        if (!state_) return;
        // The text is taken from the state, and only if the question selected there is still the
        // one the button was pressed for. If the selection has moved on or is gone, the click does
        // nothing rather than open a different question.
        const auto question = query::selectedFailingQuestion(*state_);
        if (!question || question->id != id) return;
        // The question is stored before the tab is switched, so it is already in place when
        // Playground comes up.
        state_->updateSelectedIndex([&](RAGIndex& index) { index.playgroundQuestion = question->question; });
        state_->setSelectedTab(model::AppTab::playground);
    });

    split_->addWidget(left);
    split_->addWidget(detailStack_);
    // Spare width is shared three to two: of 500 extra pixels the list gets 300 and the detail
    // 200.
    split_->setStretchFactor(0, 3);
    split_->setStretchFactor(1, 2);
    return split_;
}

// Called at the start of each refresh. The filter covers ragIndexes only, so a change of
// selectedRAGIndexID still reaches refresh(), which then moves the filter to the newly selected
// index.
void EvaluationPage::watchSelectedIndex()
{
    // Other indexes' progress passes the page by; the filter follows the selection.
    watcher_->setItemFilter(AppState::Field::ragIndexes, state_->selectedIndex().id);
}

// Rewrites the whole page from the selected index, without looking at what changed. It can run
// often while an operation reports progress, so texts go through setTextIfChanged.
void EvaluationPage::refresh()
{
    if (!state_) return;
    watchSelectedIndex();
    const RAGIndex& index = state_->selectedIndex();
    const model::Variant& variant = state_->currentVariant();
    const auto questionCount = static_cast<std::int64_t>(index.testQuestions.size());
    const std::int64_t failing = EvaluationTexts::failingCount(index);

    // Action bar. Draft and Run follow their commands' rules; the progress pairs stand in for them.
    draft_->setVisible(!index.draftProgress);
    // The draft's total is passed as it is: at 0 the range is 0 to 0, which Qt draws as a moving
    // bar with no known end.
    if (index.draftProgress)
        setProgress(draftProgress_, draftBar_, draftCount_, *index.draftProgress, index.draftProgress->total);
    else
        draftProgress_->hide();
    run_->setVisible(!index.evaluateProgress);
    if (index.evaluateProgress)
        setProgress(runProgress_, runBar_, runCount_, *index.evaluateProgress,
                    std::max<std::int64_t>(index.evaluateProgress->total, 1));
    else
        runProgress_->hide();
    // A run writes to the questions it started with: they stay while it runs.
    clearAll_->setEnabled(questionCount > 0 && !index.isEvaluating);

    // The order of these steps is the order of precedence: each later one applies only while the
    // notice is still empty, so a readiness notice hides anything left from the last run. The
    // check of the embedded chunks is passed as a function, which leaves it to readinessNotice
    // whether to run it.
    QString notice =
        EvaluationTexts::readinessNotice(*state_, [&] { return embeddedChunks_.allChunksEmbedded(*state_); });
    // Else why the last run stopped without a score, what its questions met when they were searched
    // by vector, or why one failed without the model's search.
    if (notice.isEmpty() && index.evaluationStop) notice = EvaluationTexts::stopNotice(*index.evaluationStop);
    if (notice.isEmpty() && index.evaluationEmbeddingProblem)
        notice = QStringLiteral("Evaluation: ") +
                 EvaluationTexts::embeddingNotice(*index.evaluationEmbeddingProblem,
                                                  index.evaluationEmbeddingQuestion);
    if (notice.isEmpty() && index.evaluationRequestFailure)
        notice = QStringLiteral(
                     "Evaluation: the model server refused a question's request, so that question "
                     "counts as failing \u2014 ") +
                 qs(*index.evaluationRequestFailure);
    setTextIfChanged(notice_, notice);
    // Hidden when there is nothing to say, so the empty label doesn't leave a gap with the page's
    // spacing around it.
    notice_->setVisible(!notice.isEmpty());

    // The scores come from the current variant, while the question counts below come from the
    // index, so choosing another variant changes which scores these two tiles read.
    tiles_[recallTile]->setValue(EvaluationTexts::score(variant.recallAt5),
                                 EvaluationTexts::scoreSubtitle(variant.recallAt5, questionCount),
                                 Colors::secondary());
    tiles_[mrrTile]->setValue(EvaluationTexts::score(variant.mrr),
                              EvaluationTexts::scoreSubtitle(variant.mrr, questionCount),
                              Colors::secondary());
    tiles_[questionsTile]->setValue(
        QString::number(questionCount),
        QString::number(EvaluationTexts::passingCount(index)) + QStringLiteral(" passing"),
        Colors::secondary());
    tiles_[failingTile]->setValue(QString::number(failing), QStringLiteral("drill in below"),
                                  failing >= 1 ? Colors::orange() : Colors::secondary());

    setTextIfChanged(variantsHeading_, EvaluationTexts::variantsHeading(questionCount));
    variants_->sync();

    setTextIfChanged(questionsHeading_, EvaluationTexts::questionsHeading(questionCount, failing));
    listModel_->sync();
    // The same rule as for Clear All, applied to single questions here and in the detail card.
    list_->setRemovable(!index.isEvaluating);
    listStack_->setCurrentIndex(questionCount == 0 ? 0 : 1);

    const auto selected = query::selectedFailingQuestion(*state_);
    // Without a selection the detail is left as it was; the blank page then covers it.
    if (selected) detail_->setQuestion(*selected, query::wholeTopK(variant.settings), !index.isEvaluating);
    detailStack_->setCurrentIndex(selected ? 1 : 0);

    if (index.importError && !importProblemShowing_) {
        // Set before the timer is started, not when the alert opens: further refreshes may come in
        // between, and each would queue another alert for the same error.
        importProblemShowing_ = true;
        // Not from inside the refresh: the alert runs a loop of its own.
        QTimer::singleShot(0, this, &EvaluationPage::showImportProblem);
    }
}

// Runs from the event loop some time after refresh() queued it, so it looks up the index and its
// error anew. If the error has gone by then, it only lowers the flag, so that a later error can be
// shown.
void EvaluationPage::showImportProblem()
{
    // The page may be deleted while the alert's loop runs. This pointer then turns null, and the
    // check after the alert returns before any member is touched.
    QPointer<EvaluationPage> self(this);
    const RAGIndex* index = state_ ? &state_->selectedIndex() : nullptr;
    if (!index || !index->importError) {
        importProblemShowing_ = false;
        return;
    }
    // Copied, because the selection can change and the index pointer can go stale while the alert
    // is open. The error is then cleared on the index it was shown for, not on whichever is
    // selected by that time.
    const Uuid indexID = index->id;
    alert(QStringLiteral("Import problem"), qs(*index->importError), AlertSpec::Kind::warning, this);
    if (!self) return;
    if (state_) state_->updateRAGIndex(indexID, [](RAGIndex& shown) { shown.importError.reset(); });
    // Lowered last: until the error is cleared, a refresh would find it still there and queue the
    // alert again.
    importProblemShowing_ = false;
}

void EvaluationPage::addQuestion()
{
    if (!state_) return;
    const QString question = newQuestion_->text();
    const QString breadcrumb = newBreadcrumb_->text();
    // The same test that enables the Add button, repeated so the method holds by itself.
    if (question.isEmpty() || breadcrumb.isEmpty()) return;
    // The breadcrumb is stored as its pieces, not as the text typed, so it has to split into at
    // least one.
    std::vector<std::string> pieces = query::TestQuestionImporter::splitBreadcrumb(utf8(breadcrumb));
    if (pieces.empty()) return;  // only ">" and spaces: both fields keep their text
    query::addTestQuestion(*state_, utf8(question), std::move(pieces));
    // Cleared only after the question has been added. Emptying the fields fires textChanged, which
    // disables Add again.
    newQuestion_->clear();
    newBreadcrumb_->clear();
}

// Asks for a file and starts the import without waiting for it: importFile() returns at its first
// suspension and finishes later from the event loop.
void EvaluationPage::chooseAndImport()
{
    // Marks the time the chooser is open, during which other events of the page may still be
    // handled.
    importing_ = true;
    const QString path = chooseFile(this);
    importing_ = false;
    if (path.isEmpty() || !state_) return;  // cancelled: nothing happens
    // Counted up before the start and down in importFile() once the reading is done. It is a count
    // rather than a flag because a second import can be started while the first is still reading.
    ++importsRunning_;
    importFile(QPointer<EvaluationPage>(this), state_, path);
}

// Everything it needs comes in by value, because the coroutine goes on after chooseAndImport() has
// returned and its locals are gone. The QPointers let it notice that the page or the state was
// deleted in the meantime.
QCoro::Task<> EvaluationPage::importFile(QPointer<EvaluationPage> page, QPointer<AppState> state,
                                         QString path)
{
    // Local bytes of the name: a Linux file name need not be UTF-8.
    std::filesystem::path file(QFile::encodeName(path).toStdString());
    auto reading = query::importTestCasesOffThread(state, std::move(file));
    const query::ImportCounts counts = co_await std::move(reading);
    // The page may have been closed during the wait. The reading has finished by then, and only
    // the count and the message are skipped.
    if (!page) co_return;
    // Done before the alert, whose loop can last as long as the user likes and may outlive the
    // page; the import itself is over at this point.
    --page->importsRunning_;
    // A result of 0 imported and 3 skipped is still reported; only 0 and 0 shows no message here.
    if (counts.imported > 0 || counts.skipped >= 1)
        alert(QStringLiteral("Import test cases"),
              EvaluationTexts::importResult(counts.imported, counts.skipped), AlertSpec::Kind::information,
              page);
}

}  // namespace lumisk::screens
