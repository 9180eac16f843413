#pragma once
// Whole-file writes that either replace the file completely or leave the old one untouched.

#include <cstddef>
#include <cstdint>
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

// Whether the file reaches the disk before it is renamed into place. A file that lives only while
// another program reads it (a request file in the temp folder) is lost in a crash anyway: it keeps
// the all-or-nothing rename and skips the wait for the disk.
enum class Durability { synced, unsynced };

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it over `path`.
// On any failure the temporary file is removed, `path` keeps its old contents, and the error
// names the file and the cause. `mode` is the permission of a newly created file (before umask).
Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666,
                           const WriteFault* fault = nullptr);

// Where the contents of a file being written go. Blocks handed to the call operator follow one
// another. Blocks formatted side by side need not wait for one another: reserve() takes room for them
// after everything before, and writeAt() fills it, from several threads at once. Every call answers
// false once a write has failed (later blocks are dropped).
class BlockSink {
public:
    class Target;  // the file being written
    explicit BlockSink(Target& target) : target_(target) {}

    bool operator()(std::string_view block) const;
    // The offset of `size` bytes of room after everything appended or reserved so far; the disk space
    // is taken now, so a full disk shows here. nullopt once a write has failed.
    std::optional<std::uint64_t> reserve(std::uint64_t size) const;
    // Writes into reserved room; safe from any thread, for places that don't overlap.
    bool writeAt(std::uint64_t offset, std::string_view bytes) const;

private:
    Target& target_;
};

// The same for a file too large to hold in memory: `produce` hands the contents to the sink block by
// block; a failed write is reported when `produce` returns. An exception from `produce` removes the
// temporary file and passes on.
using BlockProducer = std::function<void(const BlockSink& sink)>;
Status writeFileAtomically(const std::filesystem::path& path, const BlockProducer& produce,
                           unsigned mode = 0666, const WriteFault* fault = nullptr,
                           Durability durability = Durability::synced);

// Writes what `produce` hands its sink into the open, empty file `fd` from its start, as
// writeFileAtomically writes its temporary file, without taking a checksum. 0, or the errno value of the
// first write that failed. An exception from `produce` passes on.
int writeBlocks(int fd, const BlockProducer& produce, const WriteFault* fault = nullptr);

// What tells one state of a file from another: which file it is (device and inode; a rename puts
// another file in its place), its size and modification time to the nanosecond (a rewrite in place),
// and for a small file a checksum of its contents. The checksum also catches a rewrite within one
// tick of the file system's clock, and lets a file rewritten with the very same bytes pass as itself.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::optional<std::uint64_t> checksum;  // for files of at most kChecksummedFileBytes

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Files up to this size are cheap to read again: their identity includes a checksum.
inline constexpr std::size_t kChecksummedFileBytes = std::size_t{64} << 20;

// A checksum of a stream of bytes, the same however they are split into blocks. Not cryptographic:
// it tells a file another program changed from the one read, not one made to look the same.
class ContentChecksum {
public:
    ContentChecksum();
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    void addStripe(const char* stripe);

    std::uint64_t lanes_[4];
    std::uint64_t total_ = 0;
    char pending_[32] = {};
    std::size_t pendingSize_ = 0;
};

// The checksum a file with these contents carries in its identity: none for a large file.
std::optional<std::uint64_t> smallFileChecksum(std::string_view contents);

// The identity of an open file, without a checksum.
Result<FileIdentity> identifyOpenFile(int fd);

// The file `path` leads to now (symlinks followed), its contents checksummed when it is small;
// nullopt when there is none.
Result<std::optional<FileIdentity>> identifyFile(const std::filesystem::path& path);

// Whether `now` is the file `known` describes, as far as it matters to someone about to replace it:
// the same size, and then the same contents where both carry a checksum, else the same device,
// inode and modification time.
bool holdsTheSameFile(const FileIdentity& known, const FileIdentity& now);

// How a document the user keeps is replaced (writeFileAtomically uses the defaults).
struct ReplaceOptions {
    unsigned newFileMode = 0666;  // for a file that doesn't exist yet, before the umask
    // A symlink at the path is followed: the file it leads to is replaced in its own folder, and the
    // link stays a link.
    bool throughLinks = false;
    // The replaced file's permissions, owner and group pass to the new one once it is complete, as
    // far as this user may give them (until then it is the owner's alone); where its group can't be
    // kept, the new file's group gets none of the group's rights.
    bool keepPermissions = false;
    // The file the caller expects to replace. When another one is there by the time the new one is
    // complete, nothing is written and Replacement::found says what was there. A missing file is
    // never in the way.
    std::optional<FileIdentity> expected;
    const WriteFault* fault = nullptr;
    Durability durability = Durability::synced;
    // A test seam: runs once the new file is complete, right before it takes the old one's place.
    std::function<void()> beforeRename;
};

struct Replacement {
    Status status;
    FileIdentity written;               // on success: the file now at the path
    std::optional<FileIdentity> found;  // when the file there wasn't the expected one (status fails)
};

// writeFileAtomically with the options above.
Replacement replaceFile(const std::filesystem::path& path, const BlockProducer& produce,
                        const ReplaceOptions& options);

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
