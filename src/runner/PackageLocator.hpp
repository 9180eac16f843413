#pragma once
// Where the two C++ packages that runs and exports build lie (the runtime, LumiskRuntime, and the
// studio core with StudioCLI and ExportCLI, LumiskStudioCore), and whether CMake and a C++20
// compiler are there to build them.
//
// A package's folder is, in this order: the environment variable's value, used unchanged (not
// tested, trimmed or made absolute; an empty value counts); else a current installed copy in the
// user's data folder ($XDG_DATA_HOME/Lumisk/Packages/<Name>), installed from the copy the studio
// carries in its resources folder when the stamps (".lumisk-bundle-stamp") differ, keeping the
// earlier copy's ".build" folder so its build products survive; else the configured default (the
// source tree's package folder in a development build).
//
// The paths are worked out once per process, on first use. The toolchain probe runs `cmake
// --version` and `c++ --version` (argument lists, never a shell); a positive answer is kept for
// the process, a negative one is asked again at the next check, so that installing the tools and
// trying again works without restarting.
//
// Threads: every function here may block on files and child processes; call them off the GUI
// thread (checkReadiness() does). They may be called from several threads at once.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumisk::runner {

inline constexpr const char* kRuntimePathVariable = "LUMISK_RUNTIME_PATH";
inline constexpr const char* kStudioCorePathVariable = "LUMISK_STUDIO_CORE_PATH";
inline constexpr const char* kRuntimePackageName = "LumiskRuntime";
inline constexpr const char* kStudioCorePackageName = "LumiskStudioCore";
inline constexpr const char* kInstallFolder = "Lumisk/Packages";
inline constexpr const char* kStampFileName = ".lumisk-bundle-stamp";
inline constexpr const char* kManifestName = "CMakeLists.txt";
inline constexpr const char* kBuildFolderName = ".build";
// A stamp longer than this is read as no stamp.
inline constexpr std::size_t kMaxStampBytes = 1 << 20;

inline constexpr const char* kToolchainMissingMessage =
    "Running and exporting flows needs CMake and a C++20 compiler. Install them with your package manager "
    "(for example `sudo apt install cmake g++`), then try again.";

// The folders the locator looks in; nothing where the system gives none.
struct PackageFolders {
    std::optional<std::filesystem::path> resources;  // holds the carried copies
    std::optional<std::filesystem::path> dataHome;   // the user's data folder
    std::filesystem::path defaults;                  // holds the default package folders

    // This process's: the resources folder beside the executable (../share/lumisk-studio) when it
    // exists, else the build tree's; $XDG_DATA_HOME when absolute, else ~/.local/share.
    static PackageFolders forThisProcess();
};

// The path of a current installed copy of the package, installing it from the carried copy first
// when the stamps differ; nothing when there is no carried copy (or it has no CMakeLists.txt), no
// data folder, or the install failed and no older copy is left. Never throws.
std::optional<std::string> installedPackagePath(const std::string& name, const PackageFolders& folders);

// The package path by the three rules above, for the given variable and name. Not cached.
std::string packagePath(const char* variable, const std::string& name, const PackageFolders& folders);

// One probe command: a program found on PATH and its arguments.
struct ProbeCommand {
    std::string program;
    std::vector<std::string> arguments;
};
// `cmake --version`, then `c++ --version`.
std::vector<ProbeCommand> toolchainProbeCommands();

// True when every command starts and exits with status 0 (output discarded; a command still
// running after 30 s counts as absent and is killed). Blocks.
bool probeToolchain(const std::vector<ProbeCommand>& commands = toolchainProbeCommands());

// The process-wide answers. The paths are computed once; the toolchain answer is kept once yes.
const std::string& runtimePackagePath();
const std::string& studioCorePackagePath();
bool isToolchainAvailable();

// The readiness check's message for these answers, or nothing when all is ready: the toolchain,
// then the runtime package, then the studio-core package (a path at which nothing exists).
std::optional<std::string> readinessMessage(bool toolchainAvailable, const std::string& runtimePath,
                                            const std::string& studioCorePath);
// The check with this process's answers. Blocks (the first use installs and probes).
std::optional<std::string> readinessCheck();
// readinessCheck() on the thread pool, awaited from the GUI thread.
QCoro::Task<std::optional<std::string>> checkReadiness();

// Tests only: forget the process-wide answers so that the next use works them out again, and take
// the probe's commands from `commands` when given.
void resetPackageLocatorForTesting(std::optional<std::vector<ProbeCommand>> commands = std::nullopt);

}  // namespace lumisk::runner
