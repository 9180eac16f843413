// The studio program as a user starts it, on a project file: opening the project prepares nothing of
// the flow runner. The packages are found, the toolchain probed and the runner built by the first Run
// or export of the session (the flow debug area's and the export's tests). Started where no window
// can open, it says why in one line and exits.

#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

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
    // The project holds a flow, so there is something a runner could be prepared for; an empty
    // project would make the test say little.
    project.addFlow();
    const fs::path file = home.file("Flows.lumisk");
    ASSERT_TRUE(model::writeProjectFile(file, project.makeSnapshot()));

    // CMake and the compiler note each start in the log: the probe and a build would run them.
    const fs::path tools = home.path() / "tools";
    fs::create_directories(tools);
    // Only the path is made here. The file appears when one of the tools below first runs, so an
    // empty reading at the end means that none did.
    const fs::path log = home.file("started.log");
    // Each of these names becomes a shell script that appends its own path and arguments to the
    // log and builds nothing. Started with `--version`, the cmake one would add a line ending in
    // "tools/cmake --version".
    for (const char* tool : {"cmake", "c++", "g++", "cc"}) {
        const fs::path fake =
            home.write("tools/" + std::string(tool), "#!/bin/sh\necho \"$0 $*\" >> '" + log.string() + "'\n");
        // A script without the execute bit is passed over in the PATH search. The real tool would
        // then run unnoticed, and the log would stay empty for the wrong reason.
        fs::permissions(fake, fs::perms::owner_all);
    }

    QProcess studio;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder goes in front, so the scripts are found before the real tools of the same names;
    // the rest of the PATH stays usable.
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(tools.string()) + QStringLiteral(":") +
                                                   environment.value(QStringLiteral("PATH")));
    // The offscreen platform needs no display, so the test also runs on a machine without a
    // desktop.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LUMISK_STARTUP_PROBE"), QStringLiteral("1"));  // quits once shown
    // Data, cache and configuration move into the temporary folder. Packages already installed for
    // the user can't hide an install, and the user's own files stay untouched.
    for (const char* folder : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.insert(QString::fromLatin1(folder),
                           QString::fromStdString((home.path() / folder).string()));
    // Values inherited from the shell that runs the tests would make the result depend on that
    // shell.
    environment.remove(QStringLiteral("LUMISK_RUNTIME_PATH"));
    environment.remove(QStringLiteral("LUMISK_STUDIO_CORE_PATH"));
    studio.setProcessEnvironment(environment);
    // Errors go straight to the test's own error output, where they can be read after a failure;
    // standard output stays separate for the check below.
    studio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    studio.start(QStringLiteral(LUMISK_STUDIO), {QString::fromStdString(file.string())});
    // The result is false when the program couldn't start as well as when two minutes have passed;
    // the error string tells which.
    ASSERT_TRUE(studio.waitForFinished(120'000)) << utf8(studio.errorString());
    EXPECT_EQ(studio.exitCode(), 0);
    // Only the start is compared, because a varying time follows. The line also shows that the
    // opening got as far as a window, without which an untouched log would prove nothing.
    EXPECT_TRUE(studio.readAllStandardOutput().startsWith("first window after "));

    // The studio waits for its work on the thread pool before it ends: a probe or an install
    // started by the opening would have been made by now.
    EXPECT_EQ(lumisk::test::readFile(log), "");
    // This is the data folder handed to the studio above, so the path is absent unless this run
    // created it.
    EXPECT_FALSE(fs::exists(home.path() / "XDG_DATA_HOME" / "Lumisk" / "Packages"));
}

// Started where no window can open, it says why in one line and exits with 1, before Qt would abort.
TEST(StudioLaunchTest, WithoutAWindowItSaysWhyInOneLineAndExits)
{
    lumisk::test::TempDir home;
    // Display :77 is the one the cases name as unreachable.
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X77")) << "an X server runs on :77 here";
    // The environment map is keyed by pointers, which compare by address and not by text. That is
    // enough here because the map is only walked; a lookup by name would need std::string keys.
    struct Case {
        const char* name;
        std::map<const char*, const char*> environment;
        QStringList arguments;
        const char* says;  // in the one line; null: it starts; "": kNoDisplayMessage
    };
    // Each case starts the real program once. The expected texts are mostly fragments, since parts
    // such as the list of installed platforms depend on the machine.
    for (const Case& c : std::vector<Case>{
             {"nothing set", {}, {}, ""},
             {"xcb", {{"QT_QPA_PLATFORM", "xcb"}}, {}, ""},
             {"xcb chosen on the command line over offscreen",
              {{"QT_QPA_PLATFORM", "offscreen"}},
              {"-platform", "xcb"},
              ""},
             {"a display that can't be reached",
              {{"DISPLAY", ":77"}},
              {},
              "Lumisk Studio can't open a window on the \u201Cxcb\u201D platform: the X display "
              "\u201C:77\u201D "
              "can't be reached: no X server there accepts a connection from this user."},
             {"wayland without a Wayland display, beside an X display",
              {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":77"}},
              {},
              "no Wayland display is set (WAYLAND_DISPLAY)"},
             {"a platform that doesn't exist",
              {{"QT_QPA_PLATFORM", "nosuchplatform"}},
              {},
              "Lumisk Studio can't open a window on the \u201Cnosuchplatform\u201D platform that "
              "QT_QPA_PLATFORM chooses: Qt has no \u201Cnosuchplatform\u201D platform (installed: "},
             {"a list of both",
              {{"QT_QPA_PLATFORM", "wayland;xcb:nomitshm"}, {"DISPLAY", ":77"}},
              {},
              "\u201Cxcb\u201D: the X display \u201C:77\u201D can't be reached"},
             {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, nullptr},
         }) {
        SCOPED_TRACE(c.name);
        // The order matters: the inherited environment first, then the removal of what names a
        // display or platform, then the case's own values. Removing later would wipe out the case;
        // not removing would let the desktop running the tests decide the outcome.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
                                     "XDG_SESSION_TYPE", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
            environment.remove(QString::fromLatin1(variable));
        for (const auto& [variable, value] : c.environment)
            environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
        // No Wayland socket where the default one would be.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path().string()));
        environment.insert(QStringLiteral("LUMISK_STARTUP_PROBE"), QStringLiteral("1"));  // quits once shown
        for (const char* folder : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            environment.insert(QString::fromLatin1(folder),
                               QString::fromStdString((home.path() / folder).string()));
        // Unlike in the test above, the error channel isn't forwarded, because the line printed
        // there is what gets examined.
        QProcess studio;
        studio.setProcessEnvironment(environment);
        studio.start(QStringLiteral(LUMISK_STUDIO), c.arguments);
        ASSERT_TRUE(studio.waitForFinished(120'000)) << utf8(studio.errorString());
        // If Qt aborted the program this would be CrashExit, and the exit code would then mean
        // nothing.
        EXPECT_EQ(studio.exitStatus(), QProcess::NormalExit);
        // Reading empties the process's buffer, so the text is kept for all the checks that
        // follow.
        const std::string errors = studio.readAllStandardError().toStdString();
        // A start that works may still print notes from libraries, so only the studio's own name
        // is ruled out, not all output.
        if (!c.says) {
            EXPECT_EQ(studio.exitCode(), 0) << errors;
            EXPECT_EQ(errors.find("Lumisk Studio"), std::string::npos) << errors;
            continue;
        }
        EXPECT_EQ(studio.exitCode(), 1) << errors;
        // The "first window after" line goes to standard output, so nothing there means the
        // program stopped before showing a window.
        EXPECT_TRUE(studio.readAllStandardOutput().isEmpty());
        // This has to come before the next check: for an empty text find gives npos, and size() -
        // 1 wraps round to the same value, so the comparison would pass.
        ASSERT_FALSE(errors.empty());
        // The first line break must be the last character. For "abc\n" both sides are 3; a second
        // line, or a missing break at the end, makes them differ.
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        // An empty expectation stands for the general message, which is compared whole with its
        // line break; other texts only have to occur somewhere in the line.
        if (*c.says == '\0')
            EXPECT_EQ(errors, std::string(kNoDisplayMessage) + "\n");
        else
            EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
}

// Runs the decision alone, in this process. Environment, installed platforms and both kinds of
// display are answered by the functions set below, so the results don't depend on the machine.
TEST(DisplayCheckTest, NamesWhatKeepsEachPlatformQtWouldTryFromStarting)
{
    // `says` is a pointer so that null and "" can mean different things. The environment uses
    // std::string keys here because the probe looks names up by their text.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        const char* says;  // in the line; null: Qt can start; "": kNoDisplayMessage
    };
    // Installed here: three platforms, and the Wayland ones in /extra/platforms only. X display :0
    // answers, and a Wayland compositor at /run/user/1000/wayland-0 and /run/user/1000/w1.
    const std::map<std::string, std::string> runtime{{"XDG_RUNTIME_DIR", "/run/user/1000"}};
    // insert leaves keys that are already there alone, so a case's own value wins over the shared
    // one. The case with XDG_RUNTIME_DIR set to /run/user/1001 relies on this.
    const auto with = [&](std::map<std::string, std::string> more) {
        more.insert(runtime.begin(), runtime.end());
        return more;
    };
    // Two folders, with the useful one second, so a search that stopped at the first would miss
    // the Wayland platforms. The probe below knows the folder as /extra/platforms.
    const std::map<std::string, std::string> extra{{"QT_PLUGIN_PATH", "/other:/extra"}};
    // A name from the environment is escaped and cut as every printed line names a value.
    const std::string longDisplaySays =
        "the X display \u201C\\u001B]0;title\\u0007" + std::string(80, 'x') + "\u2026\u201D can't be reached";
    // Adds the plugin path and then the runtime folder, both under the same rule that the case's
    // own values win.
    const auto withWayland = [&](std::map<std::string, std::string> more) {
        more.insert(extra.begin(), extra.end());
        return with(std::move(more));
    };
    // The cases go from no choice at all, through QT_QPA_PLATFORM, to the arguments, which
    // override the variable. In the long display name 300 letters go in and 80 are expected back:
    // with the two escapes written out, 6 + 8 + 6 + 80 = 100 characters stand before the ellipsis.
    // That expected text is held by pointer, so its string has to outlive this list.
    for (
        const Case& c : std::vector<Case>{
            {"nothing set", {"studio"}, runtime, ""},
            {"an X display", {"studio"}, with({{"DISPLAY", ":0"}}), nullptr},
            {"an X display that doesn't answer",
             {"studio"},
             with({{"DISPLAY", ":77"}}),
             "Lumisk Studio can't open a window on the \u201Cxcb\u201D platform: the X display "
             "\u201C:77\u201D "
             "can't be reached: nothing answers. Start it from a desktop session, or set "
             "QT_QPA_PLATFORM=offscreen to run it without a display."},
            {"an empty DISPLAY names none", {"studio"}, with({{"DISPLAY", ""}}), ""},
            {"a display named with a terminal's escape and at length",
             {"studio"},
             with({{"DISPLAY", "\x1B]0;title\x07" + std::string(300, 'x')}}),
             longDisplaySays.c_str()},
            {"the default Wayland socket, which Qt doesn't try unasked", {"studio"}, runtime, ""},
            {"a Wayland session", {"studio"}, withWayland({{"XDG_SESSION_TYPE", "wayland"}}), nullptr},
            {"a Wayland display", {"studio"}, withWayland({{"WAYLAND_DISPLAY", "w1"}}), nullptr},
            {"a Wayland display by its path",
             {"studio"},
             withWayland({{"WAYLAND_DISPLAY", "/run/user/1000/w1"}}),
             nullptr},
            {"a Wayland display that doesn't answer",
             {"studio"},
             withWayland({{"WAYLAND_DISPLAY", "w2"}}),
             "\u201Cwayland\u201D: the Wayland display \u201Cw2\u201D can't be reached at "
             "\u201C/run/user/1000/w2\u201D: nothing answers; \u201Cxcb\u201D: no X display is set "
             "(DISPLAY)."},
            {"a Wayland display without Qt's platform falls back to X",
             {"studio"},
             with({{"WAYLAND_DISPLAY", "w1"}, {"DISPLAY", ":0"}}),
             nullptr},
            {"a Wayland display without Qt's platform, and no X",
             {"studio"},
             with({{"WAYLAND_DISPLAY", "w1"}}),
             "any of the platforms \u201Cwayland\u201D, \u201Cxcb\u201D: \u201Cwayland\u201D: Qt's "
             "\u201Cwayland\u201D platform isn't installed (the qt6-wayland package has it); "
             "\u201Cxcb\u201D: no "
             "X display is set (DISPLAY)."},
            {"wayland chosen beside a live X display",
             {"studio"},
             withWayland(
                 {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/1001"}}),
             "Lumisk Studio can't open a window on the \u201Cwayland\u201D platform that QT_QPA_PLATFORM "
             "chooses: no Wayland display is set (WAYLAND_DISPLAY), and none runs at "
             "\u201C/run/user/1001/wayland-0\u201D. Start it from a desktop session, choose another platform "
             "with QT_QPA_PLATFORM, or set QT_QPA_PLATFORM=offscreen to run it without a display."},
            {"wayland chosen, not installed",
             {"studio"},
             with({{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w1"}}),
             "Qt's \u201Cwayland-egl\u201D platform isn't installed (the qt6-wayland package has it)."},
            {"wayland without XDG_RUNTIME_DIR",
             {"studio"},
             {{"QT_QPA_PLATFORM", "wayland"}, {"QT_PLUGIN_PATH", "/extra"}, {"WAYLAND_DISPLAY", "w1"}},
             "no Wayland display can be found (XDG_RUNTIME_DIR isn't set)"},
            {"a platform that doesn't exist",
             {"studio"},
             with({{"QT_QPA_PLATFORM", "nosuch"}, {"DISPLAY", ":0"}}),
             "Qt has no \u201Cnosuch\u201D platform (installed: minimal, offscreen, xcb)."},
            {"a platform by its name in other letters",
             {"studio"},
             with({{"QT_QPA_PLATFORM", "OffScreen"}}),
             nullptr},
            {"a list that falls back to X",
             {"studio"},
             with({{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}),
             nullptr},
            {"minimal with options",
             {"studio"},
             with({{"QT_QPA_PLATFORM", "minimal:enable_fonts"}}),
             nullptr},
            {"a list ending in offscreen", {"studio"}, with({{"QT_QPA_PLATFORM", "xcb;offscreen"}}), nullptr},
            {"a list that names nothing",
             {"studio"},
             with({{"QT_QPA_PLATFORM", ";"}}),
             "QT_QPA_PLATFORM names no platform"},
            {"the argument over the variable",
             {"studio", "--platform", "xcb"},
             with({{"QT_QPA_PLATFORM", "offscreen"}}),
             ""},
            {"a platform chosen by argument",
             {"studio", "-platform", "nosuch"},
             runtime,
             "that the -platform argument chooses: Qt has no \u201Cnosuch\u201D platform"},
            {"plugins from the argument's folder",
             {"studio", "-platformpluginpath", "/extra/platforms", "-platform", "wayland"},
             with({{"WAYLAND_DISPLAY", "w1"}}),
             nullptr},
            {"offscreen as an argument", {"studio", "-platform", "offscreen"}, runtime, nullptr},
            {"an X display as an argument", {"studio", "-display", ":0", "project.lumisk"}, runtime, nullptr},
            {"a last argument without its value", {"studio", "-platform"}, runtime, ""},
        }) {
        SCOPED_TRACE(c.name);
        // Filled anew for each case. The environment function refers to the current case, so it
        // must not be called after this round of the loop.
        DisplayProbes probes;
        // Null means unset, while a variable set to nothing gives "", the same difference getenv
        // makes; the case with an empty DISPLAY depends on it. The pointer belongs to the case's
        // map and stays valid for the round.
        probes.environment = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        // The Wayland names appear only if /extra/platforms is among the folders asked about,
        // whether it came from QT_PLUGIN_PATH or from the -platformpluginpath argument. The names
        // are listed in the order the expected message shows them: minimal, offscreen, xcb.
        probes.installedPlatforms = [](const std::vector<std::string>& folders) {
            std::vector<std::string> keys{"minimal", "offscreen", "xcb"};
            if (std::find(folders.begin(), folders.end(), "/extra/platforms") != folders.end())
                keys = {"minimal", "offscreen", "wayland", "wayland-egl", "xcb"};
            return keys;
        };
        // No value means the display was reached; a text is the reason it wasn't, and the expected
        // messages carry it after "can't be reached: ".
        probes.reachXDisplay = [](const std::string& display) -> std::optional<std::string> {
            if (display == ":0") return std::nullopt;
            return "nothing answers";
        };
        // Only full paths answer, so "w1" succeeds once it has been joined to /run/user/1000, and
        // an absolute WAYLAND_DISPLAY has to be passed on as it is. "w2" becomes /run/user/1000/w2
        // and fails.
        probes.reachWaylandSocket = [](const std::string& path) -> std::optional<std::string> {
            if (path == "/run/user/1000/wayland-0" || path == "/run/user/1000/w1") return std::nullopt;
            return "nothing answers";
        };
        // The arguments include the program's name in first place, as main receives them. No
        // result means that Qt can start.
        const std::optional<std::string> problem = noDisplayProblem(c.arguments, probes);
        if (!c.says) {
            EXPECT_EQ(problem, std::nullopt);
            continue;
        }
        // ASSERT, because the value is dereferenced from here on; a failure ends the whole test,
        // including the cases still to come.
        ASSERT_TRUE(problem.has_value());
        // The message itself holds no line break, not even at its end, whereas the program's
        // printed line in the test above ends with one.
        EXPECT_EQ(problem->find('\n'), std::string::npos);
        if (*c.says == '\0')
            EXPECT_EQ(*problem, kNoDisplayMessage);
        else
            EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
}

}  // namespace
}  // namespace lumisk::app::test
