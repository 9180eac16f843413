#pragma once
// The main of a benchmark program that shows the studio's screens: offscreen unless told, with every
// screen registered.

#include <QApplication>

#include "RunBenchmarks.hpp"
#include "screens/Screens.hpp"

namespace lumisk::bench {

inline int runScreenBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lumisk::screens::registerAllScreens();
    return runBenchmarks(argc, argv);
}

}  // namespace lumisk::bench
