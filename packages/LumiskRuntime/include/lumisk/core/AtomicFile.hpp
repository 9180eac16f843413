#pragma once
// Whole-file writes that either replace the file completely or leave the old one untouched.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumisk/core/Error.hpp"

namespace lumisk {

// A test seam: make the write fail after this many bytes, as a full disk would.
struct WriteFault {
    std::size_t failAfterBytes = 0;
};

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`.
// On any failure the temporary file is removed, `path` keeps its old contents, and the error
// names the file and the cause. `mode` is the permission of a newly created file (before umask).
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666,
                           const WriteFault* fault = nullptr);

// Whether the file reaches the disk before it is renamed into place. A file that lives only while
// another program reads it (a request file in the temp folder) is lost in a crash anyway: it keeps
// the all-or-nothing rename and skips the wait for the disk.
enum class Durability { synced, unsynced };

// The same for a file too large to hold in memory: `produce` hands the contents to the sink block by
// block. The sink answers false once a write has failed (later blocks are dropped); the failure is
// reported when `produce` returns. An exception from `produce` removes the temporary file and passes on.
using BlockSink = std::function<bool(std::string_view block)>;
using BlockProducer = std::function<void(const BlockSink& sink)>;
Status writeFileAtomically(const std::filesystem::path& path, const BlockProducer& produce,
                           unsigned mode = 0666, const WriteFault* fault = nullptr,
                           Durability durability = Durability::synced);

// A test seam: `happen` runs once when this many bytes have been read, as another program writing
// the file at that moment would.
struct ReadFault {
    std::size_t afterBytes = 0;
    std::function<void()> happen;
};

// Reads a whole regular file into memory. Fails for a folder, a device, a FIFO or an unreadable file,
// for files larger than `maxBytes`, and when the file shrinks or grows while it is read (another
// program is writing it): the bytes would be no consistent copy of it. A file replaced by a rename
// meanwhile is read whole as it was when opened.
Result<std::string> readRegularFile(const std::filesystem::path& path,
                                    std::size_t maxBytes = std::size_t{4} << 30,
                                    const ReadFault* fault = nullptr);

}  // namespace lumisk
