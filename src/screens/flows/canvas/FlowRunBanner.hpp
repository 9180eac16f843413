#pragma once
// The capsule at the top of the canvas that follows the run of the shown flow: starting, the step
// the run is at, or how it ended, with "Clear" (Escape) to take the run path off the canvas. It
// reads nothing but the run highlight it is given.

#include <QWidget>

#include "model/AppState.hpp"

class QLabel;
class QToolButton;

namespace lumisk::ui {
class Spinner;
}

namespace lumisk::screens {

class FlowRunBanner : public QWidget {
    Q_OBJECT

public:
    FlowRunBanner(model::AppState* state, QWidget* parent);

    // The highlight of the shown flow, or null: the banner then hides.
    void setHighlight(const model::FlowRunHighlight* highlight);
    // The status line for a highlight, as the banner shows it.
    static QString statusText(const model::FlowRunHighlight& highlight);

    QLabel* statusLabel() const { return status_; }
    QToolButton* clearButton() const { return clear_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void clear();

    model::AppState* state_;
    ui::Spinner* spinner_ = nullptr;
    QLabel* mark_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* clear_ = nullptr;
    bool isLive_ = false;
};

}  // namespace lumisk::screens
