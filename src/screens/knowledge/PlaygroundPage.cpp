/*
 * Shows one question's path from query to answer in a widget tree that is built once and then
 * refilled. The constructor sets up the question row, a notice line and a stack of three views:
 * spinner, placeholder and result. After that refresh() does the updating, called by the change
 * watcher and after typing. It takes the running question's progress or the finished result from
 * the selected index, and showResult() spreads it over the bars, legends, hit cards and text
 * views. The page keeps its own copy of what is shown in shown_, and saving a test case or copying
 * the prompt works from that copy, not from the question field.
 */
#include "screens/knowledge/PlaygroundPage.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/PageFactory.hpp"
#include "knowledge/IndexStatistics.hpp"
#include "lumisk/wire/EnumText.hpp"
#include "query/Evaluation.hpp"
#include "query/Playground.hpp"
#include "query/QueryContext.hpp"
#include "query/TestQuestions.hpp"
#include "query/WarmUp.hpp"
#include "screens/knowledge/PlaygroundPageParts.hpp"
#include "ui/Colors.hpp"
#include "ui/Divider.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/PageHeader.hpp"
#include "ui/Spinner.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

using model::AppState;
using model::IndexKind;
using model::PlaygroundResult;
using model::QueryTransform;

namespace {

// These are both the captions of the legend and the keys of stageValues_. Their order must match
// the ms and colour arrays in showResult() and the colours in buildResult(), since all are walked
// with one index from 0 to 3.
const char* const kStageLabels[] = {"Rewrite", "Search", "Pack", "Answer"};

QString lowerKindText(IndexKind kind)
{
    // Lower case because the name lands inside a phrase, as in "hybrid top-8" or "Live · hybrid
    // search + on-device model". QString::toLower() ignores the user's locale, so the result is
    // the same on every system.
    return qs(wire::textOf(kind)).toLower();
}

QString queryLabelText(QueryTransform transform)
{
    // There is no default branch, so a compiler can warn when a new transform has no label here. A
    // value outside the enumeration falls through to the empty string below.
    switch (transform) {
        case QueryTransform::direct:
            return QStringLiteral("Search query");
        case QueryTransform::rewrite:
            return QStringLiteral("Rewritten query");
        case QueryTransform::multiQuery:
            return QStringLiteral("Query variants, merged by rank");
        case QueryTransform::hyde:
            return QStringLiteral("Drafted hypothetical answer, searched as-is");
        case QueryTransform::tool:
            return QStringLiteral("Search queries issued by the model");
    }
    return {};
}

QWidget* gap(int height, QWidget* parent)
{
    // Space is a widget here, not layout spacing, so that refreshNotice() can hide it or change
    // its height along with the notice.
    auto* spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

QScrollArea* scrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // The content follows the viewport's width, and with no horizontal bar its text has to wrap or
    // elide. The vertical bar is kept on so that this width stays the same when an answer grows
    // past the visible height, which would otherwise make the text wrap anew.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area takes ownership of the content here, which is why callers may create it
    // without a parent.
    scroll->setWidget(content);
    return scroll;
}

// Whole milliseconds of the answer: its seconds with the fraction of a millisecond dropped.
std::int64_t answerMS(double seconds)
{
    // 1.2349 s gives 1234.9 and so 1234. The finite check is made on the product, so a
    // multiplication that overflows also gives 0. The clamp keeps the cast defined: a double
    // beyond the range of int64 must not be converted, and 9e15 is well inside it.
    const double ms = seconds * 1000.0;
    return std::isfinite(ms) ? static_cast<std::int64_t>(std::clamp(ms, -9e15, 9e15)) : 0;
}

}  // namespace

