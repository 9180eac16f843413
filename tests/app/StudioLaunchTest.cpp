// The studio program as a user starts it, on a project file: opening the project prepares nothing of
// the flow runner. The packages are found, the toolchain probed and the runner built by the first Run
// or export of the session (the flow debug area's and the export's tests).

#include <QProcess>
#include <filesystem>

#include "ShellFixture.hpp"
#include "model/ProjectFile.hpp"

namespace lumisk::app::test {
namespace {

namespace fs = std::filesystem;

TEST(StudioLaunchTest, OpeningAProjectStartsNoProcessAndWritesNoPackage)
{
    lumisk::test::TempDir home;
    model::AppState project;
    project.addFlow();
    const fs::path file = home.file("Flows.lumisk");
    ASSERT_TRUE(model::writeProjectFile(file, project.makeSnapshot()));

    // CMake and the compiler note each start in the log: the probe and a build would run them.
    const fs::path tools = home.path() / "tools";
    fs::create_directories(tools);
    const fs::path log = home.file("started.log");
    for (const char* tool : {"cmake", "c++", "g++", "cc"}) {
        const fs::path fake =
            home.write("tools/" + std::string(tool), "#!/bin/sh\necho \"$0 $*\" >> '" + log.string() + "'\n");
        fs::permissions(fake, fs::perms::owner_all);
    }

    QProcess studio;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(tools.string()) + QStringLiteral(":") +
                                                   environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMISK_STARTUP_PROBE"), QStringLiteral("1"));  // quits once shown
    for (const char* folder : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.insert(QString::fromLatin1(folder),
                           QString::fromStdString((home.path() / folder).string()));
    environment.remove(QStringLiteral("LUMISK_RUNTIME_PATH"));
    environment.remove(QStringLiteral("LUMISK_STUDIO_CORE_PATH"));
    studio.setProcessEnvironment(environment);
    studio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    studio.start(QStringLiteral(LUMISK_STUDIO), {QString::fromStdString(file.string())});
    ASSERT_TRUE(studio.waitForFinished(120'000)) << utf8(studio.errorString());
    EXPECT_EQ(studio.exitCode(), 0);
    EXPECT_TRUE(studio.readAllStandardOutput().startsWith("first window after "));

    // The studio waits for its work on the thread pool before it ends: a probe or an install
    // started by the opening would have been made by now.
    EXPECT_EQ(lumisk::test::readFile(log), "");
    EXPECT_FALSE(fs::exists(home.path() / "XDG_DATA_HOME" / "Lumisk" / "Packages"));
}

}  // namespace
}  // namespace lumisk::app::test
