/*
 * Keeps an editor, a token estimate, a placeholder menu and a rewrite card in step with one
 * agent's instructions. Typing, inserting a placeholder and taking a rewrite all write through
 * editAgent; refresh carries the agent's text back to the widgets, with syncing_ stopping that
 * from counting as typing. A refinement runs as a detached coroutine and ends in finishRefinement,
 * which files its result under the agent it was started for. showRefinement draws the button,
 * error and card from the entry of the agent shown, so switching agents needs no other
 * bookkeeping.
 */
#include "screens/agents/AgentInstructionsSection.hpp"

#include <QCoro/QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "screens/agents/AgentBuilderEdits.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/LongTextView.hpp"
#include "ui/Spinner.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

// The rewrite card: the accent at 6 % in a rounded rectangle with a hairline of the accent at 20 %.
class RewriteCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The one-pixel pen is centred on the path, so half a pixel of inset keeps the hairline
        // inside: a card 200 wide is outlined from 0.5 to 199.5.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(shape, Colors::faded(Colors::accent(), 0.06));
        painter.setPen(QPen(Colors::faded(Colors::accent(), 0.20), 1));
        painter.drawPath(shape);
    }
};

// A free function whose arguments are taken by value, so they live in the coroutine's frame until
// it ends. The section may be deleted while the task is awaited; the QPointer is then null and the
// outcome is dropped.
QCoro::Task<> refineInBackground(
    QPointer<AgentInstructionsSection> section,
    std::function<void(AgentInstructionsSection*, std::optional<lumisk::Result<Refiner::Result>>)> finish,
    QCoro::Task<std::optional<lumisk::Result<Refiner::Result>>> task)
{
    auto outcome = co_await std::move(task);
    if (section) finish(section, std::move(outcome));
}

}  // namespace

AgentInstructionsResizeBar::AgentInstructionsResizeBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Qt keeps the cursor while the pointer is over the bar and puts back the one before it after.
    setCursor(Qt::SizeVerCursor);
    setAccessibleName(QStringLiteral("Resize the instructions editor"));
}

QSize AgentInstructionsResizeBar::sizeHint() const
{
    return {36, 6};
}

void AgentInstructionsResizeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Colors::faded(Colors::secondary(), 0.15));
    // Centred in the bar: at a width of 200 and a height of 6 the grip starts at x 82, y 1.5.
    const QRectF grip(width() / 2.0 - 18, height() / 2.0 - 1.5, 36, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::faded(Colors::secondary(), 0.5));
    painter.drawRoundedRect(grip, 1.5, 1.5);
}

void AgentInstructionsResizeBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Measured on the screen: the bar itself moves as the editor above it grows.
    pressY_ = event->globalPosition().y();
}

void AgentInstructionsResizeBar::mouseMoveEvent(QMouseEvent* event)
{
    // Reports the whole distance since the press, not the step since the last move: pressed at 400
    // and now at 430 gives 30. pressY_ is set only by a left press, so other moves report nothing.
    if (pressY_) emit dragged(event->globalPosition().y() - *pressY_);
}

void AgentInstructionsResizeBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Another button released during a drag doesn't end it; only the left button clears pressY_.
    if (!pressY_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressY_.reset();
    emit dragEnded();
}

