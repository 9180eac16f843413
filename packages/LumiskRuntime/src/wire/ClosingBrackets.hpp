#pragma once
// Where a bracket that opens in a large JSON file closes, found without holding the file in memory:
// the file is summed up once, side by side on the work pool, a segment at a time (for each segment,
// whether it holds an odd number of unescaped quotes, and how deep its brackets go outside strings,
// both for a segment that starts outside a string and for one that starts inside one), and a bracket's
// partner is then found from the summaries and one precise pass over the segment it lies in.
//
// For valid JSON the answer is exact. For other text it may be any bracket or none: a reader that
// trusts it still reads the text on both sides, which then fails to read.

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumisk::wire {

class ClosingBrackets {
public:
    // Segments this many bytes long (the last one shorter), unless told otherwise.
    static constexpr std::uint64_t kSegmentBytes = std::uint64_t{4} << 20;

    // Sums up the `size` bytes of the open file `fd`; nullopt when it can't be read. `fd` must stay
    // open, and the file unchanged, while closing() is asked.
    // With `checksums`, each segment's ContentChecksum is taken on the way, while its bytes are at hand.
    // A raised `stop` ends the scan within a read of a megabyte, with nullopt.
    static std::optional<ClosingBrackets> scan(int fd, std::uint64_t size,
                                               std::uint64_t segmentBytes = kSegmentBytes,
                                               bool checksums = false,
                                               const std::atomic<bool>* stop = nullptr);

    std::uint64_t segmentBytes() const { return segmentBytes_; }
    // The checksum of segment `index`'s bytes, when the scan took them.
    std::optional<std::uint64_t> segmentChecksum(std::size_t index) const
    {
        if (index >= segments_.size() || !segments_[index].checksum) return std::nullopt;
        return segments_[index].checksum;
    }

    // The offset of the bracket that closes the one at `open` ('[' or '{', outside any string), or
    // nullopt when the file ends first or can't be read.
    std::optional<std::uint64_t> closing(std::uint64_t open) const;

private:
    // One segment's sums. Index 0: the segment starts outside a string; 1: inside one.
    struct Segment {
        bool oddQuotes = false;
        std::int64_t net[2] = {0, 0};     // opened less closed brackets outside strings
        std::int64_t lowest[2] = {0, 0};  // the lowest that count reaches along the way (≤ 0)
        std::optional<std::uint64_t> checksum;
    };

    ClosingBrackets(int fd, std::uint64_t size, std::uint64_t segmentBytes)
        : fd_(fd), size_(size), segmentBytes_(segmentBytes)
    {
    }

    int fd_;
    std::uint64_t size_;
    std::uint64_t segmentBytes_;
    std::vector<Segment> segments_;
};

}  // namespace lumisk::wire
