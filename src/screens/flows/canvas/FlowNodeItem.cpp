/*
 * Shows a flow node as a card with symbol, title, subtitle, run marks and connection handles, and
 * a bubble for its run value below. The setters take the node, its look, its run mark and a drag
 * offset; changes that affect sizes go through relayout(), other visible ones through repaint(),
 * which throws away the stored picture of the card. paint() copies that picture from QPixmapCache
 * and has paintCard() draw a new one when it is gone or doesn't fit the zoom. Mouse input becomes
 * calls on the canvas scene; a drag here only reports its travel and doesn't move the card itself.
 */
#include "screens/flows/canvas/FlowNodeItem.hpp"

#include <QFontMetricsF>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <cmath>

#include "screens/flows/canvas/FlowCanvasScene.hpp"
#include "screens/flows/canvas/RunValueBubble.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Colors.hpp"
#include "ui/DisplayText.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"

namespace lumisk::screens {

using namespace lumisk::ui;
using namespace FlowCardMetrics;
using NodeState = model::FlowRunHighlight::NodeState;

namespace {

constexpr double kSymbolSize = 13;
constexpr double kSpacing = 6;
constexpr double kSpinnerSize = 10;
constexpr double kBadgeSize = 9;

const QFont& titleFont()
{
    static const QFont font = Fonts::systemFont(12, QFont::DemiBold);
    return font;
}

const QFont& stepFont()
{
    static const QFont font = Fonts::systemFont(10, QFont::Bold, true);
    return font;
}

// Symbols are drawn from their SVGs once per name and colour, then blitted.
const QPixmap& symbolPixmap(const QString& symbol, const QColor& color, int size)
{
    // Entries are never removed. The returned reference points into this hash, so use it before
    // the next call, which may insert and move entries.
    static QHash<QString, QPixmap> cache;
    // The colour goes in with its alpha, so a faded symbol and a full one don't share an entry.
    const QString key =
        symbol + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size);
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.insert(key, Icons::pixmap(symbol, size * 3, color));
    return *found;
}

}  // namespace

FlowNodeItem::FlowNodeItem(FlowCanvasScene* scene, const model::FlowNode& node) : canvas_(scene), node_(node)
{
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setPos(node.position.x, node.position.y);
    // The bubble has to exist before relayout(), which ends up in updateBubble(). As a child item
    // it moves with the card.
    bubble_ = new RunValueBubbleItem(this);
    bubble_->hide();
    relayout();
}

FlowNodeItem::~FlowNodeItem() = default;

// The live translation is added again, so a new record arriving during a drag doesn't make the
// card jump. Nothing paintCard() draws comes from node_, so the stored picture stays valid.
void FlowNodeItem::setNode(const model::FlowNode& node)
{
    node_ = node;
    setPos(QPointF(node.position.x, node.position.y) + translation_);
    updateBubble();
}

void FlowNodeItem::setLook(const FlowNodeLook& look)
{
    if (look == look_) return;
    const bool handlesChanged = look.hasPorts != look_.hasPorts;
    look_ = look;
    relayout();
    if (handlesChanged) repaint();
}

void FlowNodeItem::setCardSelected(bool selected)
{
    if (selected == isSelected_) return;
    isSelected_ = selected;
    repaint();
}

void FlowNodeItem::setRunMark(const RunMark& mark)
{
    if (mark == mark_) return;
    // The spinner takes 16 from the title's width (10 plus a gap of 6), so its coming or going
    // means eliding the title again. Other state changes keep the layout.
    const bool spinnerChanged = (mark.state == NodeState::active) != (mark_.state == NodeState::active);
    mark_ = mark;
    // The opacity belongs to the item, not to its picture, and fades the child items along with
    // the card.
    setOpacity(mark_.state == NodeState::notReached ? 0.45 : 1.0);
    if (spinnerChanged)
        relayout();
    else
        repaint();
    updateBubble();
}

// Moves the card away from its recorded position without touching the record. The picture is kept,
// so a drag step redraws no text; a zero translation puts the card back and lets the bubble show
// again.
void FlowNodeItem::setLiveTranslation(QPointF translation)
{
    if (translation == translation_) return;
    translation_ = translation;
    setPos(QPointF(node_.position.x, node_.position.y) + translation_);
    updateBubble();
}

