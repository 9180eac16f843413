/*
 * Works out which platforms Qt would try, tests each in order, and returns either nothing or one
 * line of text explaining why none can start. `noDisplayProblem` holds the decisions and reaches
 * the system through the probes it is given; `systemDisplayProbes` supplies the real ones, which
 * read plugin metadata and open short-lived connections to display servers. The search ends at the
 * first platform without a problem, so later ones are neither tested nor mentioned. The problems
 * gathered on the way are kept per platform and become the clauses of the message.
 */
#include "app/DisplayCheck.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "lumisk/text/Text.hpp"

namespace lumisk::app {

namespace {

// A variable set to an empty string counts as not set here. Where the mere presence of a variable
// matters, the probe's pointer is tested directly instead.
bool isSet(const char* value)
{
    return value != nullptr && *value != '\0';
}

// The value after `name` ("-name" or "--name", as Qt reads its own arguments); none when absent.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name)
{
    std::optional<std::string> found;
    // Starts after the program's name and stops one short of the end, so a name given last, with
    // no value behind it, is ignored. The last occurrence wins: "-platform xcb --platform
    // offscreen" gives "offscreen".
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument.starts_with("--")) argument.remove_prefix(1);
        if (argument.starts_with('-') && argument.substr(1) == name) found = arguments[i + 1];
    }
    return found;
}

// The platform names of a ";" list, each without its ":options"; empty names dropped.
std::vector<std::string> platformNames(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        // `find` returns `npos` when there is no further ";", and the `min` calls turn that into
        // the end of the text, so that `remove_prefix` never goes past it. "wayland:a;;xcb" yields
        // "wayland" and "xcb": the options are cut at ":", and the empty middle name is dropped.
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view name = list.substr(0, end);
        name = name.substr(0, std::min(name.find(':'), name.size()));
        if (!name.empty()) names.emplace_back(name);
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return names;
}

std::string lowered(std::string text)
{
    // `tolower` is undefined for negative values, so each byte goes through `unsigned char`: a
    // byte above 127 may be negative as a plain `char`.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// A platform's or a display's name as the line names it: from the environment or the command line, so
// escaped and cut as every printed line names a value.
std::string inQuotes(std::string_view text)
{
    return text::quotedName(text);
}

// Runs a connection attempt, waiting at most a few seconds: a display on another host that never
// answers would otherwise hold the start as long as the network allows.
std::optional<std::string> within(std::function<std::optional<std::string>()> attempt)
{
    constexpr auto limit = std::chrono::seconds(10);
    // Shared between this function and the thread, because after a timeout the thread goes on
    // using the task when this call has already returned. The future of a `packaged_task` doesn't
    // block when destroyed, unlike one from `std::async`, so the timeout really ends the wait.
    auto task = std::make_shared<std::packaged_task<std::optional<std::string>()>>(std::move(attempt));
    std::future<std::optional<std::string>> result = task->get_future();
    try {
        std::thread([task] { (*task)(); }).detach();
    } catch (const std::system_error&) {
        (*task)();  // no thread to spare: asked here, for as long as it takes
    }
    // After the fallback above the result is already there, so this returns at once. The seconds
    // in the text repeat `limit` and must be changed with it.
    if (result.wait_for(limit) != std::future_status::ready) return std::string("it didn't answer in 10 s");
    return result.get();
}

std::optional<std::string> connectX(const std::string& display)
{
    // `xcb_connect` returns a connection object even when it fails, so it is disconnected on both
    // paths. The error is read first, because `xcb_disconnect` frees the object.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
        case 0:
            return std::nullopt;
        case XCB_CONN_CLOSED_PARSE_ERR:
            return std::string("that isn't a display's name");
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return std::string("there isn't the memory to connect");
        default:
            return std::string("no X server there accepts a connection from this user");
    }
}

