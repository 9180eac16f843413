#pragma once
// Where the screenshots taken for review are written: $LUMISK_SHOTS_DIR when set, else the folder
// the test program is built with (LUMISK_SCREENSHOT_DIR, the build folder's screenshots/).

#include <QDir>
#include <QString>

namespace lumisk::test {

// The folder, made when missing.
inline QString shotsFolder()
{
    const QString chosen = qEnvironmentVariable("LUMISK_SHOTS_DIR");
    const QString folder = chosen.isEmpty() ? QStringLiteral(LUMISK_SCREENSHOT_DIR) : chosen;
    QDir().mkpath(folder);
    return folder;
}

// The PNG file the screenshot called `name` goes to.
inline QString shotFile(const QString& name)
{
    return shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
}

}  // namespace lumisk::test
