// StudioCLI from its start to its first trace line, and its peak memory over the whole run, on a
// request whose one agent searches an index of 100,000 chunks with 384-dimension embeddings (hybrid,
// so the request carries them all): a single-shot flow against a conversational one. The chat sends
// two messages, the first replayed from the turn an earlier run kept and the second asked, as the
// studio's chat sends a conversation. The model is the stand-in server, answering at once.
//
// modelNamed: 1 when the configuration names the chat model; 0 when it doesn't, and the runner asks the
// server which model it serves (the chat before its first line: that model's kept turns are replayed).
// Counters: peakMB, the runner's peak resident memory (ru_maxrss of the child).
// BM_ChatAgainstSingleShot runs the two by turns and gives their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "RandomEmbedding.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "stand-in-model/StandInModelServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

constexpr int kChunks = 100'000;
constexpr int kDimensions = 384;

std::vector<wire::WireRAGChunk> largeIndex()
{
    std::mt19937_64 random(7);
    std::vector<wire::WireRAGChunk> chunks(kChunks);
    for (int i = 0; i < kChunks; ++i) {
        wire::WireRAGChunk& chunk = chunks[static_cast<std::size_t>(i)];
        chunk.id = Uuid::make();
        chunk.breadcrumb = "Note " + std::to_string(i / 100) + ".md > Details";
        std::string text;
        while (text.size() < 700)
            text += "Note " + std::to_string(i) + " says the parcel leaves the depot on weekday mornings. ";
        chunk.searchableText = text;
        chunk.packableText = std::move(text);
        chunk.embedding = wire::makeRealArray(bench::randomUnitEmbedding(random, kDimensions));
    }
    return chunks;
}

// Start → Writer (searching the index) → End, of the given kind.
wire::WireFlowSpec flowOf(wire::FlowKind kind, const std::vector<wire::WireRAGChunk>& chunks)
{
    wire::WireFlowSpec spec;
    spec.name = "Drafting";
    spec.kind = kind;
    spec.maxHops = 5;
    spec.maxHistoryTokens = 2000;
    spec.firstAgent.name = "Writer";
    spec.firstAgent.instructions = "Write.";
    wire::WireRAGAttachment attachment;
    attachment.indexKind = wire::WireRAGIndexKind::hybrid;
    attachment.topK = 6;
    attachment.threshold = 0.01;
    attachment.chunks = wire::WireRAGChunks(chunks);
    spec.firstAgent.ragAttachments.push_back(std::move(attachment));
    spec.routing = {wire::WireFlowRouting::Single{{wire::WireFlowDestination::End{"done", true}}}};
    return spec;
}

struct RunnerRun {
    double firstLineSeconds = -1;
    double peakBytes = 0;
    int status = -1;
};

// Runs StudioCLI on the request; the time to its first standard-output line and its peak memory.
RunnerRun runRunner(const fs::path& request)
{
    RunnerRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = LUMISK_STUDIO_CLI;
    const std::string argument = request.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        if (run.firstLineSeconds < 0 && std::memchr(buffer, '\n', static_cast<std::size_t>(n)))
            run.firstLineSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
    return run;
}

