#include "model/PropertyListExpansion.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "model/PropertyList.hpp"
#include "model/PropertyListFormat.hpp"

namespace lumisk::model::property_list {
namespace {

// Small files may expand this much whatever their size: as much as a settings file or a small
// project could want, and still read within milliseconds.
constexpr std::uint64_t kFloorValues = std::uint64_t{1} << 14;
constexpr std::uint64_t kFloorBytes = std::uint64_t{4} << 20;
// Bytes copied for each byte of the file: keys, short texts and data, at each place that names them.
// A reference takes at least a byte and the writer makes none copy more than kCopiedTextBytes, so
// whatever it writes stays within this; longer texts are shared, not copied, and not counted.
constexpr std::uint64_t kBytesPerFileByte = kCopiedTextBytes;

std::uint64_t unsignedAt(const unsigned char* p, int width)
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Counts the values decoding takes, in its order; see Expansion. Reads only inside the object area
// and the offset table, as decoding does.
class ValueCount {
public:
    enum class Counted : std::uint8_t { within, fault, pastBudget };

    ValueCount(const Layout& layout, const ExpansionBudget& budget)
        : layout_(layout),
          budget_(budget.values),
          budgetBytes_(budget.bytes),
          onPath_(layout.numObjects, false)
    {
    }
    // Past the budget: of copied texts rather than of values.
    bool pastBytes() const { return pastBytes_; }

    Counted count(std::uint64_t ref, int depth)
    {
        std::uint64_t offset;
        if (!objectOffset(ref, offset)) return Counted::fault;
        if (!add(1)) return Counted::pastBudget;
        const unsigned marker = layout_.data[offset];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                return marker == 0x00 || marker == 0x08 || marker == 0x09 ? Counted::within : Counted::fault;
            case 0x1:
                return low <= 4 ? Counted::within : Counted::fault;
            case 0x2:
                return low == 2 || low == 3 ? Counted::within : Counted::fault;
            case 0x3:
                return low == 3 ? Counted::within : Counted::fault;
            case 0x4:
                return Counted::within;
            case 0x5:
            case 0x6: {
                std::uint64_t pos = offset + 1;
                std::uint64_t count;
                if (!readCount(pos, low, count) || !fits(pos, count, (marker >> 4) == 0x5 ? 1 : 2))
                    return Counted::fault;
                if (isSharedText(marker, count)) texts_ += textBytes(marker, count);
                return Counted::within;
            }
            case 0xA:
            case 0xD:
                break;
            default:
                return Counted::fault;
        }
        if (depth >= kPropertyListMaxDepth || onPath_[ref]) return Counted::fault;
        if (const auto counted = shares_.find(ref); counted != shares_.end()) {
            if (!add(counted->second.values - 1)) return Counted::pastBudget;
            // A copy: its texts are copies too, in the records it decodes to.
            texts_ += counted->second.texts;
            copiedTexts_ += counted->second.texts;
            if (copiedTexts_ > budgetBytes_) {
                pastBytes_ = true;
                return Counted::pastBudget;
            }
            return Counted::within;
        }
        std::uint64_t pos = offset + 1;
        std::uint64_t elements;
        const bool dictionary = (marker >> 4) == 0xD;
        const auto refSize = static_cast<std::uint64_t>(layout_.refSize);
        if (!readCount(pos, low, elements) || !fits(pos, elements, (dictionary ? 2 : 1) * refSize))
            return Counted::fault;
        const std::uint64_t before = total_;
        const std::uint64_t textsBefore = texts_;
        if (dictionary && !add(elements)) return Counted::pastBudget;  // the keys
        const std::uint64_t values = dictionary ? pos + elements * refSize : pos;
        onPath_[ref] = true;
        for (std::uint64_t i = 0; i < elements; ++i) {
            const Counted counted =
                count(unsignedAt(layout_.data + values + i * refSize, layout_.refSize), depth + 1);
            if (counted != Counted::within) return counted;
        }
        onPath_[ref] = false;
        shares_.emplace(ref, Share{total_ - before + 1, texts_ - textsBefore});
        return Counted::within;
    }

private:
    bool add(std::uint64_t n)
    {
        if (n > budget_ - total_) return false;
        total_ += n;
        return true;
    }
    bool objectOffset(std::uint64_t ref, std::uint64_t& offset) const
    {
        if (ref >= layout_.numObjects) return false;
        const auto offsetSize = static_cast<std::uint64_t>(layout_.offsetSize);
        offset = unsignedAt(layout_.data + layout_.tableOffset + ref * offsetSize, layout_.offsetSize);
        return offset >= kHeaderSize && offset < layout_.tableOffset;
    }
    bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t elementSize) const
    {
        return pos <= layout_.tableOffset && count <= (layout_.tableOffset - pos) / elementSize;
    }
    // pos: just after the marker; on success, just after the count.
    bool readCount(std::uint64_t& pos, unsigned low, std::uint64_t& count) const
    {
        if (low != 0xF) {
            count = low;
            return true;
        }
        if (pos >= layout_.tableOffset) return false;
        const unsigned marker = layout_.data[pos];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
        const int width = 1 << (marker & 0x0F);
        if (!fits(pos + 1, static_cast<std::uint64_t>(width), 1)) return false;
        count = unsignedAt(layout_.data + pos + 1, width);
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        pos += 1 + static_cast<std::uint64_t>(width);
        return true;
    }

    struct Share {
        std::uint64_t values = 0;
        std::uint64_t texts = 0;  // bytes of the shared texts named in it, copies included
    };

    const Layout& layout_;
    const std::uint64_t budget_;
    const std::uint64_t budgetBytes_;
    std::uint64_t total_ = 0;
    std::uint64_t texts_ = 0;        // of shared texts at every place named so far
    std::uint64_t copiedTexts_ = 0;  // of those, inside copies of shared containers
    bool pastBytes_ = false;
    std::unordered_map<std::uint64_t, Share> shares_;  // each container counted
    std::vector<bool> onPath_;
};

}  // namespace

ExpansionBudget expansionBudget(const Layout& layout)
{
    ExpansionBudget budget;
    const auto refSize = static_cast<std::uint64_t>(layout.refSize);
    budget.treeValues = (layout.tableOffset - kHeaderSize) / refSize + layout.numObjects;
    budget.values = 2 * budget.treeValues + kFloorValues;
    budget.bytes = kBytesPerFileByte * layout.size + kFloorBytes;
    return budget;
}

bool isSharedText(unsigned marker, std::uint64_t count)
{
    return count > ((marker & 0xF0) == 0x50 ? kCopiedTextBytes : kCopiedTextBytes / 3);
}

std::uint64_t textBytes(unsigned marker, std::uint64_t count)
{
    return (marker & 0xF0) == 0x50 ? count : 2 * count;
}

bool Expansion::pastBudget(const Layout& layout, const ExpansionBudget& budget)
{
    std::call_once(counted_, [&] {
        ValueCount count(layout, budget);
        pastBudget_ = count.count(layout.top, 0) == ValueCount::Counted::pastBudget;
        if (count.pastBytes()) message_ = &kTooMuchData;
    });
    return pastBudget_;
}

}  // namespace lumisk::model::property_list