// ---- Layout ----

void FlowNodeItem::relayout()
{
    // Has to come before height_ changes, since boundingRect() is derived from it.
    prepareGeometryChange();
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF subtitleMetrics(Fonts::caption2());
    const double inner = kWidth - 2 * kPadding;
    // The title gets what is left after the symbol, the badge and the spinner, each with its gap
    // of 6. With badge and spinner both shown, that is inner - 19 - 15 - 16.
    double titleWidth = inner - kSymbolSize - kSpacing;
    if (look_.hasRagBadge) titleWidth -= kBadgeSize + kSpacing;
    if (mark_.state == NodeState::active) titleWidth -= kSpinnerSize + kSpacing;
    titleText_ = titleMetrics.elidedText(displaySlice(look_.title, kLineChars), Qt::ElideRight, titleWidth);
    titleWidth_ = titleMetrics.horizontalAdvance(titleText_);
    headerHeight_ = std::max(kSymbolSize, titleMetrics.height());
    subtitleLines_ = look_.subtitle
                         ? ClampedText(*look_.subtitle, Fonts::caption2(), static_cast<int>(inner), 2).lines()
                         : QStringList();
    // The card is centred on the item's origin, so a taller card grows equally up and down around
    // the node's position.
    height_ = 2 * kPadding + headerHeight_;
    if (look_.subtitle) height_ += kSpacing + subtitleLines_.size() * subtitleMetrics.height();

    // Made the first time it is needed and from then on only shown or hidden. The pixmap is asked
    // for at 27 and scaled by a third, back to 9 units, which keeps it sharp when zoomed in.
    if (look_.hasRagBadge && !ragBadge_) {
        ragBadge_ = new QGraphicsPixmapItem(this);
        ragBadge_->setPixmap(symbolPixmap(QStringLiteral("books.vertical.fill"), Colors::teal(), kBadgeSize));
        ragBadge_->setScale(1.0 / 3);
        ragBadge_->setToolTip(
            QStringLiteral("This agent draws on a RAG index \u2014 retrieved context is added to its prompt "
                           "at run time."));
        // Presses on the badge fall through to the card, so it can be clicked and dragged there
        // too.
        ragBadge_->setAcceptedMouseButtons(Qt::NoButton);
    }
    if (ragBadge_) {
        ragBadge_->setVisible(look_.hasRagBadge);
        const QRectF card = cardRect();
        // Placed after the elided title's real width, so the badge follows a short title instead
        // of standing at the card's right edge.
        ragBadge_->setPos(card.left() + kPadding + kSymbolSize + kSpacing + titleWidth_ + kSpacing,
                          card.top() + kPadding + (headerHeight_ - kBadgeSize) / 2);
    }
    // Needs the new height_, because the bubble hangs from the card's bottom edge.
    updateBubble();
    repaint();
}

QRectF FlowNodeItem::cardRect() const
{
    return QRectF(-kWidth / 2, -height_ / 2, kWidth, height_);
}

// Indexes run top, bottom, left, right. Each centre lies half a handle inside the edge, so the
// whole handle is within shape() and receives presses.
QPointF FlowNodeItem::handleCentre(int index) const
{
    const QRectF card = cardRect();
    const double half = kHandle / 2;
    switch (index) {
        case 0:
            return {0, card.top() + half};
        case 1:
            return {0, card.bottom() - half};
        case 2:
            return {card.left() + half, 0};
        default:
            return {card.right() - half, 0};
    }
}

// Returns the index that handleCentre() understands, or nothing while the handles are hidden, so
// that a press there takes hold of the card. The distance is in item units, so the target grows
// and shrinks with the zoom.
std::optional<int> FlowNodeItem::handleAt(QPointF point) const
{
    if (!areHandlesShown()) return std::nullopt;
    for (int index = 0; index < 4; ++index) {
        const QPointF offset = point - handleCentre(index);
        if (std::hypot(offset.x(), offset.y()) <= kHandle / 2) return index;
    }
    return std::nullopt;
}

