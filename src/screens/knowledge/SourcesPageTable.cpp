/*
 * Keeps copies of the sources, reports how a new list differs from the old one, and paints each
 * row's cells. An update enters through setSources, which first changes the rows and then measures
 * their texts for the column widths. The delegate reads those widths back from the index's model
 * both when it sizes a row and when it paints one, so the two agree as long as both go through the
 * same helper. Measuring and painting also share rowFont. The header takes table row 0, so the
 * source at vector position i is table row i + 1, and code that crosses between the two must shift
 * by one.
 */
#include "screens/knowledge/SourcesPageTable.hpp"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <map>

#include "lumisk/wire/EnumText.hpp"
#include "screens/knowledge/StatusBadges.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using model::SourceDocument;

// A page count wins over the pasted mark, and a source that has a file keeps its type's text even
// when it also holds pasted text. With a page count the label depends on the type and the count
// alone; fitColumns relies on that when it measures a source with just those two set.
QString sourceTypeLabel(const SourceDocument& source)
{
    const QString type = qs(wire::textOf(source.type));
    if (source.pageCount)
        return type + QStringLiteral(" \u00b7 ") + QString::number(*source.pageCount) + QStringLiteral(" pp");
    if (!source.fileURL && source.pastedText) return QStringLiteral("Pasted");
    return type;
}

// ---- Model ----

SourceTableModel::SourceTableModel(QObject* parent)
    : QAbstractListModel(parent),
      typeWidth_(plainTypeWidth()),
      chunksWidth_(SourceRowDelegate::kChunksWidth),
      tokensWidth_(SourceRowDelegate::kTokensWidth)
{
}

namespace {

// The digit that is widest in the rows' font: a count is sized as if all its digits were that one.
QChar widestDigit(const QFontMetrics& metrics)
{
    // The comparison is strict, so in a font whose digits are equally wide '0' stays.
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return widest;
}

// The characters of `value` written in decimal, its sign included.
int decimalLength(std::int64_t value)
{
    // Starts with one digit, plus the sign if there is one, and adds one for each division by ten.
    // For -120 it starts at 2, then -120 and -12 each add one, and -1 ends the loop: 4 characters.
    int length = value < 0 ? 2 : 1;
    // Divided while negative, so the lowest value is counted without overflow.
    for (std::int64_t rest = value < 0 ? value : -value; rest <= -10; rest /= 10) ++length;
    return length;
}

// The width of a count `length` characters long at its widest, or `base` when that is more.
int countWidth(const QFontMetrics& metrics, QChar digit, int length, int base)
{
    // A minus sign is measured as one more digit, since the length includes it.
    return std::max(base, metrics.horizontalAdvance(QString(length, digit)) + 1);
}

}  // namespace

// Does not look at the sources, so it can serve as the starting width, as the floor in fitColumns
// and as part of the view's minimum width.
int SourceTableModel::plainTypeWidth()
{
    const QFontMetrics metrics(SourceRowDelegate::rowFont());
    int width = SourceRowDelegate::kTypeWidth;
    for (const QString& label : {QStringLiteral("Markdown"), QStringLiteral("Pasted")})
        width = std::max(width, metrics.horizontalAdvance(label) + 1);
    return width;
}

