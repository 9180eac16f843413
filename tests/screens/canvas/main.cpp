// The flow canvas tests drive real widgets offscreen.

#include "support/WidgetTestMain.hpp"

int main(int argc, char** argv)
{
    return lumisk::test::runWidgetTests(argc, argv, "FlowCanvasTests");
}
