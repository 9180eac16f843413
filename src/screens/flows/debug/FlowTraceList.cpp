/*
 * Draws the last run's outcome as a column of widgets and reports clicks on its rows. refresh()
 * compares the state's outcome and running flag with the copies from the last build, and only on a
 * difference stores the new ones and calls rebuild(), which throws every widget away and starts
 * over. The rows and the error label fetch their whole text from the stored copy on demand, so
 * shownOutcome_ must change only together with a rebuild.
 */
#include "screens/flows/debug/FlowTraceList.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "screens/flows/debug/DebugClickableRow.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;

namespace {

// Plain text format keeps QLabel from guessing: by default it would render a text that looks like
// HTML instead of showing its tags.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = coloredLabel(text, font, color, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Run texts hold paths and type names: they wrap anywhere rather than run past the edge.
BreakAnywhereLabel* runText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new BreakAnywhereLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// A column of the row: its text wraps within the column's width, whole unless `maxLines` limits it,
// and the row grows to its lines.
ClampedLabel* columnText(const QString& text, int maxLines, const QFont& font, const QColor& color,
                         QWidget* parent)
{
    auto* label = new ClampedLabel(text, maxLines, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// `detail` gives the event's whole detail when it is asked for.
DebugClickableRow* traceRow(const model::FlowTraceEvent& event, std::function<WholeText()> detailText,
                            QWidget* parent)
{
    auto* row = new DebugClickableRow(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    ClampedLabel* time =
        columnText(QString::number(static_cast<long long>(event.elapsedMS)) + QStringLiteral(" ms"),
                   ClampedText::kAllLines, Fonts::caption2(), Colors::secondary(), row);
    // The three fixed widths line the columns up across rows that are laid out separately. With
    // the gaps the detail starts at 55 + 100 + 90 + 3 × 8 = 269 pixels in every row.
    time->setFixedWidth(55);
    time->setAlignment(Qt::AlignRight | Qt::AlignTop);
    ClampedLabel* kind = columnText(qs(event.kind), ClampedText::kAllLines,
                                    Fonts::withWeight(Fonts::caption(), QFont::Bold), Colors::primary(), row);
    kind->setFixedWidth(100);
    ClampedLabel* node = columnText(qs(event.node.value_or(std::string())), ClampedText::kAllLines,
                                    Fonts::caption(), Colors::secondary(), row);
    node->setFixedWidth(90);
    // At most two lines of the detail, the second ending in "…" when more is left.
    ClampedLabel* detail = columnText({}, 2, Fonts::caption(), Colors::primary(), row);
    showWholeText(detail, event.detail, std::move(detailText));
    // Ignored makes the layout disregard the detail's own preferred width, so a long text can't
    // widen the row; it gets what the fixed columns leave. setSizePolicy() replaces the whole
    // policy, so the height-for-width flag is set on the new one, or the row would not grow when
    // the text wraps to a second line.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    detail->setSizePolicy(policy);
    for (ClampedLabel* label : {time, kind, node}) line->addWidget(label, 0, Qt::AlignTop);
    line->addWidget(detail, 1, Qt::AlignTop);
    row->setAccessibleName(qs(event.kind));
    return row;
}

}  // namespace

FlowTraceList::FlowTraceList(model::AppState* state, QWidget* parent) : QWidget(parent), state_(state)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(4);
    refresh();
}

void FlowTraceList::refresh()
{
    if (!state_) return;
    const bool running = state_->isRunningFlow();
    // Without built_ the first call could find no outcome and no run, equal to the initial
    // members, and leave the column without its "No run yet." note.
    if (built_ && shownOutcome_ == state_->lastFlowRunOutcome() && shownRunning_ == running) return;
    // The rows now on screen index into this copy, so rebuild() has to follow before control goes
    // back to the event loop.
    shownOutcome_ = state_->lastFlowRunOutcome();
    shownRunning_ = running;
    built_ = true;
    rebuild();
}

void FlowTraceList::rebuild()
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. For the stretch
    // and the spacing widget() is null, and deleting null does nothing.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointed at widgets just deleted. Each is set again only if its part is built, so null
    // tells a caller of the accessors that the part isn't shown.
    rows_.clear();
    note_ = nullptr;
    error_ = nullptr;
    result_ = nullptr;

    // The running flag matters only here: once there is an outcome, it is drawn the same whether
    // or not a run is going.
    if (!shownOutcome_) {
        note_ = plainLabel(shownRunning_
                               ? QStringLiteral("Running… the trace appears here when the run finishes. "
                                                "The Console tab shows each step as it happens.")
                               : QStringLiteral("No run yet."),
                           Fonts::detailText(), Colors::secondary(), this);
        note_->setWordWrap(true);
        column_->addWidget(note_);
    } else {
        if (shownOutcome_->errorMessage) {
            // The label gets the text prepared by displayText, while the whole text on offer is
            // the unprepared message.
            error_ =
                runText(displayText(*shownOutcome_->errorMessage), Fonts::caption(), Colors::red(), this);
            error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            offerWholeWhenCut(error_, *shownOutcome_->errorMessage,
                              [this] { return WholeText::borrowed(*shownOutcome_->errorMessage); });
            column_->addWidget(error_);
        }
        for (std::size_t i = 0; i < shownOutcome_->trace.size(); ++i) {
            const model::FlowTraceEvent& event = shownOutcome_->trace[i];
            // The rows are built again whenever the outcome shown changes.
            DebugClickableRow* row = traceRow(
                event, [this, i] { return WholeText::borrowed(shownOutcome_->trace[i].detail); }, this);
            connect(row, &DebugClickableRow::clicked, this,
                    [this, node = event.node] { emit nodeClicked(node); });
            rows_.push_back(row);
            column_->addWidget(row);
        }
        if (shownOutcome_->resultLine) {
            // The model's result, whole and selectable.
            result_ = new LongTextView(this);
            result_->setUtf8Text(*shownOutcome_->resultLine);
            result_->setFont(Fonts::systemFont(12, QFont::Normal, true));
            result_->setTextColor(Colors::primary());
            result_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
            column_->addSpacing(6);
            column_->addWidget(result_);
        }
    }
    // The stretch takes the spare height, so a short trace stays at the top. It is an item of the
    // layout like the rows, and the loop above removes it at the next build.
    column_->addStretch(1);
}

}  // namespace lumisk::screens::debug
