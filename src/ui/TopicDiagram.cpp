/*
 * Draws a small explanatory picture for a glossary topic, in two passes over the same code.
 * sizeHint calls draw with a null painter to measure, and paintEvent calls it with a real one;
 * draw picks the topic's function, which returns its height either way. Whatever adds to that
 * height therefore stays outside the `if (p)` blocks, or the widget would be sized for something
 * other than what it paints. Both passes use the same fixed width, so text wraps alike, and the
 * returned heights don't depend on the area's height.
 */
#include "ui/TopicDiagram.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <vector>

#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/TextLine.hpp"

namespace lumisk::ui {

namespace {

// ---- Sample data ----

struct Column {
    const char* title;
    // Text lines in each group from top to bottom; a header bar comes on top of this count.
    std::vector<int> groupSizes;
    bool headerPerGroup;
    bool gapBetweenGroups;
    QColor color;
};

struct Segment {
    const char* label;
    double tokens;
    QColor color;
};

// The one source of the sample budget: the bar's widths and the legend both walk this list, so its
// order is the order on screen.
std::vector<Segment> budgetSegments()
{
    return {{"Instructions", 120, Colors::gray()},
            {"Retrieved chunks", 2400, Colors::accent()},
            {"Question", 40, Colors::orange()},
            {"Answer reserve", 440, Colors::purple()}};
}

// The fonts are built once and handed out by reference, which stays valid for the rest of the run.
// A weight other than Medium or DemiBold gets the normal font.
const QFont& fontCaption2(QFont::Weight weight = QFont::Normal)
{
    static const QFont normal = Fonts::caption2();
    static const QFont medium = Fonts::withWeight(Fonts::caption2(), QFont::Medium);
    static const QFont semibold = Fonts::withWeight(Fonts::caption2(), QFont::DemiBold);
    return weight == QFont::Medium ? medium : weight == QFont::DemiBold ? semibold : normal;
}

QFont system(int size, QFont::Weight weight = QFont::Normal)
{
    return Fonts::systemFont(size, weight);
}

// Draws `text` with its top-left at `at`; returns its size.
QSizeF text(QPainter& p, QPointF at, const QString& value, const QFont& font, const QColor& color)
{
    p.setFont(font);
    p.setPen(color);
    const QSizeF size(QFontMetricsF(font).horizontalAdvance(value), oneLineHeight(font));
    // toAlignedRect grows the box outward to whole pixels, so the fraction of a width is not cut:
    // 10.4 to 40.7 becomes 10 to 41. The size returned keeps its fraction, so runs set side by
    // side don't gather rounding errors.
    drawOneLine(p, QRectF(at, size).toAlignedRect(), Qt::AlignLeft | Qt::AlignTop, value);
    return size;
}

qreal textWidth(const QString& value, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(value);
}
// The same height that text() returns, so the measuring pass steps down by what the painting pass
// uses.
qreal lineHeight(const QFont& font)
{
    return oneLineHeight(font);
}

// A default QColor is invalid, and that means no border. With one, the rectangle shrinks by half
// the pen's width on each side, 0.75 for a border of 1.5, because a pen is centred on its path.
// The painter's pen and brush stay changed afterwards.
void roundRect(QPainter& p, const QRectF& r, qreal radius, const QColor& fill, const QColor& border = {},
               qreal borderWidth = 1)
{
    p.setBrush(fill);
    if (border.isValid()) {
        p.setPen(QPen(border, borderWidth));
        const qreal inset = borderWidth / 2;  // stroked inside the edge
        p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, radius, radius);
    }
}

// ---- The diagrams; each draws inside `area` and returns the height it needs ----

qreal chunkColumn(QPainter* p, const Column& column, QRectF area)
{
    const bool header = column.headerPerGroup;
    qreal y = area.top();
    for (std::size_t g = 0; g < column.groupSizes.size(); ++g) {
        if (g > 0) y += column.gapBetweenGroups ? 7 : 3;
        const int lines = column.groupSizes[g];
        const int rows = lines + (header ? 1 : 0);
        // Bars are 5 high with 2 between them, and 4 of padding above and below makes the group:
        // three rows give 15 + 4 = 19, so 27.
        const qreal inner = rows * 5 + std::max(0, rows - 1) * 2;
        const QRectF group(area.center().x() - 24, y, 48, inner + 8);
        if (p) {
            p->save();
            QPainterPath clip;
            clip.addRoundedRect(group, 4, 4);
            // fillRect draws square corners, so the clip rounds them; restore drops it before the
            // bars are drawn.
            p->setClipPath(clip);
            p->fillRect(group, Colors::faded(column.color, 0.10));
            p->restore();
            qreal rowY = group.top() + 4;
            if (header) {
                roundRect(*p, QRectF(group.left() + 4, rowY, 40, 5), 2, column.color);
                rowY += 7;
            }
            // Under a header the lines are shorter and paler than it. The step of 7 is a bar and
            // its gap, as in `inner`.
            for (int l = 0; l < lines; ++l, rowY += 7)
                roundRect(*p, QRectF(group.left() + 4, rowY, header ? 32 : 40, 5), 2,
                          Colors::faded(column.color, header ? 0.35 : 0.55));
        }
        // Groups of 3, 1 and 2 lines are 27, 13 and 20 high; with two gaps of 7 and the 6 below,
        // their title starts at 80.
        y += group.height();
    }
    y += 6;
    const QString title = QString::fromUtf8(column.title);
    if (p)
        text(*p, {area.center().x() - textWidth(title, fontCaption2(QFont::Medium)) / 2, y}, title,
             fontCaption2(QFont::Medium), Colors::secondary());
    return y + lineHeight(fontCaption2()) - area.top();
}

qreal chunkingStrategy(QPainter* p, QRectF area)
{
    const std::vector<Column> columns{{"Fixed", {2, 2, 2}, false, false, Colors::blue()},
                                      {"Paragraph", {3, 1, 2}, false, true, Colors::purple()},
                                      {"Heading-aware", {2, 2}, true, false, Colors::teal()}};
    // Two gaps of 10 come off first: an area of 308 leaves 96 for each column, at 0, 106 and 212.
    const qreal width = (area.width() - 20) / 3;
    qreal height = 0;
    for (std::size_t i = 0; i < columns.size(); ++i)
        height = std::max(
            height, chunkColumn(p, columns[i],
                                QRectF(area.left() + i * (width + 10), area.top(), width, area.height())));
    return height;
}

qreal chunkSize(QPainter* p, QRectF area)
{
    struct Row {
        QColor color;
        qreal width;
        const char* label;
        const char* caption;
    };
    const Row rows[] = {{Colors::blue(), 60, "Small (~150 tokens)", "more precise, more chunks"},
                        {Colors::purple(), 220, "Large (~800 tokens)", "more context, fewer chunks"}};
    // Half of the larger box's 220, which centres that box; the small one starts at the same left
    // edge.
    const qreal left = area.center().x() - 110;
    qreal y = area.top();
    for (const Row& row : rows) {
        if (p) roundRect(*p, QRectF(left, y, row.width, 22), 5, Colors::faded(row.color, 0.25), row.color);
        y += 25;
        if (p)
            text(*p, {left, y}, QString::fromUtf8(row.label), fontCaption2(QFont::Medium), Colors::primary());
        y += lineHeight(fontCaption2()) + 3;
        if (p) text(*p, {left, y}, QString::fromUtf8(row.caption), fontCaption2(), Colors::secondary());
        y += lineHeight(fontCaption2()) + 10;
    }
    return y - 10 - area.top();
}

qreal overlap(QPainter* p, QRectF area)
{
    struct Block {
        const char* label;
        QColor fill;
        qreal width;
        QFont font;
    };
    const Block blocks[] = {{"Chunk 1", Colors::faded(Colors::blue(), 0.22), 90, fontCaption2()},
                            {"shared", Colors::faded(Colors::orange(), 0.35), 32, system(8)},
                            {"Chunk 2", Colors::faded(Colors::purple(), 0.22), 90, fontCaption2()}};
    // The blocks touch, so half of 90 + 32 + 90 = 212 centres them.
    qreal x = area.center().x() - 106;
    for (const Block& block : blocks) {
        const QRectF r(x, area.top(), block.width, 34);
        if (p) {
            roundRect(*p, r, 5, block.fill);
            p->setFont(block.font);
            p->setPen(Colors::primary());
            p->drawText(r, Qt::AlignCenter, QString::fromUtf8(block.label));
        }
        x += block.width;
    }
    const QString caption = QStringLiteral("the overlap text appears in both chunks");
    if (p)
        text(*p, {area.center().x() - textWidth(caption, fontCaption2()) / 2, area.top() + 40}, caption,
             fontCaption2(), Colors::secondary());
    // The caption starts at 40, 6 below the blocks of 34, and this has to match the offset it is
    // drawn at.
    return 40 + lineHeight(fontCaption2());
}

qreal index(QPainter* p, QRectF area)
{
    const QString query = QStringLiteral("Query: \u201cbattery drain\u201d");
    const std::pair<const char*, bool> parts[] = {
        {"...the ", false}, {"battery", true}, {" may ", false}, {"drain", true}, {" faster...", false}};
    // The bold parts are measured in bold, as they are drawn below, or the column could come out
    // too narrow.
    qreal sentenceWidth = 0;
    for (const auto& [part, bold] : parts)
        sentenceWidth += textWidth(QString::fromUtf8(part), bold ? system(9, QFont::Bold) : system(9));
    // The vector column gets at least 90, the room for its dots, and at most what the keyword
    // column leaves. In 308 with keywords 150 wide that is 308 - 150 - 16 = 142, so a caption 170
    // wide wraps. The inner max keeps the upper bound from dropping below 90, which std::clamp
    // requires.
    const QString vectorCaption = QStringLiteral("close in meaning = close together");
    // Both columns at their natural widths, 16 apart, centred together.
    const qreal keywordWidth = std::max(sentenceWidth, textWidth(query, system(9)));
    // The vector caption wraps when a wide font leaves it too little room.
    const qreal vectorWidth = std::clamp<qreal>(textWidth(vectorCaption, system(9)), 90,
                                                std::max<qreal>(90, area.width() - keywordWidth - 16));
    const qreal start =
        area.left() + std::max<qreal>(0, (area.width() - keywordWidth - 16 - vectorWidth) / 2);

    qreal y = area.top();
    if (p) text(*p, {start, y}, QStringLiteral("Keyword"), fontCaption2(QFont::DemiBold), Colors::primary());
    y += lineHeight(fontCaption2()) + 4;
    if (p) text(*p, {start, y}, query, system(9), Colors::secondary());
    y += lineHeight(system(9)) + 4;
    if (p) {
        qreal x = start;
        for (const auto& [part, bold] : parts)
            x += text(*p, {x, y}, QString::fromUtf8(part), bold ? system(9, QFont::Bold) : system(9),
                      bold ? Colors::orange() : Colors::primary())
                     .width();
    }
    const qreal keywordHeight = y + lineHeight(system(9)) - area.top();

    const qreal left = start + keywordWidth + 16;
    y = area.top();
    if (p) text(*p, {left, y}, QStringLiteral("Vector"), fontCaption2(QFont::DemiBold), Colors::primary());
    y += lineHeight(fontCaption2()) + 4;
    // The dots take a field of 90 by 46 with its centre here; the offsets below plus a radius stay
    // within 45 and 23 of it.
    const QPointF centre(left + 45, y + 23);
    struct Dot {
        qreal x, y;
        bool close, query;
    };
    const Dot dots[] = {{-30, -12, false, false},
                        {10, -18, true, false},
                        {4, 2, false, true},
                        {-8, 16, true, false},
                        {32, 10, false, false}};
    if (p) {
        p->setPen(Qt::NoPen);
        for (const Dot& dot : dots) {
            const qreal radius = dot.query ? 4 : 3;
            p->setBrush(dot.close ? Colors::accent() : Colors::faded(Colors::secondary(), 0.4));
            p->drawEllipse(centre + QPointF(dot.x, dot.y), radius, radius);
        }
    }
    y += 46 + 4;
    // A height of 1000 lets the caption take as many lines as it needs. The drawing below uses the
    // same width and flags, so it breaks in the same places.
    const QRectF captionArea = QFontMetricsF(system(9)).boundingRect(QRectF(left, y, vectorWidth - 1, 1000),
                                                                     Qt::TextWordWrap, vectorCaption);
    if (p) {
        p->setFont(system(9));
        p->setPen(Colors::secondary());
        p->drawText(QRectF(left, y, vectorWidth - 1, captionArea.height()), Qt::TextWordWrap, vectorCaption);
    }
    return std::max(keywordHeight, y + captionArea.height() - area.top());
}

qreal enrichment(QPainter* p, QRectF area)
{
    const QRectF box(area.left(), area.top(), 96, 56);
    if (p) {
        roundRect(*p, box, 6, Qt::transparent, Colors::teal(), 1.5);
        roundRect(*p, QRectF(box.center().x() - 23, box.center().y() - 11, 46, 22), 4,
                  Colors::faded(Colors::teal(), 0.25));
        text(*p, box.topLeft() + QPointF(3, 3), QStringLiteral("parent section"), system(8),
             Colors::secondary());
        p->setFont(system(8));
        p->setPen(Colors::primary());
        p->drawText(box.translated(0, -1), Qt::AlignCenter, QStringLiteral("match"));
        const qreal x = box.right() + 12;
        text(*p, {x, area.top()}, QStringLiteral("small chunk matches search"), system(9), Colors::primary());
        text(*p, {x, area.top() + lineHeight(system(9)) + 3},
             QStringLiteral("\u2192 whole parent sent to model"), system(9), Colors::secondary());
    }
    // The box alone sets the height: the texts beside it are not measured and have to fit in its
    // 56.
    return 56;
}

// The width leaves 6 on either side of the label and is not returned: the caller puts what follows
// at a fixed offset, so that the arrows line up.
void chip(QPainter& p, QPointF at, const QString& label, qreal height)
{
    const QFont font = system(9, QFont::DemiBold);
    const QRectF r(at.x(), at.y(), textWidth(label, font) + 12, height);
    roundRect(p, r, height / 2, Colors::accent());
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, label);
}

