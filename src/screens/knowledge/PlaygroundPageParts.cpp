/*
 * Draws the coloured share bars, the legend lines and the cards of retrieved chunks. A bar keeps
 * its segments as shares and works out their rectangles again at each paint, so new data only has
 * to replace the list and ask for a repaint. A legend line is built without texts and takes them
 * later. A card is built once from a copy of its chunk and offers no way to switch to another, so
 * a different chunk needs a new card. Whether the chunk is in the prompt decides the card's pill,
 * fill and fading.
 */
#include "screens/knowledge/PlaygroundPageParts.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/ElidedLabel.hpp"
#include "ui/Fonts.hpp"
#include "ui/Labels.hpp"
#include "ui/ScoreText.hpp"
#include "ui/Text.hpp"
#include "ui/WholeText.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

SegmentBar::SegmentBar(int gap, QWidget* parent) : QWidget(parent), gap_(gap)
{
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentBar::setSegments(std::vector<Segment> segments)
{
    segments_ = std::move(segments);
    // A repaint is enough: the bar's size hints don't depend on its segments.
    update();
}

void SegmentBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    // The clip rounds the outer corners of the bar while the joins between segments stay square.
    // Shares that sum to more than 1 are cut off at the right edge.
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    const std::vector<QRectF> rects = segmentRects();
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        painter.setBrush(segments_[i].color);
        if (rects[i].width() > 0) painter.drawRect(rects[i]);
    }
}

// For a width of 100, a gap of 2 and shares 0.5, 0.25 and 0.25, the gaps take 4 and leave 96 to
// share out: the widths are 48, 24 and 24, starting at 0, 50 and 76, and the last one ends at 100.
std::vector<QRectF> SegmentBar::segmentRects() const
{
    // Shares of the width at paint time: the bar follows every resize of the page.
    const qreal gaps =
        segments_.empty() ? 0.0 : static_cast<qreal>(gap_) * static_cast<qreal>(segments_.size() - 1);
    // A bar narrower than its gaps has no room to share, so its segments get width 0 and
    // paintEvent() skips them.
    const qreal room = std::max<qreal>(0, width() - gaps);
    std::vector<QRectF> rects;
    rects.reserve(segments_.size());
    qreal x = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i > 0) x += gap_;
        // A negative share counts as 0. The gap before such a segment is still added, so the list
        // keeps one rectangle per segment and paintEvent() can use one index for both.
        const qreal w = std::max(0.0, segments_[i].share) * room;
        rects.emplace_back(x, 0, w, height());
        x += w;
    }
    return rects;
}

QWidget* colorDot(const QColor& color, QWidget* parent)
{
    auto* dot = new QWidget(parent);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(Colors::css(color)));
    return dot;
}

LegendRow::LegendRow(const QColor& color, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(colorDot(color, this));
    // Counts of any size: the label and the value give way, cut with "…", within the pane.
    label_ = elidedLabel({}, Fonts::caption(), Colors::secondary(), this);
    row->addWidget(label_);
    row->addStretch(1);
    value_ = new ElidedLabel({}, Qt::ElideRight, this);
    value_->setFont(Fonts::caption());
    row->addWidget(value_);
}

void LegendRow::setTexts(const QString& label, const QString& value)
{
    setTextIfChanged(label_, label);
    setTextIfChanged(value_, value);
}

namespace {

QString joined(const std::vector<std::string>& parts, const char* separator)
{
    QStringList list;
    for (const auto& part : parts) list.push_back(qs(part));
    return list.join(QString::fromUtf8(separator));
}

}  // namespace

RetrievedCard::RetrievedCard(const model::RetrievedChunk& chunk, QWidget* parent)
    : QWidget(parent), chunk_(chunk)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // Rank 2 with the breadcrumb "Guide", "Setup" reads "2. Guide > Setup".
    title_ =
        coloredLabel(QString::number(chunk.rank) + QStringLiteral(". ") + joined(chunk.breadcrumb, " > "),
                     Fonts::systemFont(12, QFont::DemiBold), Colors::primary(), this);
    title_->setWordWrap(true);
    header->addWidget(title_, 1);
    const QColor pillColor = chunk.inPrompt ? Colors::green() : Colors::secondary();
    pill_ = coloredLabel(chunk.inPrompt ? QStringLiteral("In prompt") : QStringLiteral("Over budget"),
                         Fonts::withWeight(Fonts::caption(), QFont::Medium), pillColor, this);
    const QColor pillBackground =
        chunk.inPrompt ? Colors::faded(Colors::green(), 0.15) : Colors::faded(Colors::gray(), 0.15);
    pill_->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 2px 6px; }")
                             .arg(Colors::css(pillBackground)));
    header->addWidget(pill_, 0, Qt::AlignTop);
    column->addLayout(header);

    snippet_ = new ClampedLabel(2, this);
    snippet_->setFont(Fonts::systemFont(12));
    setTextColor(snippet_, Colors::faded(Colors::primary(), 0.85));
    // The callback reads the card's own copy of the chunk, because the constructor's parameter may
    // be gone by the time it runs.
    showWholeText(snippet_, chunk_.snippet, [this] { return WholeText::borrowed(chunk_.snippet); });
    column->addWidget(snippet_);

    // Without a parent match the pointer stays null, which is what showsParentNote() tests.
    if (chunk.usedParent) {
        parentNote_ =
            coloredLabel(QStringLiteral("Parent\u2013child: matched here, sent the whole parent section"),
                         Fonts::systemFont(10), Colors::teal(), this);
        parentNote_->setWordWrap(true);
        column->addWidget(parentNote_);
    }

    auto* scores = new QHBoxLayout;
    scores->setSpacing(12);
    scores->addWidget(new ScoreText(QStringLiteral("keyword"), chunk.keywordScore, false, this));
    scores->addWidget(new ScoreText(QStringLiteral("vector"), chunk.vectorScore, false, this));
    scores->addWidget(new ScoreText(QStringLiteral("fused"), chunk.fusedScore, true, this));
    scores->addStretch(1);
    column->addLayout(scores);

    // The effect dims the card as a whole, its labels as well as the frame from paintEvent(), on
    // top of the grey fill chosen there.
    if (!chunk.inPrompt) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.6);
        setGraphicsEffect(fade);
    }
}

QString RetrievedCard::pillText() const
{
    return pill_->text();
}

void RetrievedCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so half a pixel of inset keeps the whole stroke inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Colors::faded(Colors::primary(), 0.08), 1));
    painter.setBrush(chunk_.inPrompt ? Colors::faded(Colors::primary(), 0.03)
                                     : Colors::faded(Colors::gray(), 0.05));
    painter.drawRoundedRect(box, 8, 8);
}

}  // namespace lumisk::screens
