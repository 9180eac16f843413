#include "knowledge/PDFTextReader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace lumisk::knowledge {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kReaderName = "lumisk-pdf-text";
// What is kept of the reader's standard error for messages; the rest is read and dropped.
constexpr std::size_t kKeptErrorBytes = 2048;
// Exit statuses of the reader: a file it can't open as a PDF; an allocation that failed.
constexpr int kUnreadableStatus = 2;
constexpr int kOutOfMemoryStatus = 3;
// What the PDF library writes before it aborts for an allocation it can't do without.
constexpr std::string_view kLibraryOutOfMemory = "Out of memory";
// How a whole stream ends: the end record, with no payload.
constexpr std::string_view kEndRecord{"E\0\0\0\0", PDFTextFraming::kRecordHeader};
static_assert(kEndRecord.front() == PDFTextFraming::kEnd);

std::mutex limitsMutex;
PDFReadLimits currentLimits;

// A file descriptor closed when the value dies.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

std::optional<Pipe> makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    // Only the studio's end is non-blocking.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);
    return Pipe{Descriptor(fds[0]), Descriptor(fds[1])};
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// The spawn's file actions and attributes, released when done.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the reader with /dev/null as standard input and the pipes' write ends as its output; every
// other descriptor of the studio is closed in the child.
std::optional<pid_t> spawnReader(const std::string& reader, const std::vector<std::string>& arguments,
                                 int outFd, int errFd, std::string& why)
{
    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, outFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errFd, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // Default dispositions and no blocked signals, whatever the studio's threads have set.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(reader.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, reader.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) {
        why = errnoText(error);
        return std::nullopt;
    }
    return pid;
}

// Reads what is there without blocking; false at end of file (or a read error).
bool drain(int fd, std::string& into, std::size_t keep, bool& overflow)
{
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            const auto count = static_cast<std::size_t>(got);
            const std::size_t room = keep > into.size() ? keep - into.size() : 0;
            into.append(buffer.data(), std::min(count, room));
            if (count > room) overflow = true;
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int remainingMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

std::optional<int> reap(pid_t pid, bool block)
{
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return -1;  // not ours any more; treat as a failed child
        return std::nullopt;
    }
}

// Kills and reaps the reader when the read ends before it did (a limit, or an exception on the way
// out), so that no reader outlives its read and none is left a zombie.
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ~ChildGuard() { (void)end(); }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    void reaped(int status) { status_ = status; }
    // The wait status, killing the reader first when it hasn't ended.
    int end()
    {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            status_ = reap(pid_, true).value_or(-1);
        }
        return *status_;
    }

private:
    pid_t pid_;
    std::optional<int> status_;
};

std::string statusText(int status)
{
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

}  // namespace

