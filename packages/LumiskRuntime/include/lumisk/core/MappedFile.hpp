#pragma once
// A regular file mapped read-only, so that reading a large project touches no memory beyond the
// system's own cache of the file, and of that only the pages being read (doneWith).
//
// Another program may cut the file short while it is mapped; reading a page past its new end would
// raise SIGBUS and end the studio. While a MappedFile lives, such a page reads as zeros instead and
// changed() says so: the caller throws away what it read and reports the change. A file system that
// can't map files has the file copied into memory instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/core/Error.hpp"

namespace lumisk {

class MappedFile {
public:
    // What a reader can tell from a file's first and last bytes alone. A file whose ends `check`
    // refuses is never mapped: refusing a large file that is no file of the reader's costs two
    // small reads instead of reading it all. `head` holds the first headBytes bytes and `tail` the
    // last tailBytes, each fewer when the file is smaller.
    struct Ends {
        std::size_t headBytes = 0;
        std::size_t tailBytes = 0;
        std::function<Status(std::string_view head, std::string_view tail, std::uint64_t size)> check;
    };

    // Maps a regular file of at most maxBytes. Fails, with readRegularFile's messages, for a folder,
    // a device, a FIFO, an unreadable or a too large file, and with check's error for a file whose
    // ends it refuses. `fault` is a test seam: `happen` runs once right after the file is mapped, as
    // another program writing the file at that moment would.
    static Result<MappedFile> open(const std::filesystem::path& path, std::size_t maxBytes,
                                   const ReadFault* fault = nullptr, const Ends* ends = nullptr);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {data_, size_}; }

    // Advice while reading a large file a part at a time, so that its pages are never all resident
    // at once: the pages wholly inside [offset, offset + size) are handed back. A page handed back and
    // read again comes back from the system's cache of the file, as it was. Nothing for a copied file.
    void doneWith(std::uint64_t offset, std::uint64_t size) const;

    // Copies up to `size` bytes from `offset` into `to` through the file rather than the mapping, so
    // that no page of the mapping becomes resident: the number copied, fewer at the file's end or on a
    // failure. Nothing for a copied file.
    std::size_t copyOut(std::uint64_t offset, unsigned char* to, std::size_t size) const;

    // True when the file was cut short (a page past its end was read), grew or was written since it
    // was opened: the bytes read are then no consistent copy of the file.
    bool changed() const;

    // Which file was mapped and in what state, as it is now (without a checksum).
    Result<FileIdentity> identity() const { return identifyOpenFile(fd_); }

    // The error readRegularFile gives for a file that changed while it was read.
    static Error changedError(const std::filesystem::path& path);

private:
    MappedFile() = default;

    int fd_ = -1;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedSize_ = 0;
    int slot_ = -1;  // in the table of guarded mappings
    long long modifiedSeconds_ = 0;
    long long modifiedNanoseconds_ = 0;
    std::string copy_;  // the bytes, where the file system can't map the file
};

}  // namespace lumisk
