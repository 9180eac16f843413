#include "lumisk/core/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include "core/FileRead.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk {

namespace {

std::string describeErrno(int error)
{
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Set when the library loads: temporary files older than this were left by an earlier process.
const std::filesystem::file_time_type processStart = std::filesystem::file_time_type::clock::now();

std::string tempPrefix(const std::filesystem::path& path)
{
    std::string prefix = ".";
    prefix += path.filename().string();
    prefix += ".saving-";
    return prefix;
}

// A save cut short (the process killed mid-write) leaves its temporary file behind, as large as the
// file; the next save of the same file removes those. Newer ones may be another process's save in
// progress and are left alone.
void removeStaleTemps(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    const std::string prefix = tempPrefix(path);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const fs::file_time_type written = it->last_write_time(entryError);
        if (!entryError && written < processStart) fs::remove(it->path(), entryError);
    }
}

// The checksum's constants: odd 64-bit numbers with well-spread bits.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

std::uint64_t word64(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t mixWord(std::uint64_t lane, std::uint64_t word)
{
    return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

std::uint64_t mergeLane(std::uint64_t hash, std::uint64_t lane)
{
    return (hash ^ mixWord(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

// Four lanes over 32-byte stripes, so that the multiplications of neighbouring words overlap.
ContentChecksum::ContentChecksum() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void ContentChecksum::addStripe(const char* stripe)
{
    for (int lane = 0; lane < 4; ++lane) lanes_[lane] = mixWord(lanes_[lane], word64(stripe + 8 * lane));
}

void ContentChecksum::add(std::string_view bytes)
{
    total_ += bytes.size();
    if (pendingSize_ > 0) {
        const std::size_t take = std::min(bytes.size(), sizeof pending_ - pendingSize_);
        std::memcpy(pending_ + pendingSize_, bytes.data(), take);
        pendingSize_ += take;
        bytes.remove_prefix(take);
        if (pendingSize_ < sizeof pending_) return;
        addStripe(pending_);
        pendingSize_ = 0;
    }
    // The lanes stay in registers through the stripes: this loop sums request files of gigabytes.
    std::uint64_t lane0 = lanes_[0], lane1 = lanes_[1], lane2 = lanes_[2], lane3 = lanes_[3];
    const char* stripe = bytes.data();
    for (const char* const end = stripe + (bytes.size() / sizeof pending_) * sizeof pending_; stripe != end;
         stripe += sizeof pending_) {
        lane0 = mixWord(lane0, word64(stripe));
        lane1 = mixWord(lane1, word64(stripe + 8));
        lane2 = mixWord(lane2, word64(stripe + 16));
        lane3 = mixWord(lane3, word64(stripe + 24));
    }
    lanes_[0] = lane0;
    lanes_[1] = lane1;
    lanes_[2] = lane2;
    lanes_[3] = lane3;
    bytes.remove_prefix(static_cast<std::size_t>(stripe - bytes.data()));
    std::memcpy(pending_, bytes.data(), bytes.size());
    pendingSize_ = bytes.size();
}

std::uint64_t ContentChecksum::value() const
{
    std::uint64_t hash = kPrime5;
    if (total_ >= sizeof pending_) {
        hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
               std::rotl(lanes_[3], 18);
        for (std::uint64_t lane : lanes_) hash = mergeLane(hash, lane);
    }
    hash += total_;
    std::size_t at = 0;
    for (; at + 8 <= pendingSize_; at += 8)
        hash = std::rotl(hash ^ mixWord(0, word64(pending_ + at)), 27) * kPrime1 + kPrime4;
    for (; at < pendingSize_; ++at)
        hash = std::rotl(hash ^ (static_cast<unsigned char>(pending_[at]) * kPrime5), 11) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

std::optional<std::uint64_t> smallFileChecksum(std::string_view contents)
{
    if (contents.size() > kChecksummedFileBytes) return std::nullopt;
    ContentChecksum checksum;
    checksum.add(contents);
    return checksum.value();
}

namespace {

FileIdentity identityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.inode = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return identity;
}

// The checksum of an open regular file's contents, read from the start.
Result<std::uint64_t> checksumOf(int fd, const std::string& name)
{
    ContentChecksum checksum;
    std::string block(std::size_t{1} << 20, '\0');
    for (std::uint64_t at = 0;;) {
        int error = 0;
        const std::size_t n =
            detail::preadAll(fd, at, reinterpret_cast<unsigned char*>(block.data()), block.size(), &error);
        if (error != 0) return Error::io("Couldn't read " + name + ": " + describeErrno(error));
        checksum.add(std::string_view(block.data(), n));
        if (n < block.size()) return checksum.value();
        at += n;
    }
}

}  // namespace

Result<FileIdentity> identifyOpenFile(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Error::io(describeErrno(errno));
    return identityOf(info);
}

Result<std::optional<FileIdentity>> identifyFile(const std::filesystem::path& path)
{
    const std::string name = text::quotedPath(path.string());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<FileIdentity>();
        return Error::io("Couldn't examine " + name + ": " + describeErrno(errno));
    }
    FileIdentity identity = identityOf(info);
    if (!S_ISREG(info.st_mode) || identity.size > kChecksummedFileBytes)
        return std::optional<FileIdentity>(identity);
    // O_NONBLOCK: a FIFO put there since the stat must not block the open.
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat opened {};
    // Unreadable, or replaced since the stat by something that isn't a small regular file: the
    // identity without a checksum, which then compares by device, inode and time.
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_size) > kChecksummedFileBytes)
        return std::optional<FileIdentity>(identity);
    identity = identityOf(opened);
    auto checksum = checksumOf(file.fd, name);
    if (!checksum) return checksum.error();
    identity.checksum = *checksum;
    return std::optional<FileIdentity>(identity);
}

bool holdsTheSameFile(const FileIdentity& known, const FileIdentity& now)
{
    if (known.size != now.size) return false;
    if (known.checksum && now.checksum) return *known.checksum == *now.checksum;
    return known.device == now.device && known.inode == now.inode &&
           known.modifiedSeconds == now.modifiedSeconds &&
           known.modifiedNanoseconds == now.modifiedNanoseconds;
}

namespace {

// The file a path leads to: symlinks standing at its last component are followed, a relative target
// from the link's own folder. A missing file or a broken link's target is where the file will be.
Result<std::filesystem::path> followLinks(const std::filesystem::path& path)
{
    constexpr int kMaxLinks = 40;  // as the system's own lookup allows
    std::filesystem::path current = path;
    for (int link = 0; link < kMaxLinks; ++link) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error)
            return Error::io("Couldn't save " + text::quotedPath(path.string()) + ": " + error.message());
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return Error::io("Couldn't save " + text::quotedPath(path.string()) + ": " + describeErrno(ELOOP));
}

// Gives the new file the old one's permissions, owner and group, as far as this user may: only root
// gives a file away, and a group can be given only by one of its members. A group that can't be
// kept gets no rights over the file by way of the new file's group.
void keepPermissionsOf(int fd, const struct stat& old)
{
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return;
    bool groupKept = mine.st_gid == old.st_gid;
    if (mine.st_uid != old.st_uid && ::fchown(fd, old.st_uid, old.st_gid) == 0) groupKept = true;
    if (!groupKept) groupKept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG);
    ::fchmod(fd, mode);
}

}  // namespace

// The temporary file a sink writes. Appending and reserving happen one at a time, on the producer's
// thread or on one it waits for; reserved room may be filled from any thread, so the first failure is
// kept atomically.
class BlockSink::Target {
public:
    Target(int fd, const WriteFault* fault, bool checksummed = true)
        : fd_(fd), fault_(fault), checksummed_(checksummed)
    {
    }

