/*
 * Shows a flow's conversation and sends new messages to it, with AppState as the one source both
 * widgets read. The transcript's refresh() compares the state with a snapshot of what it last
 * showed, and on a difference stores the new snapshot and rebuilds the whole column from it. The
 * composer's refresh() only adjusts its existing widgets, and sending or clearing goes through the
 * runner functions. Neither widget subscribes to AppState here, so refresh() has to be called
 * after the state changes.
 */
#include "screens/flows/debug/FlowChatView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "flows/FlowEditing.hpp"
#include "runner/FlowRunFrontEnd.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "screens/flows/debug/FlowDebugReading.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = coloredLabel(text, font, color, parent);
    // Messages and errors may contain markup characters; plain text shows them literally, where
    // QLabel's default would guess at rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size, color));
    return label;
}

constexpr int kTranscriptMargin = 16, kBubbleInset = 60, kBubblePadX = 14, kBubblePadY = 10;

// The room a bubble's text has in a transcript `width` wide: less the margins, the inset and the
// bubble's padding. A bubble is as wide as its longest line needs, up to that.
int bubbleRoom(int width)
{
    // A transcript 480 wide leaves 480 - 32 - 60 - 28 = 360 for text. Below a width of 160 the
    // floor of 40 takes over, so the result is not zero or negative.
    return std::max(width - 2 * kTranscriptMargin - kBubbleInset - 2 * kBubblePadX, 40);
}

// A message on the right on the accent colour, or a reply on the left on a faint fill; neither
// comes closer than 60 pixels to the other side. The text is shown whole and selectable, and a run
// without a break point wraps anywhere.
QWidget* bubble(std::string utf8, bool isUser, LongTextView** text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* body = new LongTextView(row);
    body->setUtf8Text(std::move(utf8));
    body->setFont(Fonts::systemFont(15));
    body->setContentsMargins(kBubblePadX, kBubblePadY, kBubblePadX, kBubblePadY);
    body->setTextColor(isUser ? QColor(Qt::white) : Colors::primary());
    body->setBackground(isUser ? Colors::accent() : Colors::faded(Colors::secondary(), 0.15), 18);
    // A parent without a width yet is taken as 480 wide; the transcript's resizeEvent() sets the
    // real room later.
    body->setPreferredTextWidth(bubbleRoom(parent->width() > 0 ? parent->width() : 480));
    if (isUser) {
        // The fixed spacing keeps the 60 pixels free even when the text fills its room, and the
        // stretch takes whatever a shorter text leaves.
        line->addSpacing(kBubbleInset);
        line->addStretch(1);
        line->addWidget(body);
    } else {
        line->addWidget(body);
        line->addStretch(1);
        line->addSpacing(kBubbleInset);
    }
    *text = body;
    return row;
}

// Old rows go once control is back in the event loop: a press on one of them may be what
// asked for the rebuild.
void clearColumn(QVBoxLayout* column)
{
    // takeAt() hands over the layout item but not its widget, so the item is deleted here and the
    // widget separately. Stretches have no widget. Hiding comes first because deleteLater() would
    // leave the old row visible over the new ones until the event loop runs.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

// ---- Transcript ----

FlowChatTranscript::FlowChatTranscript(model::AppState* state, const Uuid& flowID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(kTranscriptMargin, kTranscriptMargin, kTranscriptMargin, kTranscriptMargin);
    column_->setSpacing(14);
    refresh();
}

// Only the turns of the current column are touched: rebuild() empties turns_ as it discards the
// old rows, so no pointer here leads to a widget waiting for deletion.
void FlowChatTranscript::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The bubbles' widths follow the room the rows have.
    for (const Turn& turn : turns_)
        for (LongTextView* text : {turn.message, turn.reply})
            if (text) text->setPreferredTextWidth(bubbleRoom(width()));
}

void FlowChatTranscript::setFlowID(const Uuid& flowID)
{
    flowID_ = flowID;
    // The open context is a turn's position, which means nothing in another flow's conversation.
    expandedContextTurn_.reset();
    refresh();
}

