// Peak memory of a pasted text of 1 to 20 MB, from the save of the paste sheet until the build and the
// undo checkpoint that follow have ended, against the same text imported as a file. Each case runs in a child
// process of its own (this program started again), which writes its peak resident size to a file as it ends.
// Goal: the peak grows in step with the text, and a 20 MB paste peaks within 1.5 times the file.
//
// Headings-aware chunks and contextual notes, as a new index has them, with the keyword index; the
// model server's port is closed, so every note request fails at once and the run goes straight on to
// the build. Counters in MB: paste_peak, file_peak, idle_peak (the same child doing nothing), and
// paste_over_file.
//
// BM_PasteThroughTheSheet takes the path a user takes: the text pasted into the paste sheet's text box
// (a widget on the offscreen platform), Add pressed, the build and checkpoint waited for. Counters:
// sheet_peak, and box (what the filled text box added to the resident size before Add).
//
// BM_ProjectSavePeak: after such a paste has settled, the project saved to a file as the window saves it
// (a snapshot written on the calling thread). Counters: before (resident size before the save), peak
// (the highest resident size during it, the peak being reset first) and peak_over_before; goal: within
// 1.2.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ProcessMemory.hpp"
#include "RunBenchmarks.hpp"
#include "SourceFixtures.hpp"
#include "knowledge/SourceOperations.hpp"
#include "model/AppState.hpp"
#include "model/ProjectFile.hpp"
#include "screens/knowledge/PasteTextSheet.hpp"
#include "services/ModelAccess.hpp"
#include "stand-in-model/StandInModelServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using lumisk::model::AppState;

constexpr const char* kChildFlag = "--paste-memory-child";
constexpr std::size_t kMB = 1024 * 1024;

// Ends the child: its peak resident size in bytes written to `out`, then `more` figures.
int reportPeak(const char* out, bool done, const std::vector<double>& more = {})
{
    std::ofstream file(out);
    file << lumisk::bench::statusBytes("VmHWM");
    for (double figure : more) file << ' ' << figure;
    return done ? 0 : 1;
}

// Starts the peak resident size again from the current size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The child: "<out> paste <MB>", "<out> sheet <MB>", "<out> save <MB>", "<out> file <path>" or
// "<out> idle".
int runChild(int argc, char** argv)
{
    if (argc < 4) return 2;
    const std::string mode = argv[3];
    if (mode == "sheet" && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app = mode == "sheet" ? std::make_unique<QApplication>(argc, argv)
                                                            : std::make_unique<QCoreApplication>(argc, argv);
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
    double box = 0;
    if (mode == "paste" || mode == "save") {
        const std::string text = lumisk::bench::notesOfSize(std::stoul(argv[4]) * kMB);
        lumisk::knowledge::savePastedText(state, "Pasted notes", text, std::nullopt);
    } else if (mode == "sheet") {
        auto sheet = std::make_unique<lumisk::screens::PasteTextSheet>(
            &state, lumisk::screens::PasteSheetTarget::makeNew());
        sheet->show();
        QCoreApplication::processEvents();
        sheet->titleField()->setText(QStringLiteral("Pasted notes"));
        {
            const std::string text = lumisk::bench::notesOfSize(std::stoul(argv[4]) * kMB);
            const double before = lumisk::bench::statusBytes("VmRSS");
            // What a paste inserts: the clipboard's text at the cursor, one undo step.
            sheet->textEditor()->insertPlainText(
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            QCoreApplication::processEvents();
            box = lumisk::bench::statusBytes("VmRSS") - before;
        }
        sheet->saveButton()->click();
        sheet.reset();
    } else {
        lumisk::knowledge::importFiles(state, {argv[4]});
    }
    // The undo checkpoint that the save scheduled counts too: it snapshots the project.
    while (!state.project().lastBuildFinishedAt || state.selectedIndex().isBuildUnderWay() ||
           state.isCheckpointPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool done = enriched && state.selectedIndex().sources.size() == 1;
    if (mode == "sheet") return reportPeak(argv[2], done, {box});
    if (mode != "save") return reportPeak(argv[2], done);

    const fs::path project =
        fs::temp_directory_path() / ("lumisk-paste-bench-" + lumisk::Uuid::make().toString() + ".lumisk");
    const double before = lumisk::bench::statusBytes("VmRSS");
    resetPeak();
    const bool saved =
        lumisk::model::saveProjectFile(project, state.makeSnapshot(), std::nullopt).status.ok();
    std::error_code ignored;
    fs::remove(project, ignored);
    return reportPeak(argv[2], done && saved, {before});
}

// The figures a child reported (its peak resident size first), in MB; empty when it failed.
std::vector<double> childFiguresMB(std::vector<std::string> arguments)
{
    const fs::path out =
        fs::temp_directory_path() / ("lumisk-paste-bench-peak-" + lumisk::Uuid::make().toString());
    arguments.insert(arguments.begin(), {"/proc/self/exe", kChildFlag, out.string()});
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<double> figures;
    std::ifstream read(out);
    for (double figure = 0; read >> figure;) figures.push_back(figure / static_cast<double>(kMB));
    std::error_code ignored;
    fs::remove(out, ignored);
    if (!ended || figures.empty() || figures.front() <= 0) return {};
    return figures;
}

double childPeakMB(std::vector<std::string> arguments)
{
    const std::vector<double> figures = childFiguresMB(std::move(arguments));
    return figures.empty() ? -1 : figures.front();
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

// Runs a child in `mode` on a paste of the benchmark's size; its two figures (its peak, then the one it
// adds) in MB, or nothing when it failed.
std::optional<std::pair<double, double>> pasteChild(benchmark::State& bench, const char* mode)
{
    const std::vector<double> figures = childFiguresMB({mode, std::to_string(bench.range(0))});
    if (figures.size() >= 2) return std::pair{figures[0], figures[1]};
    bench.SkipWithError("the child failed");
    return std::nullopt;
}

void BM_PasteThroughTheSheet(benchmark::State& bench)
{
    for (auto _ : bench) {
        if (const auto figures = pasteChild(bench, "sheet")) {
            bench.counters["sheet_peak"] = figures->first;
            bench.counters["box"] = figures->second;
        }
    }
}

BENCHMARK(BM_PasteThroughTheSheet)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ProjectSavePeak(benchmark::State& bench)
{
    for (auto _ : bench) {
        if (const auto figures = pasteChild(bench, "save")) {
            bench.counters["before"] = figures->second;
            bench.counters["peak"] = figures->first;
            bench.counters["peak_over_before"] = figures->first / figures->second;
        }
    }
}

BENCHMARK(BM_ProjectSavePeak)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return runChild(argc, argv);
    return lumisk::bench::runBenchmarks(argc, argv);
}
