/*
 * Shows the selected index's test questions as a painted list, and one question in detail. The
 * list model keeps its own copy of the question ids as its rows and reads the rest live from
 * AppState, so sync() has to run after the questions change. The delegate paints from the model's
 * roles, and painting and hit testing share RowLayout, so the trash button is clicked where it is
 * drawn. Clicks and the context menu end in signals that carry an id; nothing here changes the
 * document. The detail widget shows what setQuestion() last gave it.
 */
#include "screens/knowledge/EvaluationPageQuestions.hpp"

#include <QContextMenuEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include "screens/knowledge/EvaluationPageParts.hpp"
#include "screens/knowledge/StatusBadges.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::QuestionStatus;

namespace {

constexpr int kInset = 10;
constexpr int kLineSpacing = 4;
constexpr int kTrashSide = 22;  // the button's square; the symbol is 14 inside it
constexpr int kTrashSpacing = 8;
constexpr int kDraftPadX = 6, kDraftPadY = 2;

QFont questionFont()
{
    return Fonts::systemFont(13, QFont::Medium);
}

QFont draftFont()
{
    return Fonts::withWeight(Fonts::caption2(), QFont::Medium);
}

QString draftText()
{
    return QStringLiteral("Draft");
}

// The geometry of one row, worked out from its rectangle: both the painting and the clicks use it.
struct RowLayout {
    QRect content;  // inside the insets, left of the trash button
    QRect firstLine;
    QRect caption;
    QRect trash;

    // The first line is as tall as the taller of the question text and the verdict badge.
    // rowHeight() adds up the same parts, so a change to the vertical layout has to be made in
    // both places.
    static int firstLineHeight(int badgeHeight)
    {
        return std::max(oneLineHeight(questionFont()), badgeHeight);
    }

    static RowLayout of(const QRect& row, int badgeHeight)
    {
        RowLayout layout;
        const QRect inner = row.adjusted(kInset, kInset, -kInset, -kInset - 1);  // 1: the divider
        // QRect::right() is the last pixel inside, hence the + 1. For a row 400 wide starting at
        // 0, inner spans 10 to 389, the button 368 to 389 and the content 10 to 359, which leaves
        // the 8 pixels of kTrashSpacing between them.
        layout.trash = QRect(inner.right() - kTrashSide + 1, inner.top(), kTrashSide, kTrashSide);
        layout.content =
            QRect(inner.left(), inner.top(), inner.width() - kTrashSide - kTrashSpacing, inner.height());
        layout.firstLine = QRect(layout.content.left(), layout.content.top(), layout.content.width(),
                                 firstLineHeight(badgeHeight));
        // bottom() is also the last pixel inside, so + 1 steps below the first line before the
        // spacing is added.
        layout.caption = QRect(layout.content.left(), layout.firstLine.bottom() + 1 + kLineSpacing,
                               layout.content.width(), oneLineHeight(Fonts::caption()));
        return layout;
    }
};

// Paints a question row from the model's roles. One badge widget is reused for the rows: paint()
// gives it the row's status and size and renders it in place, which spares a child widget per row.
class QuestionDelegate : public QStyledItemDelegate {
public:
    explicit QuestionDelegate(QuestionListView* view)
        : QStyledItemDelegate(view),
          view_(view),
          badge_(new QuestionStatusBadge(QuestionStatus::notEvaluated))
    {
    }
    // The badge is created without a parent, so the delegate owns it and has to delete it itself.
    ~QuestionDelegate() override { delete badge_; }

    int badgeHeight() const { return badge_->sizeHint().height(); }

