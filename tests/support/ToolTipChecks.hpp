#pragma once
// What a cut text offers: its whole text in the tooltip the pointer brings up, and Copy in its
// context menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>
#include <optional>

#include "ui/ElidedLabel.hpp"
#include "ui/Labels.hpp"

namespace lumisk::test {

// A line shows its whole text, or is cut and shows it whole in the tooltip the pointer brings up. A
// tooltip the screen set itself stands, as the label leaves it.
inline void expectWholeOrInToolTip(ui::ElidedLabel* line)
{
    if (!line->isElided() || !line->toolTip().isEmpty()) return;
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), line->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(line, &help);
    EXPECT_TRUE(QToolTip::isVisible()) << line->text().toStdString();
    EXPECT_EQ(QToolTip::text(), ui::singleLine(line->text()));
    QToolTip::hideText();
}

// The tooltip the pointer brings up at `at` over `widget` (its middle when not given); empty when none
// shows.
inline QString toolTipAt(QWidget* widget, std::optional<QPoint> at = std::nullopt)
{
    QToolTip::hideText();
    const QPoint point = at.value_or(widget->rect().center());
    QHelpEvent help(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &help);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// Right-clicks `widget` at `at` (its middle when not given) and chooses `entry` in the menu that comes
// up; false when no menu or no such entry comes up.
inline bool chooseInContextMenu(QWidget* widget, const QString& entry,
                                std::optional<QPoint> at = std::nullopt)
{
    const QPoint point = at.value_or(widget->rect().center());
    QContextMenuEvent asked(QContextMenuEvent::Mouse, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &asked);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return false;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == entry) chosen = action;
    if (chosen) chosen->trigger();
    menu->close();
    return chosen != nullptr;
}

}  // namespace lumisk::test
