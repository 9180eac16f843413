#pragma once
// One node's card on the canvas, centred on the node's position. It holds the node's id and a copy
// of the node as last projected; the scene hands it a new look, selection or run mark only when
// that changed, and the card re-lays out or repaints itself alone.
//
// The card's gestures: a click selects its node (once it can no longer become a double click), a
// double click opens an agent's or a tool's editor without selecting first, a drag of 10 model
// units or more moves it (the model is written once, on release, by the scene), a drag from one of
// its four handles draws a connection, and the context menu deletes it. Everything is in model
// units: the view's zoom scales the whole scene.

#include <QGraphicsItem>
#include <QPainter>
#include <QPixmapCache>
#include <QStringList>
#include <optional>

#include "model/FlowRecords.hpp"
#include "model/FlowRunHighlight.hpp"
#include "screens/flows/canvas/FlowNodeLook.hpp"

namespace lumisk::screens {

class FlowCanvasScene;
class RunValueBubbleItem;

class FlowNodeItem : public QGraphicsItem {
public:
    enum { Type = UserType + 281 };

    // The node's state in the run drawn on the canvas; absent without a highlight of the flow.
    struct RunMark {
        std::optional<model::FlowRunHighlight::NodeState> state;
        std::optional<model::FlowNodeRunValue> value;
        friend bool operator==(const RunMark&, const RunMark&) = default;
    };

    FlowNodeItem(FlowCanvasScene* scene, const model::FlowNode& node);
    ~FlowNodeItem() override;

    int type() const override { return Type; }
    const Uuid& id() const { return node_.id; }
    const model::FlowNode& node() const { return node_; }

    // The node as stored; its position places the card unless the card is being moved.
    void setNode(const model::FlowNode& node);
    void setLook(const FlowNodeLook& look);
    const FlowNodeLook& look() const { return look_; }
    void setCardSelected(bool selected);
    bool isCardSelected() const { return isSelected_; }
    void setRunMark(const RunMark& mark);
    const RunMark& runMark() const { return mark_; }
    // Moves the card by the drag's translation (zero puts it back at its stored position).
    void setLiveTranslation(QPointF translation);
    QPointF liveTranslation() const { return translation_; }

    // The card's rectangle around its centre, and its handles' centres (top, bottom, leading,
    // trailing), in item coordinates.
    QRectF cardRect() const;
    QPointF handleCentre(int index) const;
    bool areHandlesShown() const { return look_.hasPorts && isHovering_ && !isDraggingSelf_; }
    bool isHovering() const { return isHovering_; }
    RunValueBubbleItem* bubble() const { return bubble_; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Turns the spinner of an active node; the scene ticks it.
    void advanceSpinner();

    // The card is painted into a picture once per zoom and copied from it. While a zoom moves, a
    // picture near the resolution (device pixels per model unit) is stretched instead of one being
    // painted at every step; 0 goes back to one picture per zoom.
    void setMotionResolution(double resolution);
    bool isDrawnFromMotionPicture() const { return motionResolution_ > 0; }
    // Called as the view starts painting a frame: renews how many pictures a moving zoom may make
    // again in it.
    static void beginFrame();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    enum class Press { none, card, handle };

    void relayout();
    // Repaints the card (or part of it) and drops its picture, which no longer matches.
    void repaint(const QRectF& rect = {});
    void dropPicture();
    QPixmap makePicture(QPainter::RenderHints hints, double resolution);
    void paintCard(QPainter* painter);
    void updateBubble();
    void setHovering(bool hovering);
    std::optional<int> handleAt(QPointF point) const;
    QColor borderColor() const;
    double borderWidth() const;

    FlowCanvasScene* canvas_;
    model::FlowNode node_;
    FlowNodeLook look_;
    RunMark mark_;
    bool isSelected_ = false;
    bool isHovering_ = false;
    bool isDraggingSelf_ = false;
    QPointF translation_;

    // Laid out when the look changes.
    double height_ = 0;
    QString titleText_;
    double titleWidth_ = 0;
    QStringList subtitleLines_;
    double headerHeight_ = 0;
    QGraphicsPixmapItem* ragBadge_ = nullptr;

    Press press_ = Press::none;
    int pressedHandle_ = 0;
    bool hasConnectionDrag_ = false;
    QPointF pressScenePos_;
    int spinnerStep_ = 0;
    RunValueBubbleItem* bubble_ = nullptr;

    double motionResolution_ = 0;
    struct Picture {
        QPixmapCache::Key key;
        double resolution = 0;
        // Made at rest, for the zoom and the card's place within a pixel.
        bool isExact = false;
        // Where its pixels fall in item coordinates, and, made at rest, how far the card's corner
        // lay past its first pixel.
        QRectF rect;
        QPointF shift;
    };
    Picture picture_;
};

}  // namespace lumisk::screens
