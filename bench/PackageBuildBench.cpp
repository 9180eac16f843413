// Configuring and building an exported flow package whose flow searches an index of 1,000, 10,000
// or 100,000 chunks of about 700 bytes with 384-dimension embeddings (float-precision decimals, as a
// model server sends them). The package is written once per size by the export, in a forked child;
// each iteration configures it afresh for release and builds its library with CMake and Ninja, as a
// project that links it would, without a compiler cache. The runtime copy the package carries is the
// same for every size and is not built: the library target alone is (a static library needs no other
// library built first, CMAKE_OPTIMIZE_DEPENDENCIES).
//
// Counters: the flow's JSON in MB; configure and build seconds, the build's CPU seconds; the peak
// memory of the largest process of each (the compiler or the assembler when building) and of the
// export, from wait4's resource usage.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "HarbourFlow.hpp"
#include "PackageBuild.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowPackage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

constexpr const char* kPackageName = "HarbourLog";

void BM_ConfigureAndBuildPackage(benchmark::State& state)
{
    const int chunks = static_cast<int>(state.range(0));
    bench::configureAndBuildPackage(
        state, fs::path(LUMISK_PACKAGE_BUILD_HOME) / std::to_string(chunks), kPackageName,
        flow::flowPackageNames(kPackageName, {}).identifier, fs::path("src") / "specs" / "Search.json",
        "spec_MB", [chunks](const fs::path& out) {
            const wire::WireProjectExportRequest request{
                {bench::searchingFlow(chunks)}, kPackageName, out.string(), LUMISK_RUNTIME_SOURCE_DIR};
            return flow::exportFlowPackage(request, [](const std::string&) {}).ok();
        });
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