// Returns the width, with the 5 on either side of the label, because the arrow or text after it
// starts 6 past its end.
qreal bubble(QPainter& p, QPointF at, const QString& label, qreal height)
{
    const QRectF r(at.x(), at.y(), textWidth(label, system(8)) + 10, height);
    roundRect(p, r, 4, Colors::faded(Colors::secondary(), 0.12));
    p.setFont(system(8));
    p.setPen(Colors::secondary());
    p.drawText(r, Qt::AlignCenter, label);
    return r.width();
}

void symbol(QPainter& p, QPointF at, const char* name, int size, qreal rowHeight)
{
    p.drawPixmap(QPointF(at.x(), at.y() + (rowHeight - size) / 2),
                 Icons::pixmap(QString::fromLatin1(name), size, Colors::secondary()));
}

qreal queryTransform(QPainter* p, QRectF area)
{
    // The 4 is 2 above and 2 below the line, hence the y + 2 of the plain texts; chips and bubbles
    // centre theirs.
    const qreal rowHeight = lineHeight(system(9)) + 4;
    const std::pair<const char*, const char*> rows[] = {{"Direct", "\"Why is my phone hot?\""},
                                                        {"Rewrite", "\"causes of device overheating\""},
                                                        {"Multi-query", "3 phrasings, merged"},
                                                        {"HyDE", "a drafted, hypothetical answer"}};
    qreal y = area.top();
    const qreal left = area.left();
    for (const auto& [label, value] : rows) {
        if (p) {
            chip(*p, {left, y}, QString::fromUtf8(label), rowHeight);
            // The chip's 76 and a gap of 6 put the arrow at 82; its 8 and another 6 bring the text
            // to 96. The tool row below uses 82 and 96 outright, so these change together.
            symbol(*p, {left + 76 + 6, y}, "arrow.right", 8, rowHeight);
            text(*p, {left + 76 + 6 + 8 + 6, y + 2}, QString::fromUtf8(value), system(9),
                 Colors::secondary());
        }
        y += rowHeight + 6;
    }
    if (p) {
        chip(*p, {left, y}, QStringLiteral("Tool"), rowHeight);
        symbol(*p, {left + 82, y}, "arrow.right", 8, rowHeight);
        const qreal width =
            bubble(*p, {left + 96, y}, QStringLiteral("call 1: \"battery overheating causes\""), rowHeight);
        symbol(*p, {left + 96 + width + 6, y}, "arrow.turn.right.down", 8, rowHeight);
    }
    y += rowHeight + 6;
    if (p) {
        const qreal width =
            bubble(*p, {left + 82 + 6, y}, QStringLiteral("call 2: \"charging habits and heat\""), rowHeight);
        text(*p, {left + 88 + width + 6, y + 2}, QStringLiteral("\u2192 answers"), system(8),
             Colors::secondary());
    }
    // No gap follows the last row, so six rows come to 6 * rowHeight + 5 * 6.
    return y + rowHeight - area.top();
}

