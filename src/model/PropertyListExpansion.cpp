/*
 * Works out how many values a property list may expand to and whether decoding it would pass that
 * number, without building a single value. The budget follows from the sizes in the layout. The
 * check then walks the object graph from the top reference, keeping one running total and
 * remembering the total of each finished container, so a container shared many times is walked
 * once and merely added again. Malformed input ends the walk without counting as past budget.
 */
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

// Small files may expand this much whatever their size, and still read within milliseconds. What the
// writer writes needs no floor of bytes: its copies stay within the file's share.
constexpr std::uint64_t kFloorValues = std::uint64_t{1} << 14;
constexpr std::uint64_t kFloorBytes = std::uint64_t{1} << 20;

// Reads a big-endian number: bytes 01 00 at width 2 give 256. The caller must have checked that
// width bytes lie in range; beyond 8, the high bytes would be shifted out.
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

    ValueCount(const Layout& layout, std::uint64_t budget)
        : layout_(layout), budget_(budget), onPath_(layout.numObjects, false)
    {
    }

    Counted count(std::uint64_t ref, int depth)
    {
        std::uint64_t offset;
        if (!objectOffset(ref, offset)) return Counted::fault;
        // Charged before the marker is looked at, so a container's own value is already in the
        // total when its elements are counted.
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
            case 0x5:
            case 0x6:
                return Counted::within;
            case 0xA:
            case 0xD:
                break;
            default:
                return Counted::fault;
        }
        // The root comes in at depth 0, so depth 1023 is level 1024, the last one allowed. A
        // reference still on the path is a cycle, and following it would never end.
        if (depth >= kPropertyListMaxDepth || onPath_[ref]) return Counted::fault;
        if (const auto counted = shares_.find(ref); counted != shares_.end())
            return add(counted->second - 1) ? Counted::within : Counted::pastBudget;
        std::uint64_t pos = offset + 1;
        std::uint64_t elements;
        const bool dictionary = (marker >> 4) == 0xD;
        const auto refSize = static_cast<std::uint64_t>(layout_.refSize);
        if (!readCount(pos, low, elements) || !fits(pos, elements, (dictionary ? 2 : 1) * refSize))
            return Counted::fault;
        const std::uint64_t before = total_;
        // Keys are charged in one go and not visited; their references come first, so with 3
        // entries and 2-byte references the values start 6 bytes on.
        if (dictionary && !add(elements)) return Counted::pastBudget;  // the keys
        const std::uint64_t values = dictionary ? pos + elements * refSize : pos;
        onPath_[ref] = true;
        for (std::uint64_t i = 0; i < elements; ++i) {
            const Counted counted =
                count(unsignedAt(layout_.data + values + i * refSize, layout_.refSize), depth + 1);
            if (counted != Counted::within) return counted;
        }
        // Cleared so that a sibling may refer to the same container again. The failing returns
        // leave it set, as they end the whole count.
        onPath_[ref] = false;
        // The 1 is the container itself, charged before `before` was taken: an array of three
        // integers stores 4, and a later reference adds 1 on entry and 3 from here.
        shares_.emplace(ref, total_ - before + 1);
        return Counted::within;
    }

private:
    bool add(std::uint64_t n)
    {
        // The total never exceeds the budget, so this subtraction can't wrap, whereas total_ + n
        // could.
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
        // Dividing the room left avoids multiplying a count from the file, which could overflow;
        // the first test keeps the subtraction from wrapping.
        return pos <= layout_.tableOffset && count <= (layout_.tableOffset - pos) / elementSize;
    }
    // pos: just after the marker; on success, just after the count.
    bool readCount(std::uint64_t& pos, unsigned low, std::uint64_t& count) const
    {
        if (low != 0xF) {
            count = low;
            return true;
        }
        // A low nibble of 0xF means an integer object with the count follows: 11 01 00 is a
        // two-byte count of 256.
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

    const Layout& layout_;
    const std::uint64_t budget_;
    std::uint64_t total_ = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> shares_;  // each container counted: its values
    std::vector<bool> onPath_;
};

}  // namespace

ExpansionBudget expansionBudget(const Layout& layout)
{
    ExpansionBudget budget;
    const auto refSize = static_cast<std::uint64_t>(layout.refSize);
    // Each element takes a reference of refSize bytes in the object area, which bounds their
    // number: 1000 bytes of objects, 2-byte references and 50 objects give 550.
    budget.treeValues = (layout.tableOffset - kHeaderSize) / refSize + layout.numObjects;
    budget.values = 2 * budget.treeValues + kFloorValues;
    budget.bytes = kCopiedBytesPerFileByte * layout.size + kFloorBytes;
    return budget;
}

bool Expansion::pastBudget(const Layout& layout, std::uint64_t budgetValues)
{
    // Threads decoding parts may ask together: one counts while the others wait, and later calls
    // get the stored answer whatever budget they pass.
    std::call_once(counted_, [&] {
        ValueCount count(layout, budgetValues);
        pastBudget_ = count.count(layout.top, 0) == ValueCount::Counted::pastBudget;
    });
    return pastBudget_;
}

}  // namespace lumisk::model::property_list