void FlowChatTranscript::setExpandedContextTurn(std::optional<int> turn)
{
    expandedContextTurn_ = turn;
    refresh();
}

void FlowChatTranscript::refresh()
{
    // The QPointer becomes null when the state is destroyed; the column then stays as it was last
    // built.
    if (!state_) return;
    const auto& conversations = state_->conversationMessages();
    const auto found = conversations.find(flowID_);
    // A flow without an entry counts as an empty conversation. The messages are copied so that
    // they can be compared now and kept as the snapshot.
    std::vector<std::string> messages =
        found != conversations.end() ? found->second : std::vector<std::string>{};
    const bool running = state_->isRunningFlow();
    // built_ forces the first build: an empty conversation with no outcome equals the snapshot's
    // initial values, and the note for an empty chat would otherwise not appear.
    if (built_ && messages == shownMessages_ && state_->lastFlowRunOutcome() == shownOutcome_ &&
        running == shownRunning_ && expandedContextTurn_ == shownExpanded_)
        return;
    built_ = true;
    // The snapshot must be stored before rebuild(), which reads these fields and not the state.
    shownMessages_ = std::move(messages);
    shownOutcome_ = state_->lastFlowRunOutcome();
    shownRunning_ = running;
    shownExpanded_ = expandedContextTurn_;
    rebuild();
}

QWidget* FlowChatTranscript::contextDisclosure(int turn, const model::FlowTraceEvent& event, Turn& shown)
{
    // Held by value in the click handler below: that handler closes the context if this button was
    // built open, and the rebuild it causes makes a new button with the opposite value.
    const bool open = expandedContextTurn_ == turn;
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 0, 0, 0);
    column->setSpacing(6);

    auto* button = new QPushButton(box);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // An estimate of 1200 gives "~1200 tokens · View Context"; without one only the last two words
    // remain.
    const QString title = event.tokenEstimate
                              ? QStringLiteral("~") +
                                    QString::number(static_cast<long long>(*event.tokenEstimate)) +
                                    QStringLiteral(" tokens \u00B7 View Context")
                              : QStringLiteral("View Context");
    QLabel* text = plainLabel(title, Fonts::caption2(), Colors::secondary(), button);
    const QList<QWidget*> parts{
        symbolLabel(QStringLiteral("doc.text.magnifyingglass"), 10, Colors::secondary(), button), text,
        symbolLabel(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 9,
                    Colors::secondary(), button)};
    for (QWidget* part : parts) {
        // Lets a click on the symbol or the text reach the button beneath, which would otherwise
        // not see it.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(part);
    }
    button->setAccessibleName(title);
    // The button has no text or icon of its own, and QPushButton's size hint ignores a layout
    // inside it, so the size is taken from the layout.
    button->setFixedSize(line->sizeHint());
    // At most one turn is open: opening another closes the first.
    connect(button, &QPushButton::clicked, this,
            [this, turn, open] { setExpandedContextTurn(open ? std::nullopt : std::optional<int>(turn)); });
    column->addWidget(button, 0, Qt::AlignLeft);
    shown.contextButton = button;
    shown.contextTitle = text;

    if (open) {
        // A prompt holds paths and URLs: they wrap anywhere rather than run past the edge. Shown
        // whole and selectable.
        auto* detail = new LongTextView(box);
        detail->setUtf8Text(event.detail);
        detail->setFont(Fonts::systemFont(11, QFont::Normal, true));
        detail->setTextColor(Colors::secondary());
        detail->setContentsMargins(8, 8, 8, 8);
        detail->setBackground(Colors::faded(Colors::primary(), 0.04), 6);
        // As wide as the column, whatever the prompt's lines.
        detail->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
        column->addWidget(detail);
        shown.contextDetail = detail;
    }
    return box;
}