// Works the widths out afresh from the whole list, so a column also narrows again when its longest
// count goes. The loop over the sources compares lengths only; text is measured once per type and
// once per count column, not once per row.
void SourceTableModel::fitColumns()
{
    // The longest page count of each type (a negative one from a file too); a label is as wide as its
    // digits at their widest.
    std::map<model::SourceType, std::int64_t> longest;
    // A length of 1 lets an empty list fall back to the base widths, unless a single digit is
    // wider.
    int chunksLength = 1;
    int tokensLength = 1;
    for (const SourceDocument& source : sources_) {
        if (source.pageCount) {
            // The first count of a type stays until one with more characters comes. With 12, 1235
            // and 9999 pages, 1235 replaces 12 and then stays, because equal lengths measure the
            // same once their digits are swapped.
            const auto [at, added] = longest.try_emplace(source.type, *source.pageCount);
            if (!added && decimalLength(*source.pageCount) > decimalLength(at->second))
                at->second = *source.pageCount;
        }
        chunksLength = std::max(chunksLength, decimalLength(source.chunkCount));
        tokensLength = std::max(tokensLength, decimalLength(source.tokenCount));
    }
    const QFontMetrics metrics(SourceRowDelegate::rowFont());
    const QChar digit = widestDigit(metrics);
    int type = plainTypeWidth();
    for (const auto& [kind, pages] : longest) {
        SourceDocument widest;
        widest.type = kind;
        widest.pageCount = pages;
        QString label = sourceTypeLabel(widest);
        const QString digits = QString::number(pages);
        // The count is the last number in the label, so searching from the end leaves digits in
        // the type's own text alone. If '8' is the widest digit, "PDF · 1235 pp" is measured as
        // "PDF · 8888 pp".
        label.replace(label.lastIndexOf(digits), digits.size(), QString(digits.size(), digit));
        type = std::max(type, metrics.horizontalAdvance(label) + 1);
    }
    const int chunks = countWidth(metrics, digit, chunksLength, SourceRowDelegate::kChunksWidth);
    const int tokens = countWidth(metrics, digit, tokensLength, SourceRowDelegate::kTokensWidth);
    // Most refreshes leave the widths alone; returning here spares the view a new layout.
    if (type == typeWidth_ && chunks == chunksWidth_ && tokens == tokensWidth_) return;
    // The widths change between the two signals, so a view that lays out on layoutChanged already
    // reads the new ones. No row moves, so persistent indexes need no update.
    emit layoutAboutToBeChanged();
    typeWidth_ = type;
    chunksWidth_ = chunks;
    tokensWidth_ = tokens;
    emit layoutChanged();
}

namespace {

// Compares what a row shows. The file and the pasted text count only by being there or not, which
// is what the type label asks. A field newly shown in a row must be added here, or its change
// would not be repainted.
bool sameRow(const SourceDocument& a, const SourceDocument& b)
{
    return a.id == b.id && a.name == b.name && a.type == b.type && a.pageCount == b.pageCount &&
           a.chunkCount == b.chunkCount && a.tokenCount == b.tokenCount && a.status == b.status &&
           a.fileURL.has_value() == b.fileURL.has_value() &&
           a.pastedText.has_value() == b.pastedText.has_value();
}

}  // namespace

// The order matters: fitColumns measures the stored list, so the new sources must be in place
// first.
void SourceTableModel::setSources(std::vector<SourceDocument> sources, std::optional<Uuid> selected)
{
    replaceSources(std::move(sources), selected);
    fitColumns();
}