PlaygroundPage::PlaygroundPage(AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    // No spacing from the layout: the distances come from the gap widgets, so a hidden notice
    // leaves no double space behind.
    column->setSpacing(0);
    column->addWidget(
        new PageHeader(QStringLiteral("bubble.left.and.text.bubble.right.fill"), Colors::pink(),
                       QStringLiteral("Playground"),
                       QStringLiteral("Ask a question and see every step: the rewritten query, "
                                      "what was retrieved, what fit in the prompt, and the answer."),
                       nullptr, this));
    column->addWidget(gap(10, this));
    column->addWidget(buildQuestionRow());
    rowGap_ = gap(10, this);
    column->addWidget(rowGap_);
    notice_ = new QLabel(this);
    // The notice can carry a warm-up status taken from the index, so its text must not be
    // interpreted as rich text.
    notice_->setTextFormat(Qt::PlainText);
    notice_->setFont(Fonts::caption());
    notice_->setWordWrap(true);
    column->addWidget(notice_);
    noticeGap_ = gap(10, this);
    column->addWidget(noticeGap_);

    // The stack has to exist before buildResult() runs, because the result view is created as its
    // child.
    content_ = new QStackedWidget(this);
    askingView_ = new QWidget(content_);
    {
        auto* asking = new QVBoxLayout(askingView_);
        asking->setContentsMargins(0, 40, 0, 0);
        asking->addWidget(new Spinner(24, askingView_), 0, Qt::AlignHCenter);
        asking->addStretch(1);
    }
    placeholderView_ = new QWidget(content_);
    {
        auto* empty = new QVBoxLayout(placeholderView_);
        empty->setContentsMargins(0, 0, 0, 0);
        placeholder_ = secondaryLabel(QStringLiteral("Ask a question to see retrieval and the answer."),
                                      Fonts::bodyText(), placeholderView_);
        empty->addStretch(1);
        empty->addWidget(placeholder_);
        empty->addStretch(1);
    }
    resultView_ = buildResult();
    content_->addWidget(askingView_);
    content_->addWidget(placeholderView_);
    content_->addWidget(resultView_);
    // The stretch gives the stack all the height that the header, question row and notice leave
    // over.
    column->addWidget(content_, 1);

    // Other indexes' progress passes this page by; switching the selected index refreshes it.
    using Field = AppState::Field;
    watcher_ = new model::ChangeWatcher(
        state_, {Field::ragIndexes, Field::selectedRAGIndexID},
        [this](const model::Changes& changes) {
            // The filter moves to the newly selected index before the refresh. If it stayed on the
            // old one, the progress of a question asked in the new index would not reach this
            // page.
            if (changes.has(Field::selectedRAGIndexID))
                watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
            refresh();
        },
        this);
    // The callback sets the filter only when the selection changes, so the index selected at the
    // start needs it set here. The refresh that follows fills the page for the first time.
    watcher_->setItemFilter(Field::ragIndexes, state_->selectedIndex().id);
    refresh();
}

QWidget* PlaygroundPage::buildQuestionRow()
{
    auto* rowWidget = new QWidget(this);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    question_ = new QLineEdit(rowWidget);
    question_->setPlaceholderText(QStringLiteral("Ask a question\u2026"));
    // Every keystroke is the index's question; it is saved with the project but makes no undo step.
    connect(question_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires for the user's typing and not for setText(), so the text that refresh()
        // writes into the field doesn't come back here as an edit.
        if (!state_) return;
        // Held to the end of the handler, so it spans both the write to the index and the refresh.
        // The handler calls refresh() itself, since the Ask button depends on whether the question
        // is empty.
        const auto typing = watcher_->ownEdit();
        state_->setSelectedIndexField(&model::RAGIndex::playgroundQuestion, utf8(text));
        refresh();
    });
    connect(question_, &QLineEdit::returnPressed, this, [this] {
        // Return obeys the button's enabled state, so the conditions for asking are kept in one
        // place, in refresh().
        if (ask_->isEnabled()) ask();
    });
    row->addWidget(question_, 1);

    ask_ = new QPushButton(QStringLiteral("Ask"), rowWidget);
    ask_->setDefault(true);
    ask_->setAutoDefault(false);
    // A style sheet background replaces the native drawing of the button in its disabled state
    // too, so the faded colour has to be given explicitly for that state.
    ask_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                       "padding: 4px 14px; } QPushButton:disabled { background: %2; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::accent(), 0.35))));
    connect(ask_, &QPushButton::clicked, this, &PlaygroundPage::ask);
    row->addWidget(ask_);

    warmUp_ = new QPushButton(Icons::icon(QStringLiteral("flame"), Colors::primary()),
                              QStringLiteral("Warm Up"), rowWidget);
    warmUp_->setToolTip(plainToolTip(
        QStringLiteral("Pre-load the on-device model now, before asking a real question, so the first real "
                       "answer doesn't pay the cold-start cost.")));
    connect(warmUp_, &QPushButton::clicked, this, [this] {
        if (state_) query::warmUpModel(*state_);
    });
    row->addWidget(warmUp_);
    // Stands in for the Warm Up button: refresh() shows one of the two and hides the other,
    // depending on whether the index is warming up.
    warmUpSpinner_ = new Spinner(14, rowWidget);
    warmUpSpinner_->hide();
    row->addWidget(warmUpSpinner_);
    return rowWidget;
}

