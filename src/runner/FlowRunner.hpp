#pragma once
// The bridge between the studio and the flow runner, StudioCLI: it builds the runner from the
// studio-core package with CMake (once per process), starts it on a run request file, streams what
// it prints while it runs (standard-error lines are console lines, standard-output lines trace
// events), and condenses its output and exit status into one FlowRunOutcome. It never fails by
// itself: every failure is the outcome's error message.
//
// The runner's output protocol: standard error carries console lines ("▸ " step, "✗ " failure,
// else output); standard output carries result lines (beginning with "RESULT:" at the very first
// character, kept whole) and trace events, one compact JSON object per line with "kind", "detail",
// "elapsedMS" (a whole number), and optionally "node" and "tokenEstimate"; any other line is only
// kept in the raw output. Exit status 0 is a completed run, which must have printed at least one
// result line or trace event.
//
// Building: `cmake -S P -B P/.build/debug -DCMAKE_BUILD_TYPE=Debug` when that folder has no cache,
// then `cmake --build P/.build/debug --target StudioCLI`, both into one merged pipe; the product is
// P/.build/debug/StudioCLI. Builds are serialised, in the process (a second caller waits for the
// build in progress and then finds its product) and across processes (a lock file in the build
// folder), so that two runs, or a run and an export, never build in one folder at once.
//
// Threads: GUI thread; the coroutines await child processes without blocking it. Callbacks are
// called on the GUI thread, in the order each source wrote its lines.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lumisk/core/Uuid.hpp"
#include "model/RunRecords.hpp"
#include "runner/RequestFile.hpp"

namespace lumisk::runner {

using model::FlowRunOutcome;
using model::FlowTraceEvent;

inline constexpr const char* kRunnerProduct = "StudioCLI";
inline constexpr const char* kExportProduct = "ExportCLI";

// Why a product couldn't be made ready.
struct FlowRunOutcomeError {
    std::string message;
    std::string rawOutput;
    friend bool operator==(const FlowRunOutcomeError&, const FlowRunOutcomeError&) = default;
};
// The product's path, or why it isn't there.
using PreparedProduct = std::variant<std::filesystem::path, FlowRunOutcomeError>;

using ConsoleCallback = std::function<void(const std::string& line)>;
using TraceCallback = std::function<void(const FlowTraceEvent& event)>;

namespace FlowRunner {

// The trace-line reader: a JSON object with "kind" and "detail" strings and a whole "elapsedMS"
// that fits 64 bits; "node" and "tokenEstimate" taken when of the right type. Nothing otherwise.
std::optional<FlowTraceEvent> parseTraceEvent(std::string_view line);

// The outcome of a runner that exited with `exitStatus` after printing these texts.
FlowRunOutcome outcomeOf(int exitStatus, const std::string& standardOutput, const std::string& standardError);

// The caches folder ($XDG_CACHE_HOME, else ~/.cache, else the temp folder) + "Lumisk/Builds/<ID>".
// Touches nothing.
std::filesystem::path packageDirectory(const Uuid& flowID);

// Removes the file or folder; any failure is ignored.
void removeFile(const std::filesystem::path& path);

// <package>/.build/debug/<product>.
std::filesystem::path productLocation(const std::string& packagePath, const std::string& product);

// The argument lists of a product's build: the configure step (only when the build folder has no
// cache yet) and the build step. Each is {program, arguments...}.
std::vector<std::vector<std::string>> buildCommands(const std::string& packagePath,
                                                    const std::string& runtimePath,
                                                    const std::string& product, bool configured);

// Builds `product` of the package, serialised with every other build of it. Every output line is
// given to onLine (untrimmed); the result is the product's path or the error with the whole
// output. Texts of the failure: "Couldn't start cmake: …" and "Couldn't build <product> (exit N)".
QCoro::Task<PreparedProduct> buildProduct(std::string packagePath, std::string runtimePath,
                                          std::string product, ConsoleCallback onLine);

// Builds `product` with the console lines a first run shows around the build: "▸ Checking…" or
// "▸ Building…", each output line trimmed and indented, then "▸ Build tools ready in N.N s" or
// "✗ …didn't compile…". Each output line also goes to onOutput as it came, when there is one.
QCoro::Task<PreparedProduct> buildWithConsole(std::string packagePath, std::string product,
                                              ConsoleCallback onConsole, ConsoleCallback onOutput);

// Makes sure the runner is built: at once when this process built it and the file is still there;
// else builds it with its console lines ("▸ Checking…" or "▸ Building…", the indented build output,
// "▸ Build tools ready in N.N s" or "✗ …didn't compile…"). Nothing is prepared before the first run
// or export of the session asks for it.
QCoro::Task<PreparedProduct> prepareCLI(ConsoleCallback onConsole);

// Writes a run request with `write`, hands it to the runner and waits for the runner's end. A
// request that can't be written ends the run with the writer's message, before anything is built.
QCoro::Task<FlowRunOutcome> run(RequestWriter write, ConsoleCallback onConsole, TraceCallback onTrace);

// Tests only: forget the built runner, so that the next run builds again.
void forgetPreparedCLIForTesting();
// Benchmarks and tests: take this file as the built runner, as a first build would leave it.
void usePreparedCLIForTesting(const std::filesystem::path& runner);

}  // namespace FlowRunner

}  // namespace lumisk::runner
