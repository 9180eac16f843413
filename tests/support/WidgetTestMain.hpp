#pragma once
// The main of a test program that drives real widgets: offscreen unless told otherwise, and with
// settings in a folder of their own under a test organisation name, so that the user's settings
// are never read or written.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace lumisk::test {

// `prepare` runs once the application exists, before the tests (registering screens, say).
inline int runWidgetTests(int argc, char** argv, const char* applicationName, void (*prepare)() = nullptr)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("LumiskTests"));
    QApplication::setApplicationName(QString::fromUtf8(applicationName));
    QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    if (prepare) prepare();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace lumisk::test
