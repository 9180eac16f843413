/*
 * Sizes and paints the rows of the chunk browser: source headers, the line for a source without
 * chunks, and chunk cards. Two heights are kept per row: heights_ holds what was measured, placed_
 * what the list was last told. sizeHint() gives never measured rows an estimate; measureRows() and
 * measureSome() later put exact heights in heights_ and report whether one differs from its placed
 * height. rowWidth() sizes both arrays and has to run before either is indexed. CardLayout holds
 * the geometry of a chunk card for measuring and painting alike, and changes in the model drop the
 * heights and cached cards they make stale.
 */
#include "screens/knowledge/IndexPageCards.hpp"

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "lumisk/text/Text.hpp"
#include "screens/knowledge/IndexPageModel.hpp"
#include "ui/BandedPainting.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Text.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using RowKind = ChunkBrowserModel::RowKind;

namespace {

// These spacings enter estimate(), measure() or CardLayout, and paint(). A gap added in one place
// and not in the others makes the painted content and the row's height disagree.
constexpr int kCardPadding = 12;
constexpr int kItemSpacing = 6;
constexpr int kSectionSpacing = 8;  // between a source's header and its cards, and between cards
constexpr int kSourceSpacing = 20;  // between sources
// Inside the tinted note and questions blocks, on all four sides: a block is 16 taller than its
// text, and its text 16 narrower than the card's inner width.
constexpr int kBlockPadding = 8;
constexpr int kHeaderSpacing = 8;
// Room between the rows' trailing edge and the list's scroll bar.
constexpr int kScrollBarClearance = 10;

// Built on the first call and then shared. Qt fonts need the application object, so these can't be
// plain globals constructed at load time.
const QFont& titleFont()
{
    static const QFont font = Fonts::systemFont(12, QFont::DemiBold);
    return font;
}
const QFont& bodyFont()
{
    static const QFont font = Fonts::systemFont(12);
    return font;
}
const QFont& pillFont()
{
    static const QFont font = Fonts::systemFont(9, QFont::Medium);
    return font;
}
const QFont& parentFont()
{
    static const QFont font = Fonts::systemFont(10);
    return font;
}
const QFont& questionsTitleFont()
{
    static const QFont font = Fonts::withWeight(Fonts::caption(), QFont::Medium);
    return font;
}

// {"Guide", "Setup"} gives "Guide > Setup"; an empty list gives an empty string.
QString joined(const std::vector<std::string>& parts)
{
    QStringList list;
    for (const auto& part : parts) list.push_back(qs(part));
    return list.join(QStringLiteral(" > "));
}

// One pill: its text, colour and size.
struct PillSpec {
    QString text;
    QColor color;
    QFont font;
    int padX;
    int padY;
    // Text 40 wide and 12 high with padding 6 and 2 gives a pill of 52 by 16. Layout code asks for
    // this size too, so draw() fills just the room that was set aside.
    QSize size() const
    {
        const QFontMetrics metrics(font);
        return {metrics.horizontalAdvance(text) + 2 * padX, oneLineHeight(font) + 2 * padY};
    }
    // The corner radius is half the height, which makes the ends half circles. The caller's pen,
    // brush and font are overwritten; paint() brings them back with its save and restore.
    void draw(QPainter* painter, QPoint at) const
    {
        const QRect box(at, size());
        painter->setPen(Qt::NoPen);
        painter->setBrush(Colors::faded(color, 0.15));
        painter->drawRoundedRect(QRectF(box), box.height() / 2.0, box.height() / 2.0);
        painter->setFont(font);
        painter->setPen(color);
        drawOneLine(*painter, box, Qt::AlignCenter, text);
    }
};

// Empty for index kinds other than vector, and the title then gets the pill's room. Otherwise the
// mark and colour tell whether this chunk holds an embedding.
std::optional<PillSpec> embeddingPill(const model::DocumentChunk& chunk, model::IndexKind kind)
{
    if (kind != model::IndexKind::vector) return std::nullopt;
    const bool has = chunk.embedding.has_value();
    return PillSpec{has ? QStringLiteral("vector \u2713") : QStringLiteral("vector \u2014"),
                    has ? Colors::green() : Colors::orange(), pillFont(), 6, 2};
}

// A status other than ready is orange, whatever its label says.
PillSpec statusPill(const model::SourceStatus& status)
{
    const bool ready = status.kind == model::SourceStatus::Case::ready;
    return PillSpec{qs(status.label()), ready ? Colors::green() : Colors::orange(),
                    Fonts::withWeight(Fonts::captionText(), QFont::Medium), 8, 3};
}

QString tokensText(std::int64_t tokens)
{
    return QString::number(tokens) + QStringLiteral(" tok");
}

// A parent section's token estimate: its characters / 4, at least 1.
std::int64_t parentTokens(const std::string& parent)
{
    // Graphemes are counted, not bytes, and the division drops the remainder: 403 graphemes give
    // 100, while 3 give 0, which is raised to 1.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(text::graphemeCount(parent) / 4));
}

// A parent equal to the chunk's own text adds nothing, so it gets no line. estimate() and
// CardLayout both ask here, which keeps them agreed on which parts a card has.
bool showsParent(const model::DocumentChunk& chunk)
{
    return chunk.parentText && *chunk.parentText != chunk.text;
}

// Absent questions and an empty list count the same: no block, not even its title.
bool showsQuestions(const model::DocumentChunk& chunk)
{
    return chunk.generatedQuestions && !chunk.generatedQuestions->empty();
}

// For example "12 chunks · 3400 tok". measure() and paint() both take the width of this text from
// the room left for the source's name.
QString sourceCounts(const model::SourceDocument& source)
{
    return QString::number(source.chunkCount) + QStringLiteral(" chunks \u00b7 ") +
           QString::number(source.tokenCount) + QStringLiteral(" tok");
}

// Where each part of a chunk card goes, for one width; measuring and painting share it.
struct CardLayout {
    int width = 0;
    int inner = 0;
    ClampedText title;
    std::optional<PillSpec> pill;
    QString tokens;
    int tokensWidth = 0;
    int headerHeight = 0;
    std::optional<ClampedText> note;
    std::vector<ClampedText> questions;
    ClampedText body;
    std::optional<ClampedText> parent;
    int height = 0;

