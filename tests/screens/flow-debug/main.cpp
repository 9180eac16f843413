// The flow debug area's tests drive real project windows offscreen.

#include "screens/Screens.hpp"
#include "support/WidgetTestMain.hpp"

int main(int argc, char** argv)
{
    return lumisk::test::runWidgetTests(argc, argv, "FlowDebugAreaTests",
                                        lumisk::screens::registerAllScreens);
}
