#pragma once
// The mouse wheel turned over a control in a scrolled page, delivered as the system delivers a
// notch: to the widget under the pointer in its window, and marked as coming from the system.
// QApplication then gives focus by the wheel where a widget's policy asks for it, and passes the
// event up the parents while each ignores it, as far as the page's scroll area; an event sent
// with QApplication::sendEvent does neither.

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>

namespace lumisk::test {

// Turns a line-based wheel by `notches` (120 each; above zero away from the user) with the pointer
// at the centre of `widget`. False when something else lies under that point, so the widget never
// saw the notch.
inline bool turnWheelOver(QWidget* widget, int notches)
{
    QWidget* window = widget->window();
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    QWidget* under = window->childAt(window->mapFromGlobal(global));
    if (!under) under = window;
    QWheelEvent event(QPointF(under->mapFromGlobal(global)), QPointF(global), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // As QTest delivers its mouse events: sendEvent would take the mark off again.
    QApplication::instance()->notify(under, &event);
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
    return under == widget || widget->isAncestorOf(under);
}

// The nearest scroll area that holds `widget` and scrolls up and down, or null (a strip that only
// scrolls sideways passes the wheel on).
inline QScrollArea* pageOf(QWidget* widget)
{
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto* page = qobject_cast<QScrollArea*>(parent);
            page && page->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            return page;
    return nullptr;
}

// The wheel over `control` in its page, first without focus and then with it. Without focus the
// notch scrolls the page, gives the control no focus and `unchanged()` holds; once the control has
// focus (as Tab gives it), a notch of `focusedNotches` moves its value, leaves the page where it is
// and `changed()` holds.
inline void expectWheelScrollsThePageUnlessFocused(QWidget* control, const std::function<bool()>& unchanged,
                                                   const std::function<bool()>& changed,
                                                   int focusedNotches = -1)
{
    QScrollArea* page = pageOf(control);
    ASSERT_NE(page, nullptr);
    QWidget* window = control->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    QScrollBar* bar = page->verticalScrollBar();
    page->ensureWidgetVisible(control);
    ASSERT_GT(bar->maximum(), 0) << "the page has nothing to scroll";
    // Where the focus was before is no matter of the wheel's.
    if (control->hasFocus()) control->clearFocus();

    const int top = bar->value();
    ASSERT_TRUE(turnWheelOver(control, top < bar->maximum() ? -1 : 1));
    EXPECT_NE(bar->value(), top) << "the page didn't scroll";
    EXPECT_FALSE(control->hasFocus()) << "the wheel gave the control focus";
    EXPECT_TRUE(unchanged());

    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    page->ensureWidgetVisible(control);
    const int held = bar->value();
    ASSERT_TRUE(turnWheelOver(control, focusedNotches));
    EXPECT_EQ(bar->value(), held) << "the page scrolled under a focused control";
    EXPECT_TRUE(changed());
}

}  // namespace lumisk::test