    bool append(std::string_view bytes)
    {
        // Past the size that carries a checksum, the sum is no longer needed.
        if (checksummed_ && !reserved_ && end_ + bytes.size() <= kChecksummedFileBytes) checksum_.add(bytes);
        const std::uint64_t at = end_;
        end_ += bytes.size();
        return writeAt(at, bytes);
    }

    std::optional<std::uint64_t> reserve(std::uint64_t size)
    {
        if (failed()) return std::nullopt;
        if (fault_ && end_ + size > fault_->failAfterBytes) {
            fail(ENOSPC);
            return std::nullopt;
        }
        // The room's disk space is allocated at once: a full disk shows before any block is written,
        // and blocks copied into allocated space go several times faster than ones whose space is found
        // as they are written. A file system without fallocate reports a full disk at the write.
        int result = 0;
        do {
            result = size > 0 ? ::fallocate(fd_, 0, static_cast<off_t>(end_), static_cast<off_t>(size)) : 0;
        } while (result != 0 && errno == EINTR);
        if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            fail(errno);
            return std::nullopt;
        }
        reserved_ = true;
        const std::uint64_t at = end_;
        end_ += size;
        return at;
    }

    bool writeAt(std::uint64_t offset, std::string_view bytes)
    {
        std::size_t done = 0;
        while (!failed() && done < bytes.size()) {
            std::size_t chunk = bytes.size() - done;
            const std::uint64_t at = offset + done;
            if (fault_) {
                if (at >= fault_->failAfterBytes) {
                    fail(ENOSPC);
                    break;
                }
                chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, fault_->failAfterBytes - at));
            }
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, chunk, static_cast<off_t>(at));
            if (n < 0) {
                if (errno != EINTR) fail(errno);
                continue;
            }
            if (n == 0) fail(ENOSPC);
            done += static_cast<std::size_t>(n);
        }
        return !failed();
    }

    bool failed() const { return error_.load(std::memory_order_relaxed) != 0; }
    int error() const { return error_.load(); }

    // The contents' checksum for a small file. Blocks written side by side arrive out of order: the
    // file is read back for it.
    Result<std::optional<std::uint64_t>> checksum(const std::string& name) const
    {
        if (end_ > kChecksummedFileBytes) return std::optional<std::uint64_t>();
        if (!reserved_) return std::optional<std::uint64_t>(checksum_.value());
        auto sum = checksumOf(fd_, name);
        if (!sum) return sum.error();
        return std::optional<std::uint64_t>(*sum);
    }

