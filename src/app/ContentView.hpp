#pragma once
// The content of a project window: the navigator, a divider, and the detail of the navigator
// selection (the knowledge-index workspace, or the agent builder, tool editor or flow editor). The
// detail follows the document's selection; it never edits on its own.

#include <QPointer>
#include <QWidget>

#include "model/AppState.hpp"

class QHBoxLayout;

namespace lumisk::app {

class NavigatorView;
class RagWorkspace;

class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 640;

    explicit ContentView(model::AppState* state, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    NavigatorView* navigator() const { return navigator_; }
    QWidget* detail() const { return detail_; }
    // The workspace while a knowledge index is selected, else null.
    RagWorkspace* ragWorkspace() const;

private:
    void showDetail();

    QPointer<model::AppState> state_;
    NavigatorView* navigator_;
    QHBoxLayout* row_;
    QWidget* detail_ = nullptr;
    model::NavigatorSelection shown_;
};

}  // namespace lumisk::app
