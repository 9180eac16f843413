/*
 * Runs an agent on typed sample input and draws its answer, keeping input, result and run number
 * in one slot per agent id. A click goes through runAgent into the coroutine awaitRun, which
 * writes the result back to the slot it started from and calls refresh if that agent is still on
 * screen. Starting and cancelling both raise the slot's run number, so a result that comes back
 * under an older number is dropped. Drawing goes the other way: refresh reads the shown slot,
 * updates the run row and rebuilds the result area when agent or run has changed. Text callbacks
 * given to cells and cards look the result up again when asked.
 */
#include "screens/agents/AgentPlaygroundTab.hpp"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>
#include <variant>

#include "model/AppState.hpp"
#include "screens/agents/AgentPlaygroundParts.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Pill.hpp"
#include "ui/Spinner.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using agents::AgentOutputField;
using agents::AgentRunResult;
using namespace lumisk::ui;

namespace {

// The table is set to the full height of its content, so fitRows adds these up itself: kRowHeight
// is the least a row gets, kHeaderHeight the fixed height of the header.
constexpr int kRowHeight = 30;
constexpr int kHeaderHeight = 28;

QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    return secondaryLabel(text, Fonts::systemFont(12, QFont::DemiBold), parent);
}

// `whole` gives the whole plain value, or the case's description, when it is asked for.
QWidget* valueCell(const AgentOutputField& field, const std::function<WholeText()>& whole, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    // The branches are chosen at compile time because `text`, `name` and `description` exist only
    // on their own alternatives; a plain `if` would not compile for the others. Whatever is
    // neither plain text nor an enum case falls to the dash.
    std::visit(
        [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, agents::AgentOutputFieldValue::Plain>) {
                auto* text = new ClampedLabel(2, cell);
                text->setFont(Fonts::systemFont(12, QFont::Normal, true));
                text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                // A reply's value can run to megabytes: the cell lays out its two lines' worth, and
                // its tooltip and Copy reach the whole.
                showWholeText(text, value.text, whole);
                row->addWidget(text, 1);
            } else if constexpr (std::is_same_v<V, agents::AgentOutputFieldValue::EnumCase>) {
                // The pill over its description, centred in the row.
                auto* column = new QVBoxLayout;
                column->setSpacing(2);
                // This stretch and the one after the description share the spare height, so a case
                // without a description still has its pill centred.
                column->addStretch(1);
                column->addWidget(new Pill(qs(value.name), Colors::accent(), {}, cell), 0, Qt::AlignLeft);
                if (value.description) {
                    auto* description = new ClampedLabel(2, cell);
                    description->setFont(Fonts::caption2());
                    setTextColor(description, Colors::secondary());
                    showWholeText(description, *value.description, whole);
                    column->addWidget(description);
                }
                column->addStretch(1);
                row->addLayout(column, 1);
            } else {
                // fieldText gives the same dash for this alternative, so copying the cell yields
                // what it shows.
                row->addWidget(secondaryLabel(QStringLiteral("—"), Fonts::systemFont(12), cell));
                row->addStretch(1);
            }
        },
        field.value.value);
    return cell;
}

}  // namespace

QString durationText(double seconds)
{
    // asprintf takes no notice of the locale, which is what keeps the full stop. Short runs round
    // down to nothing: 0.004 reads "0.00s".
    return QString::asprintf("%.2fs", seconds);
}

QString scoreText(double score)
{
    // Rounded for display, so two scores that differ can read alike: 0.996 and 1.0 both give
    // "1.00".
    return QString::asprintf("%.2f", score);
}

AgentPlaygroundTab::AgentPlaygroundTab(model::AppState& state, const QUuid& agentId, QWidget* parent)
    : AgentPlaygroundTab(state, uuidOf(agentId), parent)
{
}

// build has to come first, since refresh writes to the widgets it creates. With slots_ still
// empty, that first refresh hides the result blocks and leaves Run disabled.
AgentPlaygroundTab::AgentPlaygroundTab(model::AppState& state, const Uuid& agentId, QWidget* parent)
    : AgentTab(state, agentId, parent)
{
    build();
    refresh();
}

