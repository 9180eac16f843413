#pragma once
// The ways a program of ours may be started on its request file, by a person or by the studio: only
// the last names the descriptor it hands over, so only there is the file the program's to remove.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumisk::test {

struct HandingCase {
    const char* name;
    std::vector<std::string> command;  // $1 is the request, $2 the program, $3 another file
    bool handed;
};

inline std::vector<HandingCase> handingCases()
{
    const std::string shell = "/bin/sh";
    return {
        {"by hand", {"$2", "$1"}, false},
        {"under flock on its own request", {"/usr/bin/flock", "$1", "$2", "$1"}, false},
        {"under flock on descriptor 9 of a subshell",
         {shell, "-c", R"(( flock 9; "$2" "$1" ) 9<"$1")"},
         false},
        {"from a shell that holds it on descriptor 3", {shell, "-c", R"(exec 3<"$1"; "$2" "$1")"}, false},
        {"named as handed, but the descriptor is on another file",
         {shell, "-c", R"(exec 3<"$3"; LUMISK_HANDED_DESCRIPTOR=3 "$2" "$1")"},
         false},
        {"named as handed, as the studio starts it",
         {shell, "-c", R"(exec 3<"$1"; LUMISK_HANDED_DESCRIPTOR=3 exec "$2" "$1")"},
         true},
    };
}

// The program to start for `c` and its arguments (a shell's $0 to $3 after its script).
inline std::pair<std::string, std::vector<std::string>> handingCommand(const HandingCase& c,
                                                                       const std::filesystem::path& request,
                                                                       const std::string& program,
                                                                       const std::filesystem::path& other)
{
    std::vector<std::string> arguments;
    for (const std::string& part : c.command)
        arguments.push_back(part == "$1" ? request.string() : part == "$2" ? program : part);
    std::string first = arguments.front();
    arguments.erase(arguments.begin());
    if (first == "/bin/sh")
        arguments.insert(arguments.end(), {"sh", request.string(), program, other.string()});
    return {std::move(first), std::move(arguments)};
}

}  // namespace lumisk::test
