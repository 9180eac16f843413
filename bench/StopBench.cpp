// How long a stop signal takes to end the flow runner and the export tool: from the signal to the
// process's exit, at the places where they wait longest.
//
// BM_StopDuringModelCheck: StudioCLI asking a model server that takes the model check and never
//   answers (the check's own timeout is ten minutes).
// BM_StopDuringChunkLists: StudioCLI waiting for the chunk lists of a request of 20,000 chunks with
//   384-dimension embeddings (about 150 MB), which are still being read.
// BM_StopDuringExport: ExportCLI copying a runtime folder of 10,000 files.
// BM_StopGigabyteRun/stage: StudioCLI on a request of about 1 GB (140,000 such chunks), stopped while
//   it scans the request for its chunk lists (0: once it has read 64 MB of it), during the model check
//   (1) and while it waits for the chunk lists (2).
// BM_StopGigabyteExport/stage: ExportCLI exporting that flow, stopped while it reads the request (0:
//   a tenth of a second after it says so) and while it writes the flow's data file (1).
// BM_StopDuringHexBranch: StudioCLI deciding a branch on a field of 1,000,000 hexadecimal digits
//   against a decimal written out in full that agrees with it in its first seven digits, so the
//   integer is written in decimal (tens of seconds of work when not stopped); stopped a tenth of a
//   second after the console shows the agent's output.
// The argument of the first three is the signal (15 SIGTERM, 2 SIGINT, 1 SIGHUP); the gigabyte ones
// send SIGTERM. Each iteration starts the program,
// waits for the sign that it waits there (the server holding the request, a console line) and times
// the signal to the exit (manual time; max_ms is the slowest). A run that doesn't end as stopped (exit 1 and
// the stopped message) is an error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumisk/wire/WireCoding.hpp"
#include "stand-in-model/StandInModelServer.hpp"
#include "support/LargeIndex.hpp"
#include "support/LongBranch.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumisk;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 20'000;
constexpr int kGigabyteChunks = 140'000;
constexpr int kRuntimeFiles = 10'000;

// A program with standard error on a pipe, read line by line.
class Program {
public:
    Program(const std::string& path, const std::string& argument, const std::vector<std::string>& environment)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            if (std::string_view(*entry).rfind("LUMISK_", 0) != 0) env.emplace_back(*entry);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = path;
        std::string arg = argument;
        char* argv[] = {program.data(), arg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        fd_ = err[0];
    }
    ~Program()
    {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            exitStatus();
        }
        if (fd_ >= 0) close(fd_);
    }

    // Whether it still runs; once it has exited, its status is kept for exitStatus.
    bool running()
    {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        const pid_t waited = waitpid(pid_, &status, WNOHANG);
        if (waited == 0 || (waited < 0 && errno == EINTR)) return true;
        status_ = waited == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }

    // The next console line; nothing when the pipe ended.
    std::optional<std::string> nextLine()
    {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                last_ = line;
                return line;
            }
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void signal(int number)
    {
        if (pid_ > 0 && !status_) kill(pid_, number);
    }

    // The bytes it has read through read calls so far (a scan of its request reads so).
    std::uint64_t bytesRead() const
    {
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        for (std::string key; io >> key;) {
            std::uint64_t value = 0;
            io >> value;
            if (key == "rchar:") return value;
        }
        return 0;
    }

    // Waits for the exit; -1 when it didn't exit normally.
    int exitStatus()
    {
        if (!status_) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return *status_;
    }

    // The last console line, once the pipe is read to its end.
    std::string lastLine()
    {
        while (nextLine()) {
        }
        return last_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::string last_;
    std::optional<int> status_;
};

wire::WireFlowRunRequest helperRun(std::vector<wire::WireRAGChunk> chunks)
{
    wire::WireFlowRunRequest request;
    request.flow.name = "Stop";
    request.flow.maxHops = 10;
    request.flow.maxHistoryTokens = 2000;
    request.flow.firstAgent.name = "Helper";
    request.flow.firstAgent.instructions = "Answer from the context.";
    request.flow.firstAgent.output = wire::AgentOutputKind::text();
    if (!chunks.empty()) {
        wire::WireRAGAttachment attachment;
        attachment.indexKind = wire::WireRAGIndexKind::keyword;
        attachment.topK = 2;
        attachment.chunks = std::move(chunks);
        request.flow.firstAgent.ragAttachments = {std::move(attachment)};
    }
    request.flow.routing = {wire::WireFlowRouting::Single{{wire::WireFlowDestination::End{"done", true}}}};
    request.runtimePath = "/nowhere/LumiskRuntime";
    request.inputJSON = R"({"request":"When do owls hunt?"})";
    return request;
}

// A folder of this process's own, removed with it.
struct OwnFolder {
    fs::path path;
    explicit OwnFolder(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(getpid())))
    {
        fs::create_directories(path);
    }
    ~OwnFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The one fixture of its type, made on first use.
template <class F>
F& fixtureOf()
{
    static F f;
    return f;
}