// Runs of agents no longer shown are cancelled too, since switching agents doesn't stop them. A
// coroutine that resumes afterwards finds its QPointer null and ends without touching a member.
AgentPlaygroundTab::~AgentPlaygroundTab()
{
    // The page is going: its runs have nobody to report to.
    for (auto& [id, slot] : slots_) slot.cancel.cancel();
}

void AgentPlaygroundTab::build()
{
    QVBoxLayout* column = makeScrollingColumn(8);
    QWidget* content = column->parentWidget();

    column->addWidget(sectionLabel(QStringLiteral("TRY AGENT · SAMPLE INPUT"), content));

    editor_ = new QPlainTextEdit(content);
    editor_->setFont(Fonts::systemFont(13));
    editor_->setMinimumHeight(60);
    editor_->setFixedHeight(96);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border-radius: 6px; padding: 6px; }")
            .arg(Colors::css(Colors::faded(Colors::primary(), 0.04))));
    column->addWidget(editor_);
    // Stored at every change, so the input is already in its slot when the page moves to another
    // agent. The first change is also what creates the slot for an agent not yet used here.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        slot().sampleInput = editor_->toPlainText();
        refreshRunRow();
    });

    auto* runRow = new QHBoxLayout();
    runRow->setSpacing(10);
    run_ = new QPushButton(QStringLiteral("Run Agent"), content);
    // Pins the width while the caption is still set: refreshRunRow empties the caption during a
    // run, and the button would otherwise be free to shrink around the spinner.
    run_->setMinimumWidth(run_->sizeHint().width());
    // A layout on the button itself keeps the spinner centred in the place where the caption was.
    auto* ringBox = new QHBoxLayout(run_);
    ringBox->setContentsMargins(0, 0, 0, 0);
    ring_ = new ui::Spinner(14, run_);
    ringBox->addWidget(ring_, 0, Qt::AlignCenter);
    ring_->hide();
    connect(run_, &QPushButton::clicked, this, &AgentPlaygroundTab::runAgent);
    runRow->addWidget(run_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), content);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &AgentPlaygroundTab::cancelRun);
    runRow->addWidget(cancel_);
    status_ = new QLabel(content);
    status_->setFont(Fonts::caption());
    runRow->addWidget(status_);
    runRow->addStretch(1);
    column->addLayout(runRow);

    output_ = new TintedBox(8, 6, 0.04, 0, content);
    // The whole answer, selectable; only what shows is laid out.
    outputText_ = new LongTextView(output_);
    outputText_->setFont(Fonts::systemFont(12, QFont::Normal, true));
    output_->contentLayout()->addWidget(outputText_);
    column->addWidget(output_);

    table_ = new QTableWidget(0, 3, content);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Property"), QStringLiteral("Type"), QStringLiteral("Value")});
    table_->setAlternatingRowColors(true);
    // Cells can be selected and copied whole, a value cell's two lines or not; a value's own context
    // menu copies that value.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectItems);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::ClickFocus);
    // One action serves both the shortcut and the context menu. Its shortcut counts only while the
    // focus is on the table or a child of it, so the copy key in the sample editor keeps its usual
    // meaning.
    copyCells_ = new QAction(QStringLiteral("Copy"), table_);
    copyCells_->setShortcut(QKeySequence::Copy);
    copyCells_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyCells_, &QAction::triggered, this, &AgentPlaygroundTab::copySelectedCells);
    table_->addAction(copyCells_);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup returns at once, so the menu has to delete itself on closing. The action belongs
        // to the table and outlives it. The position arrives in viewport coordinates, as for any
        // scroll area, hence the viewport's mapping.
        auto* menu = new QMenu(table_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(copyCells_);
        menu->popup(table_->viewport()->mapToGlobal(at));
    });
    // fitRows makes the table as tall as its rows, and the surrounding column does the scrolling.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->verticalHeader()->hide();
    // Fixed stops the user from dragging row heights; setRowHeight in fitRows still works.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->horizontalHeader()->setFixedHeight(kHeaderHeight);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->horizontalHeader()->setMinimumSectionSize(56);
    table_->setColumnWidth(0, 130);
    table_->setColumnWidth(1, 96);
    table_->setStyleSheet(QStringLiteral("QTableWidget { border: 1px solid %1; border-radius: 8px; }")
                              .arg(Colors::css(Colors::faded(Colors::primary(), 0.08))));
    table_->setMinimumWidth(90 + 56 + 160);
    // A value takes up to two lines at the column's width: its row grows to them.
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logicalIndex, int, int) {
                // Dragging column 0 or 1 ends up here as well, because the stretched value column
                // takes up the difference.
                if (logicalIndex == 2) fitRows();
            });
    column->addWidget(table_);

    context_ = new QWidget(content);
    contextLayout_ = new QVBoxLayout(context_);
    contextLayout_->setContentsMargins(0, 0, 0, 0);
    contextLayout_->setSpacing(8);
    column->addWidget(context_);
    column->addStretch(1);
}

