#include "app/DisplayCheck.hpp"

#include <algorithm>

namespace lumisk::app {

namespace {

bool isSet(const char* value)
{
    return value != nullptr && *value != '\0';
}

// The value after `name` ("-name" or "--name", as Qt reads its own arguments); none when absent.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, std::string_view name)
{
    std::optional<std::string> found;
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
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view name = list.substr(0, end);
        name = name.substr(0, std::min(name.find(':'), name.size()));
        if (!name.empty()) names.emplace_back(name);
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return names;
}

}  // namespace

std::optional<std::string> noDisplayProblem(const std::vector<std::string>& arguments,
                                            const std::function<const char*(const char*)>& environment,
                                            const std::function<bool(const std::string&)>& exists)
{
    std::string platforms;
    if (auto chosen = argumentValue(arguments, "platform"))
        platforms = *chosen;
    else if (const char* value = environment("QT_QPA_PLATFORM"))
        platforms = value;
    std::vector<std::string> names = platformNames(platforms);
    if (names.empty()) names = {"xcb", "wayland"};  // Qt's default on Linux picks one of them

    const bool xDisplay = isSet(environment("DISPLAY")) || argumentValue(arguments, "display");
    const char* runtime = environment("XDG_RUNTIME_DIR");
    const bool waylandDisplay = isSet(environment("WAYLAND_DISPLAY")) ||
                                isSet(environment("WAYLAND_SOCKET")) ||
                                (isSet(runtime) && exists(std::string(runtime) + "/wayland-0"));
    for (const std::string& name : names) {
        if (name == "xcb") {
            if (xDisplay) return std::nullopt;
        } else if (name.starts_with("wayland")) {
            if (waylandDisplay) return std::nullopt;
        } else {
            return std::nullopt;  // offscreen, minimal, eglfs, vnc…: no display server needed
        }
    }
    return std::string(kNoDisplayMessage);
}

}  // namespace lumisk::app
