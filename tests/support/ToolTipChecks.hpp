#pragma once
// What a cut line offers: its whole text in the tooltip the pointer brings up.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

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

}  // namespace lumisk::test