QWidget* PlaygroundPage::buildResult()
{
    auto* view = new QWidget(content_);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The stage bar and its legend.
    auto* stages = new QVBoxLayout;
    stages->setSpacing(6);
    stageBar_ = new SegmentBar(1, view);
    stages->addWidget(stageBar_);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(16);
    // The same four colours in the same order as in showResult(), so that each legend dot matches
    // its segment of the bar.
    const QColor colors[] = {Colors::blue(), Colors::indigo(), Colors::purple(), Colors::pink()};
    for (int i = 0; i < 4; ++i) {
        auto* item = new QHBoxLayout;
        item->setSpacing(4);
        item->addWidget(colorDot(colors[i], view));
        item->addWidget(secondaryLabel(QString::fromLatin1(kStageLabels[i]), Fonts::caption(), view));
        // The figures grow with the times measured: they give way, cut with "…", before the window.
        auto* value =
            elidedLabel({}, Fonts::withWeight(Fonts::caption(), QFont::Medium), Colors::primary(), view);
        item->addWidget(value);
        // Stored under the caption so that showResult() can update the figure and stageValue() can
        // look it up.
        stageValues_[QString::fromLatin1(kStageLabels[i])] = value;
        legend->addLayout(item);
    }
    legend->addStretch(1);
    total_ = elidedLabel({}, Fonts::withWeight(Fonts::caption(), QFont::DemiBold), Colors::primary(), view);
    legend->addWidget(total_);
    stages->addLayout(legend);
    // Under the stages, only when the search stage couldn't embed the question: why its vector
    // scores are all 0.
    searchNote_ = coloredLabel({}, Fonts::caption(), Colors::orange(), view);
    searchNote_->setWordWrap(true);
    searchNote_->hide();
    stages->addWidget(searchNote_);
    column->addLayout(stages);
    column->addWidget(gap(10, view));

    // split_ must be assigned before the two panes are built, because both use it as their parent.
    split_ = new QSplitter(Qt::Horizontal, view);
    // Together with the panes' minimum widths of 380 and 320 this keeps both visible: dragging the
    // handle can't fold either of them away.
    split_->setChildrenCollapsible(false);
    split_->addWidget(buildRetrievalPane());
    split_->addWidget(buildAnswerPane());
    // Equal factors share out additional width evenly between retrieval and answer when the window
    // grows.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 1);
    column->addWidget(split_, 1);
    return view;
}

QWidget* PlaygroundPage::buildRetrievalPane()
{
    auto* pane = new QWidget(split_);
    pane->setMinimumWidth(380);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    retrievedHeader_ = elidedLabel({}, Fonts::headline(), Colors::primary(), pane);
    header->addWidget(retrievedHeader_);
    header->addStretch(1);
    searchKind_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), pane);
    header->addWidget(searchKind_);
    column->addLayout(header);

    queryLabel_ = secondaryLabel({}, Fonts::caption(), pane);
    column->addWidget(queryLabel_);
    // The model's query (a drafted answer for HyDE) whole and selectable, as the answer.
    queryBox_ = new LongTextView(pane);
    queryBox_->setFont(Fonts::systemFont(12, QFont::Normal, true));
    queryBox_->setTextColor(Colors::primary());
    queryBox_->setContentsMargins(8, 8, 8, 8);
    queryBox_->setBackground(Colors::faded(Colors::primary(), 0.05), 6);
    queryBox_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
    column->addWidget(queryBox_);

    auto* cards = new QWidget;
    cardColumn_ = new QVBoxLayout(cards);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(10);
    // The stretch stays the last item of the column and pushes the cards to the top. showCards()
    // inserts in front of it, counting from 0.
    cardColumn_->addStretch(1);
    cardScroll_ = scrollArea(cards, pane);
    column->addWidget(cardScroll_, 1);
    return pane;
}

