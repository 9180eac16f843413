#pragma once
// The Trace tab's column: the window's last run outcome as one row per trace event (time, kind,
// node, detail), after the run's error message and before its result line; before any outcome a
// line saying there is no run yet or that the trace comes when the run ends. A click on a row
// asks for the event's node (by its display name) through nodeClicked.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"
#include "ui/LongTextView.hpp"

class QLabel;
class QVBoxLayout;

namespace lumisk::ui {
class BreakAnywhereLabel;
}

namespace lumisk::screens::debug {

class DebugClickableRow;

class FlowTraceList : public QWidget {
    Q_OBJECT

public:
    explicit FlowTraceList(model::AppState* state, QWidget* parent = nullptr);

    // Rebuilds the column when the outcome or the running flag changed since the last build.
    void refresh();

    // What the column shows now, for tests: the note before an outcome, the error, the rows in
    // order, the result line.
    QLabel* note() const { return note_; }
    ui::BreakAnywhereLabel* errorLabel() const { return error_; }
    const std::vector<DebugClickableRow*>& rows() const { return rows_; }
    ui::LongTextView* resultLabel() const { return result_; }

signals:
    void nodeClicked(const std::optional<std::string>& node);

private:
    void rebuild();

    QPointer<model::AppState> state_;
    QVBoxLayout* column_ = nullptr;
    QLabel* note_ = nullptr;
    ui::BreakAnywhereLabel* error_ = nullptr;
    ui::LongTextView* result_ = nullptr;
    std::vector<DebugClickableRow*> rows_;
    std::optional<model::FlowRunOutcome> shownOutcome_;
    bool shownRunning_ = false;
    bool built_ = false;
};

}  // namespace lumisk::screens::debug
