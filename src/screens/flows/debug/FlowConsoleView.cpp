/*
 * Shows the console lines held by AppState as a list that grows while a run streams. A change
 * notice reaches the model first, which turns it into inserted rows or a reset and then emits
 * linesChanged; the view answers by choosing placeholder or list and scheduling one scroll to the
 * end. Sizes and painting come from the delegate, and both go through layOut. The model stores no
 * text: a row is a position in the document's vector, and only the shown count and the first and
 * last ids are kept to compare with the next state.
 */
#include "screens/flows/debug/FlowConsoleView.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;
using model::AppState;
using Kind = model::FlowConsoleLine::Kind;

// ---- Model ----

FlowConsoleModel::FlowConsoleModel(AppState* state, QObject* parent)
    : QAbstractListModel(parent), state_(state)
{
    // Without a state the model stays at zero rows, and follow, which reads state_ unchecked, is
    // not reached.
    if (!state_) return;
    // Connected directly: the rows must never count lines the document no longer has.
    connect(state_, &AppState::changed, this, [this](AppState::Field field) {
        if (field == AppState::Field::flowConsoleLines) follow();
    });
    // Takes in the lines that were there before the model was made.
    follow();
}

// A list row has no children, so a valid parent gives 0. The count is shown_ and not the
// document's size, because Qt needs it to change only between the begin and end calls in follow.
int FlowConsoleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

// Looks the row up in the document as it is now, so it checks against the vector's size and not
// shown_. The pointer leads into that vector: use it at once and don't keep it across a change of
// the lines.
const model::FlowConsoleLine* FlowConsoleModel::line(int row) const
{
    if (!state_ || row < 0) return nullptr;
    const auto& lines = state_->flowConsoleLines();
    return static_cast<std::size_t>(row) < lines.size() ? &lines[static_cast<std::size_t>(row)] : nullptr;
}

QVariant FlowConsoleModel::data(const QModelIndex& index, int role) const
{
    const model::FlowConsoleLine* found = index.isValid() ? line(index.row()) : nullptr;
    if (!found) return {};
    switch (role) {
        case Qt::DisplayRole:
            return displayText(found->text);
        case wholeTextRole:
            return qs(found->text);
        case kindRole:
            return static_cast<int>(found->kind);
        default:
            return {};
    }
}

// Compares the document with the shown rows by id alone. With 3 rows shown, 5 lines now, the same
// first id and lines[2] still the last shown line, rows 3 to 4 are inserted. If the first line
// stayed but later ones were cut, lines[shown_ - 1] is another line or gone, and the rows are
// reset with runChanged_ false. Another first line, or no lines before or after, counts as a
// changed run.
void FlowConsoleModel::follow()
{
    const auto& lines = state_->flowConsoleLines();
    const int size = static_cast<int>(lines.size());
    const bool sameRun = shown_ > 0 && size > 0 && lines[0].id == firstID_;
    const bool appended =
        sameRun && size >= shown_ && lines[static_cast<std::size_t>(shown_ - 1)].id == lastID_;
    if (appended) {
        if (size > shown_) {
            // The range is inclusive, hence size - 1. shown_ moves between the two calls;
            // otherwise views would read a row count that disagrees with the rows announced.
            beginInsertRows({}, shown_, size - 1);
            shown_ = size;
            endInsertRows();
        }
        runChanged_ = false;
    } else {
        beginResetModel();
        shown_ = size;
        endResetModel();
        runChanged_ = !sameRun;
    }
    // The ids are remembered on both paths for the next comparison. linesChanged comes last, so
    // its listeners find the count, ids and runChanged_ settled, while a listener of modelReset
    // still sees the earlier runChanged_.
    firstID_ = size > 0 ? lines.front().id : Uuid();
    lastID_ = size > 0 ? lines.back().id : Uuid();
    emit linesChanged();
}

// ---- Delegate ----

