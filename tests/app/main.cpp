// The shell tests drive real widgets offscreen.

#include "screens/Screens.hpp"
#include "support/WidgetTestMain.hpp"

int main(int argc, char** argv)
{
    return lumisk::test::runWidgetTests(argc, argv, "StudioShellTests", lumisk::screens::registerAllScreens);
}
