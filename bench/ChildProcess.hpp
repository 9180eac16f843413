#pragma once
// Running a program or a piece of work in a child process from a benchmark: its wall time, whether it
// succeeded, the CPU time of it and of those it waited for, and the peak memory of the largest
// process among them (wait4's resource usage), such as the compiler or the assembler under a build.
//
// Children are forked: a forked child starts with its parent's resident memory (fork copies the page
// tables), and exec then counts the larger of that and the program's own peak. A benchmark that
// measures a child's peak therefore forks while it holds little; work that needs much memory runs in
// a forked child of its own (runForked) rather than in the benchmark's process. (posix_spawn would
// share the parent's memory until exec and so count the parent's peak, however long ago it was.)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumisk::bench {

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system
    double peakBytes = 0;
    double answeredSeconds = 0;  // runChildReading: until its answer was on its output
};

namespace detail {

inline ChildRun waitForChild(pid_t pid, std::chrono::steady_clock::time_point start)
{
    ChildRun child;
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    while ((waited = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (waited == pid) {
        child.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
        for (const timeval& t : {usage.ru_utime, usage.ru_stime})
            child.cpuSeconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    }
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return child;
}

}  // namespace detail

// Runs `arguments` (looked up on PATH) with no input and its output appended to `log`, and waits for
// it. Between the fork and the exec the child only opens, duplicates and execs what was prepared
// before the fork: this process may have threads.
inline ChildRun runChild(const std::vector<std::string>& arguments, const std::filesystem::path& log)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string logPath = log.string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(out, STDERR_FILENO) < 0)
            _exit(127);
        if (in > STDERR_FILENO) close(in);
        if (out > STDERR_FILENO) close(out);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return {};
    return detail::waitForChild(pid, start);
}

// Runs `arguments` as runChild does, but reads its standard output into `out` (its standard error
// goes to `log`): answeredSeconds is the time from the start until `marker` was first read, the
// child's answer, which it may give well before it has ended.
inline ChildRun runChildReading(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                                std::string& out, const std::string& marker)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string logPath = log.string();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return {};
    }
    out.clear();
    std::chrono::steady_clock::time_point answered{};
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        if (answered == std::chrono::steady_clock::time_point{} && out.find(marker) != std::string::npos)
            answered = std::chrono::steady_clock::now();
    }
    close(pipeEnds[0]);
    ChildRun child = detail::waitForChild(pid, start);
    if (answered != std::chrono::steady_clock::time_point{})
        child.answeredSeconds = std::chrono::duration<double>(answered - start).count();
    return child;
}

// Runs `work` (returning whether it succeeded) in a forked child and waits for it. The child ends
// with _exit: nothing of this process is torn down or flushed twice.
template <class Work>
ChildRun runForked(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
        }
        _exit(ok ? 0 : 1);
    }
    if (pid < 0) return {};
    return detail::waitForChild(pid, start);
}

}  // namespace lumisk::bench
