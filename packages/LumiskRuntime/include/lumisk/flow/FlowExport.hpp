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
// - the package is written into a hidden staging folder beside it and renamed into place only when
//   every file is written; an earlier export of its own is swapped out and removed; a failure or a
//   stop removes the staging folder and leaves the destination as it was.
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
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::flow {

// The exit status of the export tool.
enum class ExportExit : int {
    succeeded = 0,   // the package is in place, every file written
    failed = 1,      // writing failed, was stopped, or a folder the export did not make is in the way
    unreadable = 2,  // the request can't be read or decoded, or its arguments can't be used
};

inline constexpr std::string_view kExportSucceeded = "EXPORT_SUCCEEDED";
inline constexpr std::string_view kFlowPackageMarker = ".lumisk-flow-package";

// Longest package name, in UTF-8 bytes: the folder's name and its staging name must fit a file name.
inline constexpr std::size_t kMaxPackageNameBytes = 100;
// The runtime copy's limits: a folder past them is not the runtime package.
inline constexpr std::size_t kMaxRuntimeFiles = 20000;
inline constexpr std::uintmax_t kMaxRuntimeBytes = std::uintmax_t{256} << 20;
inline constexpr int kMaxRuntimeDepth = 32;

// Whether a copy of a package leaves `entry` out: a ".build" or ".git" folder, a folder that holds a
// CMakeCache.txt (a build folder of any name), the ".lumisk-bundle-stamp" and ".lumisk-flow-package"
// files; anything that is neither a regular file nor a folder (symbolic links included).
bool isLeftOutOfCopies(const std::filesystem::directory_entry& entry);

// Success when the request's arguments can be used; else a badInput error naming the argument, why
// and what to do.
Status checkExportRequest(const wire::WireProjectExportRequest& request);

// A test seam: the export fails as a full disk would when it is about to write file number
// `failAtFile` (counting from 1, the runtime's files first), or at the final rename when that is 0.
struct ExportFault {
    long failAtFile = -1;
};

// Receives progress lines (without marker) as the export goes.
using ExportProgress = std::function<void(const std::string& line)>;

// Writes the package of a checked request and returns its folder. Fails with Error::refused when a
// folder the export did not make is in the way, Error::io when a file can't be read or written,
// Error::badInput when the runtime folder is past the copy limits, Error::cancelled when `cancel`
// was raised; the destination is then as it was.
Result<std::filesystem::path> exportFlowPackage(const wire::WireProjectExportRequest& request,
                                                const ExportProgress& progress,
                                                const CancelToken& cancel = {},
                                                const ExportFault* fault = nullptr);

// The whole tool: reads and checks the request file, exports, and prints through `sink`.
ExportExit runExportTool(const std::filesystem::path& requestFile, FlowSink& sink,
                         const CancelToken& cancel = {});

}  // namespace lumisk::flow
