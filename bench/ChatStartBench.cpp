// StudioCLI from its start to its first trace line, and its peak memory over the whole run, on a
// request whose one agent searches an index of 100,000 chunks with 384-dimension embeddings (hybrid,
// so the request carries them all): a single-shot flow against a conversational one. The chat sends
// two messages, the first replayed from the turn an earlier run kept and the second asked, as the
// studio's chat sends a conversation. The model is the stand-in server, answering at once.
//
// modelNamed: 1 when the configuration names the chat model; 0 when it doesn't, and the runner asks the
// server which model it serves (the chat before its first line: that model's kept turns are replayed).
// Counters: peakMB, the runner's peak resident memory (ru_maxrss of the child).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

void BM_RunnerToFirstTraceLine(benchmark::State& st)
{
    const bool chat = st.range(0) != 0;
    if (st.range(1) != 0)
        setenv("LUMISK_MODEL", "stand-in", 1);
    else
        unsetenv("LUMISK_MODEL");
    standin::StandInOptions options;
    options.embeddingDimension = kDimensions;
    standin::StandInModelServer server(options);
    setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
    const fs::path folder = fs::temp_directory_path() / ("lumisk-chat-start-" + Uuid::make().toString());
    fs::create_directories(folder);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    static const std::vector<wire::WireRAGChunk> chunks = largeIndex();
    const wire::WireFlowSpec spec =
        flowOf(chat ? wire::FlowKind::conversational : wire::FlowKind::singleShot, chunks);
    const std::string package = (folder / "package").string();
    const auto write = [&](const std::string& input) {
        const fs::path path = folder / "LumiskRunRequest.json";
        const Status written =
            wire::writeRequestFile(path, wire::WireFlowRunRequest{spec, "", package, input});
        if (!written) st.SkipWithError(written.error().message().c_str());
        return path;
    };
    // The chat's first message is answered once, and kept: the measured runs replay it.
    if (chat) {
        server.enqueue(standin::ScriptedReply::text("ok"));
        if (runRunner(write(R"(["Hello"])")).status != 0) st.SkipWithError("the first turn failed");
    }
    const fs::path request = write(chat ? R"(["Hello","And then?"])" : R"({"request":"Hello"})");
    double peak = 0;
    for (auto _ : st) {
        server.enqueue(standin::ScriptedReply::text("ok"));
        const RunnerRun run = runRunner(request);
        if (run.status != 0 || run.firstLineSeconds < 0) {
            st.SkipWithError("the run failed");
            break;
        }
        st.SetIterationTime(run.firstLineSeconds);
        peak = std::max(peak, run.peakBytes);
    }
    st.counters["peakMB"] = peak / 1e6;
    fs::remove_all(folder);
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

}  // namespace

BENCHMARK_MAIN();
