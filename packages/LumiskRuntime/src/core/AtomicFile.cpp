#include "lumisk/core/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lumisk/core/Uuid.hpp"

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
    return "." + path.filename().string() + ".saving-";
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

}  // namespace

Status writeFileAtomically(const std::filesystem::path& path, const BlockProducer& produce, unsigned mode,
                           const WriteFault* fault, Durability durability)
{
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    removeStaleTemps(folder, path);
    const std::filesystem::path temp = folder / (tempPrefix(path) + Uuid::make().toString());
    const std::string name = path.filename().string();
    auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return Status(Error::io("Couldn't save \"" + name + "\": " + describeErrno(error) +
                                " \u2014 check that the folder exists, is writable and has free space."));
    };

    Descriptor file;
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file.fd < 0)
        return Status(Error::io("Couldn't save \"" + name + "\": " + describeErrno(errno) +
                                " \u2014 check that the folder exists and is writable."));
    std::size_t written = 0;
    int writeError = 0;  // the first failure; later blocks are dropped
    const BlockSink sink = [&](std::string_view bytes) {
        std::size_t done = 0;
        while (writeError == 0 && done < bytes.size()) {
            std::size_t chunk = bytes.size() - done;
            if (fault) {
                if (written >= fault->failAfterBytes) {
                    writeError = ENOSPC;
                    break;
                }
                chunk = std::min(chunk, fault->failAfterBytes - written);
            }
            const ssize_t n = ::write(file.fd, bytes.data() + done, chunk);
            if (n < 0) {
                if (errno != EINTR) writeError = errno;
                continue;
            }
            done += static_cast<std::size_t>(n);
            written += static_cast<std::size_t>(n);
        }
        return writeError == 0;
    };
    try {
        produce(sink);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (writeError != 0) return fail(writeError);
    if (durability == Durability::synced && ::fsync(file.fd) != 0) return fail(errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    if (durability == Durability::unsynced) return Status::success();
    // Make the rename itself durable.
    Descriptor dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
    return Status::success();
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
    const std::string name = path.filename().string();
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return Error::io("Couldn't open \"" + name + "\": " + describeErrno(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        return Error::io("Couldn't read \"" + name + "\": " + describeErrno(errno));
    if (!S_ISREG(info.st_mode)) return Error::io("\"" + name + "\" isn't a regular file.");
    if (static_cast<std::size_t>(info.st_size) > maxBytes)
        return Error::io("\"" + name + "\" is too large to read (" + std::to_string(info.st_size) +
                         " bytes).");
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<std::size_t>(info.st_size);
    return Status::success();
}

}  // namespace

Result<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                    const ReadFault* fault)
{
    const std::string name = path.filename().string();
    const auto changed = [&] {
        return Error::io(
            "Couldn't read \"" + name +
            "\": it changed while it was read \u2014 another program is writing it; try again once "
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
            return Error::io("Couldn't read \"" + name + "\": " + describeErrno(errno));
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
