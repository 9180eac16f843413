// The alert tests run on two screens of their own, side by side: one as large as the project
// window's smallest size and one of 1440 × 900, so that a window maximised on either is a size the
// studio meets. Under another platform (a real display) they run on its screens.

#include <QFile>
#include <QTemporaryDir>

#include "screens/Screens.hpp"
#include "support/WidgetTestMain.hpp"

int main(int argc, char** argv)
{
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"windowFrameMargins": false, "screens": [
        {"name": "Smallest", "x": 0, "y": 0, "width": 1100, "height": 640, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Desktop", "x": 1100, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    file.close();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    return lumisk::test::runWidgetTests(argc, argv, "AlertTests", lumisk::screens::registerAllScreens);
}
