#include "ui/ClampedText.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "ui/BreakAnywhere.hpp"
#include "ui/DisplayText.hpp"

namespace lumisk::ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// Longer than any run a line-breaking text holds without a space, save a pasted blob.
constexpr qsizetype kLongRun = 256;

// Appends `run`, text without spaces, with a break chance between each two of its characters when it
// is longer than kLongRun. The layout looks for a word's end before it breaks a word anywhere, so a
// run of thousands of characters without a break chance costs its length at every line.
void appendRun(QString& prepared, QStringView run)
{
    if (run.size() <= kLongRun) {
        prepared += run;
        return;
    }
    appendBreakingAnywhere(prepared, run);
}

// A text layout breaks lines only at U+2028, not at the line breaks people type.
QString withLineSeparators(const QString& text)
{
    QString prepared;
    prepared.reserve(text.size());
    qsizetype runStart = 0;
    const auto endRun = [&](qsizetype at) {
        appendRun(prepared, QStringView(text).mid(runStart, at - runStart));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!c.isSpace()) continue;
        endRun(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            prepared.append(QChar(QChar::LineSeparator));
        } else if (c == QLatin1Char('\n')) {
            prepared.append(QChar(QChar::LineSeparator));
        } else {
            prepared.append(c);
        }
        runStart = i + 1;
    }
    endRun(text.size());
    return prepared;
}

// A line's text without its line break and the spaces before it.
QString lineText(const QString& prepared, const QTextLine& line)
{
    QString text = withoutBreakChances(prepared.mid(line.textStart(), line.textLength()));
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

bool blank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

}  // namespace

struct ClampedText::Laid {
    QString text;
    QString prepared;
    int width = 0;
    QTextLayout layout;
    int whole = 0;                    // lines of `layout` drawn as laid out
    std::optional<QTextLayout> tail;  // the last shown line, ending in "…", when text was left out
    QPointF tailAt;
    int height = 0;
    int naturalWidth = 0;
};

ClampedText::ClampedText(const QString& text, const QFont& font, int width, int maxLines,
                         Qt::Alignment horizontal)
{
    auto laid = std::make_shared<Laid>();
    laid->text = text;
    const int limit = maxLines > kAllLines ? maxLines : INT_MAX;
    // Only what the lines can show is laid out: a line never holds more than kLineChars.
    const QString leading = displaySlice(text, maxLines > kAllLines ? maxLines * kLineChars : kBlockChars);
    // Text left out past the slice is text cut, unless it is only blank lines.
    const bool sliced = leading.size() < text.size() && !blank(QStringView(text).mid(leading.size()));
    laid->prepared = withLineSeparators(leading);
    laid->width = std::max(1, width);

    QTextLayout& layout = laid->layout;
    layout.setText(laid->prepared);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(horizontal & Qt::AlignHorizontal_Mask);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    int shown = 0;
    bool cut = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(laid->width);
        if (shown == limit) {
            // Blank lines left over are no text left out.
            cut = !blank(QStringView(laid->prepared).mid(line.textStart()));
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++shown;
    }
    layout.endLayout();
    if (sliced) cut = true;
    laid->whole = shown;

    if (cut) {
        // The last line with text gives way to the ellipsis: blank lines before the cut would leave
        // it standing alone. It cuts into the line's own text when it doesn't fit beside it.
        int last = shown - 1;
        while (last > 0 && lineText(laid->prepared, layout.lineAt(last)).isEmpty()) --last;
        const QTextLine line = layout.lineAt(last);
        laid->whole = last;
        widest = 0;
        for (int i = 0; i < laid->whole; ++i) widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
        QString ending = QFontMetricsF(font).elidedText(lineText(laid->prepared, line) + kEllipsis,
                                                        Qt::ElideRight, laid->width);
        if (!ending.endsWith(kEllipsis)) ending = kEllipsis;
        QTextLayout& tail = laid->tail.emplace(ending, font);
        QTextOption single;
        single.setWrapMode(QTextOption::NoWrap);
        single.setAlignment(horizontal & Qt::AlignHorizontal_Mask);
        tail.setTextOption(single);
        tail.beginLayout();
        QTextLine tailLine = tail.createLine();
        tailLine.setLineWidth(laid->width);
        tailLine.setPosition(QPointF(0, 0));
        tail.endLayout();
        laid->tailAt = line.position();
        widest = std::max(widest, tailLine.naturalTextWidth());
        y = line.position().y() + line.height();
    }
    laid->height = static_cast<int>(std::ceil(y));
    laid->naturalWidth = std::min(laid->width, static_cast<int>(std::ceil(widest)));
    laid_ = std::move(laid);
}

const QString& ClampedText::text() const
{
    static const QString none;
    return laid_ ? laid_->text : none;
}

