#pragma once
// The chip under a node's card that tells what the node did in the run drawn on the canvas, and
// the popover its click opens with everything the run recorded for the node. The chip is a child
// of the card's item, so it moves and scales with it; the popover is a window of its own.

#include <QFrame>
#include <QGraphicsItem>
#include <QPointer>
#include <QStringList>

#include "model/FlowRecords.hpp"
#include "model/FlowRunHighlight.hpp"

class QScrollArea;
class QVBoxLayout;

namespace lumisk::screens {

// "Output", "Decision", "Returned", "Result" or "Run input".
QString runValueKindLabel(const model::FlowNodeKind& kind);
// The chip's label before it is put in upper case: "Error", "Running" or the kind's label.
QString runValueLabel(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind, bool isRunning);
// The chip's text: the error, the input while running, else the output, the input or "—".
QString runValueText(const model::FlowNodeRunValue& value, bool isRunning);

class RunValueDetails;

class RunValueBubbleItem : public QGraphicsItem {
public:
    explicit RunValueBubbleItem(QGraphicsItem* parent);
    ~RunValueBubbleItem() override;

    void setValue(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind, bool isRunning);
    const QString& labelText() const { return label_; }
    const QStringList& textLines() const { return lines_; }
    bool isError() const { return value_.error.has_value(); }
    // Repaints, in every view, the pixels the bubble covers now (as far as the view shows them), before
    // it shrinks, moves or hides: what it drew there must not outlive it, even where it lies past the
    // view's edge and Qt's record of its last painting is of no use.
    void invalidateShownArea();
    // The open popover, or null.
    RunValueDetails* details() const { return details_; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void openDetails();

    model::FlowNodeRunValue value_;
    model::FlowNodeKind kind_;
    bool isRunning_ = false;
    QString label_;
    QStringList lines_;
    double height_ = 0;
    QPointer<RunValueDetails> details_;
};

// The popover: "Step n", then the input, output, retrieved context, prompt size and error rows
// that the value holds, each selectable; it scrolls past 420 points.
class RunValueDetails : public QFrame {
    Q_OBJECT

public:
    RunValueDetails(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind, QWidget* parent);
    void setValue(const model::FlowNodeRunValue& value, const model::FlowNodeKind& kind);
    // The rows' labels as shown (upper case), after the title.
    QStringList rowLabels() const;
    QString titleText() const;

private:
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace lumisk::screens