AgentInstructionsSection::AgentInstructionsSection(model::AppState* state, const Uuid& agentID,
                                                   QWidget* parent)
    : QWidget(parent), state_(state), agentID_(agentID)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(secondaryLabel(QStringLiteral("INSTRUCTIONS"), Fonts::labelText(), this));
    titleRow->addStretch(1);
    tokens_ = secondaryLabel({}, Fonts::caption(), this);
    titleRow->addWidget(tokens_);
    contextButton_ = new QToolButton(this);
    contextButton_->setText(QStringLiteral("Insert Context Field"));
    contextButton_->setFont(Fonts::caption());
    contextButton_->setAutoRaise(true);
    contextButton_->setPopupMode(QToolButton::InstantPopup);
    contextButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    contextButton_->setMinimumWidth(160);
    contextMenu_ = new QMenu(contextButton_);
    contextButton_->setMenu(contextMenu_);
    titleRow->addWidget(contextButton_);
    column->addLayout(titleRow);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("agentInstructionsEditor"));
    editor_->setFont(Fonts::systemFont(13));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit#agentInstructionsEditor { background: %1; "
                                          "border-radius: 6px; padding: 6px; }")
                               .arg(Colors::css(Colors::faded(Colors::primary(), 0.04))));
    editor_->setAccessibleName(QStringLiteral("Instructions"));
    // Every keystroke writes; the checkpoint's quiet period makes a burst one undo step.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // refresh sets the editor's text under syncing_; without this check, showing an agent
        // would be written back as an edit and leave a checkpoint.
        if (syncing_ || !state_) return;
        const std::string text = utf8(editor_->toPlainText());
        editAgent(*state_, agentID_, [&](model::Agent& agent) { agent.instructions = text; });
    });
    column->addWidget(editor_);

    resizeBar_ = new AgentInstructionsResizeBar(this);
    connect(resizeBar_, &AgentInstructionsResizeBar::dragged, this, &AgentInstructionsSection::dragBy);
    // Forgetting the start makes the next drag begin from the height this one left.
    connect(resizeBar_, &AgentInstructionsResizeBar::dragEnded, this, [this] { dragStartHeight_.reset(); });
    column->addWidget(resizeBar_);

    auto* refineRow = new QHBoxLayout;
    refineRow->setSpacing(10);
    refine_ = new QPushButton(Icons::icon(QStringLiteral("wand.and.sparkles"), Colors::primary()),
                              QStringLiteral("Refine Instructions"), this);
    // Measured while the label and icon are still there: showRefinement removes both during a
    // refinement, and the button would shrink without this minimum.
    refine_->setMinimumSize(refine_->sizeHint());  // the spinner takes the label's place, not its room
    spinner_ = new ui::Spinner(14, refine_);
    spinner_->hide();
    // Installed once spinner_ exists, because eventFilter uses it and the field has no initial
    // value.
    refine_->installEventFilter(this);
    connect(refine_, &QPushButton::clicked, this, &AgentInstructionsSection::startRefinement);
    refineRow->addWidget(refine_);
    // A server's message may quote a URL or a long token: it wraps anywhere beside the button.
    error_ = new ui::BreakAnywhereLabel({}, this);
    error_->setFont(Fonts::caption());
    setTextColor(error_, Colors::red());
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    refineRow->addWidget(error_, 1);
    column->addLayout(refineRow);

    card_ = new RewriteCard(this);
    card_->setObjectName(QStringLiteral("suggestedRewriteCard"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    cardColumn->setSpacing(8);
    cardColumn->addWidget(secondaryLabel(QStringLiteral("SUGGESTED REWRITE"), Fonts::labelSmall(), card_));
    rewriteSummary_ = secondaryLabel({}, Fonts::caption(), card_);
    rewriteSummary_->setWordWrap(true);
    cardColumn->addWidget(rewriteSummary_);
    // The model's rewrite, whole and selectable, however long.
    rewriteText_ = new ui::LongTextView(card_);
    rewriteText_->setFont(Fonts::codeSmall());
    rewriteText_->setContentsMargins(8, 8, 8, 8);
    rewriteText_->setBackground(Colors::faded(Colors::primary(), 0.04), 6);
    rewriteText_->setPreferredTextWidth(QWIDGETSIZE_MAX / 2);
    cardColumn->addWidget(rewriteText_);
    auto* buttons = new QHBoxLayout;
    use_ = new QPushButton(QStringLiteral("Use This Version"), card_);
    use_->setDefault(true);
    use_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                       "border-radius: 5px; padding: 4px 12px; }")
                            .arg(Colors::css(Colors::accent())));
    discard_ = new QPushButton(QStringLiteral("Discard"), card_);
    connect(use_, &QPushButton::clicked, this, &AgentInstructionsSection::useRewrite);
    connect(discard_, &QPushButton::clicked, this, &AgentInstructionsSection::discardRewrite);
    buttons->addWidget(use_);
    buttons->addWidget(discard_);
    buttons->addStretch(1);
    cardColumn->addLayout(buttons);
    column->addWidget(card_);

    // These two come last since they reach into the widgets made above, whose pointers are unset
    // until then.
    setEditorHeight(height_);
    refresh();
}

