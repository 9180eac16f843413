#pragma once
// The Issues tab's column: the flow's findings, errors with a red octagon and warnings with an
// orange triangle, or "No issues."; a click on a finding about a node asks for that node.

#include <QWidget>
#include <vector>

#include "flows/FlowValidation.hpp"

class QLabel;
class QVBoxLayout;

namespace lumisk::screens::debug {

class DebugClickableRow;

class FlowIssuesList : public QWidget {
    Q_OBJECT

public:
    explicit FlowIssuesList(QWidget* parent = nullptr);

    // Shows these findings; rebuilds only when their severities, messages or nodes changed.
    void setIssues(const std::vector<flows::FlowIssue>& issues);

    QLabel* emptyNote() const { return empty_; }
    const std::vector<DebugClickableRow*>& rows() const { return rows_; }

signals:
    void nodeClicked(const lumisk::Uuid& nodeID);

private:
    QVBoxLayout* column_ = nullptr;
    QLabel* empty_ = nullptr;
    std::vector<DebugClickableRow*> rows_;
    std::vector<flows::FlowIssue> shown_;
    bool built_ = false;
};

}  // namespace lumisk::screens::debug