    int rowHeight() const
    {
        // Inset, first line, spacing, caption, inset, and 1 for the divider. It has to agree with
        // RowLayout::of(), or the caption would run into the divider or leave a gap.
        return kInset + RowLayout::firstLineHeight(badgeHeight()) + kLineSpacing +
               oneLineHeight(Fonts::caption()) + kInset + 1;
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The width is left at 0 because only the height matters here; paint() works from the
        // rectangle the view hands it.
        return {0, rowHeight()};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The highlight comes from the model, not from the view's selection, which is switched
        // off. It is filled first so that everything else lies on top of it.
        if (index.data(QuestionListModel::selectedRole).toBool())
            painter->fillRect(option.rect, Colors::faded(Colors::accent(), 0.1));
        const RowLayout layout = RowLayout::of(option.rect, badgeHeight());

        // The verdict at the trailing end of the first line, the question and its mark before it.
        badge_->setStatus(static_cast<QuestionStatus>(index.data(QuestionListModel::statusRole).toInt()));
        // The size is read after setStatus(), since it may differ from one status to the next, and
        // the badge has no layout to resize it.
        const QSize badgeSize = badge_->sizeHint();
        badge_->resize(badgeSize);
        const QPoint badgeAt(layout.firstLine.right() + 1 - badgeSize.width(), layout.firstLine.top());
        // The x at which the text must end, 8 before the badge. With the first line starting at
        // 10, a badge at 300 and a mark 40 wide, it goes from 292 to 246, so the question gets 236
        // pixels. The mark then starts at 252 at the latest and ends at 292.
        int textRight = badgeAt.x() - 8;

        const bool drafted = index.data(QuestionListModel::draftedRole).toBool();
        const QFontMetrics draftMetrics(draftFont());
        const QSize draftSize(draftMetrics.horizontalAdvance(draftText()) + 2 * kDraftPadX,
                              oneLineHeight(draftFont()) + 2 * kDraftPadY);
        if (drafted) textRight -= draftSize.width() + 6;

        painter->setFont(questionFont());
        painter->setPen(Colors::primary());
        const QFontMetrics questionMetrics(questionFont());
        // On a very narrow row the badge and mark can take more than the whole line; the width is
        // then held at 0 instead of going negative.
        const QString text =
            questionMetrics.elidedText(index.data(QuestionListModel::questionRole).toString(), Qt::ElideRight,
                                       std::max(0, textRight - layout.firstLine.left()));
        const QRect textRect(layout.firstLine.left(), layout.firstLine.top(),
                             std::max(0, textRight - layout.firstLine.left()), layout.firstLine.height());
        drawOneLine(*painter, textRect, Qt::AlignLeft | Qt::AlignTop, text);

        if (drafted) {
            // The mark follows the end of the elided text, not a fixed column, so a short question
            // has its mark right beside it.
            const QRectF mark(layout.firstLine.left() + questionMetrics.horizontalAdvance(text) + 6,
                              layout.firstLine.top() + 1, draftSize.width(), draftSize.height());
            painter->setPen(Qt::NoPen);
            painter->setBrush(Colors::faded(Colors::purple(), 0.15));
            painter->drawRoundedRect(mark, mark.height() / 2, mark.height() / 2);
            painter->setPen(Colors::purple());
            painter->setFont(draftFont());
            drawOneLine(*painter, mark.toRect(), Qt::AlignCenter, draftText());
        }

        // The painter is moved to the badge's place and back again, because what follows draws in
        // the view's coordinates. DrawChildren without DrawWindowBackground keeps the badge from
        // filling its rectangle, so the row's tint shows around it.
        painter->translate(badgeAt);
        badge_->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->translate(-badgeAt);

        painter->setFont(Fonts::caption());
        painter->setPen(Colors::secondary());
        drawOneLine(*painter, layout.caption, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(Fonts::caption())
                        .elidedText(index.data(QuestionListModel::captionRole).toString(), Qt::ElideRight,
                                    layout.caption.width()));

        // Read at paint time, which is why setRemovable() only has to repaint the viewport.
        const QColor trashColor =
            view_->isRemovable() ? Colors::secondary() : Colors::faded(Colors::secondary(), 0.4);
        const int side = 14;
        // The centre of an even-sided rectangle rounds down, and + 1 makes up for it. A button
        // spanning 368 to 389 has its centre at 378, so the symbol starts at 372 and ends at 385,
        // with 4 pixels free on either side.
        painter->drawPixmap(layout.trash.center().x() - side / 2 + 1,
                            layout.trash.center().y() - side / 2 + 1,
                            Icons::pixmap(QStringLiteral("trash"), side, trashColor));

        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          Colors::faded(Colors::primary(), 0.12));
        painter->restore();
    }

private:
    QuestionListView* view_;
    QuestionStatusBadge* badge_;  // drawn into each row, never shown
};