// Finds the longest run of equal ids at the front and picks the smallest change that explains the
// rest: nothing or an append, one removal, or else a reset. From A, B, C to A, C the common run is
// 1 and the remaining C matches the old list after B, so just table row 2 is removed.
void SourceTableModel::replaceSources(std::vector<SourceDocument> sources, std::optional<Uuid> selected)
{
    const std::optional<Uuid> oldSelected = selected_;
    // Set before any signal goes out, because a view answering one may ask for IsSelectedRole at
    // once.
    selected_ = selected;
    const std::size_t oldCount = sources_.size();
    const std::size_t newCount = sources.size();

    // The rows both lists share at the front.
    std::size_t common = 0;
    while (common < oldCount && common < newCount && sources_[common].id == sources[common].id) ++common;

    // Rows the update leaves at their place whose look may differ: a changed source, or one whose
    // selection mark came or went.
    const auto refreshShared = [&](std::size_t count) {
        // Expects both lists to hold the same ids in the first `count` places. One signal spans
        // the first to the last changed row, so unchanged rows in between are repainted too. The
        // selected row is refreshed even when its mark has not moved.
        std::optional<std::size_t> first;
        std::size_t last = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const bool marked = sources_[i].id == oldSelected || sources_[i].id == selected_;
            if (sameRow(sources_[i], sources[i]) && !marked) continue;
            sources_[i] = sources[i];
            if (!first) first = i;
            last = i;
        }
        if (first) emit dataChanged(index(static_cast<int>(*first) + 1), index(static_cast<int>(last) + 1));
    };

    // Also covers the first fill: an empty old list has a common run of 0, and all the new sources
    // are inserted.
    if (common == oldCount) {
        // Unchanged or appended to.
        refreshShared(common);
        if (newCount > oldCount) {
            // The header shifts the range by one: growing from 2 to 5 sources inserts table rows 3
            // to 5.
            beginInsertRows({}, static_cast<int>(oldCount) + 1, static_cast<int>(newCount));
            sources_.insert(sources_.end(), sources.begin() + static_cast<std::ptrdiff_t>(oldCount),
                            sources.end());
            endInsertRows();
        }
        return;
    }
    // The count test comes first and also keeps std::equal within the old list, which must hold
    // exactly one source more than the new one.
    if (newCount + 1 == oldCount &&
        std::equal(sources.begin() + static_cast<std::ptrdiff_t>(common), sources.end(),
                   sources_.begin() + static_cast<std::ptrdiff_t>(common) + 1,
                   [](const SourceDocument& a, const SourceDocument& b) { return a.id == b.id; })) {
        // One source removed.
        beginRemoveRows({}, static_cast<int>(common) + 1, static_cast<int>(common) + 1);
        sources_.erase(sources_.begin() + static_cast<std::ptrdiff_t>(common));
        endRemoveRows();
        // Only after the removal do equal positions hold equal ids again, so the remaining rows
        // are compared now and not before.
        refreshShared(newCount);
        return;
    }
    // Reordering, an insertion before the end, or several sources removed at once all end here.
    beginResetModel();
    sources_ = std::move(sources);
    endResetModel();
}

// The pointer leads into the model's own list, so it must not be kept across a setSources call.
const SourceDocument* SourceTableModel::source(int row) const
{
    if (row < 1 || row > static_cast<int>(sources_.size())) return nullptr;
    return &sources_[static_cast<std::size_t>(row - 1)];
}

int SourceTableModel::rowOf(const Uuid& id) const
{
    for (std::size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i].id == id) return static_cast<int>(i) + 1;
    return -1;
}

// The header counts even without sources, so an empty list has one row. A valid parent has no
// children because the list is flat.
int SourceTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(sources_.size()) + 1;
}

QVariant SourceTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // Answered before the source lookup, since row 0 has no source. Roles not named here, the id
    // among them, give an empty value.
    if (index.row() == 0) {
        if (role == IsHeaderRole) return true;
        if (role == Qt::DisplayRole) return QStringLiteral("DOCUMENT");
        if (role == TypeRole) return QStringLiteral("TYPE");
        if (role == ChunksRole) return QStringLiteral("CHUNKS");
        if (role == TokensRole) return QStringLiteral("TOKENS");
        if (role == StatusRole) return QStringLiteral("STATUS");
        return {};
    }
    const SourceDocument* document = source(index.row());
    if (!document) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return qs(document->name);
        case SourceIDRole:
            return qs(document->id.toString());
        case IsHeaderRole:
            return false;
        case IsSelectedRole:
            // Without a selection the optional is empty and equals no id, so no row is marked.
            return selected_ == document->id;
        case TypeRole:
            return sourceTypeLabel(*document);
        case ChunksRole:
            return QString::number(document->chunkCount);
        case TokensRole:
            return QString::number(document->tokenCount);
        case StatusRole:
            return qs(document->status.label());
        default:
            return {};
    }
}

Qt::ItemFlags SourceTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() == 0) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- Delegate ----

