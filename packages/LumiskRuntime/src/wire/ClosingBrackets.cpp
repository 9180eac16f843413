#include "wire/ClosingBrackets.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::wire {

namespace {

// Bytes read from the file at a time into a thread's own buffer: the file is never mapped, so its
// pages don't count against the reader's memory.
constexpr std::size_t kBracketReadBytes = std::size_t{1} << 20;

// Whether any byte of w is one the scan stops at: a quote, a backslash or a bracket.
bool bracketScanStops(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const auto zero = [](std::uint64_t v) { return (v - ones) & ~v & high; };
    return (zero(w ^ (ones * '"')) | zero(w ^ (ones * '\\')) | zero(w ^ (ones * '[')) |
            zero(w ^ (ones * ']')) | zero(w ^ (ones * '{')) | zero(w ^ (ones * '}'))) != 0;
}

// The running sums of a scan. `odd` says which of the two starts is outside a string now.
struct BracketTally {
    bool odd = false;
    unsigned backslashes = 0;  // in a row just before the next byte
    std::int64_t net[2] = {0, 0};
    std::int64_t lowest[2] = {0, 0};
};

// Scans [p, end). With a `watch` start (0 or 1), stops at the closing bracket that takes that
// start's count below `floor` and gives it; else nullptr.
const char* tallyBrackets(const char* p, const char* end, BracketTally& t, int watch = -1,
                          std::int64_t floor = 0)
{
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (!bracketScanStops(w)) {
                p += 8;
                t.backslashes = 0;
                continue;
            }
        }
        const char c = *p;
        if (c == '\\') {
            ++t.backslashes;
            ++p;
            continue;
        }
        // Brackets count for the start that has them outside a string: the one whose parity the
        // quotes so far have reached.
        const int outside = t.odd ? 1 : 0;
        if (c == '"') {
            if (t.backslashes % 2 == 0) t.odd = !t.odd;
        } else if (c == '[' || c == '{') {
            ++t.net[outside];
        } else if (c == ']' || c == '}') {
            const std::int64_t now = --t.net[outside];
            if (now < t.lowest[outside]) t.lowest[outside] = now;
            if (outside == watch && now < floor) return p;
        }
        t.backslashes = 0;
        ++p;
    }
    return nullptr;
}

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
bool readAt(int fd, char* into, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The backslashes in a row just before `offset` (escapes of a quote that starts a segment).
std::optional<unsigned> backslashesBefore(int fd, std::uint64_t offset)
{
    unsigned count = 0;
    char window[64];
    while (offset > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, offset));
        offset -= take;
        if (!readAt(fd, window, take, offset)) return std::nullopt;
        for (std::size_t i = take; i-- > 0;) {
            if (window[i] != '\\') return count;
            ++count;
        }
    }
    return count;
}

// Scans [first, last) of the file through a buffer of the calling thread's own; false when it
// can't be read or `abandon` is raised.
template <class Scan>
bool scanFile(int fd, std::uint64_t first, std::uint64_t last, Scan&& scan,
              const std::atomic<bool>* abandon = nullptr)
{
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique<char[]>(kBracketReadBytes);
    for (std::uint64_t at = first; at < last;) {
        if (abandon && abandon->load(std::memory_order_relaxed)) return false;
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kBracketReadBytes, last - at));
        if (!readAt(fd, buffer.get(), size, at)) return false;
        if (const char* stop = scan(buffer.get(), buffer.get() + size)) {
            (void)stop;
            return true;
        }
        at += size;
    }
    return true;
}

}  // namespace

std::optional<ClosingBrackets> ClosingBrackets::scan(int fd, std::uint64_t size, std::uint64_t segmentBytes,
                                                     bool checksums, const std::atomic<bool>* stop)
{
    if (segmentBytes == 0) return std::nullopt;
    ClosingBrackets found(fd, size, segmentBytes);
    const std::uint64_t count = (size + segmentBytes - 1) / segmentBytes;
    found.segments_.resize(static_cast<std::size_t>(count));
    std::atomic<bool> read{true};
    search::WorkPool::shared().run(static_cast<std::size_t>(count), [&](std::size_t index) {
        try {
            const std::uint64_t first = index * segmentBytes;
            const std::uint64_t last = std::min(size, first + segmentBytes);
            BracketTally t;
            const std::optional<unsigned> escapes = backslashesBefore(fd, first);
            if (!escapes) {
                read = false;
                return;
            }
            t.backslashes = *escapes;
            ContentChecksum checksum;
            if (!scanFile(
                    fd, first, last,
                    [&](const char* p, const char* end) {
                        if (checksums) checksum.add(std::string_view(p, static_cast<std::size_t>(end - p)));
                        return tallyBrackets(p, end, t);
                    },
                    stop)) {
                read = false;
                return;
            }
            Segment& segment = found.segments_[index];
            if (checksums) segment.checksum = checksum.value();
            segment.oddQuotes = t.odd;
            for (int start = 0; start < 2; ++start) {
                segment.net[start] = t.net[start];
                segment.lowest[start] = t.lowest[start];
            }
        } catch (...) {
            read = false;  // no buffer to be had: the caller reads the file as a whole
        }
    });
    if (!read || (stop && stop->load(std::memory_order_relaxed))) return std::nullopt;
    return found;
}

std::optional<std::uint64_t> ClosingBrackets::closing(std::uint64_t open) const
{
    if (open >= size_) return std::nullopt;
    std::optional<std::uint64_t> result;
    // Scans [first, last) watching `start`'s count against `floor`; sets result when it finds it.
    const auto scanFor = [&](std::uint64_t first, std::uint64_t last, BracketTally& t, int start,
                             std::int64_t floor) {
        std::uint64_t at = first;
        return scanFile(fd_, first, last, [&](const char* p, const char* end) -> const char* {
            const char* stop = tallyBrackets(p, end, t, start, floor);
            if (stop) result = at + static_cast<std::uint64_t>(stop - p);
            at += static_cast<std::uint64_t>(end - p);
            return stop;
        });
    };
    // The rest of the bracket's own segment, precisely: right after the bracket is outside a string.
    std::uint64_t index = open / segmentBytes_;
    BracketTally t;
    const std::uint64_t segmentEnd = std::min(size_, (index + 1) * segmentBytes_);
    if (!scanFor(open + 1, segmentEnd, t, 0, 0)) return std::nullopt;
    if (result) return result;
    std::int64_t depth = t.net[0];
    int start = t.odd ? 1 : 0;
    // Whole segments where the count never gets below the bracket's own level, from their sums.
    for (++index; index < segments_.size(); ++index) {
        const Segment& segment = segments_[index];
        if (depth + segment.lowest[start] < 0) {
            const std::uint64_t first = index * segmentBytes_;
            BracketTally precise;
            const std::optional<unsigned> escapes = backslashesBefore(fd_, first);
            if (!escapes) return std::nullopt;
            precise.backslashes = *escapes;
            if (!scanFor(first, std::min(size_, first + segmentBytes_), precise, start, -depth))
                return std::nullopt;
            return result;
        }
        depth += segment.net[start];
        if (segment.oddQuotes) start = 1 - start;
    }
    return std::nullopt;
}

}  // namespace lumisk::wire
