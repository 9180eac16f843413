#include "screens/flows/debug/FlowIssuesList.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "screens/flows/debug/DebugClickableRow.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/Colors.hpp"
#include "ui/Fonts.hpp"
#include "ui/Icons.hpp"
#include "ui/Labels.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::debug {

using namespace lumisk::ui;

namespace {

// Findings get fresh ids at every validation: the same findings are the same texts on the same nodes.
bool sameFindings(const std::vector<flows::FlowIssue>& a, const std::vector<flows::FlowIssue>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.severity == y.severity && x.message == y.message && x.nodeID == y.nodeID;
    });
}

}  // namespace

FlowIssuesList::FlowIssuesList(QWidget* parent) : QWidget(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(10, 10, 10, 10);
    column_->setSpacing(6);
    setIssues({});
}

void FlowIssuesList::setIssues(const std::vector<flows::FlowIssue>& issues)
{
    if (built_ && sameFindings(issues, shown_)) return;
    built_ = true;
    shown_ = issues;
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    empty_ = nullptr;

    if (issues.empty()) {
        empty_ = secondaryLabel(QStringLiteral("No issues."), Fonts::caption(), this);
        column_->addWidget(empty_);
    }
    for (const auto& issue : issues) {
        const bool isError = issue.severity == flows::FlowIssue::Severity::error;
        const QColor tint = isError ? Colors::red() : Colors::orange();
        auto* row = new DebugClickableRow(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* symbol = new QLabel(row);
        symbol->setPixmap(Icons::pixmap(
            isError ? QStringLiteral("xmark.octagon.fill") : QStringLiteral("exclamationmark.triangle.fill"),
            12, tint));
        symbol->setAccessibleName(isError ? QStringLiteral("error") : QStringLiteral("warning"));
        // Messages name agents, tools and fields: a long name wraps at the edge.
        auto* message = new BreakAnywhereLabel(qs(issue.message), row);
        message->setFont(Fonts::caption());
        setTextColor(message, tint);
        line->addWidget(symbol, 0, Qt::AlignTop);
        line->addWidget(message, 1);
        // A finding about the whole flow has no node to go to; a node's id is used as stored.
        connect(row, &DebugClickableRow::clicked, this, [this, node = issue.nodeID] {
            if (node) emit nodeClicked(*node);
        });
        rows_.push_back(row);
        column_->addWidget(row);
    }
    column_->addStretch(1);
}

}  // namespace lumisk::screens::debug
