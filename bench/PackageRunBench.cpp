// The peak memory of a program that runs an exported flow package against StudioCLI's, on one run of
// the same flow: an agent that searches an index of 100,000 chunks of about 700 bytes with
// 384-dimension embeddings (float-precision decimals, as a model server sends them), then an End.
// The package carries the flow as JSON embedded in the program; StudioCLI reads it from a request
// file. The model is the stand-in server, answering at once.
//
// The request and the package are written once, in a forked child (so that this process stays
// small: a program it starts later begins with its resident memory), and the package is built with
// a program that links it and runs the flow once, in a folder kept between runs of the benchmark.
// Counters: studio_peak_MB and package_peak_MB (ru_maxrss of each child), and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "HarbourFlow.hpp"
#include "lumisk/flow/FlowExport.hpp"
#include "lumisk/flow/FlowPackage.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "stand-in-model/StandInModelServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

constexpr int kChunks = 100'000;
constexpr const char* kPackageName = "HarbourLog";
constexpr const char* kInput = R"({"request":"When did the boats come in?"})";

// The request, the package and the program that runs it; an empty string when all is ready, else
// what failed.
std::string prepare(const fs::path& home)
{
    const fs::path request = home / "request.json";
    const fs::path package = home / "out" / kPackageName;
    fs::create_directories(home / "out");
    const bench::ChildRun written = bench::runForked([&] {
        wire::WireFlowSpec flow = bench::searchingFlow(kChunks);
        flow.maxHops = 10;
        return wire::writeRequestFile(request,
                                      wire::WireFlowRunRequest{flow, "", (home / "F").string(), kInput}) &&
               flow::exportFlowPackage(
                   wire::WireProjectExportRequest{
                       {flow}, kPackageName, (home / "out").string(), LUMISK_RUNTIME_SOURCE_DIR},
                   [](const std::string&) {});
    });
    if (!written.ok) return "the request or the package couldn't be written";

    // The program: the flow run once on the input, as a project that links the package would run it.
    wire::WireFlowSpec named;
    named.name = "Search";
    const flow::FlowPackageNames names = flow::flowPackageNames(kPackageName, {named});
    const fs::path program = home / "program";
    fs::create_directories(program);
    std::ofstream(program / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.25)\nproject(PackageRun LANGUAGES CXX)\n"
        << "set(CMAKE_CXX_STANDARD 20)\nset(CMAKE_CXX_STANDARD_REQUIRED ON)\n"
        << "add_subdirectory(\"" << package.string() << "\" package)\n"
        << "add_executable(package_run main.cpp)\ntarget_link_libraries(package_run PRIVATE "
        << names.identifier << ")\n";
    std::ofstream(program / "main.cpp")
        << "#include <cstdio>\n\n#include \"" << names.fileStem << "/" << names.fileStem << ".hpp\"\n\n"
        << "int main()\n{\n    " << names.identifier << "::" << names.classNames.front() << " flow;\n"
        << "    const auto run = flow.run(R\"(" << kInput << ")\");\n"
        << "    if (!run.ok()) std::fprintf(stderr, \"%s\\n\", run.error.c_str());\n"
        << "    return run.ok() ? 0 : 1;\n}\n";
    const fs::path log = home / "build.log";
    std::vector<std::string> configure{"cmake",
                                       "-S",
                                       program.string(),
                                       "-B",
                                       (home / "build").string(),
                                       "-G",
                                       "Ninja",
                                       "-DCMAKE_BUILD_TYPE=Release"};
    // The runtime copy the package carries builds with it: a compiler cache, when there is one, keeps
    // that short on a second run.
    if (const char* launcher = std::getenv("CMAKE_CXX_COMPILER_LAUNCHER"))
        configure.push_back(std::string("-DCMAKE_CXX_COMPILER_LAUNCHER=") + launcher);
    if (!bench::runChild(configure, log).ok ||
        !bench::runChild({"cmake", "--build", (home / "build").string(), "--target", "package_run"}, log).ok)
        return "the program didn't build; see " + log.string();
    return {};
}

void BM_PackageAgainstStudioCLI(benchmark::State& state)
{
    const fs::path home = LUMISK_PACKAGE_RUN_HOME;
    if (const std::string failed = prepare(home); !failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    standin::StandInModelServer server;
    setenv("LUMISK_MODEL_URL", server.baseURL().c_str(), 1);
    setenv("LUMISK_MODEL", "stand-in", 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    unsetenv("LUMISK_API_KEY");
    unsetenv("LUMISK_EMBEDDING_MODEL");
    const fs::path log = home / "run.log";
    const std::vector<std::string> studioRun{LUMISK_STUDIO_CLI, (home / "request.json").string()};
    const std::vector<std::string> packageRun{(home / "build" / "package_run").string()};
    double studioPeak = 0;
    double packagePeak = 0;
    for (auto _ : state) {
        server.enqueue(standin::ScriptedReply::text("At dawn."));
        const bench::ChildRun studio = bench::runChild(studioRun, log);
        server.enqueue(standin::ScriptedReply::text("At dawn."));
        const bench::ChildRun package = bench::runChild(packageRun, log);
        if (!studio.ok || !package.ok) {
            state.SkipWithError(("a run failed; see " + log.string()).c_str());
            return;
        }
        studioPeak = std::max(studioPeak, studio.peakBytes);
        packagePeak = std::max(packagePeak, package.peakBytes);
    }
    state.counters["studio_peak_MB"] = studioPeak / 1e6;
    state.counters["package_peak_MB"] = packagePeak / 1e6;
    state.counters["package_to_studio"] = studioPeak > 0 ? packagePeak / studioPeak : 0;
}
BENCHMARK(BM_PackageAgainstStudioCLI)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