struct Fixture {
    OwnFolder own{"lumisk-stop-bench"};
    const fs::path& folder = own.path;
    fs::path smallRequest = folder / "small.json";
    fs::path largeRequest = folder / "large.json";
    fs::path exportRequest = folder / "export.json";

    Fixture()
    {
        (void)wire::writeRequestFile(smallRequest, helperRun({}));
        (void)wire::writeRequestFile(largeRequest, helperRun(test::largeIndexChunks(kChunks)));
        const fs::path runtime = folder / "runtime";
        fs::create_directories(runtime / "src");
        std::ofstream(runtime / "CMakeLists.txt") << "project(LumiskRuntime)\n";
        for (int i = 0; i < kRuntimeFiles; ++i)
            std::ofstream(runtime / "src" / ("Part" + std::to_string(i) + ".cpp")) << "// part " << i << "\n";
        fs::create_directories(folder / "out");
        wire::WireProjectExportRequest exported{
            {helperRun({}).flow}, "StopFlows", (folder / "out").string(), runtime.string()};
        (void)wire::writeRequestFile(exportRequest, exported);
    }
};

// The gigabyte requests, written only when a gigabyte benchmark runs (they take a while and 2 GB).
struct GigabyteFixture {
    OwnFolder own{"lumisk-stop-bench-gigabyte"};
    const fs::path& folder = own.path;
    fs::path runRequest = folder / "run.json";
    fs::path exportRequest = folder / "export.json";

    GigabyteFixture()
    {
        wire::WireFlowRunRequest run = helperRun(test::largeIndexChunks(kGigabyteChunks));
        (void)wire::writeRequestFile(runRequest, run);
        const fs::path smallRuntime = folder / "small-runtime";
        fs::create_directories(smallRuntime);
        std::ofstream(smallRuntime / "CMakeLists.txt") << "project(LumiskRuntime)\n";
        fs::create_directories(folder / "out");
        wire::WireProjectExportRequest exported;
        exported.flows.push_back(std::move(run.flow));
        exported.packageName = "GigabyteFlows";
        exported.destinationDirectory = (folder / "out").string();
        exported.runtimeSourcePath = smallRuntime.string();
        (void)wire::writeRequestFile(exportRequest, exported);
    }
};

// Start → Measurer (an object output with the text property "n") → a branch on whether n equals the
// decimal of support/LongBranch.hpp → End "same" or "different".
struct HexBranchFixture {
    OwnFolder own{"lumisk-stop-bench-hex"};
    fs::path request = own.path / "hex.json";
    std::string reply = test::longBranchOutput();

    HexBranchFixture()
    {
        const std::string decimal = test::longBranchDecimal();
        wire::WireFlowRunRequest run = helperRun({});
        wire::WireAgentSpec& agent = run.flow.firstAgent;
        agent.name = "Measurer";
        agent.instructions = "Measure it.";
        wire::AgentProperty n;
        n.name = "n";
        n.kind = wire::PropertyKind::string();
        agent.output = wire::AgentOutputKind::object({n});
        using Destination = wire::WireFlowDestination;
        run.flow.routing = {
            wire::WireFlowRouting::Single{{Destination::Branch{"n",
                                                               wire::WireBranchOperator::equals,
                                                               decimal,
                                                               {Destination::End{"same", true}},
                                                               {Destination::End{"different", true}}}}}};
        (void)wire::writeRequestFile(request, run);
    }
};

// Signals `program`, which waits where the benchmark wants it, and times the signal to its exit; false
// (with the benchmark's error) when it didn't end as stopped.
bool timeStop(benchmark::State& state, Program& program, const std::string& stoppedLine, int signal)
{
    const auto signalled = Clock::now();
    program.signal(signal);
    const int status = program.exitStatus();
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    state.SetIterationTime(seconds);
    // The slowest stop, beside the mean: each must end within a tenth of a second.
    state.counters["max_ms"] = std::max(static_cast<double>(state.counters["max_ms"]), seconds * 1000);
    const std::string last = program.lastLine();
    if (status == 1 && last.find(stoppedLine) != std::string::npos) return true;
    state.SkipWithError(("not stopped: exit " + std::to_string(status) + ", " + last).c_str());
    return false;
}

// Reads console lines until one holds `text`; false when the program ended first.
bool consoleReaches(Program& program, std::string_view text)
{
    while (std::optional<std::string> line = program.nextLine())
        if (line->find(text) != std::string::npos) return true;
    return false;
}

constexpr const char* kRunStopped = "The run was stopped before it finished.";

