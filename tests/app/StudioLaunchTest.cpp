// The studio program as a user starts it, on a project file: opening the project prepares nothing of
// the flow runner. The packages are found, the toolchain probed and the runner built by the first Run
// or export of the session (the flow debug area's and the export's tests). Started where no window
// can open, it says what it needs in one line and exits.

#include <QProcess>
#include <filesystem>
#include <map>

#include "ShellFixture.hpp"
#include "app/DisplayCheck.hpp"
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

TEST(StudioLaunchTest, WithoutADisplayItSaysADesktopSessionIsNeededAndExits)
{
    lumisk::test::TempDir home;
    struct Case {
        const char* name;
        const char* platform;  // QT_QPA_PLATFORM; null: unset
        QStringList arguments;
        bool refused;
    };
    for (const Case& c : std::vector<Case>{
             {"Qt's default platform", nullptr, {}, true},
             {"xcb", "xcb", {}, true},
             {"wayland", "wayland", {}, true},
             {"a list of both", "wayland;xcb:nomitshm", {}, true},
             {"xcb chosen on the command line over offscreen", "offscreen", {"-platform", "xcb"}, true},
             {"offscreen", "offscreen", {}, false},
         }) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(variable));
        if (c.platform)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        // No Wayland socket where the default one would be.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path().string()));
        environment.insert(QStringLiteral("LUMISK_STARTUP_PROBE"), QStringLiteral("1"));  // quits once shown
        for (const char* folder : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            environment.insert(QString::fromLatin1(folder),
                               QString::fromStdString((home.path() / folder).string()));
        QProcess studio;
        studio.setProcessEnvironment(environment);
        studio.start(QStringLiteral(LUMISK_STUDIO), c.arguments);
        ASSERT_TRUE(studio.waitForFinished(120'000)) << c.name << ": " << utf8(studio.errorString());
        EXPECT_EQ(studio.exitStatus(), QProcess::NormalExit) << c.name;
        const QByteArray errors = studio.readAllStandardError();
        if (c.refused) {
            EXPECT_EQ(studio.exitCode(), 1) << c.name;
            EXPECT_EQ(errors.toStdString(), std::string(kNoDisplayMessage) + "\n") << c.name;
            EXPECT_TRUE(studio.readAllStandardOutput().isEmpty()) << c.name;
        } else {
            EXPECT_EQ(studio.exitCode(), 0) << c.name << ": " << errors.toStdString();
            EXPECT_FALSE(errors.contains(QByteArrayLiteral("desktop session"))) << c.name;
        }
    }
}

TEST(DisplayCheckTest, RefusesOnlyWhenEveryPlatformTriedNeedsADisplayThatIsNotNamed)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        bool waylandSocket;
        bool refused;
    };
    const std::map<std::string, std::string> runtime{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
    const auto with = [&](std::map<std::string, std::string> more) {
        more.insert(runtime.begin(), runtime.end());
        return more;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing set", {"studio"}, runtime, false, true},
             {"an X display", {"studio"}, with({{"DISPLAY", ":0"}}), false, false},
             {"an empty DISPLAY names none", {"studio"}, with({{"DISPLAY", ""}}), false, true},
             {"a Wayland display", {"studio"}, with({{"WAYLAND_DISPLAY", "wayland-1"}}), false, false},
             {"the default Wayland socket", {"studio"}, runtime, true, false},
             {"xcb with only Wayland",
              {"studio"},
              with({{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}),
              false,
              true},
             {"wayland with only X",
              {"studio"},
              with({{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}}),
              false,
              true},
             {"a list that falls back to X",
              {"studio"},
              with({{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}),
              false,
              false},
             {"offscreen", {"studio"}, with({{"QT_QPA_PLATFORM", "offscreen"}}), false, false},
             {"minimal with options",
              {"studio"},
              with({{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}),
              false,
              false},
             {"a list ending in offscreen",
              {"studio"},
              with({{"QT_QPA_PLATFORM", "xcb;offscreen"}}),
              false,
              false},
             {"the argument over the variable",
              {"studio", "--platform", "xcb"},
              with({{"QT_QPA_PLATFORM", "offscreen"}}),
              false,
              true},
             {"offscreen as an argument", {"studio", "-platform", "offscreen"}, runtime, false, false},
             {"an X display as an argument",
              {"studio", "-display", ":0", "project.lumisk"},
              runtime,
              false,
              false},
             {"a last argument without its value", {"studio", "-platform"}, runtime, false, true},
         }) {
        const auto problem = noDisplayProblem(
            c.arguments,
            [&](const char* name) -> const char* {
                const auto found = c.environment.find(name);
                return found == c.environment.end() ? nullptr : found->second.c_str();
            },
            [&](const std::string& path) { return c.waylandSocket && path == "/run/user/1000/wayland-0"; });
        EXPECT_EQ(problem.has_value(), c.refused) << c.name;
        if (problem) {
            EXPECT_EQ(*problem, kNoDisplayMessage) << c.name;
        }
    }
}

}  // namespace
}  // namespace lumisk::app::test