private:
    void fail(int error)
    {
        int none = 0;
        error_.compare_exchange_strong(none, error);
    }

    int fd_;
    const WriteFault* fault_;
    bool checksummed_;
    std::uint64_t end_ = 0;
    bool reserved_ = false;
    std::atomic<int> error_{0};
    ContentChecksum checksum_;
};

bool BlockSink::operator()(std::string_view block) const
{
    return target_.append(block);
}

std::optional<std::uint64_t> BlockSink::reserve(std::uint64_t size) const
{
    return target_.reserve(size);
}

bool BlockSink::writeAt(std::uint64_t offset, std::string_view bytes) const
{
    return target_.writeAt(offset, bytes);
}

Replacement replaceFile(const std::filesystem::path& path, const BlockProducer& produce,
                        const ReplaceOptions& options)
{
    Replacement outcome;
    const std::string name = text::quotedPath(path.string());
    const auto failWith = [&](Error error) {
        outcome.status = Status(std::move(error));
        return outcome;
    };
    std::filesystem::path target = path;
    if (options.throughLinks) {
        auto followed = followLinks(path);
        if (!followed) return failWith(followed.error());
        target = std::move(*followed);
    }
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    removeStaleTemps(folder, target);
    std::filesystem::path temp;
    const auto abandon = [&](Error error) {
        ::unlink(temp.c_str());
        return failWith(std::move(error));
    };
    const auto fail = [&](int error) {
        return abandon(Error::io("Couldn't save " + name + ": " + describeErrno(error) +
                                 " \u2014 check that the folder exists, is writable and has free space."));
    };

    // While it is written, the new file of a kept file is the owner's alone: its permissions are the
    // old file's only once it is complete, and no wider meanwhile than a private file's would be.
    unsigned mode = options.newFileMode;
    struct stat before {};
    if (options.keepPermissions && ::stat(target.c_str(), &before) == 0 && S_ISREG(before.st_mode))
        mode &= S_IRWXU;
    // Read as well as written: blocks written side by side are read back for the file's checksum.
    Descriptor file;
    // A name already taken (a forked process draws the same ids as its parent) is drawn again.
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        temp = folder / (tempPrefix(target) + Uuid::make().toString());
        file.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd < 0)
        return failWith(Error::io("Couldn't save " + name + ": " + describeErrno(errno) +
                                  " \u2014 check that the folder exists and is writable."));
    BlockSink::Target contents(file.fd, options.fault);
    const BlockSink sink(contents);
    try {
        produce(sink);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (contents.failed()) return fail(contents.error());

    // The file about to be replaced, looked at once the new one is complete: as late as can be.
    if (options.expected || options.keepPermissions) {
        struct stat old {};
        const bool exists = ::stat(target.c_str(), &old) == 0;
        if (!exists && errno != ENOENT) return fail(errno);
        if (exists && options.expected) {
            auto now = identifyFile(target);
            if (!now) return abandon(now.error());
            if (*now && !holdsTheSameFile(*options.expected, **now)) {
                outcome.found = **now;
                return abandon(Error::io(name + " has been changed by another application."));
            }
        }
        if (exists && options.keepPermissions && S_ISREG(old.st_mode)) keepPermissionsOf(file.fd, old);
    }
    if (options.durability == Durability::synced && ::fsync(file.fd) != 0) return fail(errno);
    struct stat mine {};
    if (::fstat(file.fd, &mine) != 0) return fail(errno);
    outcome.written = identityOf(mine);
    auto checksum = contents.checksum(name);
    if (!checksum) return abandon(checksum.error());
    outcome.written.checksum = *checksum;
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (options.beforeRename) options.beforeRename();
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    if (options.durability == Durability::synced) {
        // Make the rename itself durable.
        Descriptor dir;
        dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd >= 0) ::fsync(dir.fd);
    }
    return outcome;
}

