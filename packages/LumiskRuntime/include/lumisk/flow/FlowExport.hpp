#pragma once
// The export tool's work (ExportCLI <request.json>): the flows of an export request written as a
// flow package (FlowPackage.hpp) into the folder the user chose.
//
// The request is outside input. Its arguments are checked before anything is written: the package
// name (letters and digits only, of any script), the destination (an existing folder, given as an
// absolute path), the runtime source folder (one that holds a CMakeLists.txt, outside the
// destination's reach). The package goes to destination/<package name>:
// - a folder there that the export did not make (no marker file kFlowPackageMarker in it) is never
//   touched: the export fails;
// - the package is written into a staging folder beside it and switched in all or nothing
//   (lumisk/switchover/PackageSwitch.hpp): a link to a folder there is that folder; every file in the folder
//   that the export doesn't write stays, and of an earlier export's files only those this one doesn't
//   write again go; staging folders that dead exports left are put right and removed first.
// The runtime is copied from its source folder without build products (isLeftOutOfCopies).
//
// Progress goes to standard error as console lines ("▸ " a step, "✗ " the failure); standard output
// carries only kExportSucceeded, on a line of its own, once everything is written.
//
// Blocks the calling thread; one export at a time per destination.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/switchover/PackageSwitch.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::flow {

// The exit status of the export tool.
enum class ExportExit : int {
    succeeded = 0,   // the package is in place, every file written
    failed = 1,      // writing failed, was stopped, or a folder the export did not make is in the way
    unreadable = 2,  // the request can't be read or decoded, or its arguments can't be used
};

inline constexpr std::string_view kExportSucceeded = "EXPORT_SUCCEEDED";
inline constexpr std::string_view kFlowPackageMarker = kFlowPackageMarkerName;

// Longest package name, in UTF-8 bytes: the package's staging folder ("." + name + ".exporting-" + a
// UUID) must fit a file name's 255 bytes, with 8 to spare (exports have taken names this long).
// 66 letters of a script written in three bytes each (Chinese, Japanese), 199 ASCII letters.
inline constexpr std::size_t kMaxPackageNameBytes = 255 - (1 + 11 + 36 + 8);
// The runtime copy's limits: a folder past them is not the runtime package.
inline constexpr std::size_t kMaxRuntimeFiles = 20000;
inline constexpr std::uintmax_t kMaxRuntimeBytes = std::uintmax_t{256} << 20;
inline constexpr int kMaxRuntimeDepth = 32;

// Whether a copy of a package leaves `entry` out: a ".build" or ".git" folder, a folder that holds a
// CMakeCache.txt (a build folder of any name), the ".lumisk-bundle-stamp" and ".lumisk-flow-package"
// files; anything that is neither a regular file nor a folder (symbolic links included).
bool isLeftOutOfCopies(const std::filesystem::directory_entry& entry);

// Receives progress lines (without marker) as the export goes.
using ExportProgress = std::function<void(const std::string& line)>;

// Copies the runtime's source files from `from` into the folder `to` of `into` (made with its parents
// where missing), leaving out what isLeftOutOfCopies names; `beforeFile`, when given, is asked before
// each file is written (given the file's path) and its failure ends the copy. Fails with
// Error::badInput when `to` lies inside `from` or `from` is past the copy limits, Error::io when a
// file can't be read or written (a folder on the way swapped for a link too).
Status copyRuntimeSources(const std::filesystem::path& from, const StagedFolder& into, const std::string& to,
                          const ExportProgress& progress,
                          const std::function<Status(const std::filesystem::path& target)>& beforeFile = {});

// The lines of an exported package's CMakeLists.txt that take in the runtime copy it carries in its
// folder LumiskRuntime/, unless the project already has the target Lumisk::runtime (another exported
// package's, or an installed runtime it found): then the package shares that one. They also set
// LUMISK_PACKAGE_DIR, the package's folder as one CMake list item, for the lines that follow.
inline constexpr std::string_view kCarriedRuntimeCMake =
    R"cmake(# LumiskRuntime, whose source files lie in this package (LumiskRuntime/), brings the Unicode rules,
# the search scoring and the model client. A project that already has the target Lumisk::runtime
# (from another exported package) shares that one.
if(NOT TARGET Lumisk::runtime)
  set(LUMISK_RUNTIME_INSTALL OFF)
  # Built once, from scratch, where the package is used: in batches, which takes a fraction of the time.
  set(LUMISK_RUNTIME_UNITY_BUILD ON)
  add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/LumiskRuntime" "${CMAKE_CURRENT_BINARY_DIR}/LumiskRuntime" EXCLUDE_FROM_ALL)
endif()

# This folder's path as one list item: a ";" in it would split it where CMake reads a list (include
# directories, a source's options and dependencies).
string(REPLACE ";" "\\;" LUMISK_PACKAGE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
)cmake";

// Success when the request's arguments can be used; else a badInput error naming the argument, why
// and what to do.
Status checkExportRequest(const wire::WireProjectExportRequest& request);

// A test seam: the export fails as a full disk would when it is about to write file number
// `failAtFile` (counting from 1, the runtime's files first), or at its first move into place when that
// is 0; `move`, when given, makes every move of the switch-over (PackageStaging::switchIn); `seam`
// reaches the switch-over's and the recovery's other changes.
struct ExportFault {
    long failAtFile = -1;
    RenameFunction move = {};
    SwitchSeam seam = {};
};

// Writes the package of a checked request and returns its folder. Fails with Error::refused when a
// folder the export did not make is in the way or another export into the package folder runs, or a
// folder on the way to a file it writes is a link; Error::io when a file can't be read or written,
// Error::badInput when the runtime folder is past the copy limits, Error::cancelled when `cancel`
// was raised; the destination is then as it was.
Result<std::filesystem::path> exportFlowPackage(const wire::WireProjectExportRequest& request,
                                                const ExportProgress& progress,
                                                const CancelToken& cancel = {},
                                                const ExportFault* fault = nullptr);

// Called once a stopped export has removed what it wrote and said so, while the request is still
// held: a tool may end right there instead of waiting for a large request to be freed.
using ExportStopped = std::function<void()>;

// Called once the request file has been read, whether or not it could be: everything the export needs
// from it is in memory by then, so a tool that was handed the file lets go of it at once.
using ExportRequestRead = std::function<void()>;

// The whole tool: reads and checks the request file, exports, and prints through `sink`.
ExportExit runExportTool(const std::filesystem::path& requestFile, FlowSink& sink,
                         const CancelToken& cancel = {}, const ExportStopped& stopped = {},
                         const ExportRequestRead& requestRead = {});

}  // namespace lumisk::flow
