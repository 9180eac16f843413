// The end-to-end tests await child processes on the event loop and drive the studio's windows
// offscreen.

#include "screens/Screens.hpp"
#include "support/WidgetTestMain.hpp"

int main(int argc, char** argv)
{
    return lumisk::test::runWidgetTests(argc, argv, "StudioEndToEndTests",
                                        lumisk::screens::registerAllScreens);
}