// A stand-in server, and a folder with the request of each kind over the index: the chat's first
// message was answered once and kept, so its runs replay it and ask the second, as the studio's chat does.
// Writes the requests in a child process: the index's values are then never part of this process,
// whose peak memory every runner it starts would report as its own (a spawned child's peak counts
// from its parent's at the spawn).
bool writeRequests(const fs::path& folder)
{
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const std::vector<wire::WireRAGChunk> chunks = largeIndex();
        const auto write = [&](wire::FlowKind kind, const char* name, const std::string& input) {
            return bool(wire::writeRequestFile(
                folder / name,
                wire::WireFlowRunRequest{flowOf(kind, chunks), "", (folder / "package").string(), input}));
        };
        const bool written = write(wire::FlowKind::singleShot, "Single.json", R"({"request":"Hello"})") &&
                             write(wire::FlowKind::conversational, "First.json", R"(["Hello"])") &&
                             write(wire::FlowKind::conversational, "Chat.json", R"(["Hello","And then?"])");
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A stand-in server, and a folder with the request of each kind over the index: the chat's first
// message was answered once and kept, so its runs replay it and ask the second, as the studio's chat does.
struct Requests {
    explicit Requests(benchmark::State& st, bool modelNamed)
        : written(writeRequests(folder)), server(options())
    {
        if (!written) {
            st.SkipWithError("the requests can't be written");
            return;
        }
        if (modelNamed)
            setenv("LUMISK_MODEL", "stand-in", 1);
        else
            unsetenv("LUMISK_MODEL");
        setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        if (!run(folder / "First.json")) st.SkipWithError("the first turn failed");
    }
    ~Requests() { fs::remove_all(folder); }

    static standin::StandInOptions options()
    {
        standin::StandInOptions options;
        options.embeddingDimension = kDimensions;
        return options;
    }

    // One run, answered at once; nullopt when it failed.
    std::optional<RunnerRun> run(const fs::path& request)
    {
        server.enqueue(standin::ScriptedReply::text("ok"));
        RunnerRun run = runRunner(request);
        if (run.status != 0 || run.firstLineSeconds < 0) return std::nullopt;
        return run;
    }

    const fs::path folder = fs::temp_directory_path() / ("lumisk-chat-start-" + Uuid::make().toString());
    const bool written;
    standin::StandInModelServer server;
    const fs::path single = folder / "Single.json";
    const fs::path chat = folder / "Chat.json";
};

void BM_RunnerToFirstTraceLine(benchmark::State& st)
{
    Requests requests(st, st.range(1) != 0);
    const fs::path& request = st.range(0) != 0 ? requests.chat : requests.single;
    double peak = 0;
    for (auto _ : st) {
        const std::optional<RunnerRun> run = requests.run(request);
        if (!run) {
            st.SkipWithError("the run failed");
            break;
        }
        st.SetIterationTime(run->firstLineSeconds);
        peak = std::max(peak, run->peakBytes);
    }
    st.counters["peakMB"] = peak / 1e6;
}
BENCHMARK(BM_RunnerToFirstTraceLine)
    ->ArgNames({"chat", "modelNamed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two kinds run by turns, so that what else the machine does weighs on both alike. Counters: the
// median first line of each (ms), chatOverSingle (their ratio, goal 1.2 at most), the peaks (MB) and
// peakChatOverSingle.
void BM_ChatAgainstSingleShot(benchmark::State& st)
{
    Requests requests(st, st.range(0) != 0);
    std::vector<double> single;
    std::vector<double> chat;
    double singlePeak = 0;
    double chatPeak = 0;
    for (auto _ : st) {
        const std::optional<RunnerRun> one = requests.run(requests.single);
        const std::optional<RunnerRun> other = requests.run(requests.chat);
        if (!one || !other) {
            st.SkipWithError("the run failed");
            break;
        }
        single.push_back(one->firstLineSeconds * 1e3);
        chat.push_back(other->firstLineSeconds * 1e3);
        singlePeak = std::max(singlePeak, one->peakBytes / 1e6);
        chatPeak = std::max(chatPeak, other->peakBytes / 1e6);
        st.SetIterationTime(one->firstLineSeconds + other->firstLineSeconds);
    }
    if (single.empty()) return;
    st.counters["singleMS"] = median(single);
    st.counters["chatMS"] = median(chat);
    st.counters["chatOverSingle"] = median(chat) / median(single);
    st.counters["singlePeakMB"] = singlePeak;
    st.counters["chatPeakMB"] = chatPeak;
    st.counters["peakChatOverSingle"] = chatPeak / singlePeak;
}
BENCHMARK(BM_ChatAgainstSingleShot)
    ->ArgNames({"modelNamed"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
