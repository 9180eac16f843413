#pragma once
// The value controls the screens use in place of Qt's own. A page scrolls when the wheel turns
// while the pointer passes over one of them: a control takes the wheel only while it has keyboard
// focus (from a click or Tab, never from the wheel itself) and otherwise leaves the event to its
// parents, the page's scroll area among them. Qt's own take every notch, and its pickers and spin
// boxes take focus from the wheel too, so a scroll of the page would edit the document.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>
#include <utility>

namespace lumisk::ui {

template <class Control>
class WheelWhenFocused : public Control {
public:
    template <class... Args>
    explicit WheelWhenFocused(Args&&... args) : Control(std::forward<Args>(args)...)
    {
        this->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (this->hasFocus())
            Control::wheelEvent(event);
        else
            event->ignore();
    }
};

using ComboBox = WheelWhenFocused<QComboBox>;
using SpinBox = WheelWhenFocused<QSpinBox>;
using DoubleSpinBox = WheelWhenFocused<QDoubleSpinBox>;
using Slider = WheelWhenFocused<QSlider>;

}  // namespace lumisk::ui
