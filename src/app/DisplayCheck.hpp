#pragma once
// Whether the studio can open a window at all, asked before Qt is started: Qt itself ends a start
// it can't give a window with an abort and a hint to reinstall, which sends the user the wrong way.
//
// The platforms are those Qt tries, in its order: the "-platform" argument's, else QT_QPA_PLATFORM's
// (a ";" list of names, each maybe with ":options"), else Qt's default here, "xcb", with "wayland"
// before it when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland". Qt opens its windows on the
// first that starts. A platform starts when its plugin is installed and, for "xcb" and the "wayland"
// ones, when its display server answers: an X display is named by a "-display" argument or DISPLAY,
// a Wayland one by WAYLAND_SOCKET, or WAYLAND_DISPLAY (default "wayland-0", under XDG_RUNTIME_DIR
// unless it is a path).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::app {

inline constexpr std::string_view kNoDisplayMessage =
    "Lumisk Studio needs a desktop session to show its windows, and neither DISPLAY nor WAYLAND_DISPLAY "
    "is set: start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without one.";

// What the check asks of the system; systemDisplayProbes() asks the real one.
struct DisplayProbes {
    // A variable's value, or null when it is not set.
    std::function<const char*(const char*)> environment;
    // The names of the platforms installed, as Qt matches them (letter case aside); asked at most once.
    std::function<std::vector<std::string>(const std::vector<std::string>& pluginFolders)> installedPlatforms;
    // Connects to an X display and to a Wayland socket: why it couldn't ("nothing answers there"), or
    // none when it could.
    std::function<std::optional<std::string>(const std::string& display)> reachXDisplay;
    std::function<std::optional<std::string>(const std::string& socketPath)> reachWaylandSocket;
};

DisplayProbes systemDisplayProbes();

// None when Qt will find a platform it can start; otherwise one line that says why not (no display
// set, the named display unreachable, the chosen platform not installed, for each platform Qt would
// try) and what to do. kNoDisplayMessage when only display servers would do and none is named.
std::optional<std::string> noDisplayProblem(const std::vector<std::string>& arguments,
                                            const DisplayProbes& probes);

}  // namespace lumisk::app
