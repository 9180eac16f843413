/*
 * Draws a long text with selection, cursor and copying, and lays out its pieces only as they are
 * needed. A setter keeps the whole text, as a QString or as UTF-8 bytes, and setShown splits the
 * shown lead into pieces. Heights start as estimates; painting and hit tests call useWidth and
 * then laidPiece, which puts the measured height in place of the estimate, so the total can shift
 * while the user scrolls. A new text or font drops the layout, and a new width makes useWidth
 * start over. Cursor and selection count UTF-16 units of the shown part.
 */
#include "ui/LongTextView.hpp"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "ui/DisplayText.hpp"

namespace lumisk::ui {

namespace {

// Copies shorter than this are made at once; longer ones off the GUI thread.
constexpr qsizetype kCopyAtOnce = qsizetype{1} << 16;
// Laid-out pieces kept, counted in characters: a few screens' worth at any width.
constexpr qsizetype kKeptLaidChars = qsizetype{1} << 18;
// A piece up to this long has its natural width measured for the size hint; a longer one fills
// the preferred width whatever it holds.
constexpr qsizetype kMeasuredPiece = 512;
// The budget for all pieces together in naturalTextWidth; a text that exceeds it counts as wide
// without more measuring.
constexpr qsizetype kMeasuredChars = 16384;
constexpr int kNoteGap = 6;

bool isParagraphEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(QChar::LineSeparator) ||
           c == QChar(QChar::ParagraphSeparator);
}

// Whether a piece may end before `at`: not inside a surrogate pair, before a mark, or around a
// joiner or a variation selector.
bool longTextCutsAt(const QString& text, qsizetype at)
{
    // Reads the character before the cut too, so `at` must be at least 1 and below the text's
    // size; the loop in setShown keeps to both.
    const QChar c = text[at];
    const QChar before = text[at - 1];
    if (c.isLowSurrogate() || c.isMark() || c.unicode() == 0x200D || before.unicode() == 0x200D) return false;
    return !(c.unicode() >= 0xFE00 && c.unicode() <= 0xFE0F);
}

// UTF-16 units the UTF-8 `bytes` convert to: one per byte that starts a character, two for those
// starting a character past the basic plane. Eight bytes at a time: the text can be megabytes.
qsizetype utf16LengthOf(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<qsizetype>(bytes.size());
    constexpr quint64 kHigh = 0x8080808080808080ULL;
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    // The number of bytes whose high bit is set in `marks`, which has no other bit set.
    const auto bytesMarked = [](quint64 marks) {
        // The shift leaves a 1 in each marked byte, and the multiplication adds these up in the
        // top byte. Three marked bytes give 3 there; the sum is at most 8, so it cannot overflow
        // the byte.
        return static_cast<qsizetype>(((marks >> 7) * kOnes) >> 56);
    };
    qsizetype continuations = 0;
    qsizetype wide = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        // Copied because the bytes need not be aligned for a 64-bit read. Byte order does not
        // matter, as the marks are only counted, and a bit shifted in from the neighbouring byte
        // lands below bit 7, which is the one tested.
        std::memcpy(&word, data + i, 8);
        // 10xxxxxx: bit 7 set and bit 6 clear.
        continuations += bytesMarked(word & kHigh & ~(word << 1));
        // 1111xxxx: bits 7 to 4 set.
        wide += bytesMarked(word & (word << 1) & (word << 2) & (word << 3) & kHigh);
    }
    for (; i < size; ++i) {
        if ((data[i] & 0xC0) == 0x80) ++continuations;
        if ((data[i] & 0xF0) == 0xF0) ++wide;
    }
    // For a one-byte, a three-byte and a four-byte character: 8 bytes, 5 continuations and 1 wide
    // start give 8 - 5 + 1 = 4 units, namely 1 + 1 + 2. The match with the converted length holds
    // for well-formed UTF-8.
    return size - continuations + wide;
}

}  // namespace

