/*
 * Works out which folder each of two packages is built from and whether the build tools run, then
 * turns both answers into one optional message. A path request goes from a process-wide cache to
 * packagePath(), which may call installedPackagePath() to copy a carried package into the user's
 * data folder. A fresh copy is built in a staging folder and takes its final name only in the last
 * step. The cached answers share one mutex, which stays locked while an answer is worked out, so
 * callers on other threads wait for it.
 */
#include "runner/PackageLocator.hpp"

#include <QCoro/QCoroFuture>
#include <QProcess>
#include <QUuid>
#include <QtConcurrent>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "lumisk/text/Text.hpp"

namespace lumisk::runner {

namespace fs = std::filesystem;

namespace {

// A variable set to an empty value counts as unset here, unlike in packagePath(), which takes it
// as it is.
std::optional<fs::path> environmentPath(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// The error_code overload turns a failed lookup, such as a folder that may not be entered, into
// false instead of an exception.
bool exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

bool hasManifest(const fs::path& package)
{
    std::error_code error;
    return fs::is_regular_file(package / kManifestName, error);
}

// The stamp's text, or nothing when the file is missing, unreadable, too large or not UTF-8.
std::optional<std::string> readStamp(const fs::path& package)
{
    std::ifstream in(package / kStampFileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last read usually comes up short and fails, but gcount() still tells what arrived: a
    // 5000-byte stamp comes as 4096 bytes, then 904, and the third read gives 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked per chunk, so an oversized file is given up at most one chunk past the limit
        // rather than read whole.
        if (text.size() > kMaxStampBytes) return std::nullopt;
    }
    if (in.bad() || !text::isValidUtf8(text)) return std::nullopt;
    return text;
}

// The fallback when an install fails: a copy with another stamp still serves, as long as its
// manifest is there.
std::optional<std::string> olderCopy(const fs::path& installed)
{
    if (hasManifest(installed)) return installed.string();
    return std::nullopt;
}

}  // namespace

PackageFolders PackageFolders::forThisProcess()
{
    PackageFolders folders;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = executable.parent_path() / ".." / "share" / "lumisk-studio";
        if (fs::is_directory(beside, error)) folders.resources = fs::weakly_canonical(beside, error);
    }
    if (!folders.resources && fs::is_directory(LUMISK_BUILD_RESOURCES_DIR, error))
        folders.resources = fs::path(LUMISK_BUILD_RESOURCES_DIR);
    // A relative XDG_DATA_HOME is passed over in favour of HOME. With neither usable, dataHome
    // stays empty and installedPackagePath() installs nothing.
    if (auto xdg = environmentPath("XDG_DATA_HOME"); xdg && xdg->is_absolute())
        folders.dataHome = *xdg;
    else if (auto home = environmentPath("HOME"))
        folders.dataHome = *home / ".local" / "share";
    folders.defaults = fs::path(LUMISK_DEFAULT_PACKAGES_DIR);
    return folders;
}

std::optional<std::string> installedPackagePath(const std::string& name, const PackageFolders& folders)
{
    if (!folders.resources) return std::nullopt;
    const fs::path carried = *folders.resources / name;
    if (!hasManifest(carried)) return std::nullopt;
    if (!folders.dataHome) return std::nullopt;
    const fs::path installFolder = *folders.dataHome / kInstallFolder;
    const fs::path installed = installFolder / name;

    const auto carriedStamp = readStamp(carried);
    const auto installedStamp = readStamp(installed);
    // Two unreadable stamps don't count as equal, so a package without a stamp is copied again on
    // each call. The manifest test catches an installed folder that kept its stamp but lost its
    // content.
    if (carriedStamp && installedStamp && *carriedStamp == *installedStamp && hasManifest(installed))
        return installed.string();

    std::error_code error;
    fs::create_directories(installFolder, error);
    if (error) return olderCopy(installed);
    // Staging lies beside the target so that the last step can be a rename, and the UUID keeps two
    // processes installing at once out of each other's folder.
    const fs::path staging =
        installFolder /
        (name + ".installing-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    fs::copy(carried, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        fs::remove_all(staging, error);
        return olderCopy(installed);
    }
    // symlink_status() doesn't follow links, so a dangling link at the target is also seen and
    // cleared away.
    if (fs::exists(fs::symlink_status(installed, error))) {
        // The earlier build products come along, so the next build is incremental.
        const fs::path build = installed / kBuildFolderName;
        // Must come before the old copy is removed. A failed move is ignored, since it only costs
        // a full build.
        if (fs::is_directory(build, error)) fs::rename(build, staging / kBuildFolderName, error);
        error.clear();
        // A rename can't replace a folder that isn't empty, so the old copy has to go first.
        fs::remove_all(installed, error);
        if (error) {
            fs::remove_all(staging, error);
            return olderCopy(installed);
        }
    }
    // If another process has put its copy here meanwhile, the rename fails and olderCopy() returns
    // that one.
    fs::rename(staging, installed, error);
    if (error) {
        fs::remove_all(staging, error);
        return olderCopy(installed);
    }
    return installed.string();
}

std::string packagePath(const char* variable, const std::string& name, const PackageFolders& folders)
{
    if (const char* value = std::getenv(variable)) return value;
    if (auto installed = installedPackagePath(name, folders)) return *installed;
    return (folders.defaults / name).string();
}

std::vector<ProbeCommand> toolchainProbeCommands()
{
    return {{"cmake", {"--version"}}, {"c++", {"--version"}}};
}

// Commands run one after another and the first failure ends the probe; an empty list gives true.
// One command can hold the caller for about 30 + 30 + 5 = 65 seconds.
bool probeToolchain(const std::vector<ProbeCommand>& commands)
{
    for (const ProbeCommand& command : commands) {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments;
        for (const auto& argument : command.arguments) arguments << QString::fromStdString(argument);
        process.start(QString::fromStdString(command.program), arguments);
        if (!process.waitForStarted(30'000)) return false;
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished(5'000);
            return false;
        }
        // The exit code means something only after a normal exit, so a crash is tested first.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return false;
    }
    return true;
}

namespace {

// The mutex guards every other field. An empty path means not worked out yet; empty probeCommands
// means the default ones.
struct LocatorState {
    std::mutex mutex;
    std::optional<std::string> runtimePath;
    std::optional<std::string> studioCorePath;
    bool toolchainFound = false;
    std::optional<std::vector<ProbeCommand>> probeCommands;
};

LocatorState& locatorState()
{
    static LocatorState* state = new LocatorState;  // never destroyed: pool threads may still ask
    return *state;
}

// The member pointer picks which path to fill. The reference stays good after the lock is
// released, because the state is never destroyed and a filled path changes only in
// resetPackageLocatorForTesting().
const std::string& cachedPath(std::optional<std::string> LocatorState::*field, const char* variable,
                              const char* name)
{
    LocatorState& state = locatorState();
    std::lock_guard lock(state.mutex);
    if (!(state.*field)) state.*field = packagePath(variable, name, PackageFolders::forThisProcess());
    return *(state.*field);
}

}  // namespace

const std::string& runtimePackagePath()
{
    return cachedPath(&LocatorState::runtimePath, kRuntimePathVariable, kRuntimePackageName);
}

const std::string& studioCorePackagePath()
{
    return cachedPath(&LocatorState::studioCorePath, kStudioCorePathVariable, kStudioCorePackageName);
}

bool isToolchainAvailable()
{
    LocatorState& state = locatorState();
    std::lock_guard lock(state.mutex);
    // Yes is kept; no is asked again, so that installing the tools and trying again works.
    if (!state.toolchainFound)
        state.toolchainFound = probeToolchain(state.probeCommands.value_or(toolchainProbeCommands()));
    return state.toolchainFound;
}

namespace {

// A path as these sentences show it: as it is, with what would hide or turn it around escaped.
std::string shownPath(const std::string& path)
{
    return text::quotedValue(path, text::QuoteMarks::none, text::kQuotedPathLimit);
}

}  // namespace

// Existence is tested anew on each call, even for a cached path, and any existing file or folder
// passes, with or without a manifest.
std::optional<std::string> readinessMessage(bool toolchainAvailable, const std::string& runtimePath,
                                            const std::string& studioCorePath)
{
    if (!toolchainAvailable) return std::string(kToolchainMissingMessage);
    if (!exists(runtimePath))
        return "LumiskRuntime not found at " + shownPath(runtimePath) +
               ". The app's bundled copy may be missing — rebuild the app, or set LUMISK_RUNTIME_PATH.";
    if (!exists(studioCorePath))
        return "LumiskStudioCore not found at " + shownPath(studioCorePath) +
               ". The app's bundled copy may be missing — rebuild the app, or set LUMISK_STUDIO_CORE_PATH.";
    return std::nullopt;
}

std::optional<std::string> readinessCheck()
{
    // Returns before the paths are asked for, so no package is installed while the tools are
    // missing. The empty paths are never looked at.
    if (!isToolchainAvailable()) return readinessMessage(false, {}, {});
    return readinessMessage(true, runtimePackagePath(), studioCorePackagePath());
}

QCoro::Task<std::optional<std::string>> checkReadiness()
{
    QFuture<std::optional<std::string>> checking = QtConcurrent::run(readinessCheck);
    // Awaiting suspends this coroutine instead of blocking its thread while the pool does the
    // work.
    co_return co_await checking;
}

// References handed out earlier by the two path functions are invalid after this.
void resetPackageLocatorForTesting(std::optional<std::vector<ProbeCommand>> commands)
{
    LocatorState& state = locatorState();
    std::lock_guard lock(state.mutex);
    state.runtimePath.reset();
    state.studioCorePath.reset();
    state.toolchainFound = false;
    state.probeCommands = std::move(commands);
}

}  // namespace lumisk::runner
