#pragma once
// The data, cache and config folders that every end-to-end test of a ctest run shares, in the build
// tree: the packages are installed into its data folder and the bridge builds the real runner and
// export tool there, once, instead of once per test program. The first-run test empties it first, so
// that what it sees is a first build; ctest runs the others after it. A lock file keeps programs
// started by hand at the same time out of each other's way.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "runner/FlowRunner.hpp"
#include "runner/PackageLocator.hpp"

namespace lumisk::test {

class EndToEndHome {
public:
    static std::filesystem::path path() { return LUMISK_END_TO_END_HOME; }

    // Points this process's package locator and bridge at the shared folders, and waits until no
    // other program uses them; the folders stay this program's until it ends.
    static void enter()
    {
        const std::filesystem::path root = path();
        std::filesystem::create_directories(root);
        static const int lock = [&] {
            const int fd = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            }
            return fd;
        }();
        (void)lock;
        for (const char* variable :
             {"LUMISK_RUNTIME_PATH", "LUMISK_STUDIO_CORE_PATH", "LUMISK_MODEL", "LUMISK_EMBEDDING_MODEL"})
            unsetenv(variable);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // Frugal builds on a shared machine; compiler caching where there is one.
        setenv("CMAKE_BUILD_PARALLEL_LEVEL", "3", 1);
        if (!std::getenv("CMAKE_CXX_COMPILER_LAUNCHER") &&
            !QStandardPaths::findExecutable("ccache").isEmpty())
            setenv("CMAKE_CXX_COMPILER_LAUNCHER", "ccache", 1);
        setenv("CCACHE_BASEDIR", root.c_str(), 1);
        forgetAnswers();
    }

    static void leave()
    {
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "CCACHE_BASEDIR",
                                     "LUMISK_MODEL_URL", "LUMISK_API_KEY"})
            unsetenv(variable);
        forgetAnswers();
    }

    // Removes everything the earlier tests left: the next run installs the packages and builds the
    // runner from scratch.
    static void clear()
    {
        for (const char* folder : {"data", "cache", "config", "work"})
            std::filesystem::remove_all(path() / folder);
        forgetAnswers();
    }

    // A folder of the test's own under the shared one, empty.
    static std::filesystem::path emptyFolder(const std::string& name)
    {
        const std::filesystem::path folder = path() / "work" / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

    // The studio-core package as the bridge installed it.
    static std::filesystem::path installedPackage(const char* name)
    {
        return path() / "data" / runner::kInstallFolder / name;
    }

private:
    static void forgetAnswers()
    {
        runner::resetPackageLocatorForTesting();
        runner::FlowRunner::forgetPreparedCLIForTesting();
    }
};

struct ProgramOutcome {
    int exitCode = -1;
    std::string output;
};

// Runs `program` to its end in this process's environment; its standard output and error, merged.
inline ProgramOutcome runProgram(const std::string& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), arguments);
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll().toStdString()};
}

inline ProgramOutcome runCMake(const QStringList& arguments)
{
    return runProgram("cmake", arguments);
}

// Every file of a folder (but its build folder) by path relative to it, with its bytes.
inline std::map<std::string, std::string> packageFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == runner::kBuildFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[std::filesystem::relative(it->path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Whether a package's runtime copy is the installed runtime, file for file: the one the runner's
// build has compiled. Returns what differs, or nothing.
inline std::string carriedRuntimeDiffers(const std::filesystem::path& package)
{
    std::map<std::string, std::string> carried = packageFiles(package / runner::kRuntimePackageName);
    std::map<std::string, std::string> installed =
        packageFiles(EndToEndHome::installedPackage(runner::kRuntimePackageName));
    carried.erase(runner::kStampFileName);
    installed.erase(runner::kStampFileName);
    if (carried.empty() || carried != installed)
        return package.filename().string() + ": the LumiskRuntime copy differs from the installed runtime";
    return {};
}

// Configures `source` (a package, or a project that adds packages) in `build`, for Ninja, and
// builds `library` alone: a static library needs its runtime only when something links it, so the
// generated sources compile without the runtime's objects. Returns the failure's output, or nothing
// when it built.
inline std::string buildLibraryOnly(const std::filesystem::path& source, const std::string& library,
                                    const std::filesystem::path& build)
{
    std::filesystem::remove_all(build);
    const ProgramOutcome configured =
        runCMake({"-S", QString::fromStdString(source.string()), "-B", QString::fromStdString(build.string()),
                  "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_OPTIMIZE_DEPENDENCIES=ON"});
    if (configured.exitCode != 0) return "configure failed:\n" + configured.output;
    const ProgramOutcome built = runCMake(
        {"--build", QString::fromStdString(build.string()), "--target", QString::fromStdString(library)});
    if (built.exitCode != 0) return "build failed:\n" + built.output;
    if (built.output.find("lumisk_runtime") != std::string::npos ||
        built.output.find("lumisk_search") != std::string::npos)
        return "the runtime copy was built again:\n" + built.output;
    return {};
}

// Configures `source` in `build` for release, for Ninja, with every warning of -Wall -Wextra an error,
// and builds all of it. Returns the failure's output, or what CMake or the compiler warned of, or
// nothing when it built cleanly.
inline std::string buildForRelease(const std::filesystem::path& source, const std::filesystem::path& build)
{
    std::filesystem::remove_all(build);
    const ProgramOutcome configured =
        runCMake({"-S", QString::fromStdString(source.string()), "-B", QString::fromStdString(build.string()),
                  "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"});
    if (configured.exitCode != 0) return "configure failed:\n" + configured.output;
    if (configured.output.find("CMake Warning") != std::string::npos)
        return "CMake warned:\n" + configured.output;
    const ProgramOutcome built = runCMake({"--build", QString::fromStdString(build.string())});
    if (built.exitCode != 0) return "build failed:\n" + built.output;
    if (built.output.find("warning") != std::string::npos) return "the build warned:\n" + built.output;
    return {};
}

// Builds an exported package as its user would (its CMakeLists.txt alone, taking in the runtime copy
// it carries), except for the runtime copy's own sources: they must be the installed runtime's, which
// the runner's build has just compiled, so only the generated library is compiled here. Returns the
// failure's output, or nothing when it built.
inline std::string buildExportedPackage(const std::filesystem::path& package, const std::string& library,
                                        const std::filesystem::path& build)
{
    if (std::string differs = carriedRuntimeDiffers(package); !differs.empty()) return differs;
    return buildLibraryOnly(package, library, build);
}

}  // namespace lumisk::test