// Anything paintCard() draws has to fit in here, or the picture cuts it off. The largest glow ring
// reaches 8 out and is shifted 1 down, so it uses 9 of the 10 below the card.
QRectF FlowNodeItem::boundingRect() const
{
    // The shadow, the glow and the step badge across the top-leading corner.
    return cardRect().adjusted(-16, -16, 10, 10);
}

// Only the card itself takes the mouse; the shadow and the part of the badge that sticks out
// don't.
QPainterPath FlowNodeItem::shape() const
{
    QPainterPath path;
    path.addRect(cardRect());
    return path;
}

// The run state outranks the selection: a selected card that failed has a red border. A card not
// reached, or without a state, falls back to its selection colour.
QColor FlowNodeItem::borderColor() const
{
    if (mark_.state == NodeState::visited || mark_.state == NodeState::active) return Colors::accent();
    if (mark_.state == NodeState::failed) return Colors::red();
    return isSelected_ ? Colors::accent() : Colors::faded(Colors::secondary(), 0.3);
}

double FlowNodeItem::borderWidth() const
{
    if (mark_.state && *mark_.state != NodeState::notReached) return 2;
    return isSelected_ ? 1.5 : 1;
}

// ---- Painting ----

namespace {

// Pictures a moving zoom may still make again in the frame being painted, beyond those it must.
constexpr int kRemakesPerFrame = 12;
// One counter shared by all cards.
int remakesLeft = kRemakesPerFrame;

}  // namespace

// Has to run before each frame's cards are painted. Without it the allowance stays used up after
// twelve remakes, and cards keep stretching pictures of the wrong resolution.
void FlowNodeItem::beginFrame()
{
    remakesLeft = kRemakesPerFrame;
}

// For changes to what the card looks like: update() alone would copy the old picture again. A null
// rect updates the whole item.
void FlowNodeItem::repaint(const QRectF& rect)
{
    dropPicture();
    update(rect);
}

void FlowNodeItem::dropPicture()
{
    QPixmapCache::remove(picture_.key);
    picture_ = {};
}

// A value above 0 puts paint() in its moving-zoom mode, 0 in its resting one. The picture is kept,
// since it may still serve while the zoom moves.
void FlowNodeItem::setMotionResolution(double resolution)
{
    motionResolution_ = resolution;
    update();
}

void FlowNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The view only scales and translates.
    const QTransform world = painter->worldTransform();
    const double ratio = painter->device()->devicePixelRatioF();
    // Device pixels per item unit: a zoom of 1.5 on a display with ratio 2 gives 3.
    const double resolution = world.m11() * ratio;
    QPixmap pixmap;
    // The cache may have evicted the picture at any time, so what picture_ says counts only when
    // this succeeds.
    const bool found = QPixmapCache::find(picture_.key, &pixmap);
    if (motionResolution_ > 0) {
        // A picture within twice the motion's resolution serves; one further off is made again
        // only as the frame's allowance lets, so that crossing to a new resolution costs no frame
        // much more than the others.
        const double off = found ? picture_.resolution / motionResolution_ : 0;
        // With a motion resolution of 2, a picture made at 1 gives 0.5 and serves; one made at 0.8
        // gives 0.4 and doesn't. If the allowance is used up, the old picture is drawn stretched
        // all the same.
        const bool serves = off >= 0.5 && off <= 2;
        if (!found) {
            // Not drawn since the zoom began (a card coming into view): made no finer than shown.
            pixmap = makePicture(painter->renderHints(), std::min(motionResolution_, resolution));
        } else if (!serves && remakesLeft > 0) {
            --remakesLeft;
            pixmap = makePicture(painter->renderHints(), motionResolution_);
        }
        // The picture's edges are clear margin around the card, so they may snap to whole pixels.
        // Drawn antialiased, each card's rows would be handed out to worker threads and waited
        // for, which over a large flow costs more than the drawing and stalls on a busy machine.
        const bool wasAntialiased = painter->testRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->drawPixmap(picture_.rect, pixmap, QRectF(pixmap.rect()));
        painter->setRenderHint(QPainter::Antialiasing, wasAntialiased);
        return;
    }
    // At rest, a picture made for this zoom, copied pixel for pixel: a pan or a drag paints no text.
    const QRectF device = world.mapRect(boundingRect());
    // makePicture() doesn't mark its pictures exact, so the first paint after a zoom replaces them
    // with a sharp one.
    if (!found || !picture_.isExact || picture_.resolution != resolution) {
        // Rounding can cut into the area, so a pixel is added on each side. A left edge at 10.4
        // rounds to 10 and the picture starts at 9.
        const QRect pixels = device.toRect().adjusted(-1, -1, 1, 1);
        pixmap = QPixmap(pixels.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the pixmap goes into the cache.
            QPainter picture(&pixmap);
            picture.setRenderHints(painter->renderHints());
            // The view's own transform, moved so that the picture's corner is at 0, draws the card
            // with the same fraction of a pixel as on screen.
            picture.setWorldTransform(world * QTransform::fromTranslate(-pixels.left(), -pixels.top()));
            paintCard(&picture);
        }
        // Resets all of picture_, so it has to come before the new fields are filled in.
        dropPicture();
        picture_.key = QPixmapCache::insert(pixmap);
        picture_.resolution = resolution;
        picture_.isExact = true;
        // How far the card's area starts inside the picture: 10.4 - 9 = 1.4. After a pan to 35.4
        // the picture goes to 34 and fits exactly; at 35.7 it would go to 34.3 and is rounded to
        // 34.
        picture_.shift = device.topLeft() - QPointF(pixels.topLeft());
        // Kept in item units, so that a zoom starting later can stretch this picture through the
        // view's transform.
        picture_.rect = world.inverted().mapRect(QRectF(pixels));
    }
    const QPointF at = device.topLeft() - picture_.shift;
    // Without the view's scale the picture isn't resampled. The transform is put back after the
    // copy.
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(QPoint(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y()))),
                        pixmap);
    painter->setWorldTransform(world);
}

