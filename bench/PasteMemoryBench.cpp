// Peak memory of a pasted text of 1 to 20 MB, from the save of the paste sheet until the build and the
// undo checkpoint that follow have ended, against the same text imported as a file. Each case runs in a child
// process of its own (this program started again), which writes its peak resident size to a file as it ends.
// Goal: the peak grows in step with the text, and a 20 MB paste peaks within 1.5 times the file.
//
// Headings-aware chunks and contextual notes, as a new index has them, with the keyword index; the
// model server's port is closed, so every note request fails at once and the run goes straight on to
// the build. Counters in MB: paste_peak, file_peak, idle_peak (the same child doing nothing), and
// paste_over_file.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProcessMemory.hpp"
#include "RunBenchmarks.hpp"
#include "SourceFixtures.hpp"
#include "knowledge/SourceOperations.hpp"
#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumisk::model::AppState;

constexpr const char* kChildFlag = "--paste-memory-child";
constexpr std::size_t kMB = 1024 * 1024;

// Ends the child: its peak resident size in bytes written to `out`.
int reportPeak(const char* out, bool done)
{
    std::ofstream(out) << lumisk::bench::statusBytes("VmHWM");
    return done ? 0 : 1;
}

// The child: "<out> paste <MB>", "<out> file <path>" or "<out> idle".
int runChild(int argc, char** argv)
{
    if (argc < 4) return 2;
    QCoreApplication app(argc, argv);
    const std::string mode = argv[3];
    if (mode == "idle") return reportPeak(argv[2], true);
    if (argc < 5) return 2;

    lumisk::standin::StandInModelServer closed;
    lumisk::llm::ModelConfiguration configuration;
    configuration.baseURL = closed.baseURL();
    configuration.model = "stand-in";
    closed.stop();
    const lumisk::services::ScopedModelClient client(configuration);

    AppState state;
    lumisk::bench::searchByKeywordOnly(state);
    lumisk::model::Variant variant = state.currentVariant();
    variant.settings.enrichments = {lumisk::model::Enrichment::contextualNotes};
    state.updateCurrentVariant(variant);
    bool enriched = false;  // the chunks were handed to enrichment, the step that copied the text
    QObject::connect(&state, &AppState::itemChanged,
                     [&] { enriched = enriched || state.selectedIndex().isEnriching; });
    if (mode == "paste") {
        const std::string text = lumisk::bench::notesOfSize(std::stoul(argv[4]) * kMB);
        lumisk::knowledge::savePastedText(state, "Pasted notes", text, std::nullopt);
    } else {
        lumisk::knowledge::importFiles(state, {argv[4]});
    }
    // The undo checkpoint that the save scheduled counts too: it snapshots the project.
    while (!state.project().lastBuildFinishedAt || state.selectedIndex().isBuildUnderWay() ||
           state.isCheckpointPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return reportPeak(argv[2], enriched && state.selectedIndex().sources.size() == 1);
}

// The peak resident size of this program started as a child with the arguments, in MB; negative
// when it failed.
double childPeakMB(std::vector<std::string> arguments)
{
    const fs::path out =
        fs::temp_directory_path() / ("lumisk-paste-bench-peak-" + lumisk::Uuid::make().toString());
    arguments.insert(arguments.begin(), {"/proc/self/exe", kChildFlag, out.string()});
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double peak = -1;
    std::ifstream(out) >> peak;
    std::error_code ignored;
    fs::remove(out, ignored);
    return ended && peak > 0 ? peak / static_cast<double>(kMB) : -1;
}

void BM_PastePeakMemory(benchmark::State& bench)
{
    const auto megabytes = static_cast<std::size_t>(bench.range(0));
    const fs::path file =
        fs::temp_directory_path() / ("lumisk-paste-bench-" + std::to_string(megabytes) + ".md");
    std::ofstream(file, std::ios::binary) << lumisk::bench::notesOfSize(megabytes * kMB);
    for (auto _ : bench) {
        const double paste = childPeakMB({"paste", std::to_string(megabytes)});
        const double imported = childPeakMB({"file", file.string()});
        const double idle = childPeakMB({"idle"});
        if (paste < 0 || imported < 0 || idle < 0) bench.SkipWithError("a child failed");
        bench.counters["paste_peak"] = paste;
        bench.counters["file_peak"] = imported;
        bench.counters["idle_peak"] = idle;
        bench.counters["paste_over_file"] = paste / imported;
    }
    std::error_code ignored;
    fs::remove(file, ignored);
}

BENCHMARK(BM_PastePeakMemory)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return runChild(argc, argv);
    return lumisk::bench::runBenchmarks(argc, argv);
}