void FlowChatTranscript::rebuild()
{
    // The old widgets are on their way out from here on, so the pointers to them are dropped
    // before anything new is built.
    clearColumn(column_);
    turns_.clear();
    empty_ = error_ = nullptr;

    if (shownMessages_.empty()) {
        empty_ = plainLabel(QStringLiteral("No messages yet — send one above."), Fonts::callout(),
                            Colors::secondary(), this);
        column_->addWidget(empty_);
    }
    // A lasting empty vector, so that results can be a reference with or without an outcome.
    static const std::vector<std::string> none;
    const auto& results = shownOutcome_ ? shownOutcome_->resultLines : none;
    const auto contexts = turnContexts(shownOutcome_);
    // Messages and replies pair by index. With three messages and two result lines, turns 0 and 1
    // get replies; turn 2 gets the "Thinking…" row while a run goes, and just its message
    // otherwise. Result lines beyond the last message are not shown.
    for (std::size_t i = 0; i < shownMessages_.size(); ++i) {
        Turn shown;
        column_->addWidget(bubble(shownMessages_[i], true, &shown.message, this));
        // A result line at this index implies an outcome, which is why it can be dereferenced
        // below without a further check.
        if (i < results.size()) {
            column_->addWidget(bubble(replyText(*shownOutcome_, i), false, &shown.reply, this));
            if (i < contexts.size() && contexts[i])
                column_->addWidget(contextDisclosure(static_cast<int>(i), *contexts[i], shown));
        } else if (i + 1 == shownMessages_.size() && shownRunning_) {
            auto* thinking = new QWidget(this);
            auto* line = new QHBoxLayout(thinking);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            line->addWidget(makeBusyIndicator(thinking));
            line->addWidget(
                plainLabel(QStringLiteral("Thinking…"), Fonts::callout(), Colors::secondary(), thinking));
            line->addStretch(1);
            column_->addWidget(thinking);
            shown.thinking = thinking;
        }
        // Stored last, since turns_ receives a copy and parts filled in afterwards would be
        // missing from it.
        turns_.push_back(shown);
    }
    // Belongs to the outcome and not to a turn, so it comes once below all of them, and also when
    // there are no messages.
    if (shownOutcome_ && shownOutcome_->errorMessage) {
        auto* error = new BreakAnywhereLabel(displayText(*shownOutcome_->errorMessage), this);
        error->setFont(Fonts::callout());
        setTextColor(error, Colors::red());
        error_ = error;
        error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column_->addWidget(error_);
    }
    // Takes the spare height, which keeps a short conversation at the top.
    column_->addStretch(1);
}

// ---- Composer ----

