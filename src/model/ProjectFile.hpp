#pragma once
// The project file: one binary property list holding a PersistedProject (format version 2), and the
// older layout whose single index stood at the top level.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/wire/Value.hpp"
#include "model/PersistedProject.hpp"

namespace lumisk::model {

inline constexpr std::string_view kProjectTypeIdentifier = "com.brenholt.ostrand.project";
inline constexpr std::string_view kProjectMimeType = "application/x-lumisk-project";
inline constexpr std::string_view kProjectExtension = "lumisk";

// The project as a value tree, and back: the form both file formats share.
wire::Value encodeProject(const PersistedProject& project);
Result<PersistedProject> decodeProject(const wire::Value& root);

// The file's contents for a project. Fails when a text isn't valid UTF-8, and when a property type
// nests deeper than the reader reads (wire::kMaxPropertyKindDepth), as saveProjectFile does.
Result<std::string> encodeProjectFile(const PersistedProject& project);

// Reads a project from the file's contents. Fails with a message naming the cause and the place
// (for example "Key not found at ragIndexes[0].variants[1].settings: No value associated with key
// \"rerank\".") when anything required can't be read; nothing of a refused file is returned.
Result<PersistedProject> decodeProjectFile(std::string_view bytes);

// The largest project file read (its decoded records take several times as much memory).
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{4} << 30;

// A project as read from disk, with the identity of the file it was read from.
struct ProjectOnDisk {
    PersistedProject project;
    FileIdentity identity;
};

// A file refused for what it expands to rather than for its form says so: "The file “p.lumisk” holds
// more than the studio can open; the file is unchanged." and the reader's reason.
inline constexpr std::string_view kTooLargeToOpen =
    " holds more than the studio can open; the file is unchanged.";
bool isTooLargeToOpen(const Error& error);

// The same refusal for a file whose reading (or showing) ran out of memory, however far within the
// reader's bound: "… the file is unchanged. Reading it needs more memory than this program may use —
// close other programs, then open it again." openProjectFile gives it itself; a caller that runs out
// of memory while it takes the project in (AppState::apply) says the same.
Error tooLargeForMemoryToOpen(const std::filesystem::path& path);

// A file refused for a property type nested deeper than wire::kMaxPropertyKindDepth says so, with the
// path of the outermost type: "The file “p.lumisk” holds a type nested deeper than the studio can
// open; the file is unchanged." and the reader's reason.
inline constexpr std::string_view kNestedTooDeepToOpen =
    " holds a type nested deeper than the studio can open; the file is unchanged.";
bool isNestedTooDeepToOpen(const Error& error);

// Reads a project file from disk. A folder, a device or an empty file is refused as corrupt, and so is
// a file whose first and last bytes are no property list's, before the rest of it is read; a file
// that another program shrinks or extends while it is read gives an error saying so, never a crash.
// `fault` is a test seam (see MappedFile::open).
Result<ProjectOnDisk> openProjectFile(const std::filesystem::path& path, const ReadFault* fault = nullptr);
Result<PersistedProject> readProjectFile(const std::filesystem::path& path, const ReadFault* fault = nullptr);

// Writes a project file atomically: a failed write leaves the old file whole. A symlink is written
// through (the file it leads to is replaced, the link stays), and the replaced file's permissions and
// group stay; a new file gets 0666 less the umask. With `expected`, a file on disk that is no longer
// that one is left alone and the outcome's `found` names it (replaceFile). A project holding a
// property type the reader would refuse is not written: the outcome fails naming the type.
Replacement saveProjectFile(const std::filesystem::path& path, const PersistedProject& project,
                            std::optional<FileIdentity> expected, const WriteFault* fault = nullptr);
Status writeProjectFile(const std::filesystem::path& path, const PersistedProject& project,
                        const WriteFault* fault = nullptr);

}  // namespace lumisk::model