// The layout state for one width and font. `heights` has one entry per piece, an estimate until
// laidPiece measures it, and `total` is kept equal to their sum. The entries go by piece index, so
// the state must be dropped whenever the pieces change.
struct LongTextView::Laid {
    int width = 0;
    QFont font;
    qreal lineHeight = 0;
    qreal advance = 0;  // an average character's, from the text itself
    std::vector<int> heights;
    // Counts layouts made, not layouts kept: a piece that was dropped and laid out again counts
    // twice.
    int made = 0;
    qint64 total = 0;
    std::vector<qint64> tops;  // tops[i]: piece i's top; tops.back(): the total
    bool topsStale = true;
    std::unordered_map<int, std::unique_ptr<QTextLayout>> layouts;
    // The kept pieces in the order they were laid out. Finding a layout again does not move its
    // piece, so the longest kept goes first, not the least recently used.
    std::deque<int> order;
    qsizetype keptChars = 0;
};

LongTextView::LongTextView(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a surrounding layout ask heightForWidth, since the text gets taller as the view gets
    // narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // Neither action is added to the view itself: the context menu shows them, while the keys
    // arrive through event and keyPressEvent.
    copyAction_ = new QAction(tr("Copy"), this);
    copyAction_->setShortcut(QKeySequence::Copy);
    connect(copyAction_, &QAction::triggered, this, &LongTextView::copy);
    selectAllAction_ = new QAction(tr("Select All"), this);
    selectAllAction_->setShortcut(QKeySequence::SelectAll);
    connect(selectAllAction_, &QAction::triggered, this, &LongTextView::selectAll);
    // Leaves one empty piece in pieces_, so that an empty view still has the height of one line.
    setText(QString());
}

LongTextView::~LongTextView() = default;

void LongTextView::setText(const QString& text)
{
    // Only one source may count as the text: with the bytes left in place, a null `text` would
    // make text() return the old bytes.
    wholeUtf8_.reset();
    whole_ = text;
    setShown(text.size() > kLongTextShownChars ? displaySlice(text, kLongTextShownChars) : text, text.size());
}

void LongTextView::setUtf8Text(std::string utf8)
{
    setUtf8Text(std::make_shared<const std::string>(std::move(utf8)));
}

void LongTextView::setUtf8Text(std::shared_ptr<const std::string> utf8)
{
    // A null pointer shows an empty text.
    if (!utf8) return setText(QString());
    // A UTF-16 unit takes at most three bytes: these give more units than are shown.
    constexpr std::size_t enough = std::size_t{kLongTextShownChars} * 3 + 4;
    // Few bytes do not yet mean a short text: 3N + 4 bytes of ASCII are more than N characters.
    // The size after conversion decides, and a text that is too long goes on to the path below.
    if (utf8->size() <= enough) {
        const QString text = QString::fromUtf8(utf8->data(), static_cast<qsizetype>(utf8->size()));
        if (text.size() <= kLongTextShownChars) {
            setText(text);
            // Comes after setText, which resets wholeUtf8_.
            wholeUtf8_ = std::move(utf8);
            return;
        }
    }
    // A null whole_ marks that the bytes alone hold the text; text() and copy() test for it.
    whole_ = QString();
    // The lead may end inside a character. With N shown characters, 3N + 4 bytes less the up to
    // three bytes of a broken character still hold more than N units, so the broken end lies past
    // the shown part.
    const QString lead =
        QString::fromUtf8(utf8->data(), static_cast<qsizetype>(std::min(utf8->size(), enough)));
    // Counts without converting the whole text, and must come before the bytes are moved away.
    const qsizetype length = utf16LengthOf(*utf8);
    wholeUtf8_ = std::move(utf8);
    setShown(displaySlice(lead, kLongTextShownChars), length);
}