FlowChatComposer::FlowChatComposer(model::AppState* state, const Uuid& flowID, QWidget* parent)
    : QWidget(parent), state_(state), flowID_(flowID)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    message_ = new QLineEdit(this);
    message_->setPlaceholderText(QStringLiteral("Message"));
    message_->setAccessibleName(QStringLiteral("Message"));
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    message_->setMinimumWidth(80);
    connect(message_, &QLineEdit::returnPressed, this, &FlowChatComposer::sendChatDraft);
    // Send is enabled only for a text that is more than spaces, so every edit has to check it
    // again.
    connect(message_, &QLineEdit::textChanged, this, &FlowChatComposer::refresh);
    row->addWidget(message_, 1);

    send_ = new BusyButton(Icons::icon(QStringLiteral("arrow.up.circle.fill"), Qt::white),
                           QStringLiteral("Send"), this);
    send_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 4px 12px; }"
                       "QPushButton:disabled { background: %2; color: %3; }")
            .arg(Colors::css(Colors::accent()), Colors::css(Colors::faded(Colors::secondary(), 0.25)),
                 Colors::css(Colors::faded(Colors::primary(), 0.45))));
    // The style sheet's padding came after BusyButton's constructor had fixed its minimum width,
    // so the width is measured again. Without this the button could shrink when it goes busy and
    // loses its title.
    send_->setMinimumWidth(send_->sizeHint().width());
    connect(send_, &QPushButton::clicked, this, &FlowChatComposer::sendChatDraft);
    row->addWidget(send_);

    tokens_ = new QWidget(this);
    auto* tokenLine = new QHBoxLayout(tokens_);
    tokenLine->setContentsMargins(0, 0, 0, 0);
    tokenLine->setSpacing(4);
    tokenLine->addWidget(symbolLabel(QStringLiteral("number"), 10, Colors::secondary(), tokens_));
    tokenText_ = plainLabel({}, Fonts::caption(), Colors::secondary(), tokens_);
    tokenLine->addWidget(tokenText_);
    tokens_->setToolTip(QStringLiteral(
        "Estimated size of the last prompt actually sent to the model — instructions + trimmed history + "
        "your "
        "message (Max history (tokens) in the flow inspector controls how much history that includes)."));
    row->addWidget(tokens_);

    clear_ = new QPushButton(QStringLiteral("Clear Chat"), this);
    clear_->setFlat(true);
    clear_->setFont(Fonts::caption());
    clear_->setCursor(Qt::PointingHandCursor);
    clear_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 4px; }")
                              .arg(Colors::css(Colors::red())));
    // Not disabled during a turn: the turn still ends and stores its outcome.
    connect(clear_, &QPushButton::clicked, this, [this] {
        // The state may be gone by the time of a click.
        if (state_) runner::clearConversation(*state_, flowID_);
    });
    row->addWidget(clear_);
    // Comes last because refresh() uses the widgets created above without checking them.
    refresh();
}

void FlowChatComposer::setFlowID(const Uuid& flowID)
{
    flowID_ = flowID;
    // Clearing a non-empty field already triggers refresh() through textChanged, so flowID_ is set
    // first. An already empty field sends no signal, which is why refresh() is also called
    // directly.
    message_->clear();
    refresh();
}

bool FlowChatComposer::canStartTurn() const
{
    return state_ && !state_->isRunningFlow() && flows::canRunFlow(*state_, flowID_);
}

void FlowChatComposer::sendChatDraft()
{
    // Trimming only decides whether there is something to send; the message goes out with its
    // outer spaces intact.
    if (message_->text().trimmed().isEmpty()) return;
    // The draft stays until a turn can start: the operation would refuse it and the text be lost.
    if (!canStartTurn()) return;
    // Taken before clear(), which empties the field and runs refresh() at once.
    const std::string text = utf8(message_->text());
    message_->clear();
    runner::sendConversationMessage(*state_, flowID_, text);
}

void FlowChatComposer::refresh()
{
    if (!state_) return;
    // Kept apart from the running flag because the tooltip points to the Issues tab only when the
    // flow itself cannot run, not when a turn is merely in progress.
    const bool canRun = flows::canRunFlow(*state_, flowID_);
    const bool running = state_->isRunningFlow();
    send_->setBusy(running);
    send_->setEnabled(!running && canRun && !message_->text().trimmed().isEmpty());
    send_->setToolTip(canRun ? QStringLiteral("Send this message (U2)")
                             : QStringLiteral("Fix the errors in the Issues tab first"));

    // Only the newest prompt counts: if it has no estimate the whole indicator is hidden, even
    // when an earlier prompt had one.
    const auto prompts = promptBuiltEvents(state_->lastFlowRunOutcome());
    const bool hasEstimate = !prompts.empty() && prompts.back()->tokenEstimate.has_value();
    if (hasEstimate)
        setTextIfChanged(tokenText_,
                         QStringLiteral("~") +
                             QString::number(static_cast<long long>(*prompts.back()->tokenEstimate)) +
                             QStringLiteral(" tokens"));
    tokens_->setVisible(hasEstimate);

    const auto& conversations = state_->conversationMessages();
    // No entry and an empty list both mean there is nothing to clear, so the button is hidden in
    // either case.
    const auto found = conversations.find(flowID_);
    clear_->setVisible(found != conversations.end() && !found->second.empty());
}

}  // namespace lumisk::screens::debug