void BM_StopDuringModelCheck(benchmark::State& state)
{
    for (auto _ : state) {
        // A server of its own each time: the one it leaves waiting goes with it.
        standin::StandInModelServer server;
        standin::ScriptedReply silent = standin::ScriptedReply::text("");
        silent.delaySeconds = 600;
        server.enqueue("/v1/models", silent);
        Program program(LUMISK_STUDIO_CLI, fixtureOf<Fixture>().smallRequest.string(),
                        {"LUMISK_MODEL_URL=" + server.baseURL(), "LUMISK_MODEL_LIST_TIMEOUT=600"});
        const auto giveUp = Clock::now() + std::chrono::minutes(1);
        while (program.running() && server.requests("/v1/models").empty() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (server.requests("/v1/models").empty()) {
            state.SkipWithError("the model check never came");
            return;
        }
        if (!timeStop(state, program, kRunStopped, static_cast<int>(state.range(0)))) return;
    }
}

void BM_StopDuringChunkLists(benchmark::State& state)
{
    standin::StandInModelServer server;
    for (auto _ : state) {
        Program program(LUMISK_STUDIO_CLI, fixtureOf<Fixture>().largeRequest.string(),
                        {"LUMISK_MODEL_URL=" + server.baseURL()});
        if (!consoleReaches(program, "Reading the indexes")) {
            state.SkipWithError("the runner never waited for the lists");
            return;
        }
        if (!timeStop(state, program, kRunStopped, static_cast<int>(state.range(0)))) return;
    }
}

void BM_StopDuringExport(benchmark::State& state)
{
    for (auto _ : state) {
        Program program(LUMISK_EXPORT_CLI, fixtureOf<Fixture>().exportRequest.string(), {});
        if (!consoleReaches(program, "Copying the runtime")) {
            state.SkipWithError("the export never copied the runtime");
            return;
        }
        if (!timeStop(state, program, "The export was stopped before it finished.",
                      static_cast<int>(state.range(0))))
            return;
    }
}

void BM_StopGigabyteRun(benchmark::State& state)
{
    state.counters["request_MB"] =
        static_cast<double>(fs::file_size(fixtureOf<GigabyteFixture>().runRequest)) / 1e6;
    const int stage = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // At the model check, the server holds it: the run waits there until it is stopped.
        standin::StandInModelServer server;
        standin::ScriptedReply silent = standin::ScriptedReply::text("");
        silent.delaySeconds = 600;
        if (stage < 2) server.enqueue("/v1/models", silent);
        Program program(LUMISK_STUDIO_CLI, fixtureOf<GigabyteFixture>().runRequest.string(),
                        {"LUMISK_MODEL_URL=" + server.baseURL(), "LUMISK_MODEL_LIST_TIMEOUT=600"});
        const auto giveUp = Clock::now() + std::chrono::minutes(2);
        bool there = false;
        if (stage == 0) {
            while (program.running() && program.bytesRead() < (std::uint64_t{64} << 20) &&
                   Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            there = program.running() && server.requests("/v1/models").empty();
        } else if (stage == 1) {
            while (program.running() && server.requests("/v1/models").empty() && Clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            there = !server.requests("/v1/models").empty();
        } else {
            there = consoleReaches(program, "Reading the indexes");
        }
        if (!there) {
            state.SkipWithError("the runner never got to the stage");
            return;
        }
        if (!timeStop(state, program, kRunStopped, SIGTERM)) return;
        // Stopped in the scan: it never asked the server.
        if (stage == 0 && !server.requests("/v1/models").empty()) {
            state.SkipWithError("the scan had ended before the stop");
            return;
        }
    }
}

void BM_StopGigabyteExport(benchmark::State& state)
{
    const int stage = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Program program(LUMISK_EXPORT_CLI, fixtureOf<GigabyteFixture>().exportRequest.string(), {});
        if (!consoleReaches(program, stage == 0 ? "Reading the export request" : "Writing the flow")) {
            state.SkipWithError("the export never got to the stage");
            return;
        }
        if (stage == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!timeStop(state, program, "The export was stopped before it finished.", SIGTERM)) return;
    }
}

void BM_StopDuringHexBranch(benchmark::State& state)
{
    const HexBranchFixture& fixture = fixtureOf<HexBranchFixture>();
    standin::StandInModelServer server;
    for (auto _ : state) {
        server.enqueue(standin::ScriptedReply::text(fixture.reply));
        Program program(LUMISK_STUDIO_CLI, fixture.request.string(),
                        {"LUMISK_MODEL_URL=" + server.baseURL()});
        // The console shows the output just before the branch is decided.
        if (!consoleReaches(program, R"({"n":"0x1)")) {
            state.SkipWithError("the agent's output never came");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!program.running()) {
            state.SkipWithError("the branch was decided before the stop");
            return;
        }
        if (!timeStop(state, program, kRunStopped, SIGTERM)) return;
    }
}

}  // namespace

#define LUMISK_STOP_BENCHMARK(name)     \
    BENCHMARK(name)                     \
        ->Arg(SIGTERM)                  \
        ->Arg(SIGINT)                   \
        ->Arg(SIGHUP)                   \
        ->UseManualTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Iterations(10)
LUMISK_STOP_BENCHMARK(BM_StopDuringModelCheck);
LUMISK_STOP_BENCHMARK(BM_StopDuringChunkLists);
LUMISK_STOP_BENCHMARK(BM_StopDuringExport);
BENCHMARK(BM_StopGigabyteRun)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StopGigabyteExport)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StopDuringHexBranch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