// Makes and stores a picture for use during a zoom, covering exactly boundingRect(). The size is
// at least 1 by 1, as a tiny resolution could otherwise round it to nothing and leave no pixmap to
// paint on.
QPixmap FlowNodeItem::makePicture(QPainter::RenderHints hints, double resolution)
{
    const QRectF bounds = boundingRect();
    QPixmap pixmap((bounds.size() * resolution).toSize().expandedTo({1, 1}));
    pixmap.fill(Qt::transparent);
    {
        QPainter picture(&pixmap);
        picture.setRenderHints(hints);
        // Scales by the rounded size rather than by resolution, so the card fills the pixmap: 201
        // units at 0.5 become 101 pixels, a scale of 101 / 201.
        picture.scale(pixmap.width() / bounds.width(), pixmap.height() / bounds.height());
        picture.translate(-bounds.topLeft());
        paintCard(&picture);
    }
    dropPicture();
    picture_.key = QPixmapCache::insert(pixmap);
    picture_.resolution = resolution;
    picture_.rect = bounds;
    return pixmap;
}

// Draws the card in item units, from back to front; both kinds of picture come from here. The text
// and sizes were prepared by relayout(), so a change to them needs that call first.
void FlowNodeItem::paintCard(QPainter* painter)
{
    const QRectF card = cardRect();
    painter->setRenderHint(QPainter::Antialiasing);

    // Shadow: a soft accent glow while the node works, else a faint drop below.
    painter->setPen(Qt::NoPen);
    if (mark_.state == NodeState::active) {
        // The rings go from large to small and overlap, so the glow gets stronger towards the
        // card: the fade is 0.11 for ring 4 and 0.275 for ring 1.
        for (int ring = 4; ring >= 1; --ring) {
            painter->setBrush(Colors::faded(Colors::accent(), 0.55 / (ring + 1)));
            painter->drawRoundedRect(card.translated(0, 1).adjusted(-2 * ring, -2 * ring, 2 * ring, 2 * ring),
                                     8 + 2 * ring, 8 + 2 * ring);
        }
    } else {
        painter->setBrush(QColor(0, 0, 0, 14));
        painter->drawRoundedRect(card.translated(0, 1).adjusted(-1.5, -1, 1.5, 2), 9, 9);
    }

    painter->setBrush(Colors::windowBackground());
    painter->drawRoundedRect(card, 8, 8);
    if (isSelected_) {
        painter->setBrush(Colors::faded(Colors::accent(), 0.15));
        painter->drawRoundedRect(card, 8, 8);
    }
    const double border = borderWidth();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(borderColor(), border));
    // The path is inset by half the pen, which keeps the border inside the card. A border of 2
    // runs 1 inside with radius 7, so its outer edge still has radius 8.
    painter->drawRoundedRect(card.adjusted(border / 2, border / 2, -border / 2, -border / 2), 8 - border / 2,
                             8 - border / 2);

    // Header: symbol, title, RAG badge (its own item), spinner.
    const double left = card.left() + kPadding;
    const double top = card.top() + kPadding;
    painter->drawPixmap(QRectF(left, top + (headerHeight_ - kSymbolSize) / 2, kSymbolSize, kSymbolSize),
                        symbolPixmap(look_.symbol, look_.color, static_cast<int>(kSymbolSize)), QRectF());
    painter->setFont(titleFont());
    painter->setPen(Colors::primary());
    const QFontMetricsF titleMetrics(titleFont());
    painter->drawText(QPointF(left + kSymbolSize + kSpacing,
                              top + (headerHeight_ - titleMetrics.height()) / 2 + titleMetrics.ascent()),
                      titleText_);
    if (mark_.state == NodeState::active) {
        const QRectF ring(card.right() - kPadding - kSpinnerSize, top + (headerHeight_ - kSpinnerSize) / 2,
                          kSpinnerSize, kSpinnerSize);
        painter->setPen(QPen(Colors::faded(Colors::secondary(), 0.25), 1.5));
        painter->drawEllipse(ring.adjusted(1, 1, -1, -1));
        painter->setPen(QPen(Colors::secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign
        // turns the spinner clockwise. Step 3 starts the 100 degree arc at -90 degrees.
        painter->drawArc(ring.adjusted(1, 1, -1, -1), -spinnerStep_ * 30 * 16, 100 * 16);
    }

    if (look_.subtitle) {
        painter->setFont(Fonts::caption2());
        painter->setPen(Colors::secondary());
        const QFontMetricsF metrics(Fonts::caption2());
        double baseline = top + headerHeight_ + kSpacing + metrics.ascent();
        for (const QString& line : subtitleLines_) {
            painter->drawText(QPointF(left, baseline), line);
            baseline += metrics.height();
        }
    }

    // Step badge across the top-leading corner.
    if (mark_.value && mark_.state && *mark_.state != NodeState::notReached) {
        const QString step = QString::number(static_cast<long long>(mark_.value->step));
        const QFontMetricsF metrics(stepFont());
        // Short numbers get an 18 by 18 badge; a number 14 wide stretches it to 22.
        const double side = std::max(18.0, metrics.horizontalAdvance(step) + 8);
        const QRectF badge(card.left() - 8, card.top() - 8, side, 18);
        painter->setPen(QPen(Colors::windowBackground(), 1.5));
        painter->setBrush(mark_.state == NodeState::failed ? Colors::red() : Colors::accent());
        painter->drawRoundedRect(badge.adjusted(0.75, 0.75, -0.75, -0.75), 8.25, 8.25);
        painter->setFont(stepFont());
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, step);
    }

    if (areHandlesShown()) {
        painter->setPen(QPen(Colors::windowBackground(), 1.5));
        painter->setBrush(Colors::red());
        for (int index = 0; index < 4; ++index) {
            const QPointF centre = handleCentre(index);
            // With half of the 1.5 pen added, the circle's outer radius is kHandle / 2, the
            // distance handleAt() accepts.
            painter->drawEllipse(centre, kHandle / 2 - 0.75, kHandle / 2 - 0.75);
        }
    }
}