qreal rerank(QPainter* p, QRectF area)
{
    // The colour hangs on the letter, so a chunk can be followed from one order to the other.
    const auto color = [](QChar letter) {
        switch (letter.unicode()) {
            case 'A':
                return Colors::blue();
            case 'B':
                return Colors::purple();
            case 'C':
                return Colors::teal();
            case 'D':
                return Colors::orange();
            default:
                return Colors::gray();
        }
    };
    const QString titles[] = {QStringLiteral("From index"), QStringLiteral("After rerank")};
    const QString orders[] = {QStringLiteral("ABCD"), QStringLiteral("CADB")};
    const qreal columnWidth =
        std::max(textWidth(titles[0], fontCaption2()), textWidth(titles[1], fontCaption2()));
    const qreal total = 2 * columnWidth + 20 + 12 + 20;
    qreal x = area.center().x() - total / 2;
    const qreal titleHeight = lineHeight(fontCaption2());
    // Four tiles of 18 with three gaps of 3 make 81; the step of 21 in the loop is a tile and a
    // gap.
    const qreal height = titleHeight + 4 + 4 * 18 + 3 * 3;
    for (int c = 0; c < 2; ++c) {
        if (p) {
            text(*p, {x + (columnWidth - textWidth(titles[c], fontCaption2())) / 2, area.top()}, titles[c],
                 fontCaption2(), Colors::secondary());
            qreal y = area.top() + titleHeight + 4;
            for (QChar letter : orders[c]) {
                const QRectF tile(x + (columnWidth - 28) / 2, y, 28, 18);
                roundRect(*p, tile, 4, Colors::faded(color(letter), 0.25));
                p->setFont(fontCaption2(QFont::DemiBold));
                p->setPen(Colors::primary());
                p->drawText(tile, Qt::AlignCenter, QString(letter));
                y += 21;
            }
            // The whole height is passed as the row, so the arrow is centred on title and tiles
            // together.
            if (c == 0) symbol(*p, {x + columnWidth + 20, area.top()}, "arrow.right", 12, height);
        }
        x += columnWidth + 20 + 12 + 20;
    }
    return height;
}