    CardLayout(const model::DocumentChunk& chunk, model::IndexKind kind, int rowWidth)
    {
        // A card 600 wide has an inner width of 576, and 560 inside a tinted block. The floor of
        // 40 keeps the text widths above zero on very narrow cards.
        width = rowWidth;
        inner = std::max(40, width - 2 * kCardPadding);
        pill = embeddingPill(chunk, kind);
        tokens = tokensText(chunk.tokenCount);
        tokensWidth = QFontMetrics(Fonts::caption()).horizontalAdvance(tokens);
        // The pill and token count are sized before the title, which gets what they leave. With
        // tokens 40 wide and a pill 60 wide, trailing is 48 + 68 = 116, so an inner width of 576
        // leaves 460 for the title.
        int trailing = tokensWidth + kHeaderSpacing;
        if (pill) trailing += pill->size().width() + kHeaderSpacing;
        title = ClampedText{QStringLiteral("#") + QString::number(chunk.index) + QStringLiteral(" \u00b7 ") +
                                joined(chunk.breadcrumb),
                            titleFont(), std::max(40, inner - trailing)};
        // The tallest of the three sets the header's height; paint() centres the pill and tokens
        // within it.
        headerHeight =
            std::max({title.height(), pill ? pill->size().height() : 0, oneLineHeight(Fonts::caption())});
        // From here y adds up the parts from top to bottom. paint() walks the same parts in the
        // same order with the same gaps, so a new part has to be added in both.
        int y = kCardPadding + headerHeight;
        if (chunk.contextualNote) {
            note = ClampedText{QStringLiteral("Contextual note \u00b7 ") + displayText(*chunk.contextualNote),
                               Fonts::caption(), inner - 2 * kBlockPadding};
            y += kItemSpacing + note->height() + 2 * kBlockPadding;
        }
        if (showsQuestions(chunk)) {
            // The block's title is entry 0 of the list, followed by the questions; paint() relies
            // on this to colour the title differently.
            questions.push_back(ClampedText{QStringLiteral("Generated questions"), questionsTitleFont(),
                                            inner - 2 * kBlockPadding});
            for (const std::string& question : *chunk.generatedQuestions)
                questions.push_back(ClampedText{QStringLiteral("\u2022 ") + displayText(question),
                                                Fonts::caption(), inner - 2 * kBlockPadding});
            y += kItemSpacing + questionsHeight() + 2 * kBlockPadding;
        }
        body = ClampedText{displayText(chunk.text), bodyFont(), inner};
        y += kItemSpacing + body.height();
        if (showsParent(chunk)) {
            parent =
                ClampedText{QStringLiteral("Parent section sent to model on a match \u00b7 ") +
                                QString::number(parentTokens(*chunk.parentText)) + QStringLiteral(" tok"),
                            parentFont(), inner};
            y += kItemSpacing + parent->height();
        }
        // With a header of 16, a body of 30 and no optional part this is 12 + 16 + 6 + 30 + 12 =
        // 76. The gap above the card is not included; measure() adds it.
        height = y + kCardPadding;
    }