QWidget* PlaygroundPage::buildAnswerPane()
{
    auto* pane = new QWidget(split_);
    pane->setMinimumWidth(320);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(8, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // The heading is fixed, while the spinner beside it follows isAsking, so it also turns while a
    // partly finished result is already on view.
    header->addWidget(coloredLabel(QStringLiteral("Answer"), Fonts::headline(), Colors::primary(), pane));
    answerSpinner_ = new Spinner(12, pane);
    header->addWidget(answerSpinner_);
    header->addStretch(1);
    live_ = coloredLabel({}, Fonts::caption(), Colors::green(), pane);
    header->addWidget(live_);
    column->addLayout(header);

    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    answer_ = new LongTextView(body);
    answer_->setFont(Fonts::systemFont(13));
    answer_->setTextColor(Colors::primary());
    answer_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
    stack->addWidget(answer_);

    auto* actions = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Save as test case"), body);
    connect(save_, &QPushButton::clicked, this, &PlaygroundPage::saveAsTestCase);
    copy_ = new QPushButton(QStringLiteral("Copy prompt"), body);
    connect(copy_, &QPushButton::clicked, this, &PlaygroundPage::copyPrompt);
    actions->addWidget(save_);
    actions->addWidget(copy_);
    actions->addStretch(1);
    stack->addLayout(actions);
    stack->addWidget(divider(Qt::Horizontal, body));

    // Context window.
    auto* context = new QVBoxLayout;
    context->setSpacing(6);
    auto* contextHeader = new QHBoxLayout;
    contextHeader->addWidget(coloredLabel(QStringLiteral("Context window"),
                                          Fonts::withWeight(Fonts::subheadline(), QFont::Medium),
                                          Colors::primary(), body));
    contextHeader->addStretch(1);
    contextTotal_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), body);
    contextHeader->addWidget(contextTotal_);
    context->addLayout(contextHeader);
    contextBar_ = new SegmentBar(0, body);
    context->addWidget(contextBar_);
    // Four rows in the order instructions, chunks, question, answer reserve. showResult()
    // addresses them by index, so a row added or moved here needs the same change in its arrays.
    for (const QColor& color :
         {Colors::blue(), Colors::indigo(), Colors::purple(), Colors::faded(Colors::gray(), 0.3)}) {
        contextLegend_.push_back(new LegendRow(color, body));
        context->addWidget(contextLegend_.back());
    }
    stack->addLayout(context);

    // Answer breakdown.
    breakdownDivider_ = divider(Qt::Horizontal, body);
    stack->addWidget(breakdownDivider_);
    breakdown_ = new QWidget(body);
    auto* breakdown = new QVBoxLayout(breakdown_);
    breakdown->setContentsMargins(0, 0, 0, 0);
    breakdown->setSpacing(6);
    breakdown->addWidget(coloredLabel(QStringLiteral("Answer breakdown"),
                                      Fonts::withWeight(Fonts::subheadline(), QFont::Medium),
                                      Colors::primary(), breakdown_));
    auto* why = secondaryLabel(
        QStringLiteral("Usually most of the wait is the model reading the prompt, not writing the reply."),
        Fonts::caption(), breakdown_);
    why->setWordWrap(true);
    breakdown->addWidget(why);
    breakdownBar_ = new SegmentBar(0, breakdown_);
    breakdown->addWidget(breakdownBar_);
    // Row 0 is the reading of the prompt and row 1 the writing of the reply; showResult() fills
    // them by these indexes.
    for (const QColor& color : {Colors::pink(), Colors::faded(Colors::pink(), 0.35)}) {
        breakdownLegend_.push_back(new LegendRow(color, breakdown_));
        breakdown->addWidget(breakdownLegend_.back());
    }
    stack->addWidget(breakdown_);
    stack->addStretch(1);

    column->addWidget(scrollArea(body, pane), 1);
    return pane;
}

PlaygroundPage::Content PlaygroundPage::content() const
{
    // The answer is read from the stack itself, so no separate state has to be kept in step with
    // it. Anything other than the result or asking view counts as the placeholder.
    if (content_->currentWidget() == resultView_) return Content::result;
    if (content_->currentWidget() == askingView_) return Content::asking;
    return Content::placeholder;
}

QString PlaygroundPage::stageValue(const QString& label) const
{
    // Uses find() because operator[] would insert an entry and can't be called in a const method.
    // An unknown caption gives an empty string.
    const auto found = stageValues_.find(label);
    return found == stageValues_.end() ? QString() : found->second->text();
}

std::vector<RetrievedCard*> PlaygroundPage::cards() const
{
    // The layout is the list of cards, in the order they are displayed. The trailing stretch has
    // no widget, and qobject_cast turns that null into null, so it is skipped.
    std::vector<RetrievedCard*> found;
    for (int i = 0; i < cardColumn_->count(); ++i)
        if (auto* card = qobject_cast<RetrievedCard*>(cardColumn_->itemAt(i)->widget()))
            found.push_back(card);
    return found;
}

