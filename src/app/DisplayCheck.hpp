#pragma once
// Whether the studio can open a window at all, asked before Qt is started: Qt itself ends a start
// without a display with an abort and a hint to reinstall, which sends the user the wrong way.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::app {

inline constexpr std::string_view kNoDisplayMessage =
    "Lumisk Studio needs a desktop session to show its windows, and neither DISPLAY nor WAYLAND_DISPLAY "
    "is set: start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without one.";

// kNoDisplayMessage when every platform Qt would try shows windows on a display server (xcb, wayland,
// or Qt's default, which is one of them) and none of their displays is named; none otherwise, and
// also when a display is named but can't be reached (Qt says so itself). The platform is the
// "-platform" argument's, else QT_QPA_PLATFORM's (a ";" list of names, each maybe with ":options");
// an X display is named by DISPLAY or a "-display" argument, a Wayland one by WAYLAND_DISPLAY,
// WAYLAND_SOCKET or the default socket $XDG_RUNTIME_DIR/wayland-0. `environment` gives a variable's
// value or null; `exists` tells whether a path exists.
std::optional<std::string> noDisplayProblem(const std::vector<std::string>& arguments,
                                            const std::function<const char*(const char*)>& environment,
                                            const std::function<bool(const std::string&)>& exists);

}  // namespace lumisk::app