Status writeFileAtomically(const std::filesystem::path& path, const BlockProducer& produce, unsigned mode,
                           const WriteFault* fault, Durability durability)
{
    ReplaceOptions options;
    options.newFileMode = mode;
    options.fault = fault;
    options.durability = durability;
    return replaceFile(path, produce, options).status;
}

int writeBlocks(int fd, const BlockProducer& produce, const WriteFault* fault)
{
    BlockSink::Target contents(fd, fault, false);
    produce(BlockSink(contents));
    return contents.error();
}

Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                           const WriteFault* fault)
{
    return writeFileAtomically(
        path, [bytes](const BlockSink& sink) { sink(bytes); }, mode, fault);
}

namespace {

// Opens a path for reading and checks that it is a regular file of at most maxBytes.
Status openRegular(const std::filesystem::path& path, std::size_t maxBytes, Descriptor& file,
                   std::size_t& size)
{
    const std::string name = text::quotedPath(path.string());
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return Error::io("Couldn't open " + name + ": " + describeErrno(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return Error::io("Couldn't read " + name + ": " + describeErrno(errno));
    if (!S_ISREG(info.st_mode)) return Error::io(name + " isn't a regular file.");
    if (static_cast<std::size_t>(info.st_size) > maxBytes)
        return Error::io(name + " is too large to read (" + std::to_string(info.st_size) + " bytes).");
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::size_t>(info.st_size);
    return Status::success();
}

}  // namespace

Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                    const ReadFault* fault)
{
    const std::string name = text::quotedPath(path.string());
    const auto changed = [&] {
        return Error::io(
            "Couldn't read " + name +
            ": it changed while it was read \u2014 another program is writing it; try again once "
            "it is done.");
    };
    Descriptor file;
    std::size_t size = 0;
    if (Status opened = openRegular(path, maxBytes, file, size); !opened) return opened.error();
    std::string bytes;
    bytes.resize(size);
    std::size_t done = 0;
    bool faulted = false;
    // One byte more than the size was: a read that gets it means the file grew.
    char extra = 0;
    for (;;) {
        if (fault && !faulted && done >= fault->afterBytes) {
            faulted = true;
            if (fault->happen) fault->happen();
        }
        std::size_t want = std::min(bytes.size() - done, std::size_t{1} << 20);
        if (fault && !faulted) want = std::min(want, fault->afterBytes - done);
        char* into = want > 0 ? bytes.data() + done : &extra;
        const ssize_t n = ::read(file.fd, into, want > 0 ? want : 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io("Couldn't read " + name + ": " + describeErrno(errno));
        }
        if (want == 0) {
            if (n > 0) return changed();  // it grew
            break;
        }
        if (n == 0) return changed();  // it shrank
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace lumisk
