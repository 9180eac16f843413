#pragma once
// One edge of the flow: a straight line from its source card's centre to its target card's centre,
// with the port's name at the midpoint. It takes no clicks: a press on it is a press on the canvas.
// The scene gives it its ends (the nodes' live positions) and its run style.

#include <QGraphicsItem>
#include <optional>

#include "model/FlowRecords.hpp"

namespace lumisk::screens {

class FlowEdgeItem : public QGraphicsItem {
public:
    enum { Type = UserType + 282 };
    enum class Style { plain, dimmed, visited, lastLive };

    explicit FlowEdgeItem(const model::FlowEdge& edge);

    int type() const override { return Type; }
    const Uuid& id() const { return edge_.id; }
    const model::FlowEdge& edge() const { return edge_; }
    void setEdge(const model::FlowEdge& edge);
    // Both ends, or nothing when a node is missing (the edge is then not drawn).
    void setEnds(std::optional<std::pair<QPointF, QPointF>> ends);
    const std::optional<std::pair<QPointF, QPointF>>& ends() const { return ends_; }
    void setStyle(Style style);
    Style style() const { return style_; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    void remeasure();

    model::FlowEdge edge_;
    std::optional<std::pair<QPointF, QPointF>> ends_;
    Style style_ = Style::plain;
    QString label_;
    QRectF bounds_;
};

// The dashed line drawn while a connection is dragged out of a card, above the edges and below
// the cards.
class FlowDraftConnectionItem : public QGraphicsItem {
public:
    FlowDraftConnectionItem();
    void setLine(QPointF start, QPointF current);
    QLineF line() const { return line_; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QLineF line_;
};

}  // namespace lumisk::screens