AgentPlaygroundTab::AgentSlot& AgentPlaygroundTab::slot()
{
    // Adds an empty slot when the agent has none. Being a map element, the reference stays valid
    // while slots for other agents are added.
    return slots_[agentID_];
}

// Null until something has called slot() for the agent. The getters and the drawing code go
// through here, so merely looking at an agent adds no slot.
const AgentPlaygroundTab::AgentSlot* AgentPlaygroundTab::shownSlot() const
{
    auto found = slots_.find(agentID_);
    return found == slots_.end() ? nullptr : &found->second;
}

bool AgentPlaygroundTab::isRunning() const
{
    const AgentSlot* shown = shownSlot();
    return shown && shown->isRunning;
}

// Takes any agent's id, since a run goes on in its slot after the page has switched away from that
// agent.
bool AgentPlaygroundTab::isRunningFor(const Uuid& agentID) const
{
    auto found = slots_.find(agentID);
    return found != slots_.end() && found->second.isRunning;
}

// The static empty optional gives the function something to refer to when there is no slot.
// Otherwise the reference is into the slot itself: runAgent empties it and awaitRun overwrites it,
// so don't hold on to it across a run.
const std::optional<AgentRunResult>& AgentPlaygroundTab::runResult() const
{
    static const std::optional<AgentRunResult> none;
    const AgentSlot* shown = shownSlot();
    return shown ? shown->runResult : none;
}

QString AgentPlaygroundTab::sampleInput() const
{
    const AgentSlot* shown = shownSlot();
    return shown ? shown->sampleInput : QString();
}

QWidget* AgentPlaygroundTab::outputBlock() const
{
    return output_;
}

void AgentPlaygroundTab::runAgent()
{
    // The agent may have gone from the project while its tab is still open.
    if (!state_ || !state_->agent(agentID_)) return;
    AgentSlot& current = slot();
    // The button is disabled in these cases too, but this method is public and can be called
    // without it.
    if (current.isRunning || current.sampleInput.trimmed().isEmpty()) return;
    // All of the slot's state is set before awaitRun is called, because a QCoro task starts at
    // once and runs on this thread up to its first suspension.
    current.isRunning = true;
    current.runResult.reset();
    current.shownOutput.reset();
    // Tells this run's result from later ones. Say the first run is 1: cancelling makes the number
    // 2 and the next run takes 3, so when run 1 at last returns it finds 3 and is dropped.
    ++current.run;
    // The token is registered under the slot's cancelKey, the same key cancelRun passes to stop
    // the run.
    current.cancel = state_->modelRequests().token(model::ModelOperation::agentRun, current.cancelKey);
    // The input as typed, spaces and all.
    awaitRun(agentID_, current.run, utf8(current.sampleInput), current.cancel);
    refresh();
}

void AgentPlaygroundTab::cancelRun()
{
    AgentSlot& current = slot();
    if (!current.isRunning) return;
    if (state_) state_->modelRequests().cancel(model::ModelOperation::agentRun, current.cancelKey);
    // The tab goes idle here without waiting for the coroutine, so a new run can start straight
    // away.
    current.isRunning = false;
    ++current.run;  // whatever the stopped run still hands back is dropped
    refresh();
}