void LongTextView::setShown(QString shown, qsizetype wholeLength)
{
    // An unchanged text keeps its selection and layout. The callers have stored the whole text by
    // now, so a change behind the same lead still reaches Copy. The test for empty pieces_ lets
    // the constructor's first call through.
    if (shown == shown_ && wholeLength == wholeLength_ && !pieces_.empty()) return;
    shown_ = std::move(shown);
    wholeLength_ = wholeLength;
    anchor_ = cursor_ = 0;
    pieces_.clear();
    const qsizetype size = shown_.size();
    const auto addParagraph = [&](qsizetype start, qsizetype end) {
        // Cuts a long paragraph after the last space in the second half of the allowed length.
        // Were the limit 10, the search would run from index 9 down to 5; a space at 7 gives a
        // piece of 8 characters that includes the space, and the next piece starts at 8.
        while (end - start > kLongTextPieceChars) {
            qsizetype cut = start + kLongTextPieceChars;
            qsizetype space = cut - 1;
            while (space > start + kLongTextPieceChars / 2 && !shown_[space].isSpace()) --space;
            // With no space in reach, the cut starts at the full length and moves back until no
            // character is split. It stops at start + 1, so a piece holds at least one unit and
            // the loop always ends.
            if (shown_[space].isSpace()) {
                cut = space + 1;
            } else {
                while (cut > start + 1 && !longTextCutsAt(shown_, cut)) --cut;
            }
            pieces_.push_back({start, cut - start});
            start = cut;
        }
        // An empty paragraph becomes a piece of length 0, which gives a blank line its height.
        // Line breaks belong to no piece.
        pieces_.push_back({start, end - start});
    };
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = shown_[i];
        if (!isParagraphEnd(c)) continue;
        addParagraph(start, i);
        // The pair counts as one break: "a\r\nb" gives the pieces {0, 1} and {3, 1}, with no empty
        // piece between them.
        if (c == QLatin1Char('\r') && i + 1 < size && shown_[i + 1] == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    // A closing line break ends the last line; it starts none.
    if (start < size || pieces_.empty()) addParagraph(start, size);
    forgetLayout();
    updateGeometry();
    update();
}

QString LongTextView::text() const
{
    // Text kept as bytes is converted anew on each call and the result is not stored, which is
    // costly for a long text.
    if (whole_.isNull() && wholeUtf8_)
        return QString::fromUtf8(wholeUtf8_->data(), static_cast<qsizetype>(wholeUtf8_->size()));
    return whole_;
}

QString LongTextView::cutNote() const
{
    if (!isCut()) return {};
    const QLocale locale;
    return tr("Showing the first %1 of %2 characters. Copy takes the whole text.")
        .arg(locale.toString(static_cast<qlonglong>(shown_.size())),
             locale.toString(static_cast<qlonglong>(wholeLength_)));
}

void LongTextView::setTextColor(const QColor& color)
{
    // An invalid colour makes paintEvent take the palette's foreground colour.
    color_ = color;
    update();
}

void LongTextView::setBackground(const QColor& fill, qreal radius)
{
    // With an invalid fill, paintEvent draws no background.
    fill_ = fill;
    radius_ = radius;
    update();
}

void LongTextView::setPreferredTextWidth(int width)
{
    // Zero or less stands for no preference; sizeHint then takes 80 average characters.
    if (width == preferredWidth_) return;
    preferredWidth_ = width;
    updateGeometry();
}

void LongTextView::setSelection(qsizetype start, qsizetype end)
{
    // `start` becomes the fixed end and `end` the cursor, so `start` may be the greater one for a
    // selection made backwards. Both are limited to the shown part.
    anchor_ = std::clamp<qsizetype>(start, 0, shown_.size());
    cursor_ = std::clamp<qsizetype>(end, 0, shown_.size());
    update();
}

void LongTextView::selectAll()
{
    // Selects the shown part only; copy() takes a selection that reaches its end on to the end of
    // the whole text.
    setSelection(0, shown_.size());
}

QString LongTextView::selectedText() const
{
    return shown_.mid(selectionStart(), selectionEnd() - selectionStart());
}

void LongTextView::copy()
{
    // With nothing selected, Copy takes everything. These positions count in the shown part, so
    // using `from` on the whole text relies on the shown part being its exact lead.
    qsizetype from = hasSelection() ? selectionStart() : 0;
    qsizetype to = hasSelection() ? selectionEnd() : shown_.size();
    // Past the shown part, a selection that runs to its end runs on to the text's.
    const bool onToEnd = to >= shown_.size() && isCut();
    const auto put = [this](const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        emit copied();
    };
    QFuture<QString> made;
    if (onToEnd && whole_.isNull() && wholeUtf8_) {
        // The task holds its own reference to the bytes, so a new text set meanwhile does not free
        // them.
        made = QtConcurrent::run([bytes = wholeUtf8_, from] {
            const QString whole = QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
            return from == 0 ? whole : whole.mid(from);
        });
    } else {
        const QString source = onToEnd ? whole_ : shown_;
        if (onToEnd) to = source.size();
        if (from == 0 && to == source.size()) return put(source);  // shared, not copied
        if (to - from <= kCopyAtOnce) return put(source.mid(from, to - from));
        made = QtConcurrent::run([source, from, to] { return source.mid(from, to - from); });
    }
    // The clipboard takes the text once it is made; the window goes on meanwhile.
    auto* watcher = new QFutureWatcher<QString>(this);
    // The view is both parent and receiver: if it is destroyed before the task ends, the watcher
    // goes with it and the clipboard is left alone.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [watcher, put] {
        put(watcher->result());
        watcher->deleteLater();
    });
    // Set after the connection, so that a task that ends at once is still reported.
    watcher->setFuture(made);
}

