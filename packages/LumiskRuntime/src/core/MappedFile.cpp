#include "lumisk/core/MappedFile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "core/FileRead.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk {
namespace {

// The mappings being read, for the SIGBUS handler: a fixed table, read without locks.
struct GuardedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
std::array<GuardedRange, 64> guarded;
std::mutex guardedMutex;  // taking and giving back slots
struct sigaction previousBusAction {};
std::uintptr_t pageSize = 4096;

// A page of a guarded mapping past the file's end: put a page of zeros there and go on; any other
// SIGBUS goes where it went before.
void onBus(int signal, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedRange& range : guarded) {
        const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_acquire)) continue;
        void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
        if (::mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            range.faulted.store(true, std::memory_order_release);
            return;
        }
    }
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    // The default action: returning re-runs the faulting access, which now ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

int takeSlot(const char* data, std::size_t size)
{
    const std::lock_guard lock(guardedMutex);
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        if (guarded[i].begin.load() != 0) continue;
        guarded[i].faulted.store(false);
        guarded[i].end.store(reinterpret_cast<std::uintptr_t>(data) + size, std::memory_order_release);
        guarded[i].begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void giveBackSlot(int slot)
{
    if (slot < 0) return;
    const std::lock_guard lock(guardedMutex);
    guarded[static_cast<std::size_t>(slot)].begin.store(0, std::memory_order_release);
}

// Up to `count` bytes of the file from `offset`, fewer only at its end.
Result<std::string> readAt(int fd, std::uint64_t offset, std::size_t count, const std::string& name)
{
    std::string bytes(count, '\0');
    int error = 0;
    bytes.resize(detail::preadAll(fd, offset, reinterpret_cast<unsigned char*>(bytes.data()), count, &error));
    if (error != 0) return Error::io("Couldn't read " + name + ": " + std::strerror(error));
    return bytes;
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path, std::size_t maxBytes,
                                    const ReadFault* fault, const Ends* ends)
{
    const std::string name = text::quotedPath(path.string());
    MappedFile file;
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd_ < 0) return Error::io("Couldn't open " + name + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd_, &info) != 0)
        return Error::io("Couldn't read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Error::io(name + " isn't a regular file.");
    if (static_cast<std::size_t>(info.st_size) > maxBytes)
        return Error::io(name + " is too large to read (" + std::to_string(info.st_size) + " bytes).");
    file.size_ = static_cast<std::size_t>(info.st_size);
    if (ends) {
        auto head = readAt(file.fd_, 0, std::min(ends->headBytes, file.size_), name);
        if (!head) return head.error();
        const std::size_t tailBytes = std::min(ends->tailBytes, file.size_);
        auto tail = readAt(file.fd_, file.size_ - tailBytes, tailBytes, name);
        if (!tail) return tail.error();
        if (const Status accepted = ends->check(*head, *tail, file.size_); !accepted) return accepted.error();
    }
    file.modifiedSeconds_ = info.st_mtim.tv_sec;
    file.modifiedNanoseconds_ = info.st_mtim.tv_nsec;
    if (file.size_ > 0) {
        // The handler first, so that no page of the mapping is ever read unguarded.
        installHandler();
        // Not populated up front: a reader hands back each part once it is read (doneWith), so the
        // whole file is never resident at once.
        void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, file.fd_, 0);
        if (data == MAP_FAILED) {
            auto bytes = readRegularFile(path, maxBytes, fault);
            if (!bytes) return bytes.error();
            file.copy_ = std::move(*bytes);
            file.data_ = file.copy_.data();
            file.size_ = file.copy_.size();
            return file;
        }
        file.data_ = static_cast<const char*>(data);
        file.mappedSize_ = file.size_;
        ::madvise(data, file.size_, MADV_WILLNEED);  // only advice: ignore failure
        // Round up to whole pages: the tail of the last page is zeros, and past a cut it faults too.
        file.slot_ = takeSlot(file.data_, (file.size_ + pageSize - 1) & ~(pageSize - 1));
        if (file.slot_ < 0)
            return Error::io("Couldn't read " + name + ": too many files are being read at once.");
    } else {
        file.data_ = "";
    }
    if (fault && fault->happen) fault->happen();
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(other.fd_),
      data_(other.copy_.empty() ? other.data_ : nullptr),
      size_(other.size_),
      mappedSize_(other.mappedSize_),
      slot_(other.slot_),
      modifiedSeconds_(other.modifiedSeconds_),
      modifiedNanoseconds_(other.modifiedNanoseconds_),
      copy_(std::move(other.copy_))
{
    if (!copy_.empty()) data_ = copy_.data();
    other.fd_ = -1;
    other.mappedSize_ = 0;
    other.slot_ = -1;
}

MappedFile::~MappedFile()
{
    // Unguarded before unmapping: nothing reads it any more, and the address may be reused at once.
    giveBackSlot(slot_);
    if (mappedSize_ > 0) ::munmap(const_cast<char*>(data_), mappedSize_);
    if (fd_ >= 0) ::close(fd_);
}

void MappedFile::doneWith(std::uint64_t offset, std::uint64_t size) const
{
    if (mappedSize_ == 0 || offset >= mappedSize_) return;
    size = std::min<std::uint64_t>(size, mappedSize_ - offset);
    // Only pages wholly inside the range: the pages at its ends may hold what others still read.
    const auto at = reinterpret_cast<std::uintptr_t>(data_) + offset;
    const std::uintptr_t begin = (at + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t end = (at + size) & ~(pageSize - 1);
    if (end <= begin) return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);  // only advice: ignore failure
}

std::size_t MappedFile::copyOut(std::uint64_t offset, unsigned char* to, std::size_t size) const
{
    if (mappedSize_ == 0 || offset >= size_) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    return detail::preadAll(fd_, offset, to, size, nullptr);  // a failed read copies less, as the end does
}

bool MappedFile::changed() const
{
    if (slot_ >= 0 && guarded[static_cast<std::size_t>(slot_)].faulted.load(std::memory_order_acquire))
        return true;
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return true;
    return static_cast<std::size_t>(info.st_size) != size_ || info.st_mtim.tv_sec != modifiedSeconds_ ||
           info.st_mtim.tv_nsec != modifiedNanoseconds_;
}

Error MappedFile::changedError(const std::filesystem::path& path)
{
    return Error::io("Couldn't read " + text::quotedPath(path.string()) +
                     ": it changed while it was read \u2014 another program is writing it; try again once "
                     "it is done.");
}

}  // namespace lumisk