qreal topK(QPainter* p, QRectF area)
{
    const int total = 9, k = 6;
    // Nine icons of 12 and eight gaps of 4 make 140; the loop's step of 16 is an icon and its gap.
    const qreal width = total * 12 + (total - 1) * 4;
    qreal x = area.center().x() - width / 2;
    for (int i = 0; i < total; ++i, x += 16)
        if (p)
            p->drawPixmap(QPointF(x, area.top()),
                          Icons::pixmap(QStringLiteral("doc.text.fill"), 12,
                                        i < k ? Colors::accent() : Colors::faded(Colors::secondary(), 0.35)));
    // One arg(k) fills both places, since it replaces every %1.
    const QString caption = QStringLiteral("top-k = %1: only the %1 highest-scoring chunks are used").arg(k);
    if (p)
        text(*p, {area.center().x() - textWidth(caption, fontCaption2()) / 2, area.top() + 18}, caption,
             fontCaption2(), Colors::secondary());
    return 18 + lineHeight(fontCaption2());
}

qreal contextBudget(QPainter* p, QRectF area)
{
    const auto segments = budgetSegments();
    // widths[i] belongs to segments[i], as both come from budgetSegments in the same order.
    const auto widths = TopicDiagram::contextBudgetWidths();
    // Added up instead of taken as 260, since the least width of 4 can push the sum past it.
    qreal barWidth = 0;
    for (double w : widths) barWidth += w;
    const qreal left = area.center().x() - barWidth / 2;
    if (p) {
        p->save();
        QPainterPath clip;
        clip.addRoundedRect(QRectF(left, area.top(), barWidth, 16), 4, 4);
        p->setClipPath(clip);
        qreal x = left;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            p->fillRect(QRectF(x, area.top(), widths[i], 16), Colors::faded(segments[i].color, 0.55));
            x += widths[i];
        }
        p->restore();
    }
    qreal y = area.top() + 16 + 8;
    const qreal row = lineHeight(system(9));
    for (const Segment& segment : segments) {
        if (p) {
            p->setPen(Qt::NoPen);
            p->setBrush(segment.color);
            p->drawEllipse(QPointF(left + 3, y + row / 2), 3, 3);
            text(*p, {left + 10, y},
                 QString::fromUtf8(segment.label) + QStringLiteral(": ~") +
                     QString::number(static_cast<long long>(segment.tokens)) + QStringLiteral(" tokens"),
                 system(9), Colors::secondary());
        }
        y += row + 2;
    }
    return y - 2 - area.top();
}