int LongTextView::laidPieceCount() const
{
    return laid_ ? laid_->made : 0;
}

void LongTextView::forgetLayout()
{
    // The three caches depend on text and font, so they go together. A natural_ of -1 means not
    // yet measured.
    laid_.reset();
    estimates_.clear();
    natural_ = -1;
}

int LongTextView::textWidthOf(int width) const
{
    const QMargins margins = contentsMargins();
    // At least 1, because estimatedHeight divides by the text width.
    return std::max(1, width - margins.left() - margins.right());
}

int LongTextView::noteHeight() const
{
    if (!isCut()) return 0;
    // The height of one note with its gap. The note stands above and below the text, so the size
    // methods add this twice.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + kNoteGap;
}

int LongTextView::estimatedHeight(const Piece& piece, int textWidth) const
{
    const qreal advance = laid_ ? laid_->advance : QFontMetricsF(font()).averageCharWidth();
    const qreal lineHeight = laid_ ? laid_->lineHeight : QFontMetricsF(font()).height();
    // With 125 characters of 8 pixels in a width of 400, 2.5 becomes 3 lines; at a line height of
    // 15.5 that is 46.5, rounded up to 47 pixels. An empty piece counts as one line.
    const qreal lines = std::max<qreal>(1, std::ceil(static_cast<qreal>(piece.length) * advance / textWidth));
    return static_cast<int>(std::ceil(lines * lineHeight));
}

void LongTextView::useWidth(int textWidth) const
{
    // The same width and font keep the measured heights and the layouts; any other width starts
    // again from estimates.
    if (laid_ && laid_->width == textWidth && laid_->font == font()) return;
    auto laid = std::make_unique<Laid>();
    laid->width = textWidth;
    laid->font = font();
    const QFontMetricsF metrics(font());
    laid->lineHeight = metrics.height();
    // The average character of this text: a sample of its lead, as it would sit on one line.
    QString sample = shown_.left(4096);
    for (QChar& c : sample)
        if (isParagraphEnd(c)) c = QLatin1Char(' ');
    laid->advance = sample.isEmpty() ? metrics.averageCharWidth()
                                     : metrics.horizontalAdvance(sample) / static_cast<qreal>(sample.size());
    // A sample made only of characters without width would turn every estimate into a single line.
    if (laid->advance <= 0) laid->advance = metrics.averageCharWidth();
    // Must be in place before the loop, because estimatedHeight reads the average advance and line
    // height from laid_.
    laid_ = std::move(laid);
    laid_->heights.resize(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        laid_->heights[i] = estimatedHeight(pieces_[i], textWidth);
        laid_->total += laid_->heights[i];
    }
}

int LongTextView::estimatedTotal(int textWidth) const
{
    for (const auto& [width, total] : estimates_)
        if (width == textWidth) return total;
    // An existing layout is left alone even if its width differs: asking for the height at another
    // width must not discard what is laid out for painting.
    if (!laid_) useWidth(textWidth);  // gives the average character
    qint64 total = 0;
    for (const Piece& piece : pieces_) total += estimatedHeight(piece, textWidth);
    const int clamped = static_cast<int>(std::min<qint64>(total, QWIDGETSIZE_MAX));
    // Keeps four widths at most and drops the one stored first.
    if (estimates_.size() >= 4) estimates_.erase(estimates_.begin());
    estimates_.emplace_back(textWidth, clamped);
    return clamped;
}