namespace {

constexpr int kLinePadX = 10, kLineSymbol = 10, kLabelSymbol = 12, kSymbolGap = 6, kOutputIndent = 16;

// Sizes are in pixels. A symbolSize of 0 means no symbol and no gap for one; above and below are
// blank space counted in the row's height.
struct RowStyle {
    QFont font;
    QColor color;
    QString symbol;
    int symbolSize = 0;
    int indent = 0;
    int above = 0;
    int below = 0;
};

RowStyle styleOf(Kind kind)
{
    switch (kind) {
        case Kind::info:
            return {Fonts::captionText(), Colors::secondary(), {}, 0, 0, 0, 2};
        case Kind::step:
            return {Fonts::withWeight(Fonts::detailText(), QFont::Medium),
                    Colors::primary(),
                    QStringLiteral("arrow.right.circle.fill"),
                    kLineSymbol,
                    0,
                    4,
                    0};
        case Kind::output:
            return {
                Fonts::systemFont(11, QFont::Normal, true), Colors::secondary(), {}, 0, kOutputIndent, 0, 0};
        case Kind::success:
            return {Fonts::withWeight(Fonts::detailText(), QFont::Medium),
                    Colors::green(),
                    QStringLiteral("checkmark.circle.fill"),
                    kLabelSymbol,
                    0,
                    6,
                    0};
        case Kind::failure:
            return {Fonts::withWeight(Fonts::detailText(), QFont::Medium),
                    Colors::red(),
                    QStringLiteral("xmark.octagon.fill"),
                    kLabelSymbol,
                    0,
                    6,
                    0};
    }
    // Each listed kind has returned by now, so only a value outside the enum gets here; it is
    // drawn without symbol or indent.
    return {};
}

QColor symbolColor(Kind kind, const RowStyle& style)
{
    return kind == Kind::step ? Colors::accent() : style.color;
}

// The text's box inside a row of `width`.
int textWidth(const RowStyle& style, int width)
{
    // A step in a 400 px row gives 10 + 6 = 16 to its symbol and keeps 400 - 20 - 0 - 16 = 364 for
    // text; an output line also gets 364, through its indent of 16. The floor of 40 keeps a usable
    // wrap width in a very narrow view.
    const int symbol = style.symbolSize > 0 ? style.symbolSize + kSymbolGap : 0;
    return std::max(40, width - 2 * kLinePadX - style.indent - symbol);
}

// A line's text laid out in `width`: between words, and inside a word only when it is longer than
// the line (a path). Measuring and painting both lay it out here, so they agree on every break.
// Returns the height the lines take, at least one whole line.
int layOut(QTextLayout& layout, QString text, const QFont& font, int width)
{
    // A line break inside a line (a tool's message) breaks the laid-out line too, as text boxes do.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(font);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    // createLine gives an invalid line once the text is used up. The width must be set before the
    // height is read, since it decides what the line holds; y then stacks the lines.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // The last line's low glyphs may reach a row past its height.
    const qreal lastLine = layout.lineCount() > 0 ? layout.lineAt(layout.lineCount() - 1).height() : 0;
    // Two lines of 14.5 with a oneLineHeight of 16 give y = 29 and max(15 + 16, 29) = 31. When the
    // last line is taller than oneLineHeight, the second term can win.
    return std::max(static_cast<int>(std::ceil(y - lastLine)) + oneLineHeight(font),
                    static_cast<int>(std::ceil(y)));
}

}  // namespace

QSize FlowConsoleDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    (void)option;
    // Until the viewport has a width, 400 stands in. Heights cached at that width are measured
    // again once the real one differs, because the lookup below compares widths.
    const int width = viewport_ && viewport_->width() > 0 ? viewport_->width() : 400;
    const model::FlowConsoleLine* line = model_->line(index.row());
    if (!line) return {width, 0};
    const auto found = heights_.find(line->id);
    if (found != heights_.end() && found->second.width == width) return {width, found->second.height};
    const RowStyle style = styleOf(line->kind);
    QTextLayout layout;
    // Adds up what paint uses, plus the spacing between rows. There is one entry per line id, so
    // measuring at a new width replaces the old height.
    const int height = style.above +
                       layOut(layout, ui::displayText(line->text), style.font, textWidth(style, width)) +
                       style.below + FlowConsoleView::kRowSpacing;
    heights_[line->id] = {width, height};
    return {width, height};
}

