#pragma once
// The question-mark button beside a setting. A click opens the glossary popover of its topic next
// to the button; clicking again while it is open leaves it open (only the popover's own dismissal,
// a click elsewhere or Escape, closes it). Each button has its own popover.

#include <QPointer>
#include <QToolButton>

#include "ui/GlossaryPopover.hpp"
#include "ui/GlossaryTopic.hpp"

namespace lumisk::ui {

class HelpButton : public QToolButton {
    Q_OBJECT

public:
    explicit HelpButton(GlossaryTopic topic, QWidget* parent = nullptr);

    GlossaryTopic topic() const { return topic_; }
    bool isPresented() const;
    GlossaryPopover* popover() const { return popover_; }  // null until first shown

private:
    void present();

    GlossaryTopic topic_;
    QPointer<GlossaryPopover> popover_;
};

}  // namespace lumisk::ui