qreal draw(GlossaryTopic topic, QPainter* p, QRectF area)
{
    switch (topic) {
        case GlossaryTopic::chunkingStrategy:
            return chunkingStrategy(p, area);
        case GlossaryTopic::chunkSize:
            return chunkSize(p, area);
        case GlossaryTopic::overlap:
            return overlap(p, area);
        case GlossaryTopic::index:
            return index(p, area);
        case GlossaryTopic::enrichment:
            return enrichment(p, area);
        case GlossaryTopic::queryTransform:
            return queryTransform(p, area);
        case GlossaryTopic::rerank:
            return rerank(p, area);
        case GlossaryTopic::topK:
            return topK(p, area);
        case GlossaryTopic::contextBudget:
            return contextBudget(p, area);
    }
    // Reached only for a value that is none of the topics above; the size hint is then 1 high.
    return 0;
}

constexpr int kWidth = 308;  // the popover's 340 less its padding

}  // namespace

TopicDiagram::TopicDiagram(GlossaryTopic topic, QWidget* parent) : QWidget(parent), topic_(topic)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::vector<double> TopicDiagram::contextBudgetWidths()
{
    const auto segments = budgetSegments();
    double total = 0;
    for (const Segment& s : segments) total += s.tokens;
    std::vector<double> widths;
    // Shares of 260 by tokens, of 3000 in all: 120 gives 10.4, 2400 gives 208 and 440 about 38.1.
    // The 40 would get about 3.5 and is raised to 4, so a small segment can still be seen; the bar
    // comes to about 260.5.
    for (const Segment& s : segments) widths.push_back(std::max(4.0, s.tokens * 260.0 / total));
    return widths;
}

QSize TopicDiagram::sizeHint() const
{
    const qreal height = draw(topic_, nullptr, QRectF(0, 0, kWidth, 1000));
    // Rounded up with one pixel more, so a fractional height is not cut: 132.4 becomes 134.
    return {kWidth, static_cast<int>(std::ceil(height)) + 1};
}

void TopicDiagram::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A wider widget centres the drawing, 16 in at 340; a narrower one starts at 0 and loses the
    // right side.
    const qreal left = std::max(0.0, (width() - kWidth) / 2.0);
    draw(topic_, &painter, QRectF(left, 0, kWidth, height()));
}

}  // namespace lumisk::ui