// Returns the piece's layout, making it on first use within the Laid that useWidth set up. The
// reference holds only until a later call drops the piece, so callers fetch it again after laying
// out others.
QTextLayout& LongTextView::laidPiece(int index) const
{
    Laid& laid = *laid_;
    if (const auto found = laid.layouts.find(index); found != laid.layouts.end()) return *found->second;
    const Piece& piece = pieces_[static_cast<std::size_t>(index)];
    auto layout = std::make_unique<QTextLayout>(shown_.mid(piece.start, piece.length), laid.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // The width must be set before the next createLine, since it decides where this line ends
        // and the next begins.
        line.setLineWidth(laid.width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    // At least one pixel, so that no two pieces share a top and pieceAt can tell them apart.
    const int height = std::max(1, static_cast<int>(std::ceil(y)));
    const auto at = static_cast<std::size_t>(index);
    ++laid.made;
    // If the estimate was 47 and the measured height is 62, the total grows by 15 and the tops of
    // later pieces move; refreshTops recomputes them when next asked.
    if (laid.heights[at] != height) {
        laid.total += height - laid.heights[at];
        laid.heights[at] = height;
        laid.topsStale = true;
    }
    laid.keptChars += piece.length;
    laid.order.push_back(index);
    // The map owns the layout through a pointer, so growth of the map does not move it. This piece
    // is last in `order`, and the loop below stops at one entry, so the reference outlives the
    // trimming.
    QTextLayout& kept = *laid.layouts.emplace(index, std::move(layout)).first->second;
    // The oldest layouts go; their heights stay.
    while (laid.keptChars > kKeptLaidChars && laid.order.size() > 1) {
        const int oldest = laid.order.front();
        laid.order.pop_front();
        laid.keptChars -= pieces_[static_cast<std::size_t>(oldest)].length;
        laid.layouts.erase(oldest);
    }
    return kept;
}

void LongTextView::refreshTops() const
{
    Laid& laid = *laid_;
    // Rebuilding is a pass over all pieces, so it waits until a top is needed. Heights of 20, 35
    // and 20 give the tops 0, 20, 55 and 75, the last being the total.
    if (!laid.topsStale && laid.tops.size() == pieces_.size() + 1) return;
    laid.tops.resize(pieces_.size() + 1);
    qint64 y = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        laid.tops[i] = y;
        y += laid.heights[i];
    }
    laid.tops.back() = y;
    laid.topsStale = false;
}

qreal LongTextView::pieceTop(int index) const
{
    refreshTops();
    return static_cast<qreal>(laid_->tops[static_cast<std::size_t>(index)]);
}

int LongTextView::pieceAt(qreal y) const
{
    refreshTops();
    const auto& tops = laid_->tops;
    // The search leaves out the closing total. With tops 0, 20, 55 and 75, a y of 30 gives piece 1
    // and a y of 90 the last piece, 2; a negative y gives piece 0.
    const auto after = std::upper_bound(tops.begin(), tops.end() - 1, static_cast<qint64>(std::floor(y)));
    return std::max(0, static_cast<int>(after - tops.begin()) - 1);
}

int LongTextView::pieceHolding(qsizetype position) const
{
    // Finds the last piece that starts at or before the position. A position inside a line break
    // falls to the piece before it, which is why callers limit the offset to the piece's length;
    // one at a cut within a paragraph falls to the later piece.
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), position,
                                        [](qsizetype at, const Piece& piece) { return at < piece.start; });
    return std::max(0, static_cast<int>(after - pieces_.begin()) - 1);
}

int LongTextView::naturalTextWidth() const
{
    if (natural_ >= 0) return natural_;
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    qsizetype budget = kMeasuredChars;
    for (const Piece& piece : pieces_) {
        if (piece.length > kMeasuredPiece || piece.length > budget) {
            // Far wider than a usual preferred width, so that sizeHint settles on the preferred
            // one, and small enough that adding 1 does not overflow an int.
            widest = INT_MAX / 4;
            break;
        }
        budget -= piece.length;
        widest = std::max(widest, metrics.horizontalAdvance(shown_.mid(piece.start, piece.length)));
    }
    natural_ = static_cast<int>(std::ceil(widest)) + 1;
    return natural_;
}

int LongTextView::heightForWidth(int width) const
{
    const int textWidth = textWidthOf(width);
    const QMargins margins = contentsMargins();
    // At the laid-out width the total already holds the heights measured so far; other widths get
    // the estimate.
    const qint64 body = laid_ && laid_->width == textWidth && laid_->font == font()
                            ? laid_->total
                            : estimatedTotal(textWidth);
    return static_cast<int>(
        std::min<qint64>(body + 2 * noteHeight() + margins.top() + margins.bottom(), QWIDGETSIZE_MAX));
}

