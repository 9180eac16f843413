/*
 * Draws a connection between two cards as a straight line with the port's name at its middle, and
 * the dashed line shown while a connection is being dragged. An edge's setters ignore equal
 * values; a change that can alter the covered area goes through remeasure(), which recomputes the
 * stored bounds, while other style changes only schedule a repaint. paint() places the label with
 * the same font and midpoint that remeasure() used, so the two have to change together.
 */
#include "screens/flows/canvas/FlowEdgeItem.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "screens/flows/canvas/FlowNodeLook.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;

namespace {

const QFont& labelFont(bool visited)
{
    // The two weights can give the same label different widths, so this choice affects the bounds
    // as well as the painting.
    static const QFont regular = Fonts::caption2();
    static const QFont semibold = Fonts::withWeight(Fonts::caption2(), QFont::DemiBold);
    return visited ? semibold : regular;
}

bool isVisited(FlowEdgeItem::Style style)
{
    return style == FlowEdgeItem::Style::visited || style == FlowEdgeItem::Style::lastLive;
}

}  // namespace

// Nothing is measured yet: without ends there is nothing to draw, and setEnds() brings the first
// bounds.
FlowEdgeItem::FlowEdgeItem(const model::FlowEdge& edge) : edge_(edge)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    label_ = edge_.fromPort ? qs(*edge_.fromPort) : QString();
}

void FlowEdgeItem::setEdge(const model::FlowEdge& edge)
{
    if (edge == edge_) return;
    edge_ = edge;
    label_ = edge_.fromPort ? qs(*edge_.fromPort) : QString();
    remeasure();
}

void FlowEdgeItem::setEnds(std::optional<std::pair<QPointF, QPointF>> ends)
{
    if (ends == ends_) return;
    ends_ = ends;
    remeasure();
}

void FlowEdgeItem::setStyle(Style style)
{
    if (style == style_) return;
    // Only a switch between visited and unvisited changes the label's font. Going from visited to
    // lastLive widens the line from 3 to 3.5, which the margin in remeasure() already covers, so a
    // repaint is enough.
    const bool weightChanged = isVisited(style) != isVisited(style_);
    style_ = style;
    if (weightChanged)
        remeasure();
    else
        update();
}

void FlowEdgeItem::remeasure()
{
    // Has to come before bounds_ changes, so that the scene can still find and repaint the old
    // area.
    prepareGeometryChange();
    if (!ends_) {
        bounds_ = QRectF();
        return;
    }
    const auto& [from, to] = *ends_;
    // A level or upright line gives a rectangle without height or width. The margin of 2 opens it
    // up and holds half the thickest pen, 1.75 of 3.5: ends at (0, 0) and (100, 0) give bounds
    // from (-2, -2) to (102, 2).
    bounds_ = QRectF(from, to).normalized().adjusted(-2, -2, 2, 2);
    if (edge_.fromPort) {
        const QPointF middle = (from + to) / 2;
        const QFontMetricsF metrics(labelFont(isVisited(style_)));
        const double width = metrics.horizontalAdvance(label_) + 2;
        bounds_ |= QRectF(middle.x() - width / 2, middle.y() - metrics.height() / 2, width, metrics.height());
    }
    update();
}

QRectF FlowEdgeItem::boundingRect() const
{
    return bounds_;
}

QPainterPath FlowEdgeItem::shape() const
{
    return {};  // never hit
}

void FlowEdgeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!ends_) return;
    const auto& [from, to] = *ends_;
    const bool visited = isVisited(style_);
    QColor color;
    double width = 1.5;
    switch (style_) {
        case Style::plain:
            color = Colors::faded(Colors::secondary(), 0.6);
            break;
        case Style::dimmed:
            color = Colors::faded(Colors::secondary(), 0.2);
            break;
        case Style::visited:
            color = Colors::accent();
            width = 3.0;
            break;
        case Style::lastLive:
            color = Colors::accent();
            width = 3.5;
            break;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // As it would look on the bare canvas, but opaque: the raster engine then draws the line
    // itself instead of handing its rows out to worker threads, which on a large flow cost more
    // than the drawing. Crossings no longer darken, which reads no worse.
    painter->setPen(QPen(Colors::over(color, canvasPaper()), width));
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawLine(from, to);
    // The dimmed label's colour is faded and needs blending, so the mode goes back before any text
    // is drawn.
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!edge_.fromPort) return;
    const QColor labelColor = visited                  ? Colors::accent()
                              : style_ == Style::plain ? Colors::secondary()
                                                       : Colors::faded(Colors::secondary(), 0.4);
    const QFont& font = labelFont(visited);
    const QFontMetricsF metrics(font);
    const QPointF middle = (from + to) / 2;
    painter->setFont(font);
    painter->setPen(labelColor);
    // drawText() takes the baseline, hence the ascent added to the top of the centred text box.
    painter->drawText(QPointF(middle.x() - metrics.horizontalAdvance(label_) / 2,
                              middle.y() - metrics.height() / 2 + metrics.ascent()),
                      label_);
}

// ---- Draft ----

FlowDraftConnectionItem::FlowDraftConnectionItem()
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void FlowDraftConnectionItem::setLine(QPointF start, QPointF current)
{
    if (QLineF(start, current) == line_) return;
    // This also schedules the repaint, so no update() has to follow.
    prepareGeometryChange();
    line_ = QLineF(start, current);
}

QRectF FlowDraftConnectionItem::boundingRect() const
{
    // The pen reaches 1 to each side of the line, inside this margin.
    return QRectF(line_.p1(), line_.p2()).normalized().adjusted(-2, -2, 2, 2);
}

QPainterPath FlowDraftConnectionItem::shape() const
{
    return {};
}

void FlowDraftConnectionItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QPen pen(Colors::accent(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({5.0 / 2, 3.0 / 2});  // in pen widths: 5 on, 3 off
    pen.setMiterLimit(10);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->drawLine(line_);
}

}  // namespace lumisk::screens