AgentInstructionsSection::~AgentInstructionsSection()
{
    // A rewrite nobody can take any more needn't keep the model busy.
    if (!state_) return;
    // Several agents may be refining at once, as switching agents leaves a running refinement
    // alone; each is cancelled under its own id.
    for (const auto& [id, refinement] : refinements_)
        if (refinement.isRefining)
            state_->modelRequests().cancel(model::ModelOperation::instructionRefinement, id);
}

bool AgentInstructionsSection::eventFilter(QObject* watched, QEvent* event)
{
    // Keeps the spinner centred, as no layout places it: a button 100 wide with a spinner 14 wide
    // puts it at x 43.
    if (watched == refine_ && event->type() == QEvent::Resize)
        spinner_->move((refine_->width() - spinner_->width()) / 2,
                       (refine_->height() - spinner_->height()) / 2);
    return QWidget::eventFilter(watched, event);
}

void AgentInstructionsSection::setAgentID(const Uuid& agentID)
{
    agentID_ = agentID;
    refresh();
}

void AgentInstructionsSection::refresh()
{
    if (!state_) return;
    const model::Agent& agent = agentOrFallback(*state_, agentID_);
    const QString text = qs(agent.instructions);
    // setPlainText moves the caret to the start and clears the editor's undo history, so it runs
    // only when the agent's text really differs from what was typed.
    if (editor_->toPlainText() != text) {
        // textChanged fires inside setPlainText. The earlier value is put back rather than false,
        // so a nested refresh can't end an outer one's protection.
        const bool wasSyncing = std::exchange(syncing_, true);
        editor_->setPlainText(text);
        syncing_ = wasSyncing;
    }
    setTextIfChanged(tokens_, tokenEstimateText(agent.instructions));
    rebuildContextMenu();
    showRefinement();
}

void AgentInstructionsSection::rebuildContextMenu()
{
    const model::Agent& agent = agentOrFallback(*state_, agentID_);
    QStringList names;
    for (const auto& name : agent.contextFieldNames) names.push_back(qs(name));
    // A new menu has no "names" property, which reads as an empty list and equals the names of an
    // agent without fields; the test for actions makes sure the hint is still added. Skipping an
    // unchanged list also keeps the action alive whose triggered signal led here through
    // insertContextField.
    if (contextMenu_->property("names").toStringList() == names && !contextMenu_->actions().isEmpty()) return;
    contextMenu_->setProperty("names", names);
    contextMenu_->clear();
    if (names.isEmpty()) {
        QAction* hint = contextMenu_->addAction(QStringLiteral("Add a Flow Context field below first"));
        hint->setEnabled(false);
    }
    for (const QString& name : names) {
        QAction* item = contextMenu_->addAction(QStringLiteral("context.") + name);
        // The name is captured by value because the action outlives the loop and its list.
        connect(item, &QAction::triggered, this, [this, name] { insertContextField(name); });
    }
}

void AgentInstructionsSection::insertContextField(const QString& name)
{
    if (!state_) return;
    // Appended at the end of the stored text, not at the caret, with a space before it: "Hello"
    // becomes "Hello", a space and the placeholder.
    const std::string placeholder = std::string{" "}.append(utf8(contextPlaceholder(name)));
    editAgent(*state_, agentID_, [&](model::Agent& agent) { agent.instructions += placeholder; });
    refresh();
}

void AgentInstructionsSection::dragBy(double translation)
{
    // The first move of a drag fixes the start height, and later ones add their total travel to
    // it. From 110, a travel of 50 gives 160, and moving on to -60 gives 50, raised to 80. Adding
    // to height_ instead would count the same travel again at each move.
    const double start = dragStartHeight_.value_or(height_);
    dragStartHeight_ = start;
    double height = start + translation;
    if (height <= kMinHeight) height = kMinHeight;
    if (height > kMaxHeight) height = kMaxHeight;
    setEditorHeight(height);
}

void AgentInstructionsSection::setEditorHeight(double height)
{
    // Stored unrounded, so only the widget's height is rounded: 110 makes the editor 122 high.
    height_ = height;
    // The text area is `height` high inside the editor's 6-point margins.
    editor_->setFixedHeight(static_cast<int>(std::lround(height)) + 12);
}