void FlowNodeItem::advanceSpinner()
{
    // Twelve steps of 30 degrees make a full turn, so wrapping to 0 shows no jump.
    spinnerStep_ = (spinnerStep_ + 1) % 12;
    const QRectF card = cardRect();
    // Only the spinner's corner is updated on screen, but the whole picture is dropped and drawn
    // again for each step.
    repaint(QRectF(card.right() - kPadding - kSpinnerSize - 1, card.top() + kPadding - 1, kSpinnerSize + 2,
                   headerHeight_ + 2));
}

// The bubble shows only for a node the run has reached and that has a value, and is hidden while
// the card is away from its recorded position.
void FlowNodeItem::updateBubble()
{
    const bool shown =
        mark_.value && mark_.state && *mark_.state != NodeState::notReached && translation_.isNull();
    const QPointF at(-kBubbleWidth / 2, cardRect().bottom() + kBubbleGap);
    // Comes before the bubble is moved or hidden, while it still has its old position.
    if (!shown || bubble_->pos() != at) bubble_->invalidateShownArea();
    if (shown) {
        bubble_->setValue(*mark_.value, node_.kind, *mark_.state == NodeState::active);
        bubble_->setPos(at);
    }
    bubble_->setVisible(shown);
}

// ---- Gestures ----