int ClampedText::width() const
{
    return laid_ ? laid_->width : 0;
}

int ClampedText::height() const
{
    return laid_ ? laid_->height : 0;
}

int ClampedText::naturalWidth() const
{
    return laid_ ? laid_->naturalWidth : 0;
}

int ClampedText::lineCount() const
{
    return laid_ ? laid_->whole + (laid_->tail ? 1 : 0) : 0;
}

bool ClampedText::isCut() const
{
    return laid_ && laid_->tail;
}

int ClampedText::linesWithin(int height) const
{
    if (!laid_) return 1;
    int within = 0;
    for (int i = 0; i < laid_->whole; ++i) {
        const QTextLine line = laid_->layout.lineAt(i);
        if (std::ceil(line.position().y() + line.height()) > height) break;
        ++within;
    }
    return std::max(1, within);
}

QStringList ClampedText::lines() const
{
    QStringList lines;
    if (!laid_) return lines;
    for (int i = 0; i < laid_->whole; ++i)
        lines.push_back(lineText(laid_->prepared, laid_->layout.lineAt(i)));
    if (laid_->tail) lines.push_back(laid_->tail->text());
    return lines;
}

void ClampedText::draw(QPainter* painter, QPointF topLeft, const QColor& color) const
{
    if (!laid_) return;
    painter->setPen(color);
    for (int i = 0; i < laid_->whole; ++i) laid_->layout.lineAt(i).draw(painter, topLeft);
    if (laid_->tail) laid_->tail->lineAt(0).draw(painter, topLeft + laid_->tailAt);
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : ClampedLabel(QString(), maxLines, parent) {}

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), maxLines_(maxLines)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ClampedText ClampedLabel::laidOut(int width, int maxLines, Qt::Alignment horizontal) const
{
    if (!laidText_.isSharedWith(text()) || laidFont_ != font()) {
        if (laidText_ != text() || laidFont_ != font()) laid_.fill({});
        laidText_ = text();
        laidFont_ = font();
    }
    width = std::max(1, width);
    for (const Laid& laid : laid_)
        if (laid.lines == maxLines && laid.alignment == horizontal && laid.text.width() == width)
            return laid.text;
    Laid& slot = laid_[nextLaid_];
    nextLaid_ = (nextLaid_ + 1) % laid_.size();
    slot = {ClampedText(text(), font(), width, maxLines, horizontal), maxLines, horizontal};
    return slot.text;
}

ClampedText ClampedLabel::shown() const
{
    const QRect area = contentsRect();
    ClampedText fitted = laidOut(area.width(), maxLines_, horizontal());
    // Fewer lines when the label was given less height than its lines take, as in a table row: as
    // many as end within it, less one when the last, ending in "…", is taller than the line it takes.
    if (fitted.lineCount() > 1 && fitted.height() > area.height())
        fitted = laidOut(area.width(), fitted.linesWithin(area.height()), horizontal());
    while (fitted.lineCount() > 1 && fitted.height() > area.height())
        fitted = laidOut(area.width(), fitted.lineCount() - 1, horizontal());
    return fitted;
}

int ClampedLabel::heightForWidth(int width) const
{
    const int extraWidth = this->width() - contentsRect().width();
    const int extraHeight = height() - contentsRect().height();
    return laidOut(width - extraWidth, maxLines_, horizontal()).height() + extraHeight;
}

QSize ClampedLabel::sizeHint() const
{
    // As wide as the longest line, up to about eighty characters; then as tall as that takes.
    const int extraWidth = width() - contentsRect().width();
    const ClampedText natural = laidOut(fontMetrics().averageCharWidth() * 80, maxLines_, Qt::AlignLeft);
    const int hinted = std::max(natural.naturalWidth(), fontMetrics().averageCharWidth() * 4) + extraWidth;
    // At least as wide as every line and narrower than what broke them, the hinted width breaks the
    // lines where they broke here: same height, without a second layout.
    const int extraHeight = height() - contentsRect().height();
    return {hinted, natural.height() + extraHeight};
}

QSize ClampedLabel::minimumSizeHint() const
{
    // Any width will do, the text wraps or is cut to it; one line at least.
    const int extraWidth = width() - contentsRect().width();
    const int extraHeight = height() - contentsRect().height();
    return {fontMetrics().averageCharWidth() * 4 + extraWidth,
            static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + extraHeight};
}

void ClampedLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect();
    const ClampedText text = shown();
    QPointF at = area.topLeft();
    if (alignment() & Qt::AlignVCenter) at.ry() += (area.height() - text.height()) / 2.0;
    if (alignment() & Qt::AlignBottom) at.ry() += area.height() - text.height();
    QPainter painter(this);
    text.draw(&painter, at, palette().color(foregroundRole()));
}

}  // namespace lumisk::ui
