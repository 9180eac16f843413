#pragma once
// Running a program from a benchmark: its wall time, whether it succeeded, the CPU time of it and of
// those it waited for, and the peak memory of the largest process among them (wait4's resource
// usage), such as the compiler or the assembler under a build.
//
// The benchmark process must itself stay small: a program started by posix_spawn counts the peak of
// the memory its exec replaced, its parent's. Work that needs much memory runs in a forked child.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace lumisk::bench {

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    double peakBytes = 0;
};

// Runs `arguments` (looked up on PATH) with its output appended to `log`, and waits for it.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ChildRun child;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            child.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
            for (const timeval& t : {usage.ru_utime, usage.ru_stime})
                child.cpuSeconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        }
    }
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&files);
    return child;
}

}  // namespace lumisk::bench