QStringList FlowConsoleDelegate::shownLines(const QModelIndex& index, int rowWidth) const
{
    // Repeats paint's layout and cuts the text by each line's start and length. The pieces come
    // from layout.text(), because that is the text these positions belong to, with separators in
    // place of newlines.
    const RowStyle style = styleOf(static_cast<Kind>(index.data(FlowConsoleModel::kindRole).toInt()));
    QTextLayout layout;
    layOut(layout, index.data(Qt::DisplayRole).toString(), style.font, textWidth(style, rowWidth));
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines.push_back(layout.text().mid(line.textStart(), line.textLength()));
    }
    return lines;
}

void FlowConsoleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const Kind kind = static_cast<Kind>(index.data(FlowConsoleModel::kindRole).toInt());
    const RowStyle style = styleOf(kind);
    painter->save();
    // Filled first so that symbol and text lie on top; the rect is the whole row, spacing
    // included.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, Colors::faded(Colors::accent(), 0.18));
    const QFontMetrics metrics(style.font);
    int x = option.rect.left() + kLinePadX + style.indent;
    const int top = option.rect.top() + style.above;
    if (style.symbolSize > 0) {
        // Centres the symbol on the first text line, not on the whole wrapped row: a font height
        // of 16 and a symbol of 10 put it 3 px below top.
        const int y = top + (metrics.height() - style.symbolSize) / 2;
        painter->drawPixmap(x, y, Icons::pixmap(style.symbol, style.symbolSize, symbolColor(kind, style)));
        x += style.symbolSize + kSymbolGap;
    }
    painter->setFont(style.font);
    painter->setPen(style.color);
    QTextLayout layout;
    // The width comes from option.rect here and from the viewport in sizeHint. The two must agree,
    // or the text could break into more lines than the row has height for.
    layOut(layout, index.data(Qt::DisplayRole).toString(), style.font, textWidth(style, option.rect.width()));
    layout.draw(painter, QPointF(x, top));
    painter->restore();
}

// ---- View ----