void AgentInstructionsSection::startRefinement()
{
    if (!state_) return;
    Refinement& refinement = refinements_[agentID_];
    const model::Agent* agent = state_->agent(agentID_);
    // One refinement at a time per agent. This asks for the agent itself, not the fallback refresh
    // uses, so nothing starts for an id that has no agent.
    if (refinement.isRefining || !agent || isBlank(qs(agent->instructions))) return;
    // Replacing the entry drops an earlier offer or error. It happens before the task starts, so a
    // task that ends at once finds the refining state in place and its result isn't overwritten.
    refinement = Refinement{true, std::nullopt, std::nullopt};
    showRefinement();
    // Copied because agentID_ may name another agent by the time the outcome arrives.
    const Uuid agentID = agentID_;
    (void)refineInBackground(
        QPointer<AgentInstructionsSection>(this),
        [agentID](AgentInstructionsSection* section, std::optional<lumisk::Result<Refiner::Result>> outcome) {
            section->finishRefinement(agentID, std::move(outcome));
        },
        Refiner::refine(*state_, agentID));
}

void AgentInstructionsSection::finishRefinement(const Uuid& agentID,
                                                std::optional<lumisk::Result<Refiner::Result>> outcome)
{
    Refinement& refinement = refinements_[agentID];
    // Cleared for each kind of outcome; otherwise the button would stay disabled for this agent
    // and startRefinement would keep returning early.
    refinement.isRefining = false;
    // Nothing comes back when the agent went meanwhile: the rewrite has nowhere to go.
    if (outcome) {
        // The outer optional says whether anything came back, the inner result whether it is a
        // rewrite or an error. startRefinement emptied both fields, so at most one is set here.
        if (*outcome)
            refinement.offered = **outcome;
        else
            refinement.error = qs(outcome->error().message());
    }
    // For an agent not shown, the result waits in refinements_ until setAgentID brings that agent
    // back.
    if (agentID == agentID_) showRefinement();
    emit refinementFinished(agentID);
}

void AgentInstructionsSection::useRewrite()
{
    Refinement& refinement = refinements_[agentID_];
    if (!refinement.offered || !state_) return;
    // Copied out first, since the reset destroys the offer. With the offer gone before the
    // refresh, the card hides as the new text enters the editor.
    const std::string instructions = refinement.offered->instructions;
    refinement.offered.reset();
    // Only the instructions: the rewrite's summary is written nowhere.
    editAgent(*state_, agentID_, [&](model::Agent& agent) { agent.instructions = instructions; });
    refresh();
}

void AgentInstructionsSection::discardRewrite()
{
    // The agent isn't touched, so there is no edit and no checkpoint.
    refinements_[agentID_].offered.reset();
    showRefinement();
}

void AgentInstructionsSection::showRefinement()
{
    const Refinement& refinement = refinements_[agentID_];
    // Without state there are no instructions to read, and the button counts them as blank.
    const bool blank = !state_ || isBlank(qs(agentOrFallback(*state_, agentID_).instructions));
    refine_->setEnabled(!refinement.isRefining && !blank);
    refine_->setText(refinement.isRefining ? QString() : QStringLiteral("Refine Instructions"));
    refine_->setIcon(refinement.isRefining
                         ? QIcon()
                         : Icons::icon(QStringLiteral("wand.and.sparkles"), Colors::primary()));
    // The visible text is empty during a refinement, so the name is given separately for assistive
    // technology.
    refine_->setAccessibleName(QStringLiteral("Refine Instructions"));
    spinner_->setVisible(refinement.isRefining);
    error_->setPlainText(refinement.error.value_or(QString()));
    error_->setVisible(refinement.error.has_value());
    card_->setVisible(refinement.offered.has_value());
    if (refinement.offered) {
        setTextIfChanged(rewriteSummary_, qs(refinement.offered->summary));
        // A rewrite the view already holds isn't set again on each refresh. A hidden card keeps
        // its old text until the next offer replaces it.
        if (!rewriteText_->holdsUtf8(refinement.offered->instructions))
            rewriteText_->setUtf8Text(refinement.offered->instructions);
    }
}

}  // namespace lumisk::screens
