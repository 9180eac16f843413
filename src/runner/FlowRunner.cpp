/*
 * Builds the runner with cmake, starts it as a child process and condenses what it prints into one
 * FlowRunOutcome. A run writes its request, gets the runner's path from prepareCLI, waits for the
 * child and passes its texts to outcomeOf; a failure on the way ends it early with an error
 * message. Builds pass two gates in a fixed order, first BuildGate within the process and then a
 * file lock across processes. A successful runner build leaves its path in a mutex-guarded cache,
 * so later runs can skip cmake. Standard output is used twice: line by line for live trace events,
 * and whole after the exit.
 */
#include "runner/FlowRunner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>
#include <QtConcurrent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/CachesFolder.hpp"
#include "runner/ChildProcess.hpp"
#include "runner/PackageLocator.hpp"
#include "runner/StreamingLineCollector.hpp"

namespace lumisk::runner {

namespace fs = std::filesystem;

namespace {

// A real number counts when it has no fraction, so 12.0 gives 12 while 12.5, a string or null
// gives nothing.
std::optional<std::int64_t> wholeNumber(const wire::Value& value)
{
    if (value.type() == wire::Value::Type::integer) return value.asInteger();
    if (value.type() == wire::Value::Type::real) {
        const double d = value.asReal();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The error_code overload makes a path that can't be examined count as missing instead of
// throwing; a folder of that name doesn't count either.
bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Builds wait for each other: in this process here (GUI thread only), across processes by the
// lock file in the package's build folder.
class BuildGate : public QObject {
    Q_OBJECT
public:
    static BuildGate& instance()
    {
        static auto* gate = new BuildGate;  // lives as long as the process
        return *gate;
    }
    // A plain flag is enough because it is tested and set on the GUI thread with no suspension in
    // between, so two coroutines can't both find it free.
    bool busy = false;
signals:
    // Emitted after busy is cleared. It wakes all waiters at once, so each must test busy again
    // before going on.
    void released();
};

// Takes the cross-process lock of the package's build folder; -1 when there is none to take (a
// folder that can't be written builds unlocked, as before).
int lockBuildFolder(const fs::path& buildRoot)
{
    std::error_code error;
    // The error is ignored here because a folder that couldn't be made shows up as a failed open
    // on the next line.
    fs::create_directories(buildRoot, error);
    // O_CLOEXEC keeps the descriptor out of the programs started during a build. A flock lasts
    // until the last copy of its descriptor is closed, so a lingering build server that inherited
    // one would hold the lock on.
    const int fd = ::open((buildRoot / "lumisk-build.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Blocks for as long as another process holds the lock, so it must not be called on the GUI
    // thread. A signal only interrupts the wait, which then starts again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    // The caller owns the open descriptor; closing it is what gives the lock up.
    return fd;
}

// The path of the runner this process has made ready, empty until a build succeeds. It says
// nothing about the file still being there, so prepareCLI checks that on each use.
struct PreparedCache {
    std::mutex lock;
    std::optional<fs::path> runner;
};

PreparedCache& preparedCache()
{
    // Never destroyed, so it stays usable while other statics are torn down at exit.
    static auto* cache = new PreparedCache;
    return *cache;
}

// Returns a copy taken under the lock, so the caller can go on using it after the lock is
// released.
std::optional<fs::path> cachedRunner()
{
    std::lock_guard guard(preparedCache().lock);
    return preparedCache().runner;
}

QProcessEnvironment buildEnvironment()
{
    // A job count the user has already set is kept; otherwise cmake --build picks up this
    // variable, at least 1.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makefiles build one file at a time unless told otherwise.
    if (!environment.contains(QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL")))
        environment.insert(QStringLiteral("CMAKE_BUILD_PARALLEL_LEVEL"),
                           QString::number(std::max(1, QThread::idealThreadCount())));
    return environment;
}

std::string trimmedSpacesAndTabs(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

std::string secondsText(qint64 milliseconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

}  // namespace

namespace FlowRunner {

// Three members are required, and a line lacking one or having the wrong type is no event at all:
// an elapsedMS of 12.0 is taken as 12, one of 12.5 drops the line. The two optional members are
// just left unset when their type is wrong.
std::optional<FlowTraceEvent> parseTraceEvent(std::string_view line)
{
    // Only an object can be an event; anything else is not worth parsing.
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || line[first] != '{') return std::nullopt;
    auto parsed = wire::parseJson(line);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const wire::Value& object = *parsed;
    const wire::Value* kind = object.find("kind");
    if (!kind || !kind->isString()) return std::nullopt;
    const wire::Value* detail = object.find("detail");
    if (!detail || !detail->isString()) return std::nullopt;
    const wire::Value* elapsed = object.find("elapsedMS");
    if (!elapsed) return std::nullopt;
    const auto elapsedMS = wholeNumber(*elapsed);
    if (!elapsedMS) return std::nullopt;
    FlowTraceEvent event;
    event.kind = kind->asString();
    event.detail = detail->asString();
    event.elapsedMS = *elapsedMS;
    if (const wire::Value* node = object.find("node"); node && node->isString())
        event.node = node->asString();
    if (const wire::Value* tokens = object.find("tokenEstimate")) event.tokenEstimate = wholeNumber(*tokens);
    return event;
}

FlowRunOutcome outcomeOf(int exitStatus, const std::string& standardOutput, const std::string& standardError)
{
    FlowRunOutcome outcome;
    outcome.rawOutput = standardOutput;
    if (!standardError.empty()) outcome.rawOutput += "\n" + standardError;
    // A failed run returns before the lines are sorted, so its outcome has raw output and a
    // message but no trace or results.
    if (exitStatus != 0) {
        outcome.errorMessage = "Run failed (exit " + std::to_string(exitStatus) + ") — see the console tab.";
        return outcome;
    }
    std::size_t start = 0;
    // The bound includes the size itself, which covers a last line without a newline as well as
    // empty output. For "ab\n" the second pass starts at 3, finds an empty line and skips it, and
    // the next start, 4, ends the loop.
    while (start <= standardOutput.size()) {
        std::size_t end = standardOutput.find('\n', start);
        if (end == std::string::npos) end = standardOutput.size();
        const std::string_view line = std::string_view(standardOutput).substr(start, end - start);
        if (!line.empty()) {
            if (line.substr(0, 7) == "RESULT:")
                outcome.resultLines.emplace_back(line);
            else if (auto event = parseTraceEvent(line))
                outcome.trace.push_back(std::move(*event));
        }
        start = end + 1;
    }
    // Exit status 0 alone is not success: a runner that printed nothing recognisable is reported
    // as failed.
    if (outcome.resultLines.empty() && outcome.trace.empty()) {
        outcome.errorMessage = "No trace or result came back — see the console tab.";
        return outcome;
    }
    // With several result lines the last one stands as the result, while resultLines keeps them
    // all in order.
    if (!outcome.resultLines.empty()) outcome.resultLine = outcome.resultLines.back();
    return outcome;
}

fs::path packageDirectory(const Uuid& flowID)
{
    return model::cachesFolder() / "Builds" / flowID.toString();
}

void removeFile(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Has to name the same folder that buildCommands gives to cmake, since buildProduct looks here for
// what the build made.
fs::path productLocation(const std::string& packagePath, const std::string& product)
{
    return fs::path(packagePath) / ".build" / "debug" / product;
}

std::vector<std::vector<std::string>> buildCommands(const std::string& packagePath,
                                                    const std::string& runtimePath,
                                                    const std::string& product, bool configured)
{
    const std::string buildFolder = (fs::path(packagePath) / ".build" / "debug").string();
    std::vector<std::vector<std::string>> commands;
    if (!configured)
        commands.push_back({"cmake", "-S", packagePath, "-B", buildFolder, "-DCMAKE_BUILD_TYPE=Debug",
                            "-DLUMISK_RUNTIME_PATH=" + runtimePath});
    commands.push_back({"cmake", "--build", buildFolder, "--target", product});
    return commands;
}

QCoro::Task<PreparedProduct> buildProduct(std::string packagePath, std::string runtimePath,
                                          std::string product, ConsoleCallback onLine)
{
    // One build at a time in this process; the others wait here, then find the product built.
    while (BuildGate::instance().busy) {
        // A loop and not a single wait, because another waiter woken by the same signal may have
        // taken the gate first.
        auto released = qCoro(&BuildGate::instance(), &BuildGate::released);
        co_await released;
    }
    BuildGate::instance().busy = true;
    // Frees the gate on every way out of the coroutine, including the early error returns. It is
    // declared before the file lock's guard, so it is destroyed after it: the file lock is already
    // closed when the next waiter is let in.
    struct Release {
        ~Release()
        {
            BuildGate::instance().busy = false;
            emit BuildGate::instance().released();
        }
    } release;

    const fs::path buildRoot = fs::path(packagePath) / ".build";
    // Awaited tasks are made in a statement of their own: GCC 12 destroys the temporaries of a
    // co_await expression twice.
    QFuture<int> locking = QtConcurrent::run(lockBuildFolder, buildRoot);
    const int lockFd = co_await locking;
    struct Unlock {
        int fd;
        ~Unlock()
        {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lockFd};

    // One collector serves both commands, so the error text of a failed build step also contains
    // what the configure step printed.
    auto collector = std::make_shared<StreamingLineCollector>(onLine);
    const fs::path buildFolder = buildRoot / "debug";
    std::error_code error;
    // The cache file alone isn't proof of a finished configure: cmake can leave it behind when
    // configuring fails, with no Makefile or build.ninja generated. Such a folder is configured
    // again.
    const bool configured =
        fs::exists(buildFolder / "CMakeCache.txt", error) &&
        (fs::exists(buildFolder / "Makefile", error) || fs::exists(buildFolder / "build.ninja", error));
    ChildOptions options;
    options.environment = buildEnvironment();
    // The build tools have written all they will when they exit; a server they leave running (a
    // compiler cache's) may hold the output open, and isn't waited for.
    options.outputAfterExit = std::chrono::milliseconds(0);
    for (const auto& command : buildCommands(packagePath, runtimePath, product, configured)) {
        QPointer<QProcess> process = newChildProcess(
            command.front(), std::vector<std::string>(command.begin() + 1, command.end()), options);
        // Merging keeps errors in place among the ordinary output, and is why draining standard
        // output alone is enough here.
        process->setProcessChannelMode(QProcess::MergedChannels);
        collector->drain(*process, QProcess::StandardOutput);
        auto ending = runToEnd(process);
        const ProcessEnd end = co_await std::move(ending);
        if (!end.launched) co_return FlowRunOutcomeError{"Couldn't start cmake: " + end.launchError, ""};
        if (end.exitStatus != 0)
            co_return FlowRunOutcomeError{"Couldn't build " + product + " (exit " +
                                              std::to_string(end.exitStatus) + ") — see the console tab.",
                                          collector->text()};
    }
    const fs::path location = productLocation(packagePath, product);
    // Guards against a build that reports success without leaving the product at the expected
    // path, which a caller would otherwise try to start.
    if (!fileExists(location))
        co_return FlowRunOutcomeError{"Couldn't build " + product + " (exit 0) — see the console tab.",
                                      collector->text()};
    co_return location;
}

QCoro::Task<PreparedProduct> buildWithConsole(std::string packagePath, std::string product,
                                              ConsoleCallback onConsole, ConsoleCallback onOutput)
{
    const fs::path location = productLocation(packagePath, product);
    QElapsedTimer started;
    started.start();
    // The product's presence only chooses the wording; cmake runs in both cases and does little
    // when nothing has changed.
    onConsole(
        fileExists(location)
            ? "▸ Checking Lumisk's build tools are up to date…"
            : "▸ Building Lumisk's build tools — this happens once after installing or updating the app and "
              "can take a minute…");
    // The untouched line goes to onOutput first. The console gets it trimmed and indented by two
    // spaces, and blank lines are left out there.
    auto lines = [onConsole, onOutput](const std::string& line) {
        if (onOutput) onOutput(line);
        const std::string trimmed = trimmedSpacesAndTabs(line);
        if (!trimmed.empty()) onConsole("  " + trimmed);
    };
    auto building = buildProduct(packagePath, runtimePackagePath(), product, lines);
    PreparedProduct built = co_await std::move(building);
    if (auto* failure = std::get_if<FlowRunOutcomeError>(&built)) {
        // Tells a failed build from a cmake that didn't start by the opening words of
        // buildProduct's message, so rewording that message means changing this test too.
        if (failure->message.rfind("Couldn't build ", 0) == 0)
            onConsole("✗ Lumisk's build tools didn't compile — see the output above.");
        co_return built;
    }
    onConsole("▸ Build tools ready in " + secondsText(started.elapsed()));
    co_return built;
}

namespace {

// Steps 3 to 8 of preparing the runner: the build that makes it or finds it up to date, its lines,
// and the cache on success.
QCoro::Task<PreparedProduct> buildRunner(std::string packagePath, ConsoleCallback onConsole)
{
    auto building = buildWithConsole(std::move(packagePath), kRunnerProduct, std::move(onConsole), {});
    PreparedProduct built = co_await std::move(building);
    // Only a success is remembered, so after a failure the next run tries the build again. The
    // lock covers just the assignment and isn't held across a co_await.
    if (const auto* runner = std::get_if<fs::path>(&built)) {
        std::lock_guard guard(preparedCache().lock);
        preparedCache().runner = *runner;
    }
    co_return built;
}

}  // namespace

QCoro::Task<PreparedProduct> prepareCLI(ConsoleCallback onConsole)
{
    // The quick way, without cmake. The file is checked again because the build folder may have
    // been deleted since the path was stored.
    if (auto cached = cachedRunner(); cached && fileExists(*cached)) co_return *cached;

    // Another run may be building it right now: wait for that build, then look again.
    while (BuildGate::instance().busy) {
        auto released = qCoro(&BuildGate::instance(), &BuildGate::released);
        co_await released;
    }
    // The build just waited for may have been another product's, in which case the cache is still
    // empty and the runner is built below. buildProduct passes the gate again, so callers that
    // arrive there together still take turns.
    if (auto cached = cachedRunner(); cached && fileExists(*cached)) co_return *cached;

    auto building = buildRunner(studioCorePackagePath(), onConsole);
    co_return co_await std::move(building);
}

QCoro::Task<FlowRunOutcome> run(RequestWriter write, ConsoleCallback onConsole, TraceCallback onTrace)
{
    // Written before the runner is made ready: a flow that can't be compiled fails without a build.
    RequestFile request(RequestFile::kRunPrefix);
    auto writing = request.write(std::move(write));
    if (std::optional<std::string> message = co_await std::move(writing)) {
        FlowRunOutcome outcome;
        outcome.errorMessage = std::move(*message);
        co_return outcome;
    }

    auto preparing = prepareCLI(onConsole);
    PreparedProduct prepared = co_await std::move(preparing);
    if (auto* failure = std::get_if<FlowRunOutcomeError>(&prepared)) {
        FlowRunOutcome outcome;
        outcome.rawOutput = failure->rawOutput;
        outcome.errorMessage = failure->message;
        co_return outcome;
    }
    const fs::path runner = std::get<fs::path>(prepared);

    // Lines that aren't events are ignored here but remain in the collector's text, from which
    // outcomeOf later picks the result lines.
    auto output = std::make_shared<StreamingLineCollector>([onTrace](const std::string& line) {
        if (auto event = parseTraceEvent(line)) onTrace(*event);
    });
    auto console = std::make_shared<StreamingLineCollector>(onConsole);
    // The runner may outlive the studio: it is handed its request, which it removes when it ends.
    ChildOptions options;
    options.outlivesStudio = true;
    options.handedFile = request.path();
    QPointer<QProcess> process = newChildProcess(runner.string(), {request.path().string()}, options);
    // Unlike in a build, the two channels stay apart, because standard output carries the trace
    // and results and standard error the console lines.
    output->drain(*process, QProcess::StandardOutput);
    console->drain(*process, QProcess::StandardError);
    // The callback holds request by reference, which works because request lives in this
    // coroutine's frame until the co_await below is over.
    auto ending = runToEnd(process, [&request] { request.handOver(); });
    const ProcessEnd end = co_await std::move(ending);
    if (!end.launched) {
        FlowRunOutcome outcome;
        outcome.errorMessage = "Couldn't launch StudioCLI: " + end.launchError;
        co_return outcome;
    }
    // Parses standard output afresh, so the outcome's trace is complete even if the live callbacks
    // found no document to update.
    co_return outcomeOf(end.exitStatus, output->text(), console->text());
}

void forgetPreparedCLIForTesting()
{
    std::lock_guard guard(preparedCache().lock);
    preparedCache().runner.reset();
}

// The path isn't checked here; if it names no regular file, prepareCLI passes over it and builds
// the runner as usual.
void usePreparedCLIForTesting(const fs::path& runner)
{
    std::lock_guard guard(preparedCache().lock);
    preparedCache().runner = runner;
}

}  // namespace FlowRunner

}  // namespace lumisk::runner

#include "FlowRunner.moc"
