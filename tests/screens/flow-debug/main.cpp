// The flow debug area's tests drive real project windows offscreen. Settings go to a folder of their
// own under a test organisation name, so the user's settings are never read or written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "screens/Screens.hpp"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("LumiskTests"));
    QApplication::setApplicationName(QStringLiteral("FlowDebugAreaTests"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    lumisk::screens::registerAllScreens();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