void PlaygroundPage::refresh()
{
    if (!state_) return;
    const model::RAGIndex& index = state_->selectedIndex();

    const QString question = qs(index.playgroundQuestion);
    // setText() would move the cursor to the end. While the user types in the middle of the
    // question the texts already agree, and the cursor stays where it is.
    if (question_->text() != question) question_->setText(question);
    // Only an empty question is refused here; one made of spaces counts as text. A running
    // question blocks the next until isAsking is cleared.
    ask_->setEnabled(!index.isAsking && !index.playgroundQuestion.empty() && query::canAsk(*state_));
    warmUp_->setEnabled(!index.isAsking && !index.isWarmingUp);
    warmUp_->setVisible(!index.isWarmingUp);
    warmUpSpinner_->setVisible(index.isWarmingUp);

    refreshNotice();

    // While asking, the question's progress shows as far as it has got; before its first stage
    // ends, the spinner alone.
    const PlaygroundResult* shown = nullptr;
    if (index.isAsking)
        shown = index.playgroundProgress ? &*index.playgroundProgress : nullptr;
    else if (index.playgroundResult)
        shown = &*index.playgroundResult;
    answerSpinner_->setVisible(index.isAsking);
    if (shown) {
        showResult(*shown);
        content_->setCurrentWidget(resultView_);
    } else {
        // Dropping the copy is what turns off Save and Copy below. The widgets of the hidden
        // result view keep their old contents until the next result is shown.
        shown_.reset();
        content_->setCurrentWidget(index.isAsking ? askingView_ : placeholderView_);
    }
    // These two must come after the branch above, which decides shown_. Saving needs at least one
    // hit because it takes the first one's breadcrumb, and both wait until the question has
    // finished.
    save_->setEnabled(!index.isAsking && shown_ && !shown_->retrieved.empty());
    copy_->setEnabled(!index.isAsking && shown_ && !shown_->fullPrompt.empty());
}

void PlaygroundPage::refreshNotice()
{
    // state_ is used unchecked here, so the caller must have tested it, as refresh() does. The
    // first condition that applies wins, going from what rules out asking altogether down to mere
    // status: with Spotlight selected and no chunks, only the Spotlight text appears.
    const model::RAGIndex& index = state_->selectedIndex();
    const IndexKind kind = state_->currentVariant().settings.index;
    QString text;
    QColor color = Colors::orange();
    if (kind == IndexKind::spotlight) {
        text = QStringLiteral(
            "Live retrieval currently covers Keyword, Vector, and Hybrid \u2014 Spotlight isn't "
            "implemented yet. Switch Settings to try it.");
    } else if (!query::canAsk(*state_)) {  // no chunks in any source
        text = QStringLiteral("No sources imported yet \u2014 add documents in Sources first.");
    } else if ((kind == IndexKind::vector || kind == IndexKind::hybrid) &&
               !query::allChunksHaveEmbeddings(*state_)) {
        text = QStringLiteral(
            "This index needs embeddings for the current chunks \u2014 click Build in the toolbar "
            "first.");
    } else if (index.warmUpStatus) {
        // Success is recognised by the opening words of the status. If the wording set by the
        // warm-up changes, this prefix must change with it, or a successful warm-up would be shown
        // in orange.
        text = qs(*index.warmUpStatus);
        if (!text.startsWith(QStringLiteral("Model warmed up")))
            color = Colors::orange();
        else
            color = Colors::green();
    }
    setTextIfChanged(notice_, text);
    setTextColor(notice_, color);
    notice_->setVisible(!text.isEmpty());
    noticeGap_->setVisible(!text.isEmpty());
    // Without a notice the row is followed by 10 pixels. With one, 6 pixels separate it from the
    // row above and the 10 of noticeGap_ come below it.
    rowGap_->setFixedHeight(text.isEmpty() ? 10 : 6);
}

