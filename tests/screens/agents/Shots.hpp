#pragma once
// Screenshots of agent screens for review, each checked for text-bearing controls squeezed below
// the size their text needs.

#include "ScreenFixture.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"

namespace lumisk::screens::test {

// Shows `widget` at `size` and saves its picture as `name`.
inline void shoot(QWidget* widget, const QString& name, QSize size)
{
    widget->resize(size);
    widget->show();
    settle();
    EXPECT_TRUE(widget->grab().toImage().save(lumisk::test::shotFile(name))) << ui::utf8(name);
    EXPECT_EQ(lumisk::test::squeezedControls(widget), std::vector<std::string>{}) << ui::utf8(name);
}

}  // namespace lumisk::screens::test
