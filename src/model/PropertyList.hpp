#pragma once
// The binary property list codec ("bplist00") of the project file, over the value tree.
//
// Written for size and speed: strings and data are stored once however often they occur (one of more
// than 64 bytes once more whenever reading's copies of it would pass what the file grants), a
// RealArray is written without building a Value per element, and reading turns an array of reals back
// into a RealArray.
// Both functions are pure and keep no state: they may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumisk/core/Error.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::model {

// Containers may nest at most this deep (the root container is level 1), in writing and in reading.
inline constexpr int kPropertyListMaxDepth = 1024;

// Encodes a value tree as a binary property list and returns its bytes.
// Strings are written as ASCII when every byte is below 0x80, else as UTF-16; integers in the fewest
// of 1, 2 or 4 unsigned bytes, negatives and values of 2^32 and above in 8 signed bytes; reals as
// doubles; Arrays and RealArrays as arrays; Objects as dictionaries with their keys in order.
// REQUIRES: no null values inside, valid UTF-8 in strings and keys, nesting at most
// kPropertyListMaxDepth. Breaking one of these yields Error::badInput naming it, not undefined behaviour.
Result<std::string> writePropertyList(const wire::Value& root);

// Texts held outside a value tree: an empty string in the tree at a listed address stands for the
// text listed with it, so that a tree made only to be written need not copy its large texts.
using BorrowedTexts = std::unordered_map<const wire::Value*, std::string_view>;

class PropertyListEncoder;

// The same bytes as writePropertyList, handed on a block at a time (about a megabyte, or a long text
// as it lies), so that a large file is never held in memory whole. prepare() checks and measures the
// tree first, failing as writePropertyList does, before a byte is written. The tree and the
// borrowed texts must stay unchanged until writing has ended.
class PropertyListWriter {
public:
    PropertyListWriter();
    ~PropertyListWriter();
    PropertyListWriter(PropertyListWriter&&) noexcept;
    PropertyListWriter& operator=(PropertyListWriter&&) noexcept;

    Status prepare(const wire::Value& root, const BorrowedTexts* borrowed = nullptr);
    // The bytes writeTo hands on, in all; 0 before a prepare that succeeded.
    std::uint64_t size() const;
    // Hands the bytes on in order; stops at the first block `sink` answers false to, and answers false.
    bool writeTo(const std::function<bool(std::string_view)>& sink) const;

private:
    std::unique_ptr<PropertyListEncoder> encoder_;
};

// Decodes a binary property list. Never reads outside `bytes`, whatever they hold.
// An array whose elements are all reals comes back as a RealArray; an empty array as an Array. A null
// object (0x00) comes back as a null Value. An object referenced from several places is decoded at
// each place (a copy), within a budget of decoded values and bytes in proportion to the input's size
// (twice the values it holds with no container shared, 64 bytes of strings, keys and data a byte of
// input) with a small floor (16,384 values, 1 MiB): every copy of every value counts, and past the
// budget reading stops ("The property list expands to too many values", "... to too much data").
// Whatever writePropertyList writes stays within the budget. Once more values are taken than the
// file holds without a shared container, the values of every copy are counted before any is made
// again, so that a file expanding past the budget is refused in time and memory in proportion to its
// size, and one within it costs no more.
// Fails with Error::badInput and a message naming the fault ("Not a binary property list",
// "The property list is truncated", "Object reference out of range at offset 42", "Nesting deeper
// than 1024 levels", "Reference cycle at offset 42", ...).
Result<wire::Value> readPropertyList(std::string_view bytes);

// The fixed ends of a binary property list: the header before its objects and the trailer after its
// offset table.
inline constexpr std::size_t kPropertyListHeaderBytes = 8;
inline constexpr std::size_t kPropertyListTrailerBytes = 32;
struct PropertyListTrailer {
    int offsetSize = 0;
    int refSize = 0;
    std::uint64_t numObjects = 0;
    std::uint64_t top = 0;
    std::uint64_t tableOffset = 0;  // where the offset table starts, and the objects end
};

// Whether `header` (the first bytes) and `trailer` (the last kPropertyListTrailerBytes) can be those of
// a property list of `size` bytes: checked as reading checks them, failing with the same errors, so
// that a file can be refused before the rest of it is read.
Result<PropertyListTrailer> readPropertyListEnds(std::string_view header, std::string_view trailer,
                                                 std::uint64_t size);

// How reading may spread its work over a pool: the first container (from the root down) whose
// elements, the largest one aside, span at least `parallelFrom` bytes of the file has its elements
// decoded in parts on the pool; elements lying before the container (written for one named earlier,
// perhaps far from it) aren't weighed. The result is that of reading on one thread, an error included,
// and it takes no longer: the parts are charged against the budget in order, and the first one not yet
// charged reads against it exactly as one thread would, never waiting for the others.
//
// While it reads in parts, reading tells which bytes of the input it is done with (`doneWith`: an
// offset and a size): the objects of the elements of that container, and their entries in the offset
// table, as the order of the objects in the file tells them, a few megabytes at a time. A file mapped
// in memory hands those pages back, so that reading a large file never holds all of it. Only advice:
// a range may be read again afterwards (an object shared with another element, a part read again).
//
// Given `copy` (an offset, a buffer and a size; the number of bytes copied, fewer at the input's end
// or on a failure), each such element of no more than a few megabytes, and its offset table entries,
// are copied into buffers of the reader's own and read there (elements lying one after the other a
// few hundred kilobytes at a time); only what lies outside them (what elements share: keys, numbers,
// texts written once) is read from `bytes`. Of a mapped file, only those pages are then mapped and
// handed back: mapping and handing back every page costs more than copying it. The bytes copied must
// be those of `bytes`; past a shorter copy, `bytes` is read.
struct PropertyListReading {
    search::WorkPool* pool = nullptr;  // none: on the calling thread
    std::uint64_t parallelFrom = std::uint64_t{4} << 20;
    std::function<void(std::uint64_t offset, std::uint64_t size)> doneWith = {};
    std::function<std::size_t(std::uint64_t offset, unsigned char* to, std::size_t size)> copy = {};
};
Result<wire::Value> readPropertyList(std::string_view bytes, const PropertyListReading& reading);

}  // namespace lumisk::model
