#pragma once
// The handle between the flow editor's split and its debug area: a hairline divider in the layout,
// overlaid by a transparent strip 9 pixels tall that takes the drag. Dragging up makes the pane
// below taller; the height written never leaves the range in force during the drag.

#include <QWidget>
#include <functional>
#include <optional>

namespace lumisk::screens {

class PaneResizeHandle : public QWidget {
public:
    static constexpr int kStripHeight = 9;

    // `line` is the divider the strip centres on (a sibling in the same parent). `height` reads and
    // `setHeight` writes the height being resized; `range` gives the heights allowed right now.
    PaneResizeHandle(QWidget* line, std::function<double()> height, std::function<void(double)> setHeight,
                     std::function<std::pair<double, double>()> range);

    QWidget* line() const { return line_; }
    // Puts the strip over the line again (the line moved or was resized).
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* line_;
    std::function<double()> height_;
    std::function<void(double)> setHeight_;
    std::function<std::pair<double, double>()> range_;
    std::optional<double> pressY_;           // window-independent: global coordinates
    std::optional<double> dragStartHeight_;  // the height when the drag began
    bool cursorPushed_ = false;
};

}  // namespace lumisk::screens