std::optional<std::string> connectWayland(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, hence `>=`: with Linux's 108-byte `sun_path`, the
    // longest path accepted has 107 bytes. The copy below takes `size() + 1` bytes to include it.
    if (path.size() >= sizeof address.sun_path) return std::string("its path is too long for a socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string(std::strerror(errno));
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(fd);
    // A completed connect is enough: nothing of the Wayland protocol is spoken, so this shows that
    // something listens on the socket, not that it is a working compositor.
    if (connected == 0) return std::nullopt;
    if (error == ENOENT) return std::string("there is no such socket");
    if (error == ECONNREFUSED) return std::string("no compositor listens there");
    return std::string(std::strerror(error));
}

// Returns the names in lower case, sorted and without duplicates, the form that the binary search
// in `noDisplayProblem` depends on. A folder that doesn't exist adds nothing.
std::vector<std::string> platformsIn(const std::vector<std::string>& folders)
{
    std::vector<std::string> keys;
    for (const std::string& folder : folders) {
        const QDir dir(QString::fromStdString(folder));
        for (const QString& file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            // Only the plugin's metadata is read: nothing of it is loaded.
            const QJsonObject data = QPluginLoader(dir.filePath(file)).metaData();
            // Other libraries in the folder have a different interface id or no metadata, and are
            // passed over. One plugin can list several keys, and each becomes a name of its own.
            if (data.value(QStringLiteral("IID")).toString() !=
                QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3"))
                continue;
            for (const auto key :
                 data.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
                keys.push_back(lowered(key.toString().toStdString()));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// What stands in the way of one platform: its problems, each a clause; none when it can start.
struct Obstacle {
    std::vector<std::string> problems;
    bool onlyUnnamedDisplay = false;  // its one problem: no display of its kind is named
};

}  // namespace

DisplayProbes systemDisplayProbes()
{
    DisplayProbes probes;
    probes.environment = [](const char* name) { return std::getenv(name); };
    probes.installedPlatforms = [](std::vector<std::string> folders) {
        // Qt's own folder, and one beside the program, after those the environment names.
        folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
        std::error_code error;
        // The link leads to the running program whatever the working directory is. The
        // `error_code` form keeps a failure from throwing; the folder is then left out.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) folders.push_back((program.parent_path() / "platforms").string());
        return platformsIn(folders);
    };
    // The inner lambda copies the name, as the thread in `within` may still be using it after this
    // probe has returned.
    probes.reachXDisplay = [](const std::string& display) {
        return within([display] { return connectX(display); });
    };
    probes.reachWaylandSocket = [](const std::string& path) {
        return within([path] { return connectWayland(path); });
    };
    return probes;
}

// Goes through three stages: find the platform names and who chose them, collect the obstacles of
// each name, then word the answer. Most values are looked up as the command line first, then the
// environment, then a default.
std::optional<std::string> noDisplayProblem(const std::vector<std::string>& arguments,
                                            const DisplayProbes& probes)
{
    // Turns an unset variable into an empty string, so the two can't be told apart through this
    // helper.
    const auto variable = [&](const char* name) -> std::string {
        const char* value = probes.environment(name);
        return value ? value : "";
    };

    // Which platforms Qt tries, and who chose them.
    std::string chooser;
    // `chooser` stays empty when Qt's default applies, and the message further down leaves out its
    // two mentions of a choice then. An empty QT_QPA_PLATFORM falls through to the default, while
    // an empty -platform value counts as a choice that names nothing.
    std::vector<std::string> names;
    if (auto chosen = argumentValue(arguments, "platform")) {
        chooser = "the -platform argument";
        names = platformNames(*chosen);
    } else if (const std::string value = variable("QT_QPA_PLATFORM"); !value.empty()) {
        chooser = "QT_QPA_PLATFORM";
        names = platformNames(value);
    } else {
        // Presence is enough for WAYLAND_DISPLAY here: set but empty, it still puts "wayland"
        // before "xcb".
        if (probes.environment("WAYLAND_DISPLAY") || variable("XDG_SESSION_TYPE") == "wayland")
            names.emplace_back("wayland");
        names.emplace_back("xcb");
    }

    // Reached only with a chooser, since the default adds "xcb" in any case. A value such as ";"
    // or ":options" leads here.
    if (names.empty())
        return "Lumisk Studio can't open a window: " + chooser +
               " names no platform. Name one, or set QT_QPA_PLATFORM=offscreen to run it without a display.";

    // Filled at the first question and reused for the later names, so the plugin folders are
    // searched once per check.
    std::optional<std::vector<std::string>> installed;
    const auto isInstalled = [&](const std::string& name) {
        if (!installed) {
            std::vector<std::string> folders;
            if (auto folder = argumentValue(arguments, "platformpluginpath"))
                folders.push_back(*folder);
            else if (const std::string value = variable("QT_QPA_PLATFORM_PLUGIN_PATH"); !value.empty())
                folders.push_back(value);
            // Entries of QT_PLUGIN_PATH are plugin roots and get "/platforms" added, whereas the
            // folder from the argument or QT_QPA_PLATFORM_PLUGIN_PATH is taken as it stands.
            // "/a::/b" gives "/a/platforms" and "/b/platforms". `paths` is a view into
            // `pluginPaths`, which has to live as long as the loop.
            const std::string pluginPaths = variable("QT_PLUGIN_PATH");
            std::string_view paths = pluginPaths;
            while (!paths.empty()) {
                const std::size_t end = std::min(paths.find(':'), paths.size());
                if (end > 0) folders.push_back(std::string(paths.substr(0, end)) + "/platforms");
                paths.remove_prefix(std::min(end + 1, paths.size()));
            }
            installed = probes.installedPlatforms(folders);
        }
        // Relies on the probe's list being sorted and in lower case; any replacement for the
        // system's probe has to keep to that.
        return std::binary_search(installed->begin(), installed->end(), lowered(name));
    };

    const std::optional<std::string> xDisplay = [&]() -> std::optional<std::string> {
        if (auto display = argumentValue(arguments, "display")) return display;
        if (const std::string value = variable("DISPLAY"); !value.empty()) return value;
        return std::nullopt;
    }();

    // Each pass either returns or adds exactly one obstacle, so `obstacles[i]` belongs to
    // `names[i]`. The wording below depends on that pairing.
    std::vector<Obstacle> obstacles;
    for (const std::string& name : names) {
        Obstacle obstacle;
        const std::string key = lowered(name);
        const bool x = key == "xcb";
        // The prefix takes in variants such as "wayland-egl", which need the same display server.
        const bool wayland = key.starts_with("wayland");
        if (!isInstalled(name)) {
            if (wayland)
                obstacle.problems.push_back("Qt's " + inQuotes(name) +
                                            " platform isn't installed (the qt6-wayland package has it)");
            else if (x)
                obstacle.problems.push_back("Qt's " + inQuotes(name) +
                                            " platform isn't installed (the libqt6gui6 package has it)");
            else
                obstacle.problems.push_back("Qt has no " + inQuotes(name) + " platform (installed: " +
                                            joined(installed.value_or(std::vector<std::string>{}), ", ") +
                                            ")");
        }
        // The display is tested even when the plugin is missing, so that one message can name both
        // problems. Platforms that are neither X nor Wayland, such as "offscreen", need just their
        // plugin.
        if (x) {
            if (!xDisplay) {
                obstacle.problems.push_back("no X display is set (DISPLAY)");
                // True only if the plugin was found, as a missing one has already added a problem.
                // Such a platform needs more than a display, and the short message would mislead.
                obstacle.onlyUnnamedDisplay = obstacle.problems.size() == 1;
            } else if (auto why = probes.reachXDisplay(*xDisplay)) {
                obstacle.problems.push_back("the X display " + inQuotes(*xDisplay) +
                                            " can't be reached: " + *why);
            }
        } else if (wayland && !isSet(probes.environment("WAYLAND_SOCKET"))) {
            // With WAYLAND_SOCKET set, this branch is skipped: that variable hands over a
            // connection that is already open, so there is no path to test.
            std::string display = variable("WAYLAND_DISPLAY");
            const bool named = !display.empty();
            if (!named) display = "wayland-0";
            const std::string runtime = variable("XDG_RUNTIME_DIR");
            if (!display.starts_with('/') && runtime.empty()) {
                obstacle.problems.push_back("no Wayland display can be found (XDG_RUNTIME_DIR isn't set)");
            } else {
                // "wayland-1" with a runtime folder of "/run/user/1000" becomes
                // "/run/user/1000/wayland-1"; a name that starts with "/" is used whole and
                // doesn't need the runtime folder.
                const std::string path = display.starts_with('/') ? display : runtime + "/" + display;
                if (auto why = probes.reachWaylandSocket(path)) {
                    if (named)
                        obstacle.problems.push_back(
                            "the Wayland display " + inQuotes(display) + " can't be reached at " +
                            text::quotedPath(path, text::QuoteMarks::curly) + ": " + *why);
                    else {
                        obstacle.problems.push_back(
                            "no Wayland display is set (WAYLAND_DISPLAY), and none runs at " +
                            text::quotedPath(path, text::QuoteMarks::curly));
                        // The user named no display and the default socket didn't answer, which
                        // counts as unnamed rather than unreachable. The reason from the probe is
                        // left out of this clause.
                        obstacle.onlyUnnamedDisplay = obstacle.problems.size() == 1;
                    }
                }
            }
        }
        if (obstacle.problems.empty()) return std::nullopt;  // Qt starts on this one
        obstacles.push_back(std::move(obstacle));
    }

    // The plain case, in the words the README gives: no display of any kind is named.
    if (std::all_of(obstacles.begin(), obstacles.end(),
                    [](const Obstacle& o) { return o.onlyUnnamedDisplay; }) &&
        !xDisplay && !isSet(probes.environment("WAYLAND_DISPLAY")))
        return std::string(kNoDisplayMessage);

    std::vector<std::string> causes;
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        const std::string problems = joined(obstacles[i].problems, ", and ");
        // With several platforms each cause starts with its platform's name; with one, the opening
        // of the line already gives it.
        causes.push_back(names.size() == 1 ? problems : inQuotes(names[i]) + ": " + problems);
    }
    std::string line = "Lumisk Studio can't open a window on ";
    line += names.size() == 1 ? "the " + inQuotes(names[0]) + " platform"
                              : "any of the platforms " + joined(
                                                              [&] {
                                                                  std::vector<std::string> shown;
                                                                  for (const std::string& name : names)
                                                                      shown.push_back(inQuotes(name));
                                                                  return shown;
                                                              }(),
                                                              ", ");
    // With QT_QPA_PLATFORM set to "xcb", the line reads "... platform that QT_QPA_PLATFORM
    // chooses: ...", and later suggests choosing another with the same setting. For Qt's default
    // both parts are missing.
    line += chooser.empty() ? "" : " that " + chooser + " chooses";
    line += ": " + joined(causes, "; ") + ". Start it from a desktop session";
    if (!chooser.empty()) line += ", choose another platform with " + chooser;
    line += ", or set QT_QPA_PLATFORM=offscreen to run it without a display.";
    return line;
}

}  // namespace lumisk::app