    // Entries are 2 apart, with no gap before the first: three entries of 14 give 14 + 16 + 16 =
    // 46.
    int questionsHeight() const
    {
        int h = 0;
        for (std::size_t i = 0; i < questions.size(); ++i) h += (i > 0 ? 2 : 0) + questions[i].height();
        return h;
    }
};

}  // namespace

// The cards painted lately, laid out for one width: scrolling back and forth over them shapes no
// text again. Bounded; cleared when full.
struct ChunkCardDelegate::PaintCache {
    static constexpr std::size_t kMostCards = 512;
    // No real width is -1, so the first card painted sets it.
    int width = -1;
    // Keyed by row number, so the entries are wrong as soon as rows shift.
    std::unordered_map<int, CardLayout> cards;
};

// The width callback is kept and asked again on each call of rowWidth(), so a resize is noticed
// without a signal. The model is used through the plain pointer given here.
ChunkCardDelegate::ChunkCardDelegate(const ChunkBrowserModel* model, std::function<int()> width,
                                     QObject* parent)
    : QStyledItemDelegate(parent),
      model_(model),
      width_(std::move(width)),
      cache_(std::make_unique<PaintCache>())
{
    // Connected before the list view's own slots, so the view measures the new rows afresh.
    connect(model_, &QAbstractItemModel::modelReset, this, &ChunkCardDelegate::forget);
    // Rows that show something else are measured again; a change of every row (the pill's kind)
    // measures every row again.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                // In a model of one row, a change to that row counts as a change of every row and
                // takes this branch.
                if (first.row() == 0 && last.row() == model_->rowCount() - 1)
                    forget();
                else
                    forgetRows(first.row(), last.row());
            });
    // Heights, placed heights and cached cards are all looked up by row number. Moved, inserted or
    // removed rows would leave them attached to the wrong rows, so everything is dropped.
    connect(model_, &QAbstractItemModel::layoutChanged, this, &ChunkCardDelegate::forget);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &ChunkCardDelegate::forget);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &ChunkCardDelegate::forget);
}

// Defaulted here, where PaintCache is a complete type, because destroying the cache needs its
// definition.
ChunkCardDelegate::~ChunkCardDelegate() = default;

// Leaves both arrays empty and the width at -1, which matches no real width, so the next
// rowWidth() builds them again with every row never measured.
void ChunkCardDelegate::forget()
{
    heights_.clear();
    placed_.clear();
    heightsWidth_ = -1;
    nextToMeasure_ = 0;
    firstPlacedForgotten_.reset();
    cache_->cards.clear();
}

