#pragma once
// Configuring an exported package afresh for release and building one library target of it with
// CMake and Ninja, as a project that links it would, without a compiler cache.
//
// Counters: the size in MB of one file the export wrote; configure and build seconds, the build's CPU
// seconds; the peak memory of the largest process of each (the compiler or the assembler when
// building) and of the export, from wait4's resource usage.
//
// The build runs as many compiles at once as Ninja chooses, or LUMISK_BENCH_BUILD_JOBS when set (on a
// machine shared with other builds, whose memory they share too).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.hpp"

namespace lumisk::bench {

// Adds LUMISK_BENCH_BUILD_JOBS, when set, to a "cmake --build" command as its number of jobs.
inline void appendBuildJobs(std::vector<std::string>& command)
{
    if (const char* jobs = std::getenv("LUMISK_BENCH_BUILD_JOBS"); jobs && *jobs) {
        command.push_back("-j");
        command.push_back(jobs);
    }
}

// Exports the package `name` into `home`/out with `exportTo(folder)` (returning whether it succeeded)
// in a child of its own, so that this process stays small, then configures and builds its `target`
// in each iteration (manual time). `sizeCounter` names the counter of the size of `sizedFile`, a path
// inside the package. `home` is emptied first and removed at the end.
template <class Export>
void configureAndBuildPackage(benchmark::State& state, const std::filesystem::path& home,
                              const std::string& name, const std::string& target,
                              const std::filesystem::path& sizedFile, const char* sizeCounter,
                              Export exportTo)
{
    namespace fs = std::filesystem;
    fs::remove_all(home);
    const fs::path out = home / "out";
    fs::create_directories(out);
    unsetenv("CMAKE_CXX_COMPILER_LAUNCHER");
    unsetenv("CMAKE_BUILD_PARALLEL_LEVEL");

    const ChildRun exported = runForked([&] { return exportTo(out); });
    if (!exported.ok) {
        state.SkipWithError("the export failed");
        return;
    }
    const fs::path package = out / name;
    const fs::path build = home / "build";
    const fs::path log = home / "build.log";
    const std::vector<std::string> configure{"cmake",
                                             "-S",
                                             package.string(),
                                             "-B",
                                             build.string(),
                                             "-G",
                                             "Ninja",
                                             "-DCMAKE_BUILD_TYPE=Release",
                                             "-DCMAKE_OPTIMIZE_DEPENDENCIES=ON"};
    std::vector<std::string> make{"cmake", "--build", build.string(), "--target", target};
    appendBuildJobs(make);
    ChildRun configured, built;
    for (auto _ : state) {
        fs::remove_all(build);
        configured = runChild(configure, log);
        built = runChild(make, log);
        if (!configured.ok || !built.ok) {
            state.SkipWithError(("the package didn't build; see " + log.string()).c_str());
            return;
        }
        state.SetIterationTime(configured.seconds + built.seconds);
    }
    state.counters[sizeCounter] = static_cast<double>(fs::file_size(package / sizedFile)) / 1e6;
    state.counters["export_peak_MB"] = exported.peakBytes / 1e6;
    state.counters["configure_s"] = configured.seconds;
    state.counters["build_s"] = built.seconds;
    state.counters["build_cpu_s"] = built.cpuSeconds;
    state.counters["configure_peak_MB"] = configured.peakBytes / 1e6;
    state.counters["build_peak_MB"] = built.peakBytes / 1e6;
    fs::remove_all(home);
}

}  // namespace lumisk::bench