QSize LongTextView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // A short text gets just its own width; a longer one stops at the preferred width and wraps.
    const int preferred = preferredWidth_ > 0 ? preferredWidth_ : fontMetrics().averageCharWidth() * 80;
    const int width = std::min(naturalTextWidth(), preferred) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize LongTextView::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right(),
            fontMetrics().height() + 2 * noteHeight() + margins.top() + margins.bottom()};
}

bool LongTextView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Copy and Select All are the view's own; Undo and the rest stay the window's.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent handles, in place of a window shortcut with the same keys.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void LongTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (fill_.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    const QRect area = contentsRect();
    // Must come before pieceAt and laidPiece, which read laid_. The content width equals what
    // textWidthOf gives for the view's width, so heightForWidth finds this layout again.
    useWidth(std::max(1, area.width()));
    const QColor color = color_.isValid() ? color_ : palette().color(foregroundRole());
    const int note = noteHeight();
    const QRect exposed = event->rect();
    if (note > 0) {
        QColor faint = color;
        faint.setAlphaF(faint.alphaF() * 0.6f);
        painter.setPen(faint);
        QFont italic = font();
        italic.setItalic(true);
        painter.setFont(italic);
        const QString said = cutNote();
        painter.drawText(QRect(area.left(), area.top(), area.width(), note - kNoteGap),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         fontMetrics().elidedText(said, Qt::ElideRight, area.width()));
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: in an area of 100
        // rows from 0, a note 20 high starts at 99 + 1 - 20 = 80.
        painter.drawText(
            QRect(area.left(), area.bottom() + 1 - (note - kNoteGap), area.width(), note - kNoteGap),
            Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            fontMetrics().elidedText(said, Qt::ElideRight, area.width()));
        painter.setFont(font());
    }

    const qreal textTop = area.top() + note;
    if (pieces_.empty()) return;
    const int heightBefore = static_cast<int>(laid_->total);
    // Starts at the first exposed piece; those above it keep their estimated or earlier heights
    // and are not laid out.
    int index = pieceAt(exposed.top() - textTop);
    qreal y = textTop + pieceTop(index);
    const QPalette& colors = palette();
    QTextCharFormat selected;
    selected.setBackground(colors.brush(QPalette::Highlight));
    selected.setForeground(colors.brush(QPalette::HighlightedText));
    painter.setPen(color);
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    for (; index < static_cast<int>(pieces_.size()) && y <= exposed.bottom(); ++index) {
        const Piece& piece = pieces_[static_cast<std::size_t>(index)];
        QTextLayout& layout = laidPiece(index);
        QList<QTextLayout::FormatRange> ranges;
        // Clips the selection to this piece, in its own offsets: a selection from 5 to 20 over a
        // piece from 10 to 18 gives 0 to 8. No overlap leaves `end` at or below `start`.
        const qsizetype start = std::max(from, piece.start) - piece.start;
        const qsizetype end = std::min(to, piece.start + piece.length) - piece.start;
        if (end > start) ranges.push_back({static_cast<int>(start), static_cast<int>(end - start), selected});
        const QPointF at(area.left(), y);
        layout.draw(&painter, at, ranges, exposed);
        // At a cut within a paragraph, the end of one piece is the start of the next, so both
        // would pass the range test; pieceHolding picks one and the cursor is drawn once.
        if (hasFocus() && cursor_ >= piece.start && cursor_ <= piece.start + piece.length &&
            pieceHolding(cursor_) == index)
            layout.drawCursor(&painter, at, static_cast<int>(cursor_ - piece.start));
        // Read after laidPiece, which has stored the measured height; with the estimate, the next
        // piece would overlap this one or leave a gap.
        y += laid_->heights[static_cast<std::size_t>(index)];
    }
    // Pieces laid out for the first time may be taller or shorter than their estimate.
    if (static_cast<int>(laid_->total) != heightBefore) updateGeometry();
}

void LongTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update();
}

void LongTextView::changeEvent(QEvent* event)
{
    // New margins need no forgetLayout: they only change the text width, which useWidth compares.
    if (event->type() == QEvent::FontChange) forgetLayout();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) updateGeometry();
    QWidget::changeEvent(event);
}