// The parameters are taken by value because the coroutine outlives the call that started it.
// agentID in particular must stay the one the run began with, while agentID_ follows the page.
QCoro::Task<> AgentPlaygroundTab::awaitRun(Uuid agentID, quint64 run, std::string input, CancelToken cancel)
{
    // The tab may be destroyed during either wait. After each co_await this pointer is checked
    // before any member is used.
    QPointer<AgentPlaygroundTab> self(this);
    std::optional<AgentRunResult> result =
        co_await agents::runAgent(*state_, agentID, std::move(input), cancel);
    // From here on `this` may be gone, so nothing but locals may be touched before the check.
    if (!self) co_return;
    // The output block's copy of an answer of megabytes is made off the GUI thread.
    std::shared_ptr<const std::string> shownOutput;
    // An object answer is drawn in the table and needs no copy. The worker reads the text through
    // a pointer into `result`, which lives in the coroutine's frame and isn't moved from until the
    // copy is back.
    if (result && result->objectFields.empty())
        shownOutput = co_await QtConcurrent::run(
            [answer = &result->outputText] { return std::make_shared<const std::string>(*answer); });
    if (!self) co_return;
    // Written to the agent the run started on, and only while it is that agent's latest run.
    auto found = slots_.find(agentID);
    // A run that returned no result still passes through here when its number matches: the slot
    // goes idle with an empty runResult and the result area stays hidden.
    if (found == slots_.end() || found->second.run != run) co_return;
    found->second.isRunning = false;
    found->second.runResult = std::move(result);
    found->second.shownOutput = std::move(shownOutput);
    // For an agent not on screen the slot is all that changes; the refresh on switching back to it
    // draws the result.
    if (agentID == agentID_) refresh();
}

void AgentPlaygroundTab::refresh()
{
    const QString input = sampleInput();
    // setPlainText resets the cursor and the undo history, so it is called only when the text
    // really differs, as after a switch of agent.
    if (editor_->toPlainText() != input) {
        // Without the blocker textChanged would write the text straight back through slot(),
        // making a slot for an agent that is only being looked at.
        const QSignalBlocker blocker(editor_);
        editor_->setPlainText(input);
    }
    refreshRunRow();
    showResult();
}

// Also called on its own, at each change of the input and when the agents change, so it leaves the
// result area alone.
void AgentPlaygroundTab::refreshRunRow()
{
    const bool running = isRunning();
    const bool hasAgent = state_ && state_->agent(agentID_);
    run_->setEnabled(hasAgent && !running && !sampleInput().trimmed().isEmpty());
    run_->setText(running ? QString() : QStringLiteral("Run Agent"));
    ring_->setVisible(running);
    cancel_->setVisible(running);
    const auto& result = runResult();
    // runAgent empties the result, so the duration or failure of the run before disappears as soon
    // as a new one starts.
    status_->setVisible(result.has_value());
    if (result) {
        setTextIfChanged(status_,
                         result->isError ? QStringLiteral("Failed") : durationText(result->durationSeconds));
        setTextColor(status_, result->isError ? Colors::red() : Colors::secondary());
    }
}

void AgentPlaygroundTab::showResult()
{
    const auto& result = runResult();
    const AgentSlot* shown = shownSlot();
    // The agent and run number together name one drawn result, since a run stores a result at most
    // once. No result gives nullopt.
    const std::optional<std::pair<Uuid, quint64>> drawn =
        result && shown ? std::optional(std::pair(agentID_, shown->run)) : std::nullopt;
    // Redrawing the same result would throw away the table's selection and rebuild the cards. Two
    // empty values don't count as a match: the constructor's first call must go on to hide the
    // blocks.
    if (drawn == shown_ && drawn) return;
    shown_ = drawn;
    output_->setVisible(result && result->objectFields.empty());
    table_->setVisible(result && !result->objectFields.empty());
    context_->setVisible(result && !result->retrievedContext.empty());
    // The old cells and cards stay behind, hidden, until another result replaces them. Their
    // callbacks can therefore be asked for text when there is no result.
    if (!result) return;
    // Only when it is shown: an object's fields show in the table.
    outputText_->setUtf8Text(result->objectFields.empty() ? shown->shownOutput : nullptr);
    if (!result->objectFields.empty()) fillTable(*result);
    fillContext(*result);
}