void PlaygroundPage::showResult(const PlaygroundResult& result)
{
    // The copy is needed because the index's progress or result can be replaced before the user
    // clicks Save or Copy.
    shown_ = result;
    const model::BuildSettings& settings = state_->currentVariant().settings;

    // Stages.
    const std::int64_t ms[] = {result.rewriteMS, result.searchMS, result.packMS,
                               answerMS(result.answerSeconds)};
    const QColor colors[] = {Colors::blue(), Colors::indigo(), Colors::purple(), Colors::pink()};
    // Summed as doubles, so that very large times can't overflow an integer. With stages of 120,
    // 80, 0 and 1800 ms the total is 2000 and the shares are 0.06, 0.04, 0 and 0.9. The floor of 1
    // keeps the division defined when all times are 0, and the bar then gets four empty segments.
    double total = 0;
    for (std::int64_t value : ms) total += static_cast<double>(value);
    total = std::max(total, 1.0);
    std::vector<SegmentBar::Segment> segments;
    for (int i = 0; i < 4; ++i) {
        segments.push_back({static_cast<double>(ms[i]) / total, colors[i]});
        // The answer usually takes far longer than the other stages, so it alone is written in
        // seconds: 1800 becomes "1.80 s", while a search stays "80 ms".
        const QString value = i == 3 ? QString::asprintf("%.2f s", static_cast<double>(ms[i]) / 1000.0)
                                     : QString::number(ms[i]) + QStringLiteral(" ms");
        setTextIfChanged(stageValues_[QString::fromLatin1(kStageLabels[i])], value);
    }
    stageBar_->setSegments(std::move(segments));
    // The total starts from the unrounded answer seconds, not from the whole milliseconds used for
    // the bar: 200 ms of earlier stages and 1.8 s of answer give "Total 2.00 s".
    const double totalSeconds =
        static_cast<double>(result.rewriteMS + result.searchMS + result.packMS) / 1000.0 +
        result.answerSeconds;
    setTextIfChanged(
        total_, QStringLiteral("Total ") + QString::asprintf("%.2f", totalSeconds) + QStringLiteral(" s"));
    if (result.embeddingFailure)
        setTextIfChanged(searchNote_,
                         QStringLiteral("Search: ") + qs(retrieval::embeddingProblemText(
                                                          *result.embeddingFailure, "question", false)));
    // Hidden when there is no failure, so the text of an earlier one may remain in the label
    // without being seen.
    searchNote_->setVisible(result.embeddingFailure.has_value());

    // Retrieval.
    setTextIfChanged(retrievedHeader_, QStringLiteral("Retrieved \u00b7 ") +
                                           QString::number(result.retrieved.size()) + QStringLiteral(" of ") +
                                           QString::number(knowledge::totalChunkCount(*state_)));
    setTextIfChanged(searchKind_, lowerKindText(settings.index) + QStringLiteral(" top-") +
                                      QString::number(query::wholeTopK(settings)));
    setTextIfChanged(queryLabel_, queryLabelText(settings.transform));
    // refresh() also runs for changes that leave the query as it was. Comparing first means the
    // view is given new text only when the bytes differ; the answer below is treated the same way.
    if (!queryBox_->holdsUtf8(result.rewrittenQuery)) queryBox_->setUtf8Text(result.rewrittenQuery);
    showCards(result.retrieved);

    // Answer.
    if (!answer_->holdsUtf8(result.answer)) answer_->setUtf8Text(result.answer);
    setTextIfChanged(live_, QStringLiteral("Live \u00b7 ") + lowerKindText(settings.index) +
                                QStringLiteral(" search + on-device model"));

    // At least 1, because the segment sizes below are divided by it.
    const double budget = std::max(1.0, static_cast<double>(query::wholeContextBudget(settings)));
    // The reserve for the answer counts as used although it isn't part of the prompt text. For
    // example 300 + 2500 + 20 + 1000 tokens read "3820 of 4096 tokens" with a budget of 4096.
    const std::int64_t used =
        result.instructionsTokens + result.contextTokens + result.questionTokens + result.answerReserveTokens;
    setTextIfChanged(contextTotal_, QString::number(used) + QStringLiteral(" of ") +
                                        QString::number(static_cast<std::int64_t>(budget)) +
                                        QStringLiteral(" tokens"));
    const std::int64_t sizes[] = {result.instructionsTokens, result.contextTokens, result.questionTokens,
                                  result.answerReserveTokens};
    const QColor contextColors[] = {Colors::blue(), Colors::indigo(), Colors::purple(),
                                    Colors::faded(Colors::gray(), 0.3)};
    // Not every hit has to fit in the prompt, so this count can be lower than the number in the
    // "Retrieved" header.
    const auto inPrompt = std::count_if(result.retrieved.begin(), result.retrieved.end(),
                                        [](const model::RetrievedChunk& chunk) { return chunk.inPrompt; });
    const QString labels[] = {QStringLiteral("Instructions"),
                              QString::number(inPrompt) + QStringLiteral(" chunks"),
                              QStringLiteral("Question"), QStringLiteral("Answer reserve")};
    std::vector<SegmentBar::Segment> contextSegments;
    // The shares are of the whole budget, not of the tokens used, so they add up to less than 1
    // while there is room left: 3820 of 4096 fills about 0.93 of the bar.
    for (int i = 0; i < 4; ++i) {
        contextSegments.push_back({static_cast<double>(sizes[i]) / budget, contextColors[i]});
        contextLegend_[static_cast<std::size_t>(i)]->setTexts(labels[i], QString::number(sizes[i]));
    }
    contextBar_->setSegments(std::move(contextSegments));

    breakdownDivider_->setVisible(result.answerBreakdown.has_value());
    breakdown_->setVisible(result.answerBreakdown.has_value());
    if (result.answerBreakdown) {
        const model::AnswerBreakdown& b = *result.answerBreakdown;
        // The two parts are measured against their own sum, so 1500 ms of reading and 500 ms of
        // writing give 0.75 and 0.25. The floor of 1 covers the case where both are 0.
        const double sum = std::max(1.0, static_cast<double>(b.promptMS + b.generationMS));
        breakdownBar_->setSegments(
            {{static_cast<double>(b.promptMS) / sum, Colors::pink()},
             {static_cast<double>(b.generationMS) / sum, Colors::faded(Colors::pink(), 0.35)}});
        QString reading = QStringLiteral("Processing prompt \u00b7 ") + QString::number(b.inputTokens) +
                          QStringLiteral(" tokens");
        // The cached count is mentioned only when there is one, so a prompt without cached tokens
        // doesn't read "(0 cached)".
        if (b.cachedInputTokens >= 1)
            reading +=
                QStringLiteral(" (") + QString::number(b.cachedInputTokens) + QStringLiteral(" cached)");
        breakdownLegend_[0]->setTexts(reading, QString::number(b.promptMS) + QStringLiteral(" ms"));
        breakdownLegend_[1]->setTexts(QStringLiteral("Generating reply \u00b7 ") +
                                          QString::number(b.outputTokens) + QStringLiteral(" tokens"),
                                      QString::number(b.generationMS) + QStringLiteral(" ms"));
    }
}

