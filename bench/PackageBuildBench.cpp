// Configuring and building an exported flow package whose flow searches an index of 1,000, 10,000
// or 100,000 chunks of about 700 bytes with 384-dimension embeddings (float-precision decimals, as a
// model server sends them). The package is written once per size by the export, in this process;
// each iteration configures it afresh for release and builds its library with CMake and Ninja, as a
// project that links it would, without a compiler cache. The runtime copy the package carries is the
// same for every size and is not built: the library target alone is (a static library needs no other
// library built first, CMAKE_OPTIMIZE_DEPENDENCIES).
//
// Counters: the flow's JSON in MB; configure and build seconds; the peak memory of the largest
// process of each (the compiler or the assembler when building) and of the export, from wait4's
// resource usage.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "HarbourFlow.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowPackage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

constexpr const char* kPackageName = "HarbourLog";

void BM_ConfigureAndBuildPackage(benchmark::State& state)
{
    const int chunks = static_cast<int>(state.range(0));
    const fs::path home = fs::path(LUMISK_PACKAGE_BUILD_HOME) / std::to_string(chunks);
    fs::remove_all(home);
    fs::create_directories(home / "out");
    unsetenv("CMAKE_CXX_COMPILER_LAUNCHER");
    unsetenv("CMAKE_BUILD_PARALLEL_LEVEL");

    // The export runs in a child of its own: a process started later by this one would otherwise
    // count this one's peak as its own (exec keeps the peak of the memory it replaces).
    const pid_t exporter = fork();
    if (exporter == 0) {
        const wire::WireProjectExportRequest request{
            {bench::searchingFlow(chunks)}, kPackageName, (home / "out").string(), LUMISK_RUNTIME_SOURCE_DIR};
        _exit(flow::exportFlowPackage(request, [](const std::string&) {}) ? 0 : 1);
    }
    int status = 0;
    rusage exportUsage{};
    if (exporter < 0 || wait4(exporter, &status, 0, &exportUsage) != exporter || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        state.SkipWithError("the export failed");
        return;
    }
    const fs::path package = home / "out" / kPackageName;
    const std::string library = flow::flowPackageNames(kPackageName, {}).identifier;
    const fs::path log = home / "build.log";
    bench::ChildRun configured, built;
    for (auto _ : state) {
        fs::remove_all(home / "build");
        configured =
            bench::runChild({"cmake", "-S", package.string(), "-B", (home / "build").string(), "-G", "Ninja",
                             "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_OPTIMIZE_DEPENDENCIES=ON"},
                            log);
        built = bench::runChild({"cmake", "--build", (home / "build").string(), "--target", library}, log);
        if (!configured.ok || !built.ok) {
            state.SkipWithError(("the package didn't build; see " + log.string()).c_str());
            return;
        }
        state.SetIterationTime(configured.seconds + built.seconds);
    }
    state.counters["spec_MB"] =
        static_cast<double>(fs::file_size(package / "src" / "specs" / "Search.json")) / 1e6;
    state.counters["export_peak_MB"] = static_cast<double>(exportUsage.ru_maxrss) * 1024.0 / 1e6;
    state.counters["configure_s"] = configured.seconds;
    state.counters["build_s"] = built.seconds;
    state.counters["configure_peak_MB"] = configured.peakBytes / 1e6;
    state.counters["build_peak_MB"] = built.peakBytes / 1e6;
    fs::remove_all(home);
}
BENCHMARK(BM_ConfigureAndBuildPackage)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