void AgentPlaygroundTab::fillTable(const AgentRunResult& result)
{
    // This drops the selection as well, so cells picked in the last result aren't copied out of
    // the new one.
    table_->clearContents();
    table_->setRowCount(static_cast<int>(result.objectFields.size()));
    int row = 0;
    for (const AgentOutputField& field : result.objectFields) {
        auto* name = new QTableWidgetItem(qs(field.name));
        name->setFont(Fonts::systemFont(12, QFont::Medium));
        name->setToolTip(plainToolTip(qs(field.name)));
        table_->setItem(row, 0, name);
        auto* typeCell = new QWidget(table_);
        auto* typeRow = new QHBoxLayout(typeCell);
        typeRow->setContentsMargins(6, 0, 6, 0);
        typeRow->addWidget(new Pill(qs(field.typeLabel), Colors::secondary(), {}, typeCell));
        typeRow->addStretch(1);
        table_->setCellWidget(row, 1, typeCell);
        // The callback keeps the row number, not the field. Rows are filled in the order of
        // objectFields, so the number is also the index fieldText needs.
        table_->setCellWidget(row, 2,
                              valueCell(
                                  field, [this, row] { return fieldText(row, 2); }, table_));
        ++row;
    }
    // Comes last because the heights are measured on the value cells just put in place.
    fitRows();
}

WholeText AgentPlaygroundTab::fieldText(int row, int column) const
{
    const auto& result = runResult();
    // A cell can outlive the result it was drawn for, so a missing result or a row past its end
    // gives an empty text.
    if (!result || row < 0 || row >= static_cast<int>(result->objectFields.size())) return {};
    const AgentOutputField& field = result->objectFields[static_cast<std::size_t>(row)];
    // The returned text borrows from the shown result, so it may be used only as long as that
    // result stays in its slot.
    if (column == 0) return WholeText::borrowed(field.name);
    if (column == 1) return WholeText::borrowed(field.typeLabel);
    return std::visit(
        [](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, agents::AgentOutputFieldValue::Plain>)
                return WholeText::borrowed(value.text);
            else if constexpr (std::is_same_v<V, agents::AgentOutputFieldValue::EnumCase>)
                return value.description ? WholeText::borrowed(*value.description)
                                         : WholeText::borrowed(value.name);
            else
                return WholeText(QStringLiteral("—"));
        },
        field.value.value);
}

void AgentPlaygroundTab::copySelectedCells() const
{
    const auto& result = runResult();
    if (!result || result->objectFields.empty()) return;
    QModelIndexList cells = table_->selectionModel()->selectedIndexes();
    // selectedIndexes comes in no promised order. Comparing pairs sorts by row and then by column,
    // which the grouping below relies on.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return std::pair(a.row(), a.column()) < std::pair(b.row(), b.column());
    });
    std::vector<WholeText> rows;
    std::vector<WholeText> row;
    int rowShown = -1;
    for (const QModelIndex& cell : cells) {
        // A change of row closes the line gathered so far. Cells (0,0), (0,2) and (3,0) give
        // "name, tab, value", a line break, then the name from row 3; unselected cells in between
        // leave no gap.
        if (cell.row() != rowShown && !row.empty())
            rows.push_back(WholeText::joined(std::exchange(row, {}), QStringLiteral("\t")));
        rowShown = cell.row();
        // A case's cell copies its name, as the pill shows it.
        const auto* enumCase =
            cell.column() == 2 && cell.row() < static_cast<int>(result->objectFields.size())
                ? std::get_if<agents::AgentOutputFieldValue::EnumCase>(
                      &result->objectFields[static_cast<std::size_t>(cell.row())].value.value)
                : nullptr;
        row.push_back(enumCase ? WholeText::borrowed(enumCase->name) : fieldText(cell.row(), cell.column()));
    }
    // The loop closes a row only when the next one begins, so the last is added here.
    if (!row.empty()) rows.push_back(WholeText::joined(row, QStringLiteral("\t")));
    if (!rows.empty()) copyWholeText(WholeText::joined(rows, QStringLiteral("\n")));
}

