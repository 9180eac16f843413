#pragma once
// The glossary's popover for one topic: a scrolling column 340 wide and at most 460 high holding the
// title and summary, the topic's diagram between two dividers, the explanation, and the example in
// a faint box under "EXAMPLE". A popup: a click outside or Escape closes it.

#include <QFrame>

#include "ui/GlossaryTopic.hpp"

class QLabel;
class QScrollArea;

namespace lumisk::ui {

class GlossaryPopover : public QFrame {
    Q_OBJECT

public:
    explicit GlossaryPopover(GlossaryTopic topic, QWidget* parent = nullptr);

    static constexpr int kWidth = 340;
    static constexpr int kMaxHeight = 460;

    GlossaryTopic topic() const { return topic_; }
    // Shows the popover beside `anchor`, to the right of it where the screen allows.
    void showBeside(QWidget* anchor);
    QScrollArea* scrollArea() const { return scroller_; }

private:
    GlossaryTopic topic_;
    QScrollArea* scroller_;
};

}  // namespace lumisk::ui