void PlaygroundPage::showCards(const std::vector<model::RetrievedChunk>& retrieved)
{
    // The cards are rebuilt only when the hits change, not while the answer streams.
    if (shownCards_ && *shownCards_ == retrieved) return;
    // An optional, so that "nothing shown yet" differs from "an empty list shown". It must change
    // together with the cards in the column, since the comparison above relies on it to describe
    // them.
    shownCards_ = retrieved;
    // cards() returns its own vector, so the layout can be changed during the loop. Taking a card
    // out of the layout has effect at once, which keeps the insert positions below right; the
    // widget itself is freed later by the event loop.
    for (RetrievedCard* card : cards()) {
        cardColumn_->removeWidget(card);
        card->deleteLater();
    }
    // Three hits go to positions 0, 1 and 2 in the order they were retrieved, and the stretch
    // moves down to position 3.
    int at = 0;
    for (const model::RetrievedChunk& chunk : retrieved)
        cardColumn_->insertWidget(at++, new RetrievedCard(chunk, cardColumn_->parentWidget()));
}

void PlaygroundPage::ask()
{
    // Nothing is displayed from here: progress and answer are written to the index and reach the
    // page through refresh().
    if (state_) query::runPlaygroundQuery(*state_);
}

void PlaygroundPage::saveAsTestCase()
{
    // The checks repeat the button's enabled condition because front() on an empty list is
    // undefined. The question comes from the shown result, so text typed since then doesn't get
    // paired with the hits of an earlier question.
    if (!state_ || !shown_ || shown_->retrieved.empty()) return;
    query::addTestQuestion(*state_, shown_->question, shown_->retrieved.front().breadcrumb);
}

void PlaygroundPage::copyPrompt()
{
    // What is copied is the prompt stored with the shown result, so later changes to the settings
    // or the question don't alter it.
    if (!shown_ || shown_->fullPrompt.empty()) return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(shown_->fullPrompt));
}

}  // namespace lumisk::screens
