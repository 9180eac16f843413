#pragma once
// What reading a binary property list may expand to. A container named from several places is decoded
// at each of them, so a file of a hundred bytes can name 2^60 copies of one array; a long text is
// decoded once and shared, but keys, short texts and data are copied wherever they are named. Reading
// is granted values and copied bytes in proportion to the file, with a small floor, and counts what
// shared containers expand to before copying them again: whatever a file holds, reading it costs time
// and memory in proportion to its size.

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
    // Copied: of keys, short strings and data (kCopiedTextBytes); a longer text costs a reference.
    std::uint64_t bytes = 0;
};
ExpansionBudget expansionBudget(const Layout& layout);

// A text longer than this is decoded once and shared (kCopiedTextBytes), counted by its bytes as
// written: `marker` is a string's, `count` its length in characters or UTF-16 units.
bool isSharedText(unsigned marker, std::uint64_t count);
std::uint64_t textBytes(unsigned marker, std::uint64_t count);

// Whether what a file expands to passes a budget, counted at most once for a reading and the parts it
// is read in on a pool (each may ask, from any thread): its values, and the bytes of the shared texts
// named inside copies of shared containers. A text named from one place costs a reference however
// often it is named, but the records a copy of a container decodes to each copy it; the writer shares
// no container, so what it writes never counts any. The count follows decoding's order without
// building a value: each container's share is counted once and added again wherever it is named
// again, so it takes time and memory in proportion to the file. A count that meets a fault decoding
// would meet first (a bad reference, a cycle, nesting too deep) answers false: the fault is
// decoding's to report. Past the budget, message() says which part of it (kTooManyValues, kTooMuchData).
class Expansion {
public:
    bool pastBudget(const Layout& layout, const ExpansionBudget& budget);
    const std::string& message() const { return *message_; }

private:
    std::once_flag counted_;
    bool pastBudget_ = false;
    const std::string* message_ = &kTooManyValues;
};

}  // namespace lumisk::model::property_list