void FlowNodeItem::setHovering(bool hovering)
{
    if (hovering == isHovering_) return;
    isHovering_ = hovering;
    // Hovering matters only to the handles, so a card without ports keeps its picture.
    if (look_.hasPorts) repaint();
}

void FlowNodeItem::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    setHovering(true);
}

void FlowNodeItem::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    setHovering(false);
}

void FlowNodeItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    pressScenePos_ = event->scenePos();
    hasConnectionDrag_ = false;
    if (const auto handle = handleAt(event->pos())) {
        // A press on a visible handle draws a connection and never moves the card.
        press_ = Press::handle;
        pressedHandle_ = *handle;
    } else {
        press_ = Press::card;
    }
    // Accepting the press makes this item the mouse grabber, so the moves and the release come
    // here too.
    event->accept();
}

void FlowNodeItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // Measured in scene coordinates, because the card may move under the cursor during the drag
    // and item coordinates would move with it.
    const QPointF travel = event->scenePos() - pressScenePos_;
    if (press_ == Press::handle) {
        if (!hasConnectionDrag_ && std::hypot(travel.x(), travel.y()) < 1) return;
        hasConnectionDrag_ = true;
        // Taking off the live translation gives the handle's place at the recorded position.
        canvas_->connectionDragChanged(node_.id, mapToScene(handleCentre(pressedHandle_)) - translation_,
                                       event->scenePos());
    } else if (press_ == Press::card) {
        // The threshold applies only until the drag starts; after that, small travels are reported
        // too, so the card can be brought back to where it began.
        if (!isDraggingSelf_ && std::hypot(travel.x(), travel.y()) < kDragThreshold) return;
        if (!isDraggingSelf_) {
            isDraggingSelf_ = true;
            repaint();  // the handles hide while the card moves
        }
        canvas_->nodeDragChanged(node_.id, travel);
    }
}

void FlowNodeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // Cleared before the canvas is called, so anything that call sets off finds no press in
    // progress.
    const Press press = std::exchange(press_, Press::none);
    const QPointF travel = event->scenePos() - pressScenePos_;
    if (press == Press::handle) {
        // A press on a handle without a drag does nothing; it doesn't count as a click on the
        // card.
        if (hasConnectionDrag_) canvas_->connectionDragEnded(node_.id, event->scenePos());
        hasConnectionDrag_ = false;
    } else if (press == Press::card) {
        if (isDraggingSelf_) {
            isDraggingSelf_ = false;
            repaint();
            canvas_->nodeDragEnded(node_.id, travel);
        } else {
            canvas_->clickNode(node_.id);
        }
    }
}

void FlowNodeItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    // Qt sends this in place of the second press, and a release still follows. With press_ at none
    // that release doesn't click the node again, so a double click gives one click and then the
    // opening.
    press_ = Press::none;
    canvas_->openNode(node_.id);
    event->accept();
}

void FlowNodeItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    // Accepted before the check for the Start node, so a right click there isn't passed on to
    // items below.
    event->accept();
    // The Start node can't be deleted from the canvas: its menu has no items.
    if (std::holds_alternative<model::StartNode>(node_.kind)) return;
    QMenu menu;
    QAction* remove = menu.addAction(QStringLiteral("Delete Node"));
    // The action works on copies, not on this item, because deleting the node may destroy the item
    // while exec() is still running. For the same reason nothing after exec() may use a member.
    const Uuid id = node_.id;
    FlowCanvasScene* canvas = canvas_;
    QObject::connect(remove, &QAction::triggered, remove, [canvas, id] { canvas->deleteNode(id); });
    menu.exec(event->screenPos());
}

}  // namespace lumisk::screens
