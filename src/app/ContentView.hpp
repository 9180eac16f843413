#pragma once
// The content of a project window: the navigator, a divider, and the detail of the navigator
// selection (the screen registered for the kind of item selected). The
// detail follows the document's selection; it never edits on its own.

#include <QPointer>
#include <QWidget>

#include "model/AppState.hpp"

class QHBoxLayout;

namespace lumisk::app {

class NavigatorView;

class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 640;

    explicit ContentView(model::AppState* state, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    NavigatorView* navigator() const { return navigator_; }
    QWidget* detail() const { return detail_; }

private:
    void showDetail();

    QPointer<model::AppState> state_;
    NavigatorView* navigator_;
    QHBoxLayout* row_;
    QWidget* detail_ = nullptr;
    model::NavigatorSelection shown_;
};

}  // namespace lumisk::app