FlowConsoleView::FlowConsoleView(AppState* state, QWidget* parent) : QWidget(parent)
{
    stack_ = new QStackedLayout(this);
    placeholder_ = new QLabel(
        QStringLiteral("Press Run to follow along here: generating the flow's C++ code, compiling it, then "
                       "running it on the on-device model."),
        this);
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setWordWrap(true);
    placeholder_->setFont(Fonts::detailText());
    placeholder_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    placeholder_->setMargin(10);
    placeholder_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; }").arg(Colors::css(Colors::secondary())));
    stack_->addWidget(placeholder_);

    model_ = new FlowConsoleModel(state, this);
    delegate_ = new FlowConsoleDelegate(model_, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("consoleList"));
    // The list takes ownership of neither model nor delegate; both live as children of this view.
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // Needed before the rows are first laid out, since sizeHint wraps at the viewport's width.
    delegate_->setViewport(list_->viewport());
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resize lays the rows out again and so asks sizeHint for heights at the new width. Uniform
    // sizes stay off because wrapped rows differ in height.
    list_->setResizeMode(QListView::Adjust);
    list_->setUniformItemSizes(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 6px 0px; }"));
    stack_->addWidget(list_);

    // The text can be taken: the selected lines, in order, one per line, each whole (a line shows a
    // block's worth). Copy is in the context menu too.
    auto* copy = new QAction(QStringLiteral("Copy"), list_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the list has the focus, and it needs the action added to list_
    // below.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        // The selection doesn't promise row order, so the rows are sorted: picking row 7 and then
        // row 2 still copies row 2 first. Rows whose line is gone are skipped, and if none is left
        // nothing is copied.
        QModelIndexList rows = list_->selectionModel()->selectedRows();
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.row() < b.row(); });
        std::vector<WholeText> texts;
        for (const auto& row : rows)
            if (const model::FlowConsoleLine* line = model_->line(row.row()))
                texts.push_back(WholeText::borrowed(line->text));
        if (!texts.empty()) copyWholeText(WholeText::joined(texts, QStringLiteral("\n")));
    });
    list_->addAction(copy);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this, copy](const QPoint& at) {
        // popup returns at once, so the menu lives on the heap and deletes itself on closing; the
        // action stays the list's. The requested position is in viewport coordinates, as for any
        // scroll area.
        auto* menu = new QMenu(list_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(copy);
        menu->popup(list_->viewport()->mapToGlobal(at));
    });
    // A line cut at a block's worth says so in its tooltip.
    WholeTextAccess::attach(list_->viewport(), [this](const QPoint& at) {
        std::optional<WholeTextAccess::TextAt> found;
        // Off the rows, indexAt gives row -1, which line turns into null, so no text is offered.
        // The inner function looks the row up again when it is called, since the lines may have
        // changed by then.
        const int row = list_->indexAt(at).row();
        const model::FlowConsoleLine* line = model_->line(row);
        if (!line || !WholeText::borrowed(line->text).longerThan(kBlockChars)) return found;
        found = WholeTextAccess::TextAt{[this, row] {
                                            const model::FlowConsoleLine* shown = model_->line(row);
                                            return shown ? WholeText::borrowed(shown->text) : WholeText();
                                        },
                                        true, false};
        return found;
    });

    // actionTriggered comes after sliderPosition has moved but before value follows, so the
    // handler reads sliderPosition. setValue, as used by scrollToEnd, triggers no action and
    // leaves followsEnd_ alone.
    QScrollBar* bar = list_->verticalScrollBar();
    // Scrolled up by the user (wheel, drag, clicks on the bar), the view stays put until the next line.
    connect(bar, &QScrollBar::actionTriggered, this,
            [this, bar](int) { followsEnd_ = bar->sliderPosition() >= bar->maximum(); });
    // The rows laid out after a new line (or a new width) lengthen the list: still the end.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (followsEnd_) scrollToEnd();
    });
    // Runs for the cut as well as for a new run, so heights of dropped lines don't pile up; lines
    // that stay are measured again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { delegate_->forgetHeights(); });
    // Every change of the lines, the cut past 4000 included, goes back to the newest line.
    connect(model_, &FlowConsoleModel::linesChanged, this, [this] {
        followsEnd_ = true;
        refresh();
    });
    // Chooses the first page here, because the model sent its own first linesChanged before the
    // connection above was made.
    refresh();
}

void FlowConsoleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Shown again (its tab chosen, the area expanded): at the newest line, as when first shown.
    followsEnd_ = true;
    refresh();
}

void FlowConsoleView::refresh()
{
    const bool empty = model_->rowCount() == 0;
    stack_->setCurrentWidget(empty ? static_cast<QWidget*>(placeholder_) : list_);
    // Once per turn of the event loop: a burst of lines lays the rows out once, not once a line.
    if (empty || !followsEnd_ || scrollPending_) return;
    // Stays set until the timer fires, so further calls in the same turn return early. followsEnd_
    // is read again then, since the user may have scrolled up in between.
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollPending_ = false;
        if (followsEnd_) list_->scrollToBottom();
    });
}

// Unlike refresh this acts at once: it is called from rangeChanged, when the bar's maximum is
// already the new one.
void FlowConsoleView::scrollToEnd()
{
    // A jump, not an animation.
    QScrollBar* bar = list_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace lumisk::screens::debug