// With heights {40, 60, never measured}, forgetting rows 1 and 2 marks row 1 as forgotten, leaves
// row 2 as it was and notes row 1 as the first placed row that changed. placed_ is not touched, so
// between layouts the list still sees the old sizes.
void ChunkCardDelegate::forgetRows(int first, int last)
{
    // The other rows keep their sizes: the list lays them out again without measuring them. A row
    // never measured is still to be placed, at its new size.
    for (int row = std::max(first, 0); row <= last; ++row) {
        // heights_ may be empty or shorter than the model, for instance right after forget(); the
        // cached card is erased in either case.
        if (static_cast<std::size_t>(row) < heights_.size()) {
            int& height = heights_[static_cast<std::size_t>(row)];
            if (height >= 0) {
                height = kForgotten;
                firstPlacedForgotten_ = std::min(firstPlacedForgotten_.value_or(row), row);
            }
        }
        cache_->cards.erase(row);
    }
}

// Reading clears the value, so a change is handed out once. Empty when no measured row was
// forgotten since the last call.
std::optional<int> ChunkCardDelegate::takeFirstPlacedForgotten()
{
    return std::exchange(firstPlacedForgotten_, std::nullopt);
}

// The length of the run of rows before the first never measured one. Forgotten rows don't end it:
// {40, forgotten, never measured, 60} gives 2. Arrays that don't match the model's row count give
// 0.
int ChunkCardDelegate::rowsMeasuredFromTop() const
{
    if (heights_.size() != static_cast<std::size_t>(model_->rowCount())) return 0;
    return static_cast<int>(std::find(heights_.begin(), heights_.end(), kNeverMeasured) - heights_.begin());
}

// Also true for a model without rows, where both sides are 0.
bool ChunkCardDelegate::allMeasuredFromTop() const
{
    return rowsMeasuredFromTop() == model_->rowCount();
}

// A row of 610 gives a card of 600; rows under 110 give the minimum of 100.
int ChunkCardDelegate::cardWidth(int rowWidth)
{
    return std::max(100, rowWidth - kScrollBarClearance);
}

// More than a getter: when the width or the number of rows differs from what the arrays were built
// for, it discards all heights and restarts the background measuring at row 0. Call it before
// indexing heights_ or placed_.
int ChunkCardDelegate::rowWidth() const
{
    const int width = std::max(100, width_());
    if (width != heightsWidth_ || heights_.size() != static_cast<std::size_t>(model_->rowCount())) {
        heights_.assign(static_cast<std::size_t>(model_->rowCount()), kNeverMeasured);
        placed_.assign(heights_.size(), kNeverMeasured);
        heightsWidth_ = width;
        nextToMeasure_ = 0;
    }
    return width;
}

// Measures when the stored value is negative, which covers never measured and forgotten rows, and
// otherwise returns what is stored. It takes the row's width, not the card's, and leaves placed_
// alone: the list learns the new height at its next layout.
int ChunkCardDelegate::exactHeight(int row, int width) const
{
    int& height = heights_[static_cast<std::size_t>(row)];
    if (height < 0) {
        ++measured_;
        height = measure(row, cardWidth(width));
    }
    return height;
}

// The width comes from rowWidth() and not from the style option. A row placed at an estimate of 90
// and since measured at 104 still answers 90 between layouts, and 104 once the list lays out
// again; without this, the list's idea of a row's size could change under rows it has already
// positioned.
QSize ChunkCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int row = index.row();
    const int width = rowWidth();
    int& placed = placed_[static_cast<std::size_t>(row)];
    // Between layouts the list sees the rows where it placed them, whatever was measured since.
    if (!layingOut_ && placed >= 0) return {width, placed};
    // A changed row is measured again; one never measured is placed at an estimate until it comes
    // into sight or its turn to be measured comes.
    const int height = heights_[static_cast<std::size_t>(row)];
    // Recording the answer is what lets measureRows() and measureSome() tell later that the exact
    // height differs.
    placed = height == kNeverMeasured ? estimate(row, cardWidth(width)) : exactHeight(row, width);
    return {width, placed};
}