namespace {

constexpr int kRowPadY = 7;

// Built at the first call and kept, so painting does not make a new font for each header.
const QFont& headerFont()
{
    static const QFont font = Fonts::systemFont(11, QFont::DemiBold);
    return font;
}

struct Columns {
    QRect document, type, chunks, tokens, status;
    QRect statusRoom;  // the status column and the flexible space before it
};

// The widths of the columns that follow their texts.
struct Widths {
    int type = SourceRowDelegate::kTypeWidth;
    int chunks = SourceRowDelegate::kChunksWidth;
    int tokens = SourceRowDelegate::kTokensWidth;
};

// Places the cells from the left, then sets STATUS against the right edge, but never left of the
// gap after TOKENS. With base widths and a row 600 wide from 0, that gap ends at 422 and STATUS
// starts at 500, leaving a status room of 168. The + 1 is there because QRect::right() is the last
// pixel inside.
Columns columns(const QRect& row, const Widths& widths)
{
    using D = SourceRowDelegate;
    Columns c;
    int x = row.left() + D::kPadX;
    c.document = QRect(x, row.top(), D::kDocumentWidth, row.height());
    x += D::kDocumentWidth + D::kColumnGap;
    c.type = QRect(x, row.top(), widths.type, row.height());
    x += widths.type + D::kColumnGap;
    c.chunks = QRect(x, row.top(), widths.chunks, row.height());
    x += widths.chunks + D::kColumnGap;
    c.tokens = QRect(x, row.top(), widths.tokens, row.height());
    x += widths.tokens + D::kColumnGap;
    const int statusLeft = std::max(x, row.right() + 1 - D::kPadX - D::kStatusWidth);
    c.status = QRect(statusLeft, row.top(), D::kStatusWidth, row.height());
    c.statusRoom = QRect(x, row.top(), c.status.right() + 1 - x, row.height());
    return c;
}

// The column widths of the table an index belongs to.
Widths widthsOf(const QModelIndex& index)
{
    const auto* model = qobject_cast<const SourceTableModel*>(index.model());
    // An index from another kind of model, or from none, gets the base widths.
    if (!model) return {};
    return {model->typeWidth(), model->chunksWidth(), model->tokensWidth()};
}

}  // namespace

SourceRowDelegate::SourceRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), badge_(std::make_unique<StatusBadge>(model::SourceStatus::ready()))
{
    // The badge is only rendered into rows and is not meant to appear as a window. Its starting
    // status does not matter for painting, which sets text and tint each time.
    badge_->setAttribute(Qt::WA_DontShowOnScreen);
}

// Defined here, where StatusBadge is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
SourceRowDelegate::~SourceRowDelegate() = default;

const QFont& SourceRowDelegate::rowFont()
{
    static const QFont font = Fonts::systemFont(12);
    return font;
}

// Must add up the same columns, gaps and padding as columns() does. With base widths and a status
// of 90 the sum is 20 + 180 + 70 + 60 + 70 + 90 + 32 = 522.
int SourceRowDelegate::minimumRowWidth(int typeWidth, int chunksWidth, int tokensWidth)
{
    return 2 * kPadX + kDocumentWidth + typeWidth + chunksWidth + tokensWidth + statusWidth() +
           4 * kColumnGap;
}

int SourceRowDelegate::statusWidth()
{
    // Room for the longest labels a source has, in the font the badge gets.
    static const int widest = [] {
        // Measured once and kept for the run. It creates badge widgets, so the application object
        // must exist by the first call.
        int width = kStatusWidth;
        for (const model::SourceStatus& status :
             {model::SourceStatus::emptyPage(9999), model::SourceStatus::oversized(9999)})
            width = std::max(width, StatusBadge(status).sizeHint().width());
        return width;
    }();
    return widest;
}

// One height for the header and the rows, so the view lays out thousands of rows without asking
// each one (the header's own padding would be lower; the row's is what the badge needs).
QSize SourceRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Nothing here depends on the row, only on its model, so the view may ask one index and use
    // the answer for the others.
    const int text = std::max(oneLineHeight(rowFont()), oneLineHeight(headerFont()));
    const Widths widths = widthsOf(index);
    return {minimumRowWidth(widths.type, widths.chunks, widths.tokens),
            std::max(text, badge_->sizeHint().height()) + 2 * kRowPadY};
}

void SourceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // Both ways out, the early return for the header and the end, must restore the painter.
    painter->save();
    const QRect row = option.rect;
    const Columns c = columns(row, widthsOf(index));
    const bool header = index.data(SourceTableModel::IsHeaderRole).toBool();
    const int flagsLeft = Qt::AlignLeft | Qt::AlignVCenter;
    const int flagsRight = Qt::AlignRight | Qt::AlignVCenter;

    if (header) {
        painter->setFont(headerFont());
        painter->setPen(Colors::secondary());
        drawOneLine(*painter, c.document, flagsLeft, index.data(Qt::DisplayRole).toString());
        drawOneLine(*painter, c.type, flagsLeft, index.data(SourceTableModel::TypeRole).toString());
        drawOneLine(*painter, c.chunks, flagsRight, index.data(SourceTableModel::ChunksRole).toString());
        drawOneLine(*painter, c.tokens, flagsRight, index.data(SourceTableModel::TokensRole).toString());
        drawOneLine(*painter, c.status, flagsRight, index.data(SourceTableModel::StatusRole).toString());
        painter->restore();
        return;
    }

    // The mark comes from the model and not from option.state, because the view's own selection is
    // off.
    const bool selected = index.data(SourceTableModel::IsSelectedRole).toBool();
    if (selected) painter->fillRect(row, Colors::faded(Colors::accent(), 0.12));

    QFont nameFont = rowFont();
    // The heavier weight takes more room, so the name is cut with this font's metrics and not with
    // the row font's.
    if (selected) nameFont = Fonts::withWeight(nameFont, QFont::DemiBold);
    painter->setFont(nameFont);
    painter->setPen(Colors::primary());
    // The name is the user's file name or title: drawn as plain text, cut at the column's end.
    const QString name = QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideRight, c.document.width());
    drawOneLine(*painter, c.document, flagsLeft, name);

    painter->setFont(rowFont());
    painter->setPen(Colors::secondary());
    const QFontMetrics metrics(rowFont());
    drawOneLine(*painter, c.type, flagsLeft,
                metrics.elidedText(index.data(SourceTableModel::TypeRole).toString(), Qt::ElideRight,
                                   c.type.width()));
    painter->setPen(Colors::primary());
    // Counts are not elided: fitColumns has sized their columns for the longest one.
    drawOneLine(*painter, c.chunks, flagsRight, index.data(SourceTableModel::ChunksRole).toString());
    drawOneLine(*painter, c.tokens, flagsRight, index.data(SourceTableModel::TokensRole).toString());

    // The shared status badge, drawn at the cell's trailing edge.
    badge_->setText(index.data(SourceTableModel::StatusRole).toString());
    // The colour follows the text: exactly "Ready" is green, anything else orange. Rewording that
    // label means changing this comparison too.
    badge_->setTint(index.data(SourceTableModel::StatusRole).toString() == QStringLiteral("Ready")
                        ? Colors::green()
                        : Colors::orange());
    // The column's width is the badge's least room: a longer label ("14 empty pages") takes the
    // flexible space before it, and only past the tokens column is it cut, with "…".
    const QSize badgeSize = badge_->sizeHint().boundedTo(c.statusRoom.size());
    badge_->resize(badgeSize);
    // Anchored at the right, so a longer badge grows to the left. With STATUS ending at 590, a
    // badge 120 wide starts at 470.
    const QPoint badgeAt(c.status.right() + 1 - badgeSize.width(),
                         row.top() + (row.height() - badgeSize.height()) / 2);
    painter->translate(badgeAt);
    // DrawChildren without the window background flag leaves the selection tint behind the badge
    // visible.
    badge_->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    // The divider is given in the row's coordinates, so the shift must be undone first.
    painter->translate(-badgeAt);

    // The divider under every source row.
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1),
                      Colors::faded(Colors::primary(), 0.08));
    painter->restore();
}

// ---- View ----

SourceTableView::SourceTableView(QWidget* parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Relies on the delegate giving the same size for each row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Always shown, so the width left for the rows stays the same as sources come and go;
    // minimumSizeHint counts it in.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(false);
    // A right click becomes a customContextMenuRequested signal, so whoever listens builds the
    // menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
}

QSize SourceTableView::minimumSizeHint() const
{
    // CHUNKS and TOKENS take their default base widths here. Using the model's current widths
    // instead would let long counts push the window wider.
    return {SourceRowDelegate::minimumRowWidth(SourceTableModel::plainTypeWidth()) +
                verticalScrollBar()->sizeHint().width(),
            80};
}

}  // namespace lumisk::screens