// The cast is unchecked and relies on the view's constructor having installed a QuestionDelegate.
// Giving the view another kind of delegate would break trashRect().
QuestionDelegate* delegateOf(const QListView* view)
{
    return static_cast<QuestionDelegate*>(view->itemDelegate());
}

}  // namespace

// The state must not be null here, as it is read at once. Just the ids are copied; the questions
// stay in the document.
QuestionListModel::QuestionListModel(model::AppState* state, QObject* parent)
    : QAbstractListModel(parent), state_(state)
{
    for (const auto& question : state_->selectedIndex().testQuestions) ids_.push_back(question.id);
}

int QuestionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int QuestionListModel::row(const Uuid& id) const
{
    for (std::size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return static_cast<int>(i);
    return -1;
}

// Gives null for a row that no longer matches the document. With rows A, B, C and a document that
// already holds A, C, row 1 finds C instead of B and row 2 is past the end, so both read as empty
// until sync(). The pointer leads into the document's own list, so use it at once and don't keep
// it.
const model::TestQuestion* QuestionListModel::question(int row) const
{
    if (!state_ || row < 0 || row >= static_cast<int>(ids_.size())) return nullptr;
    // The rows follow the document one refresh behind: read a question only while it is still there.
    const auto& questions = state_->selectedIndex().testQuestions;
    const auto position = static_cast<std::size_t>(row);
    if (position < questions.size() && questions[position].id == ids_[position]) return &questions[position];
    return nullptr;
}

QVariant QuestionListModel::data(const QModelIndex& index, int role) const
{
    const model::TestQuestion* question = this->question(index.row());
    if (!question) return {};
    switch (role) {
        case questionRole:
            return displayText(question->question);
        case Qt::ToolTipRole:
            // Bounded to what a tooltip holds on the screen, saying so when the question goes on.
            return cutToolTip(WholeText::borrowed(question->question), QCursor::pos(), {false, false, false});
        case captionRole:
            return EvaluationTexts::questionCaption(*question);
        case statusRole:
            return static_cast<int>(question->status);
        case draftedRole:
            return question->isDrafted;
        case selectedRole:
            return state_->selectedIndex().selectedFailingQuestionID == question->id;
        case idRole:
            return QVariant::fromValue(question->id);
        default:
            return {};
    }
}

// Compares the rows with the document and reports the smallest change it recognises: same ids, an
// append, or one removal; otherwise a reset. The ids change only between the matching begin and
// end calls, as Qt's views require. The state has to be alive when this is called.
void QuestionListModel::sync()
{
    const auto& questions = state_->selectedIndex().testQuestions;
    // Indexes both lists up to count, so count must not exceed either size. The size checks in
    // front of each call see to that.
    const auto sameUpTo = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (questions[i].id != ids_[i]) return false;
        return true;
    };
    if (questions.size() == ids_.size() && sameUpTo(ids_.size())) {
        // The ids say nothing about text, verdict or selection, so the rows are all announced as
        // changed. An empty list has no index(0) to announce.
        if (!ids_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    if (questions.size() > ids_.size() && sameUpTo(ids_.size())) {
        // The row numbers are inclusive and are taken before ids_ grows: with 3 rows and 5
        // questions, rows 3 to 4 are inserted.
        beginInsertRows({}, rowCount(), static_cast<int>(questions.size()) - 1);
        for (std::size_t i = ids_.size(); i < questions.size(); ++i) ids_.push_back(questions[i].id);
        endInsertRows();
        // The older rows may have changed along with the append. If there is just one row now, it
        // is the one just inserted and there are no older ones.
        if (ids_.size() > 1) emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    if (questions.size() + 1 == ids_.size()) {
        // Finds the first row that differs, then checks that the rest match when shifted by one.
        // From A, B, C, D to A, C, D, gone is 1, and C and D are compared with rows 2 and 3. If
        // the last row went, gone equals questions.size() and nothing is left to compare.
        std::size_t gone = 0;
        while (gone < questions.size() && questions[gone].id == ids_[gone]) ++gone;
        bool rest = true;
        for (std::size_t i = gone; i < questions.size() && rest; ++i) rest = questions[i].id == ids_[i + 1];
        if (rest) {
            beginRemoveRows({}, static_cast<int>(gone), static_cast<int>(gone));
            ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
            if (!ids_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
            return;
        }
    }
    // Reached when ids were reordered or replaced, when several were removed, or when a change
    // mixes these.
    beginResetModel();
    ids_.clear();
    for (const auto& question : questions) ids_.push_back(question.id);
    endResetModel();
}

QuestionListView::QuestionListView(QuestionListModel* model, QWidget* parent)
    : QListView(parent), model_(model)
{
    setModel(model_);
    setItemDelegate(new QuestionDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Clicks are handled by the mouse overrides below and the highlight by selectedRole, so Qt's
    // own selection would only get in the way.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Holds because the delegate's sizeHint() ignores the index; rows of differing heights would
    // need this turned off.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always present scroll bar keeps the row width the same whether or not the list overflows,
    // so questions are not elided anew when it starts to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void QuestionListView::setRemovable(bool removable)
{
    if (removable_ == removable) return;
    removable_ = removable;
    viewport()->update();
}

// Gives an empty rectangle for a row that doesn't exist; it contains no point, so callers can test
// against it without a check of their own.
QRect QuestionListView::trashRect(int row) const
{
    const QRect rowRect = visualRect(model_->index(row));
    if (!rowRect.isValid()) return {};
    return RowLayout::of(rowRect, delegateOf(this)->badgeHeight()).trash;
}

// Gives null when the row's question is gone from the document.
QMenu* QuestionListView::makeContextMenu(int row)
{
    const QVariant id = model_->index(row).data(QuestionListModel::idRole);
    if (!id.isValid()) return nullptr;
    auto* menu = new QMenu(this);
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    remove->setEnabled(removable_);
    // The id is captured rather than the row, because rows can shift while the menu is open.
    // Whether removing is allowed can change in that time too, so it is asked again.
    connect(remove, &QAction::triggered, this, [this, questionID = id.value<Uuid>()] {
        if (removable_) emit removeRequested(questionID);
    });
    return menu;
}

// Only remembers the row; the click is decided on release. The base class is not called, so
// QListView's own pressed and clicked signals don't fire. A press with another button, or below
// the last row, stores -1 and so cancels a click in progress.
void QuestionListView::mousePressEvent(QMouseEvent* event)
{
    pressedRow_ = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
    event->accept();
}

void QuestionListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    // The press is used up whatever happens next, so a stray release can't count as a second
    // click.
    const int pressed = std::exchange(pressedRow_, -1);
    event->accept();
    if (event->button() != Qt::LeftButton || row < 0 || row != pressed) return;
    const QVariant id = model_->index(row).data(QuestionListModel::idRole);
    if (!id.isValid()) return;
    // The place of the release decides between trash and question. While removing is not allowed,
    // a click on the trash button does nothing, instead of falling through to select the question.
    if (trashRect(row).contains(at)) {
        if (removable_) emit removeRequested(id.value<Uuid>());
        return;
    }
    emit questionClicked(id.value<Uuid>());
}

// Qt sends a double-click event in place of the second press. Without recording the row here, the
// release that follows would find -1 and be ignored.
void QuestionListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click selects as the first did; nothing opens an editor.
    mousePressEvent(event);
}

void QuestionListView::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = indexAt(event->pos()).row();
    if (row < 0) return;
    if (QMenu* menu = makeContextMenu(row)) {
        // popup() returns at once, so the menu can't be deleted here and has to delete itself when
        // it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

bool QuestionListView::viewportEvent(QEvent* event)
{
    // Over the trash button the tooltip describes the button; elsewhere the base class goes on to
    // show the model's ToolTipRole text, the question itself.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = indexAt(help->pos()).row();
        if (row >= 0 && trashRect(row).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Remove this question"), viewport());
            return true;
        }
    }
    return QListView::viewportEvent(event);
}

QuestionDetail::QuestionDetail(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    question_ = coloredLabel({}, Fonts::headline(), Colors::primary(), this);
    question_->setWordWrap(true);
    badge_ = new QuestionStatusBadge(QuestionStatus::notEvaluated, this);
    top->addWidget(question_, 1, Qt::AlignTop);
    top->addWidget(badge_, 0, Qt::AlignTop);
    column->addLayout(top);

    notice_ = coloredLabel({}, Fonts::caption(), Colors::primary(), this);
    notice_->setWordWrap(true);
    notice_->setContentsMargins(10, 10, 10, 10);
    column->addWidget(notice_);

    auto* breadcrumbs = new QVBoxLayout;
    breadcrumbs->setSpacing(4);
    breadcrumbs->addWidget(secondaryLabel(QStringLiteral("Expected"), Fonts::caption(), this));
    expected_ = coloredLabel({}, Fonts::systemFont(13, QFont::Medium), Colors::primary(), this);
    expected_->setWordWrap(true);
    breadcrumbs->addWidget(expected_);
    breadcrumbs->addSpacing(4);
    breadcrumbs->addWidget(secondaryLabel(QStringLiteral("Got"), Fonts::caption(), this));
    got_ = coloredLabel({}, Fonts::systemFont(13, QFont::Medium), Colors::primary(), this);
    got_->setWordWrap(true);
    breadcrumbs->addWidget(got_);
    column->addLayout(breadcrumbs);

    auto* buttons = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("Open in Playground"), this);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    buttons->addWidget(open_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Both buttons read id_ at the moment of the click, so they act on the question shown last.
    // Until setQuestion() has run, id_ is a default Uuid.
    connect(open_, &QPushButton::clicked, this, [this] { emit openInPlayground(id_); });
    connect(remove_, &QPushButton::clicked, this, [this] { emit removeRequested(id_); });
}

void QuestionDetail::setQuestion(const model::TestQuestion& question, std::int64_t topK, bool removable)
{
    id_ = question.id;
    setTextIfChanged(question_, displayText(question.question));
    badge_->setStatus(question.status);

    const QString notice = EvaluationTexts::detailNotice(question.status, topK);
    setTextIfChanged(notice_, notice);
    // Hidden when there is no notice, since its margins would otherwise leave an empty coloured
    // box.
    notice_->setVisible(!notice.isEmpty());
    const QColor background = question.status == QuestionStatus::failing
                                  ? Colors::faded(Colors::orange(), 0.12)
                                  : Colors::faded(Colors::secondary(), 0.1);
    const QString sheet =
        QStringLiteral("QLabel { background: %1; border-radius: 6px; }").arg(Colors::css(background));
    if (notice_->styleSheet() != sheet) notice_->setStyleSheet(sheet);  // a new sheet restyles the label

    // Joins the pieces from first to last: "Guide" and "Setup" become "Guide > Setup". An empty
    // breadcrumb gives an empty string.
    const auto joined = [](const std::vector<std::string>& breadcrumb) {
        QStringList pieces;
        for (const auto& piece : breadcrumb) pieces.push_back(qs(piece));
        return pieces.join(QStringLiteral(" > "));
    };
    setTextIfChanged(expected_, joined(question.expectedBreadcrumb));
    // The placeholder stands for a missing result only; a result that is present but empty shows
    // as blank.
    setTextIfChanged(got_, question.lastGotBreadcrumb ? joined(*question.lastGotBreadcrumb)
                                                      : QStringLiteral("\u2014 (not evaluated yet)"));
    remove_->setEnabled(removable);
}

}  // namespace lumisk::screens
