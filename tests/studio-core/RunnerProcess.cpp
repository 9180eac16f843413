#include "RunnerProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace lumisk::test {

RunnerProcess::RunnerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (text.rfind("LUMISK_", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        env.push_back(text);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    pid_ = pid;
    outputFd_ = out[0];
    consoleFd_ = err[0];
}

RunnerProcess::~RunnerProcess()
{
    if (pid_ > 0 && !exitStatus_) {
        kill(pid_, SIGKILL);
        finish();
    }
    if (outputFd_ >= 0) close(outputFd_);
    if (consoleFd_ >= 0) close(consoleFd_);
}

void RunnerProcess::takeLines(std::string& buffer, std::vector<std::string>& lines, bool atEnd)
{
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(buffer.substr(start, end - start));
    buffer.erase(0, start);
    if (atEnd && !buffer.empty()) {
        lines.push_back(buffer);
        buffer.clear();
    }
}

bool RunnerProcess::pump(std::chrono::milliseconds wait)
{
    pollfd fds[2] = {{outputFd_, POLLIN, 0}, {consoleFd_, POLLIN, 0}};
    if (outputFd_ < 0 && consoleFd_ < 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    struct Pipe {
        int& fd;
        std::string& buffer;
        std::vector<std::string>& lines;
    } pipes[2] = {{outputFd_, outputBuffer_, outputLines}, {consoleFd_, consoleBuffer_, consoleLines}};
    for (int i = 0; i < 2; ++i) {
        if (pipes[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[65536];
        const ssize_t n = read(pipes[i].fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(pipes[i].fd);
            pipes[i].fd = -1;
            takeLines(pipes[i].buffer, pipes[i].lines, true);
            continue;
        }
        pipes[i].buffer.append(chunk, static_cast<std::size_t>(n));
        takeLines(pipes[i].buffer, pipes[i].lines, false);
    }
    return outputFd_ >= 0 || consoleFd_ >= 0;
}

std::optional<std::string> RunnerProcess::nextLine(const std::vector<std::string>& lines,
                                                   std::size_t& delivered, const int& fd,
                                                   std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (delivered >= lines.size()) {
        if (fd < 0 || std::chrono::steady_clock::now() > until) return std::nullopt;
        pump(std::chrono::milliseconds(100));
    }
    return lines[delivered++];
}

std::optional<std::string> RunnerProcess::nextOutputLine(std::chrono::seconds limit)
{
    return nextLine(outputLines, delivered_, outputFd_, limit);
}

std::optional<std::string> RunnerProcess::nextConsoleLine(std::chrono::seconds limit)
{
    return nextLine(consoleLines, consoleDelivered_, consoleFd_, limit);
}

bool RunnerProcess::running()
{
    if (exitStatus_ || pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

std::chrono::milliseconds RunnerProcess::processorTime() const
{
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the name in parentheses: state first, then utime and stime 12th and 13th.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) return {};
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::stoll(field);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

bool RunnerProcess::awaitWork(std::chrono::milliseconds work)
{
    const std::chrono::milliseconds until = processorTime() + work;
    while (processorTime() < until) {
        if (!running()) return false;
        pump(std::chrono::milliseconds(1));
    }
    return true;
}

void RunnerProcess::signal(int number)
{
    if (pid_ > 0 && !exitStatus_) kill(pid_, number);
}

int RunnerProcess::finish()
{
    // A runner that never ends is ended, so that the test fails instead of hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (pump(std::chrono::milliseconds(200)))
        if (std::chrono::steady_clock::now() > giveUp) signal(SIGKILL);
    if (!exitStatus_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return *exitStatus_;
}

}  // namespace lumisk::test