PDFReadOutcome readPDFText(const std::string& path, const PDFReadLimits& limits, const std::string& reader)
{
    PDFReadOutcome outcome;
    std::optional<Pipe> out = makePipe();
    std::optional<Pipe> err = makePipe();
    if (!out || !err) {
        outcome.end = PDFReadEnd::notStarted;
        outcome.detail = errnoText(errno);
        return outcome;
    }

    // The CPU limit is a backstop behind the wall-clock limit, which ends the reader first.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.timeLimit).count();
    const std::vector<std::string> arguments{"--memory-limit",
                                             std::to_string(limits.memoryBytes),
                                             "--cpu-limit",
                                             std::to_string(std::max<long long>(seconds, 0) + 2),
                                             "--",
                                             path};
    const Clock::time_point deadline = Clock::now() + limits.timeLimit;
    std::string why;
    const std::optional<pid_t> pid = spawnReader(reader, arguments, out->write.get(), err->write.get(), why);
    out->write.reset();
    err->write.reset();
    if (!pid) {
        outcome.end = PDFReadEnd::notStarted;
        outcome.detail = reader + ": " + why;
        return outcome;
    }
    ChildGuard child(*pid);

    // Both pipes are read until the reader closes them, the time is up or the output is too large.
    const std::size_t outputBound =
        static_cast<std::size_t>(std::min<std::uint64_t>(limits.outputBytes, SIZE_MAX - 1));
    std::string output;
    std::string errors;
    bool outOpen = true;
    bool errOpen = true;
    bool tooMuch = false;
    bool timedOut = false;
    while (true) {
        if (Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        if (!outOpen && !errOpen) {
            // The pipes are closed; the reader is on its way out, but may still linger.
            if (const std::optional<int> status = reap(*pid, false)) {
                child.reaped(*status);
                break;
            }
            ::poll(nullptr, 0, std::min(remainingMilliseconds(deadline), 10));
            continue;
        }
        std::array<pollfd, 2> fds{pollfd{outOpen ? out->read.get() : -1, POLLIN, 0},
                                  pollfd{errOpen ? err->read.get() : -1, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), remainingMilliseconds(deadline));
        if (ready < 0 && errno != EINTR) break;
        bool ignored = false;
        if (outOpen && fds[0].revents != 0) {
            outOpen = drain(out->read.get(), output, outputBound + 1, tooMuch);
            if (output.size() > outputBound) tooMuch = true;
            if (tooMuch) break;
        }
        if (errOpen && fds[1].revents != 0)
            errOpen = drain(err->read.get(), errors, kKeptErrorBytes, ignored);
    }
    const int status = child.end();

    const bool exited = status >= 0 && WIFEXITED(status);
    const bool signalled = status >= 0 && WIFSIGNALED(status);
    // A stream that reached its end record holds every page, however the reader ended after it (a
    // limit that caught it on its way out, freeing a large document).
    std::optional<PDFTextFraming::Pages> pages;
    if (!tooMuch && output.ends_with(kEndRecord)) pages = PDFTextFraming::decode(output);
    if (pages) {
        outcome.end = PDFReadEnd::read;
        outcome.pages = std::move(*pages);
    } else if (tooMuch) {
        outcome.end = PDFReadEnd::outputLimit;
    } else if (timedOut || (signalled && WTERMSIG(status) == SIGXCPU)) {
        outcome.end = PDFReadEnd::timeLimit;
    } else if ((exited && WEXITSTATUS(status) == kOutOfMemoryStatus) ||
               (signalled && WTERMSIG(status) == SIGABRT &&
                errors.find(kLibraryOutOfMemory) != std::string::npos)) {
        outcome.end = PDFReadEnd::memoryLimit;
    } else if (exited && WEXITSTATUS(status) == kUnreadableStatus) {
        outcome.end = PDFReadEnd::unreadable;
    } else if (exited && WEXITSTATUS(status) == 0) {
        outcome.end = PDFReadEnd::failed;
        outcome.detail = "malformed output";
    } else {
        outcome.end = PDFReadEnd::failed;
        outcome.detail = status >= 0 ? statusText(status) : "lost track of the reader";
        if (!errors.empty()) outcome.detail += ": " + errors;
    }
    return outcome;
}

PDFReadLimits pdfReadLimits()
{
    std::lock_guard lock(limitsMutex);
    return currentLimits;
}

ScopedPDFReadLimits::ScopedPDFReadLimits(const PDFReadLimits& limits)
{
    std::lock_guard lock(limitsMutex);
    previous_ = std::exchange(currentLimits, limits);
}

ScopedPDFReadLimits::~ScopedPDFReadLimits()
{
    std::lock_guard lock(limitsMutex);
    currentLimits = previous_;
}

std::string pdfTextReaderPath()
{
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    const fs::path beside = error ? fs::path(kReaderName) : executable.parent_path() / kReaderName;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
#ifdef LUMISK_PDF_TEXT_BUILD_PATH
    if (::access(LUMISK_PDF_TEXT_BUILD_PATH, X_OK) == 0) return LUMISK_PDF_TEXT_BUILD_PATH;
#endif
    return beside.string();
}

}  // namespace lumisk::knowledge
