#pragma once
// The small drawn pieces of the knowledge pages: a bar of coloured segments, a
// legend row (dot, label, value) and the card of one retrieved chunk.

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "model/RagRecords.hpp"
#include "ui/ClampedText.hpp"

class QLabel;

namespace lumisk::screens {

// A 10-point bar of segments side by side, clipped together to a rounded rectangle (radius 4).
// Each segment is `share` of the bar's width less its gaps (never below 0; shares are not rescaled,
// so they may leave the end empty or run past it), with `gap` points between neighbours: shares
// summing to 1 fill the bar at whatever width it is given.
class SegmentBar : public QWidget {
    Q_OBJECT

public:
    struct Segment {
        double share = 0;
        QColor color;
    };

    explicit SegmentBar(int gap = 0, QWidget* parent = nullptr);
    void setSegments(std::vector<Segment> segments);
    const std::vector<Segment>& segments() const { return segments_; }
    // Where each segment is drawn at the bar's current width.
    std::vector<QRectF> segmentRects() const;

    QSize sizeHint() const override { return {100, 10}; }
    QSize minimumSizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Segment> segments_;
    int gap_;
};

// A 6 × 6 dot in a colour.
QWidget* colorDot(const QColor& color, QWidget* parent = nullptr);

// One legend line: the dot, the label in caption font and the secondary colour, flexible space,
// the value in caption font with digits of equal width.
class LegendRow : public QWidget {
    Q_OBJECT

public:
    LegendRow(const QColor& color, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& value);
    QLabel* label() const { return label_; }
    QLabel* value() const { return value_; }

private:
    QLabel* label_;
    QLabel* value_;
};

// One retrieved chunk: rank and breadcrumb, the "In prompt" / "Over budget" pill, two lines of the
// snippet, the parent–child note, and the three scores. Faded when it didn't fit the budget.
class RetrievedCard : public QWidget {
    Q_OBJECT

public:
    explicit RetrievedCard(const model::RetrievedChunk& chunk, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* snippetLabel() const { return snippet_; }
    QString pillText() const;
    bool showsParentNote() const { return parentNote_ != nullptr; }
    const model::RetrievedChunk& chunk() const { return chunk_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    model::RetrievedChunk chunk_;
    QLabel* title_;
    ui::ClampedLabel* snippet_;
    QLabel* pill_;
    QLabel* parentNote_ = nullptr;
};

}  // namespace lumisk::screens
