#pragma once
// What a node card shows, worked out from the node, its flow and the document: the kind's symbol
// and colour, the title, the one-line summary, the RAG badge and whether handles exist. The card
// item compares looks, so an edit elsewhere in the flow re-lays out no card it doesn't change.

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/AppState.hpp"

namespace lumisk::screens {

struct FlowNodeLook {
    QString symbol;
    QColor color;
    QString title;
    std::optional<QString> subtitle;
    bool hasRagBadge = false;
    bool hasPorts = false;

    friend bool operator==(const FlowNodeLook&, const FlowNodeLook&) = default;
};

FlowNodeLook flowNodeLook(const model::FlowNode& node, const model::Flow& flow, const model::AppState& state);

// "field is empty", "priority = high": the branch's condition as its card reads it.
QString branchConditionText(const model::BranchNode& branch);

// The canvas's own colour, under its grid, edges and cards.
QColor canvasPaper();

// The card's measures, in model units.
namespace FlowCardMetrics {
constexpr double kWidth = 170;
constexpr double kPadding = 10;
constexpr double kHandle = 14;
constexpr double kBubbleWidth = 190;
constexpr double kBubbleGap = 8;
// A release this close to a node's centre (inclusive) lands on it.
constexpr double kDropHalfWidth = 95;
constexpr double kDropHalfHeight = 50;
// A press must travel this far before it moves a card or pans the canvas.
constexpr double kDragThreshold = 10;
}  // namespace FlowCardMetrics

}  // namespace lumisk::screens