void AgentPlaygroundTab::fitRows()
{
    // A cell is its row and column less the grid line.
    const int grid = table_->showGrid() ? 1 : 0;
    const int width = table_->columnWidth(2) - grid;
    int height = kHeaderHeight;
    for (int row = 0; row < table_->rowCount(); ++row) {
        QWidget* value = table_->cellWidget(row, 2);
        // A cell without a height for its width reports -1; with the grid line that makes 0 and
        // kRowHeight wins. A value needing 38 pixels gets a row of 39.
        const int rowHeight = std::max(kRowHeight, value ? value->heightForWidth(width) + grid : 0);
        if (table_->rowHeight(row) != rowHeight) table_->setRowHeight(row, rowHeight);
        height += rowHeight;
    }
    // Rows of 30 and 39 under the header make 97. A table without rows keeps the room of one, 28 +
    // 30 = 58.
    table_->setFixedHeight(std::max(height, kHeaderHeight + kRowHeight));
}

void AgentPlaygroundTab::fillContext(const AgentRunResult& result)
{
    // takeAt hands over the layout item but not its widget, so both have to be disposed of. This
    // runs before the check for an empty context, so cards of an earlier result go in either case.
    while (QLayoutItem* item = contextLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    if (result.retrievedContext.empty()) return;
    contextLayout_->addWidget(sectionLabel(QStringLiteral("CONTEXT SENT TO THE MODEL"), context_));
    for (std::size_t entryIndex = 0; entryIndex < result.retrievedContext.size(); ++entryIndex) {
        const agents::AgentRetrievedContext& entry = result.retrievedContext[entryIndex];
        auto* box = new QWidget(context_);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* name = new ElidedLabel(qs(entry.ragIndexName), Qt::ElideRight, box);
        name->setFont(Fonts::withWeight(Fonts::caption(), QFont::DemiBold));
        column->addWidget(name);
        // Independent of the chunk check below: an entry with a failure and no chunks shows both
        // messages.
        if (entry.embeddingFailure) {
            QLabel* failed =
                coloredLabel(qs(retrieval::embeddingProblemText(*entry.embeddingFailure, "input", true)),
                             Fonts::caption2(), Colors::orange(), box);
            failed->setObjectName(QStringLiteral("embeddingFailure"));
            failed->setWordWrap(true);
            column->addWidget(failed);
        }
        if (entry.chunks.empty()) {
            QLabel* none =
                secondaryLabel(QStringLiteral("No chunks cleared this attachment's threshold — nothing "
                                              "from this index made it into the prompt."),
                               Fonts::caption2(), box);
            none->setWordWrap(true);
            column->addWidget(none);
        }
        for (std::size_t chunkIndex = 0; chunkIndex < entry.chunks.size(); ++chunkIndex) {
            const agents::RetrievedContextChunk& chunk = entry.chunks[chunkIndex];
            auto* card = new TintedBox(8, 6, 0.04, 0, box);
            card->contentLayout()->setSpacing(2);
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            // Cut in the middle, so both ends of a long breadcrumb stay readable. The stretch
            // gives it the spare width and leaves the score its own size.
            auto* crumb = new ElidedLabel(qs(chunk.breadcrumb), Qt::ElideMiddle, card);
            crumb->setFont(Fonts::withWeight(Fonts::caption2(), QFont::Medium));
            crumb->setOffersCopy(true);
            line->addWidget(crumb, 1);
            line->addWidget(secondaryLabel(scoreText(chunk.score), Fonts::caption2(), card));
            card->contentLayout()->addLayout(line);
            auto* text = new ClampedLabel(3, card);
            text->setFont(Fonts::caption2());
            setTextColor(text, Colors::secondary());
            // The cards are built again with each result: the indexes hold while they are shown.
            showWholeText(text, chunk.text, [this, entryIndex, chunkIndex] {
                const auto& shown = runResult();
                // runAgent can empty the result while these cards still exist, hidden, so both
                // indexes are checked before use.
                if (!shown || entryIndex >= shown->retrievedContext.size()) return WholeText();
                const auto& chunks = shown->retrievedContext[entryIndex].chunks;
                return chunkIndex < chunks.size() ? WholeText::borrowed(chunks[chunkIndex].text)
                                                  : WholeText();
            });
            card->contentLayout()->addWidget(text);
            column->addWidget(card);
        }
        contextLayout_->addWidget(box);
    }
}

}  // namespace lumisk::screens
