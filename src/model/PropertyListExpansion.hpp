#pragma once
// What reading a binary property list may expand to. An object named from several places is decoded
// at each of them, so a file of a hundred bytes can name 2^60 copies of one array, and one of two
// kilobytes a million copies of a long string. Reading is granted values and bytes in proportion to
// the file, with a small floor, and counts what shared containers expand to before copying them
// again: whatever a file holds, reading it costs time and memory in proportion to its size.

#include <cstdint>
#include <mutex>
#include <string>

namespace lumisk::model::property_list {

inline const std::string kTooManyValues = "The property list expands to too many values";
inline const std::string kTooMuchData = "The property list expands to too much data";

// A file's objects as its trailer places them. REQUIRES: the trailer passed readPropertyListEnds, so
// that the offset table and every count read from it lie inside `data`.
struct Layout {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    int offsetSize = 0;
    int refSize = 0;
    std::uint64_t numObjects = 0;
    std::uint64_t top = 0;
    std::uint64_t tableOffset = 0;
};

// What one reading of a file may decode, every copy of a shared object included.
struct ExpansionBudget {
    // The most values the file yields with no container named twice: one a reference, and the root.
    // Files the studio writes share strings and numbers but never containers, so they stay within it.
    std::uint64_t treeValues = 0;
    // As many again through shared containers, and a floor for small files.
    std::uint64_t values = 0;
    // Of strings, keys and data, copied at every place that names them (kCopiedBytesPerFileByte): one
    // written once may be named from many places, as a project's repeated texts are.
    std::uint64_t bytes = 0;
};
ExpansionBudget expansionBudget(const Layout& layout);

// Whether the values a file expands to pass a budget, counted at most once for a reading and the
// parts it is read in on a pool (each may ask, from any thread). The count follows decoding's order
// without building a value: each container's share is counted once and added again wherever it is
// named again, so it takes time and memory in proportion to the file. A count that meets a fault
// decoding would meet first (a bad reference, a cycle, nesting too deep) answers false: the fault is
// decoding's to report.
class Expansion {
public:
    bool pastBudget(const Layout& layout, std::uint64_t budgetValues);

private:
    std::once_flag counted_;
    bool pastBudget_ = false;
};

}  // namespace lumisk::model::property_list