// Makes the heights of a range exact and tells whether one of them differs from where the list
// placed it. The range is cut to the model's rows, so an empty or overlong one does no harm.
bool ChunkCardDelegate::measureRows(int first, int last) const
{
    const int width = rowWidth();
    bool moved = false;
    for (int row = std::max(first, 0); row <= last && row < model_->rowCount(); ++row)
        moved = exactHeight(row, width) != placed_[static_cast<std::size_t>(row)] || moved;
    return moved;
}

// Goes on from where the last call stopped and returns true once the end is reached. moved is set
// but never cleared here, so the caller can gather it over several calls and has to initialise it.
bool ChunkCardDelegate::measureSome(qint64 budgetNs, bool& moved) const
{
    const int width = rowWidth();
    QElapsedTimer clock;
    clock.start();
    const auto rows = heights_.size();
    // The clock is read between rows, so one long card can overrun the budget, and a budget of 0
    // measures nothing.
    while (nextToMeasure_ < rows && clock.nsecsElapsed() < budgetNs) {
        const int row = static_cast<int>(nextToMeasure_++);
        // Rows already measured when they came into sight are passed over, and so are forgotten
        // ones, which sizeHint() measures at the next layout.
        if (heights_[static_cast<std::size_t>(row)] != kNeverMeasured) continue;
        moved = exactHeight(row, width) != placed_[static_cast<std::size_t>(row)] || moved;
    }
    return nextToMeasure_ >= rows;
}

