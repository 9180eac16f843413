// The kit's value controls in a scrolled page: the wheel scrolls the page past them, and moves a
// control's value only while the control has keyboard focus.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "support/WheelGestures.hpp"
#include "ui/LabeledSlider.hpp"
#include "ui/ValueControls.hpp"

namespace lumisk::app::test {
namespace {

using namespace lumisk::ui;

// A control as a page holds it: the widget laid out, the one under the pointer, and its value.
struct Placed {
    // The widget the page's layout holds; for a compound control this is the outer one.
    QWidget* widget;
    // The widget that gets the wheel and the focus, which may be a child of the one laid out.
    QWidget* control;
    // Reads the value on demand through a pointer to the control, so it must not be called once
    // the page is gone.
    std::function<double()> value;
};

// For controls that are a single widget, where the one laid out is also the one under the pointer.
Placed placed(QWidget* control, std::function<double()> value)
{
    return {control, control, std::move(value)};
}

TEST(ValueControls, TheWheelScrollsThePageUnlessTheControlHasFocus)
{
    struct Row {
        const char* name;
        std::function<Placed(QWidget* page)> make;  // away from the ends of its range
    };
    const Row rows[] = {
        {"combo box",
         [](QWidget* page) {
             auto* picker = new ComboBox(page);
             picker->addItems({QStringLiteral("Int"), QStringLiteral("Double"), QStringLiteral("Bool"),
                               QStringLiteral("Object")});
             // Second of four entries, so a wheel step in either direction can change the index.
             picker->setCurrentIndex(1);
             return placed(picker, [picker] { return picker->currentIndex(); });
         }},
        {"spin box",
         [](QWidget* page) {
             auto* spin = new SpinBox(page);
             spin->setRange(1, 20);
             spin->setValue(5);
             return placed(spin, [spin] { return spin->value(); });
         }},
        {"double spin box",
         [](QWidget* page) {
             auto* spin = new DoubleSpinBox(page);
             spin->setRange(0, 1);
             // Steps of 0.1 keep 0.5 inside the range; with Qt's default step of 1 a single step
             // would run to one of its ends.
             spin->setSingleStep(0.1);
             spin->setValue(0.5);
             return placed(spin, [spin] { return spin->value(); });
         }},
        {"slider",
         [](QWidget* page) {
             auto* slider = new Slider(Qt::Horizontal, page);
             slider->setRange(0, 100);
             slider->setValue(50);
             return placed(slider, [slider] { return slider->value(); });
         }},
        {"labelled slider",
         [](QWidget* page) {
             auto* slider = new LabeledSlider(QStringLiteral("Context budget"), 3000, 500, 8000,
                                              QStringLiteral("3000 tokens"), {}, page);
             // The wheel goes to the inner slider, while the value is read from the labelled
             // control around it.
             return Placed{slider, slider->slider(), [slider] { return slider->value(); }};
         }},
    };
    // The page is local to the loop and owns its content, so each control is gone before the next
    // one is made.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QScrollArea page;
        page.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        // With 600 pixels above and 1500 below in a window 300 high, the page can scroll both ways
        // past the control, which starts out below the visible part.
        column->addSpacing(600);
        const Placed control = row.make(content);
        column->addWidget(control.widget);
        column->addSpacing(1500);
        page.setWidget(content);
        page.resize(400, 300);
        page.show();
        const double before = control.value();
        // The first check must hold while the page scrolls, the second once the focused control
        // takes the wheel. Exact comparison works because an untouched value reads back the same.
        lumisk::test::expectWheelScrollsThePageUnlessFocused(
            control.control, [&] { return control.value() == before; },
            [&] { return control.value() != before; });
    }
}

}  // namespace
}  // namespace lumisk::app::test