qsizetype LongTextView::positionAt(QPointF point) const
{
    if (pieces_.empty()) return 0;
    const QRect area = contentsRect();
    useWidth(std::max(1, area.width()));
    const qreal y = point.y() - area.top() - noteHeight();
    if (y < 0) return 0;
    refreshTops();
    // A point below the text gives its end, as one above gives its start.
    if (y >= static_cast<qreal>(laid_->tops.back())) return shown_.size();
    const int index = pieceAt(y);
    const Piece& piece = pieces_[static_cast<std::size_t>(index)];
    const QTextLayout& layout = laidPiece(index);
    const qreal within = y - pieceTop(index);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The last line also takes points below it, which occur when the piece turns out shorter
        // than the estimate pieceAt searched with.
        if (within < line.y() + line.height() || i == layout.lineCount() - 1)
            return piece.start + line.xToCursor(point.x() - area.left());
    }
    return piece.start;
}

QRectF LongTextView::cursorRect(qsizetype position) const
{
    if (pieces_.empty()) return {};
    const QRect area = contentsRect();
    const int index = pieceHolding(position);
    const Piece& piece = pieces_[static_cast<std::size_t>(index)];
    const int local = static_cast<int>(std::min(position - piece.start, piece.length));
    const QTextLayout& layout = laidPiece(index);
    const QTextLine line = layout.lineForTextPosition(local);
    const qreal top = area.top() + noteHeight() + pieceTop(index);
    if (!line.isValid()) return {static_cast<qreal>(area.left()), top, 1, laid_->lineHeight};
    return {area.left() + line.cursorToX(local), top + line.y(), 1, line.height()};
}

qsizetype LongTextView::lineMove(qsizetype from, int lines) const
{
    if (pieces_.empty()) return 0;
    int index = pieceHolding(from);
    const Piece* piece = &pieces_[static_cast<std::size_t>(index)];
    const int local = static_cast<int>(std::min(from - piece->start, piece->length));
    int lineIndex = 0;
    qreal x = 0;
    {
        // Kept in its own block because the laidPiece calls below may drop this layout.
        const QTextLayout& layout = laidPiece(index);
        const QTextLine line = layout.lineForTextPosition(local);
        lineIndex = line.isValid() ? line.lineNumber() : 0;
        x = line.isValid() ? line.cursorToX(local) : 0;
    }
    lineIndex += lines;
    while (lineIndex < 0 && index > 0) {
        --index;
        lineIndex += laidPiece(index).lineCount();
    }
    while (index < static_cast<int>(pieces_.size()) && lineIndex >= laidPiece(index).lineCount()) {
        // Moving past the last line goes to the end of the text, and above the first line to
        // position 0.
        if (index + 1 == static_cast<int>(pieces_.size())) return shown_.size();
        lineIndex -= laidPiece(index).lineCount();
        ++index;
    }
    if (lineIndex < 0) return 0;
    piece = &pieces_[static_cast<std::size_t>(index)];
    return piece->start + laidPiece(index).lineAt(lineIndex).xToCursor(x);
}

qsizetype LongTextView::lineEdge(qsizetype from, bool end) const
{
    if (pieces_.empty()) return 0;
    const int index = pieceHolding(from);
    const Piece& piece = pieces_[static_cast<std::size_t>(index)];
    const int local = static_cast<int>(std::min(from - piece.start, piece.length));
    const QTextLine line = laidPiece(index).lineForTextPosition(local);
    if (!line.isValid()) return from;
    if (!end) return piece.start + line.textStart();
    // A wrapped line's length includes its closing space. For a line "foo " at offset 0 the edge
    // is 4, which is already the next line's start, so it steps back to 3.
    qsizetype edge = line.textStart() + line.textLength();
    // Before the space the line wrapped at, so that the cursor stays on this line.
    if (edge < piece.length && edge > line.textStart() && shown_[piece.start + edge - 1].isSpace()) --edge;
    return piece.start + edge;
}

void LongTextView::moveCursor(qsizetype to, bool extend)
{
    cursor_ = std::clamp<qsizetype>(to, 0, shown_.size());
    // Without `extend` both ends meet, which clears the selection.
    if (!extend) anchor_ = cursor_;
    ensureVisible(cursor_);
    update();
}

void LongTextView::ensureVisible(qsizetype position)
{
    // The view grows with its text: the scroll area around it scrolls.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* scroller = qobject_cast<QScrollArea*>(up);
        // mapTo needs an ancestor of the view, so a scroll area counts only if its content widget
        // contains the view; otherwise the search goes on upwards.
        if (!scroller || !scroller->widget() || !scroller->widget()->isAncestorOf(this)) continue;
        const QRectF rect = cursorRect(position);
        const QPoint at = mapTo(scroller->widget(), rect.center().toPoint());
        scroller->ensureVisible(at.x(), at.y(), 4, static_cast<int>(rect.height()));
        return;
    }
}

void LongTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const qsizetype at = positionAt(event->position());
    cursor_ = at;
    // With Shift the anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = at;
    selecting_ = true;
    update();
}

void LongTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_) return QWidget::mouseMoveEvent(event);
    cursor_ = positionAt(event->position());
    // The view can reach beyond what the scroll area shows; dragging outside the visible part
    // scrolls along.
    if (!visibleRegion().boundingRect().contains(event->position().toPoint())) ensureVisible(cursor_);
    update();
}

void LongTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_) return QWidget::mouseReleaseEvent(event);
    selecting_ = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only platforms with a separate mouse selection, such as X11, take this; it holds the
    // selected shown text, while Copy may go beyond it.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LongTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || pieces_.empty()) return QWidget::mouseDoubleClickEvent(event);
    const qsizetype at = positionAt(event->position());
    const Piece& piece = pieces_[static_cast<std::size_t>(pieceHolding(at))];
    const QString text = shown_.mid(piece.start, piece.length);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(static_cast<qsizetype>(std::min(at - piece.start, piece.length)));
    // Keeps a position at a word's start and otherwise goes back. In "foo bar", 5 goes back to 4
    // and selects 4 to 7; 3 is the end of a word, so it goes back to 0 and selects "foo".
    qsizetype start = words.isAtBoundary() && !(words.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
                          ? words.position()
                          : words.toPreviousBoundary();
    qsizetype end = words.toNextBoundary();
    // The finder returns -1 when it has no boundary left, as in an empty piece.
    if (start < 0) start = 0;
    if (end < 0) end = piece.length;
    setSelection(piece.start + start, piece.start + end);
    selecting_ = false;
}

void LongTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        int kind;  // 0 character, 1 line, 2 line edge, 3 text edge
        int step;
    };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, 0, 1},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, 0, -1},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 1, 1},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, 1, -1},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, 2, 1},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, 2, -1},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, 3, 1},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, 3, -1},
    };
    for (const Move& move : moves) {
        const bool extend = event->matches(move.select);
        if (!extend && !event->matches(move.move)) continue;
        qsizetype to = cursor_;
        if (move.kind == 0) {
            const int index = pieceHolding(cursor_);
            const Piece& piece = pieces_[static_cast<std::size_t>(index)];
            const int local = static_cast<int>(std::min(cursor_ - piece.start, piece.length));
            const QTextLayout& layout = laidPiece(index);
            if (move.step > 0) {
                // At a piece's end, a step forward goes to the next piece's start and so passes a
                // line break at once: with pieces {0, 1} and {3, 1}, from 1 to 3. Inside a piece,
                // the layout steps over whole characters, not single UTF-16 units.
                to = local >= piece.length && index + 1 < static_cast<int>(pieces_.size())
                         ? pieces_[static_cast<std::size_t>(index) + 1].start
                         : piece.start + layout.nextCursorPosition(local);
            } else {
                to = local == 0 && index > 0 ? pieces_[static_cast<std::size_t>(index) - 1].start +
                                                   pieces_[static_cast<std::size_t>(index) - 1].length
                                             : piece.start + layout.previousCursorPosition(local);
            }
        } else if (move.kind == 1) {
            to = lineMove(cursor_, move.step);
        } else if (move.kind == 2) {
            to = lineEdge(cursor_, move.step > 0);
        } else {
            to = move.step > 0 ? shown_.size() : 0;
        }
        return moveCursor(to, extend);
    }
    // Other keys go on to the parent, so a scroll area around the view can still use them.
    event->ignore();
}

void LongTextView::contextMenuEvent(QContextMenuEvent* event)
{
    // A popup rather than a nested event loop: the view may go away while its menu is open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    copyAction_->setEnabled(wholeLength_ > 0);
    // The view owns both actions, so they outlive the menu, which deletes itself on closing.
    menu->addAction(copyAction_);
    menu->addAction(selectAllAction_);
    menu->popup(event->globalPos());
}

void LongTextView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The cursor is drawn only with focus, so gaining or losing it needs a repaint.
    update();
}

void LongTextView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace lumisk::ui
