#pragma once
// Staged writing: the export writes its package into new/ of its staging folder only through the
// descriptor the staging opened, and every folder below it one part at a time without following a
// link, so nothing is ever written through a link put in a folder's place while it writes.

#include <filesystem>
#include <functional>
#include <string_view>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/Error.hpp"

namespace lumisk {

class PackageStaging;

// The folder an export writes its package into (new/ of its staging folder), reached only through
// the descriptor the staging opened, and each folder below it one part at a time without following a
// link: a folder on the way swapped for a link while the export writes is never written through, and
// the write that meets it fails saying so. Paths are relative to this folder, '/' between parts.
class StagedFolder {
public:
    StagedFolder() = default;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    ~StagedFolder();

    // The folder's path, for messages.
    const std::filesystem::path& path() const { return path_; }

    // Makes the folder `relative` and the folders on its way where missing.
    Status makeFolder(std::string_view relative) const;
    // Writes the new file `relative`, in a folder already there, from what `produce` hands its sink,
    // with `mode` (before the umask). A name already taken, a link on the way or a failed write (a full
    // disk) leaves no file, and the error names the file and the cause.
    Status write(std::string_view relative, const BlockProducer& produce, unsigned mode = 0666) const;
    Status write(std::string_view relative, std::string_view bytes, unsigned mode = 0666) const;

private:
    friend class PackageStaging;
    void open(int fd, std::filesystem::path path, std::function<void()> beforeChange);

    int fd_ = -1;
    std::filesystem::path path_;
    std::function<void()> beforeChange_;
};

}  // namespace lumisk