// Follows the same parts and gaps as CardLayout, but counts the title as one line and leaves out
// the pill's height, so the result may differ from measure().
int ChunkCardDelegate::estimate(int row, int width) const
{
    // From the texts' lengths in bytes and the fonts' average widths: no text is shaped.
    struct Font {
        int line;
        int average;
        explicit Font(const QFont& font)
            : line(oneLineHeight(font)), average(std::max(1, QFontMetrics(font).averageCharWidth()))
        {
        }
        int height(std::size_t bytes, int width) const
        {
            const auto perLine = static_cast<std::size_t>(std::max(1, width / average));
            // At 576 wide with an average of 7, a line holds 82 bytes, so 1000 bytes count as 12
            // lines + 1 = 13. Bytes exceed characters in non-Latin UTF-8 text, which then comes
            // out too tall. The cap on lines keeps the conversion and product within int for huge
            // texts.
            return line * static_cast<int>(std::min<std::size_t>(bytes / perLine + 1, 100'000));
        }
    };
    // The metrics are read at the first estimate and kept, so estimating a row costs only
    // arithmetic.
    static const Font body(bodyFont());
    static const Font caption(Fonts::caption());
    static const Font title(titleFont());
    switch (model_->kind(row)) {
        case RowKind::source:
            return (model_->isFirstSource(row) ? 0 : kSourceSpacing) + oneLineHeight(Fonts::headline());
        case RowKind::noChunks:
            return kSectionSpacing + caption.line;
        case RowKind::chunk:
            break;
    }
    const model::DocumentChunk& chunk = model_->chunk(row);
    const int inner = std::max(40, width - 2 * kCardPadding);
    const int blocks = inner - 2 * kBlockPadding;
    int y = kCardPadding + std::max(title.line, caption.line);
    // The 18 stands for the characters of the "Contextual note · " prefix, as the 2 below does for
    // a question's bullet and space.
    if (chunk.contextualNote)
        y += kItemSpacing + caption.height(chunk.contextualNote->size() + 18, blocks) + 2 * kBlockPadding;
    if (showsQuestions(chunk)) {
        y += kItemSpacing + caption.line + 2 * kBlockPadding;
        for (const std::string& question : *chunk.generatedQuestions)
            y += 2 + caption.height(question.size() + 2, blocks);
    }
    y += kItemSpacing + body.height(chunk.text.size(), inner);
    if (showsParent(chunk)) y += kItemSpacing + oneLineHeight(parentFont());
    return kSectionSpacing + y + kCardPadding;
}

// The exact height, found by laying out the row's texts. width is the card's width, already
// narrowed by cardWidth(), and the result includes the gap above the row's content.
int ChunkCardDelegate::measure(int row, int width) const
{
    switch (model_->kind(row)) {
        case RowKind::source: {
            const model::SourceDocument& source = model_->source(row);
            const int counts = QFontMetrics(Fonts::caption()).horizontalAdvance(sourceCounts(source));
            const PillSpec pill = statusPill(source.status);
            // paint() works out the name's width by the same formula; if the two differ, the name
            // may break into lines that the row has no height for.
            const ClampedText name{qs(source.name), Fonts::headline(),
                                   std::max(40, width - counts - pill.size().width() - 2 * kHeaderSpacing)};
            // The gap between sources belongs to the lower one, so the first source starts flush
            // with the top of the list.
            const int top = model_->isFirstSource(row) ? 0 : kSourceSpacing;
            return top + std::max(name.height(), pill.size().height());
        }
        case RowKind::noChunks:
            return kSectionSpacing + oneLineHeight(Fonts::caption());
        case RowKind::chunk:
            return kSectionSpacing + CardLayout(model_->chunk(row), model_->indexKind(), width).height;
    }
    return 0;
}

void ChunkCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    ++painted_;
    const int row = index.row();
    // Narrowed just as for measuring, so the texts break at the same places and the trailing strip
    // stays free for the scroll bar.
    const QRect r(option.rect.topLeft(), QSize(cardWidth(option.rect.width()), option.rect.height()));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (model_->kind(row)) {
        case RowKind::source: {
            const model::SourceDocument& source = model_->source(row);
            const QString counts = sourceCounts(source);
            const int countsWidth = QFontMetrics(Fonts::caption()).horizontalAdvance(counts);
            const PillSpec pill = statusPill(source.status);
            const int top = r.top() + (model_->isFirstSource(row) ? 0 : kSourceSpacing);
            const ClampedText name{
                qs(source.name), Fonts::headline(),
                std::max(40, r.width() - countsWidth - pill.size().width() - 2 * kHeaderSpacing)};
            const int nameHeight = name.height();
            const int lineHeight = std::max(nameHeight, pill.size().height());
            name.draw(painter, QPoint(r.left(), top + (lineHeight - nameHeight) / 2), Colors::primary());
            // The pill follows the width the name really takes, not the width it was allowed, so
            // it sits right beside a short name.
            const int nameWidth = name.naturalWidth();
            pill.draw(painter, QPoint(r.left() + nameWidth + kHeaderSpacing,
                                      top + (lineHeight - pill.size().height()) / 2));
            painter->setFont(Fonts::caption());
            painter->setPen(Colors::secondary());
            drawOneLine(*painter, QRect(r.right() - countsWidth, top, countsWidth, lineHeight),
                        Qt::AlignVCenter, counts);
            break;
        }
        case RowKind::noChunks:
            painter->setFont(Fonts::caption());
            painter->setPen(Colors::secondary());
            drawOneLine(*painter, r.adjusted(0, kSectionSpacing, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("No chunks yet."));
            break;
        case RowKind::chunk: {
            // Cards of another width have other line breaks, so a new width empties the cache. So
            // does reaching 512 cards, before the next one is painted.
            if (cache_->width != r.width() || cache_->cards.size() >= PaintCache::kMostCards) {
                cache_->cards.clear();
                cache_->width = r.width();
            }
            auto found = cache_->cards.find(row);
            if (found == cache_->cards.end())
                found =
                    cache_->cards.emplace(row, CardLayout(model_->chunk(row), model_->indexKind(), r.width()))
                        .first;
            const CardLayout& card = found->second;
            // The box takes its height from the layout, not from the row's rectangle, which may
            // still be an estimate. The half-pixel inset puts the 1-pixel outline on pixel
            // centres, where it stays sharp under antialiasing.
            const QRectF box = QRectF(r.left(), r.top() + kSectionSpacing, r.width(), card.height)
                                   .adjusted(0.5, 0.5, -0.5, -0.5);
            painter->setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
            painter->setBrush(Colors::windowBackground());
            // A card is often taller than a frame's worth of rows for the raster engine's pool.
            drawRoundedRectInBands(painter, box, 8);

            const int left = r.left() + kCardPadding;
            const int right = r.left() + r.width() - kCardPadding;
            int y = r.top() + kSectionSpacing + kCardPadding;
            card.title.draw(painter, QPoint(left, y), Colors::primary());
            painter->setFont(Fonts::caption());
            painter->setPen(Colors::secondary());
            drawOneLine(*painter, QRect(right - card.tokensWidth, y, card.tokensWidth, card.headerHeight),
                        Qt::AlignVCenter, card.tokens);
            if (card.pill) {
                const QSize pillSize = card.pill->size();
                card.pill->draw(painter, QPoint(right - card.tokensWidth - kHeaderSpacing - pillSize.width(),
                                                y + (card.headerHeight - pillSize.height()) / 2));
            }
            y += card.headerHeight;

            // Captures y by reference and draws at its value when called, so the gap above has to
            // be added before the call and the block's height after it.
            const auto block = [&](int height, const QColor& fill) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(fill);
                painter->drawRoundedRect(QRectF(left, y, card.inner, height), 6, 6);
            };
            if (card.note) {
                y += kItemSpacing;
                const int height = card.note->height() + 2 * kBlockPadding;
                block(height, Colors::faded(Colors::accent(), 0.10));
                card.note->draw(painter, QPoint(left + kBlockPadding, y + kBlockPadding), Colors::accent());
                y += height;
            }
            if (!card.questions.empty()) {
                y += kItemSpacing;
                const int height = card.questionsHeight() + 2 * kBlockPadding;
                block(height, Colors::faded(Colors::purple(), 0.08));
                int qy = y + kBlockPadding;
                for (std::size_t i = 0; i < card.questions.size(); ++i) {
                    if (i > 0) qy += 2;
                    card.questions[i].draw(painter, QPoint(left + kBlockPadding, qy),
                                           i == 0 ? Colors::purple() : Colors::secondary());
                    qy += card.questions[i].height();
                }
                y += height;
            }
            y += kItemSpacing;
            card.body.draw(painter, QPoint(left, y), Colors::faded(Colors::primary(), 0.85));
            y += card.body.height();
            if (card.parent) {
                y += kItemSpacing;
                card.parent->draw(painter, QPoint(left, y), Colors::teal());
            }
            break;
        }
    }
    // Pairs with the save at the top; the cases leave by break, not return, so that it is reached.
    painter->restore();
}

// A card's texts in reading order, laid out at a fixed width of 600, so neither a view nor a
// painted row is needed. Optional parts the card lacks are left out, which shifts the positions of
// those after them.
QStringList ChunkCardDelegate::chunkTexts(const ChunkBrowserModel& model, int row)
{
    const model::DocumentChunk& chunk = model.chunk(row);
    const CardLayout card(chunk, model.indexKind(), 600);
    QStringList texts{card.title.text()};
    if (card.pill) texts.push_back(card.pill->text);
    texts.push_back(card.tokens);
    if (card.note) texts.push_back(card.note->text());
    for (const ClampedText& question : card.questions) texts.push_back(question.text());
    texts.push_back(card.body.text());
    if (card.parent) texts.push_back(card.parent->text());
    return texts;
}

// The lines as they break for a given row width, narrowed like a painted row: 400 gives a card of
// 390 and an inner width of 366. The pill and token count are left out, being single lines.
QList<QStringList> ChunkCardDelegate::chunkLines(const ChunkBrowserModel& model, int row, int rowWidth)
{
    const CardLayout card(model.chunk(row), model.indexKind(), cardWidth(rowWidth));
    QList<QStringList> lines{card.title.lines()};
    if (card.note) lines.push_back(card.note->lines());
    for (const ClampedText& question : card.questions) lines.push_back(question.lines());
    lines.push_back(card.body.lines());
    if (card.parent) lines.push_back(card.parent->lines());
    return lines;
}

QStringList ChunkCardDelegate::sourceTexts(const ChunkBrowserModel& model, int row)
{
    const model::SourceDocument& source = model.source(row);
    return {qs(source.name), statusPill(source.status).text, sourceCounts(source)};
}

}  // namespace lumisk::screens
