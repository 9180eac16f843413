#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/search/Tokenizer.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/RealArena.hpp"
#include "model/PropertyList.hpp"
#include "model/PropertyListExpansion.hpp"
#include "model/PropertyListFormat.hpp"

namespace lumisk::model {
namespace {

// A big-endian unsigned number of `width` bytes. The widths the format uses are read as one word
// each: tens of millions of references, offsets and reals pass through here in a large file.
template <class Word>
std::uint64_t wordAt(const unsigned char* p)
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof word == 2) word = __builtin_bswap16(word);
        if constexpr (sizeof word == 4) word = __builtin_bswap32(word);
        if constexpr (sizeof word == 8) word = __builtin_bswap64(word);
    }
    return word;
}

// The same for a width known when compiling: 1, 2, 4 or 8.
template <int Width>
std::uint64_t bigEndianOf(const unsigned char* p)
{
    if constexpr (Width == 1) return p[0];
    if constexpr (Width == 2) return wordAt<std::uint16_t>(p);
    if constexpr (Width == 4) return wordAt<std::uint32_t>(p);
    if constexpr (Width == 8) return wordAt<std::uint64_t>(p);
}

std::uint64_t bigEndian(const unsigned char* p, int width)
{
    switch (width) {
        case 1:
            return p[0];
        case 2:
            return wordAt<std::uint16_t>(p);
        case 4:
            return wordAt<std::uint32_t>(p);
        case 8:
            return wordAt<std::uint64_t>(p);
        default: {
            std::uint64_t v = 0;
            for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
            return v;
        }
    }
}

using wire::Value;
using namespace property_list;

// ---------------------------------------------------------------------------------------------------
// Reading: every position is checked against the object area [8, offset table) before it is read.

// Reading a container's elements in parts on the pool. The result must be that of one thread,
// which reads the parts in order against one budget. A part read ahead of that order can't know the
// budget left once the parts before it are read, so it borrows from a spare: as much as the file
// holds without shared containers, so that only parts that expand shared ones ever run short, and
// wait. The first part not yet charged (the frontier) reads against the budget exactly as one
// thread would: its error is the reading's error, and it never waits or starts over for the others.
// A part read ahead is charged once the frontier reaches it, or read again there when it went past
// what was left. So reading on the pool never takes longer than on one thread, and at most the
// spare's worth of reading ahead is ever done in vain.
struct Split {
    enum class State : std::uint8_t { unclaimed, reading, read, failed, unfinished };
    struct Part {
        State state = State::unclaimed;
        std::uint64_t values = 0, bytes = 0;            // used: at the end, or up to the error
        std::uint64_t spareValues = 0, spareBytes = 0;  // borrowed, given back once charged
        std::optional<Error> error;
    };
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Part> parts;
    std::size_t next = 0;                         // the next part to claim
    std::size_t end = 0;                          // parts from here on aren't needed: one before them failed
    std::size_t frontier = 0;                     // the parts before it are read and charged
    std::uint64_t valuesLeft = 0, bytesLeft = 0;  // the budgets once they are charged
    std::uint64_t spareValues = 0, spareBytes = 0;  // for reading ahead
    bool over = false;                              // the result is known: every part stops
    std::optional<Error> error;
    std::exception_ptr thrown;
};

class Reader {
public:
    Reader(std::string_view bytes, const PropertyListReading& reading)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())),
          size_(bytes.size()),
          pool_(reading.pool),
          parallelFrom_(reading.parallelFrom),
          doneWith_(reading.doneWith),
          copy_(reading.copy)
    {
    }
    Result<Value> read();

private:
    // A reader of one part of a container's elements, on a thread of the pool: the same file, its
    // own error, its budgets granted by `split`, the containers on the path above the split seen
    // through `ancestors`.
    struct PartOf {
        const Reader* whole;
        Split* split;
        std::size_t part;
    };
    explicit Reader(PartOf part)
        : data_(part.whole->data_),
          size_(part.whole->size_),
          offsetSize_(part.whole->offsetSize_),
          refSize_(part.whole->refSize_),
          numObjects_(part.whole->numObjects_),
          tableOffset_(part.whole->tableOffset_),
          layout_(part.whole->layout_),
          ancestors_(&part.whole->onPath_),
          treeValues_(part.whole->treeValues_),
          split_(part.split),
          part_(part.part),
          budgetValues_(part.whole->budgetValues_),
          expansion_(part.whole->expansion_)
    {
    }

    bool fail(std::string message)
    {
        error_ = Error::badInput(std::move(message));
        return false;
    }
    bool truncated() { return fail("The property list is truncated"); }
    static std::string at(std::uint64_t offset) { return " at offset " + std::to_string(offset); }
    // The input's bytes [pos, pos + n), from a window when one holds them all. REQUIRES: they lie in
    // the input.
    const unsigned char* bytesAt(std::uint64_t pos, std::uint64_t n) const
    {
        for (const Window& window : windows_)
            if (pos - window.begin < window.size && n <= window.size - (pos - window.begin))
                return window.bytes.get() + (pos - window.begin);
        return data_ + pos;
    }
    std::uint64_t readBE(std::uint64_t pos, int width) const
    {
        return bigEndian(bytesAt(pos, static_cast<std::uint64_t>(width)), width);
    }
    std::uint64_t refAt(std::uint64_t pos) const { return readBE(pos, refSize_); }
    bool objectOffset(std::uint64_t ref, std::uint64_t refPos, std::uint64_t& offset);
    bool readCount(std::uint64_t& pos, unsigned low, std::uint64_t& count);
    bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t elementSize);
    bool takeValues(std::uint64_t n);
    bool expandsPastBudget() { return expansion_->pastBudget(layout_, budgetValues_); }
    bool takeBytes(std::uint64_t n);
    bool grant(std::uint64_t values, std::uint64_t bytes);
    bool decode(std::uint64_t ref, std::uint64_t refPos, int depth, Value& out);
    bool decodeString(std::uint64_t offset, std::string& out);
    bool decodeContainer(std::uint64_t ref, std::uint64_t offset, int depth, Value& out);
    bool tryReals(std::uint64_t pos, std::uint64_t count, wire::RealVector& out);
    template <int RefSize, int OffsetSize>
    [[gnu::always_inline]] bool realsOfWidths(std::uint64_t pos, std::uint64_t count,
                                              wire::RealVector& out) const;
    bool firstIsReal(std::uint64_t pos) const;
    bool decodeElements(std::uint64_t pos, std::uint64_t begin, std::uint64_t end, int depth,
                        wire::Array& out);
    bool decodeEntries(std::uint64_t pos, std::uint64_t count, std::uint64_t begin, std::uint64_t end,
                       int depth, wire::Object& out);
    // Where an element of a container read in parts lies: its objects, from its own to the next
    // element's in file order, and their entries in the offset table (empty when the layout doesn't
    // say, as for the element that lies last). Known only when the owner wants to hear of them.
    struct Extent {
        std::uint64_t begin = 0, end = 0, tableBegin = 0, tableEnd = 0;
    };
    bool worthSplitting(std::uint64_t ref, std::uint64_t valuesPos, std::uint64_t count,
                        std::vector<Extent>& extents) const;
    // Copies [begin, end) of the input into window `which`, through the whole reader's `copy`; false
    // when there is nothing to copy it with or it is too large to, and the input is read in place.
    bool copyIntoWindow(const Reader& whole, std::size_t which, std::uint64_t begin, std::uint64_t end);
    void closeWindows()
    {
        for (Window& window : windows_) window.size = 0;
    }
    template <class Decode>
    auto inExtents(const std::vector<Extent>& extents, Decode& decode) const;
    static std::uint64_t runEnd(const std::vector<Extent>& extents, std::uint64_t first, std::uint64_t end);
    template <class Container, class Decode>
    bool decodeInParts(Container& out, Decode&& decode);
    template <class Decode>
    std::size_t readPart(Split& split, std::size_t part, std::uint64_t count, Decode& decode) const;

    bool onPath(std::uint64_t ref) const
    {
        if (!ancestors_) return onPath_[ref];
        return (*ancestors_)[ref] || (partPathSlots_[ref % kPathSlots] != 0 &&
                                      std::find(partPath_.begin(), partPath_.end(), ref) != partPath_.end());
    }
    // Containers leave the path in the order they entered it (a failed reader is thrown away).
    void setOnPath(std::uint64_t ref, bool on)
    {
        if (!ancestors_) {
            onPath_[ref] = on;
        } else if (on) {
            partPath_.push_back(ref);
            ++partPathSlots_[ref % kPathSlots];
        } else {
            assert(partPath_.back() == ref);
            partPath_.pop_back();
            --partPathSlots_[ref % kPathSlots];
        }
    }

    const unsigned char* data_;
    std::uint64_t size_;
    search::WorkPool* pool_ = nullptr;  // parts only for the reader of the whole
    std::uint64_t parallelFrom_ = 0;
    std::function<void(std::uint64_t, std::uint64_t)> doneWith_;                   // the whole reader's
    std::function<std::size_t(std::uint64_t, unsigned char*, std::size_t)> copy_;  // the whole reader's
    // An element a part reads copied out of the input: its objects, and their offset table entries.
    struct Window {
        std::uint64_t begin = 0, size = 0;
        std::unique_ptr<unsigned char[]> bytes;
        std::uint64_t capacity = 0;
    };
    static constexpr std::uint64_t kWindowBytes = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kRunBytes = std::uint64_t{256} << 10;  // of elements copied at once
    std::array<Window, 2> windows_;
    int offsetSize_ = 0;
    int refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t tableOffset_ = 0;                 // also the end of the object area
    Layout layout_;                                 // the same, for counting what the file expands to
    std::vector<bool> onPath_;                      // containers being decoded, to catch reference cycles
    const std::vector<bool>* ancestors_ = nullptr;  // a part's: the whole reader's onPath_, fixed meanwhile
    // A part's: the containers it is decoding, and how many of them fall in each slot, so that most
    // containers are known to be off the path without searching it.
    static constexpr std::size_t kPathSlots = 4096;
    std::vector<std::uint64_t> partPath_;
    std::vector<std::uint16_t> partPathSlots_ = std::vector<std::uint16_t>(ancestors_ ? kPathSlots : 0);
    // Budgets against blow-up through shared objects: every value decoded counts, a shared one each
    // time it is decoded again.
    std::uint64_t valuesLeft_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::uint64_t treeValues_ = 0;  // the most values the file holds without shared containers
    // A part's: where its budgets come from, what it was granted and whether they are now exact.
    Split* split_ = nullptr;
    std::size_t part_ = 0;
    std::uint64_t grantedValues_ = 0;
    std::uint64_t grantedBytes_ = 0;
    bool exact_ = false;
    bool restart_ = false;  // read ahead past what was left: to be read again from the start
    std::optional<Error> error_;
    // The embeddings this reader decodes, side by side; each part of a split container has its own,
    // so parts never share one across threads while decoding.
    wire::RealArenaHold reals_;
    std::uint64_t budgetValues_ = 0;  // the whole reading's, as it started
    Expansion ownExpansion_;
    Expansion* expansion_ = &ownExpansion_;  // a part's: the whole reader's
};

bool validSize(int size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

}  // namespace

Result<PropertyListTrailer> readPropertyListEnds(std::string_view header, std::string_view trailer,
                                                 std::uint64_t size)
{
    if (size < kHeaderSize || header.substr(0, kHeaderSize) != kMagic)
        return Error::badInput("Not a binary property list");
    if (size < kHeaderSize + kTrailerSize + 2 || trailer.size() < kTrailerSize)
        return Error::badInput("The property list is truncated");
    const auto* t = reinterpret_cast<const unsigned char*>(trailer.data() + trailer.size() - kTrailerSize);
    PropertyListTrailer out;
    out.offsetSize = t[6];
    out.refSize = t[7];
    out.numObjects = bigEndian(t + 8, 8);
    out.top = bigEndian(t + 16, 8);
    out.tableOffset = bigEndian(t + 24, 8);
    if (!validSize(out.offsetSize))
        return Error::badInput("Unsupported offset size " + std::to_string(out.offsetSize) +
                               " in the trailer");
    if (!validSize(out.refSize))
        return Error::badInput("Unsupported object reference size " + std::to_string(out.refSize) +
                               " in the trailer");
    if (out.numObjects == 0) return Error::badInput("The property list has no objects");
    if (out.top >= out.numObjects) return Error::badInput("Top object out of range");
    const std::uint64_t trailerAt = size - kTrailerSize;
    if (out.tableOffset <= kHeaderSize || out.tableOffset > trailerAt ||
        (trailerAt - out.tableOffset) / static_cast<std::uint64_t>(out.offsetSize) < out.numObjects)
        return Error::badInput("Offset table out of range");
    return out;
}

namespace {

Result<Value> Reader::read()
{
    const std::string_view bytes(reinterpret_cast<const char*>(data_), size_);
    const auto ends = readPropertyListEnds(bytes.substr(0, kHeaderSize),
                                           bytes.substr(size_ - std::min(size_, kTrailerSize)), size_);
    if (!ends) return ends.error();
    offsetSize_ = ends->offsetSize;
    refSize_ = ends->refSize;
    numObjects_ = ends->numObjects;
    tableOffset_ = ends->tableOffset;

    layout_ = {data_, size_, offsetSize_, refSize_, numObjects_, ends->top, tableOffset_};

    onPath_.assign(numObjects_, false);
    const ExpansionBudget budget = expansionBudget(layout_);
    treeValues_ = budget.treeValues;
    valuesLeft_ = budgetValues_ = budget.values;
    bytesLeft_ = budget.bytes;
    Value root;
    if (!decode(ends->top, size_ - kTrailerSize + 16, 0, root)) {
        // A file that expands past the budget is refused for that, wherever one thread or a part
        // stopped reading it.
        if (error_->message() != kTooManyValues && expandsPastBudget())
            return Error::badInput(kTooManyValues);
        return *error_;
    }
    return root;
}

bool Reader::objectOffset(std::uint64_t ref, std::uint64_t refPos, std::uint64_t& offset)
{
    if (ref >= numObjects_) return fail("Object reference out of range" + at(refPos));
    offset = readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
    if (offset < kHeaderSize || offset >= tableOffset_)
        return fail("Object offset out of range for object " + std::to_string(ref));
    return true;
}

bool Reader::fits(std::uint64_t pos, std::uint64_t count, std::uint64_t elementSize)
{
    if (pos > tableOffset_ || count > (tableOffset_ - pos) / elementSize) return truncated();
    return true;
}

// pos: just after the marker; on success, just after the count.
bool Reader::readCount(std::uint64_t& pos, unsigned low, std::uint64_t& count)
{
    if (low != 0xF) {
        count = low;
        return true;
    }
    if (pos >= tableOffset_) return truncated();
    const unsigned marker = *bytesAt(pos, 1);
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return fail("Bad count" + at(pos));
    const int width = 1 << (marker & 0x0F);
    if (!fits(pos + 1, static_cast<std::uint64_t>(width), 1)) return false;
    count = readBE(pos + 1, width);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail("Bad count" + at(pos));
    pos += 1 + static_cast<std::uint64_t>(width);
    return true;
}

bool Reader::takeValues(std::uint64_t n)
{
    if (n > valuesLeft_ && !(split_ && grant(n, 0))) return fail(kTooManyValues);
    valuesLeft_ -= n;
    // More than the file holds without a shared container: before copying shared ones again, what
    // they all expand to is counted.
    const std::uint64_t used = split_ ? grantedValues_ - valuesLeft_ : budgetValues_ - valuesLeft_;
    if (used > treeValues_ && expandsPastBudget()) return fail(kTooManyValues);
    return true;
}

bool Reader::takeBytes(std::uint64_t n)
{
    if (n > bytesLeft_ && !(split_ && grant(0, n))) return fail(kTooMuchData);
    bytesLeft_ -= n;
    return true;
}

// A part's budgets grown to at least `values` and `bytes`: from the spare while it reads ahead,
// waiting while the spare is short, or exactly what is left once it is the frontier. False when
// they can't be: the part then stops with the error it meets, which counts only for the frontier.
bool Reader::grant(std::uint64_t values, std::uint64_t bytes)
{
    constexpr std::uint64_t kValuesAtOnce = 1 << 16;
    constexpr std::uint64_t kBytesAtOnce = 16 << 20;
    Split& split = *split_;
    std::unique_lock lock(split.mutex);
    for (;;) {
        if (split.over || exact_ || part_ >= split.end) return false;
        if (part_ == split.frontier) {
            split.spareValues += grantedValues_;
            split.spareBytes += grantedBytes_;
            split.changed.notify_all();
            const std::uint64_t usedValues = grantedValues_ - valuesLeft_;
            const std::uint64_t usedBytes = grantedBytes_ - bytesLeft_;
            if (usedValues > split.valuesLeft || usedBytes > split.bytesLeft) {
                restart_ = true;
                return false;
            }
            exact_ = true;
            grantedValues_ = split.valuesLeft;
            grantedBytes_ = split.bytesLeft;
            valuesLeft_ = split.valuesLeft - usedValues;
            bytesLeft_ = split.bytesLeft - usedBytes;
            return values <= valuesLeft_ && bytes <= bytesLeft_;
        }
        const std::uint64_t moreValues = values > valuesLeft_ ? values - valuesLeft_ : 0;
        const std::uint64_t moreBytes = bytes > bytesLeft_ ? bytes - bytesLeft_ : 0;
        if (moreValues <= split.spareValues && moreBytes <= split.spareBytes) {
            const std::uint64_t v =
                moreValues ? std::min(split.spareValues, std::max(moreValues, kValuesAtOnce)) : 0;
            const std::uint64_t b =
                moreBytes ? std::min(split.spareBytes, std::max(moreBytes, kBytesAtOnce)) : 0;
            split.spareValues -= v;
            split.spareBytes -= b;
            grantedValues_ += v;
            grantedBytes_ += b;
            valuesLeft_ += v;
            bytesLeft_ += b;
            return true;
        }
        split.changed.wait(lock);
    }
}

bool Reader::decodeString(std::uint64_t offset, std::string& out)
{
    const unsigned marker = *bytesAt(offset, 1);
    std::uint64_t pos = offset + 1;
    std::uint64_t count;
    if (!readCount(pos, marker & 0x0F, count)) return false;
    if ((marker & 0xF0) == 0x50) {
        if (!fits(pos, count, 1) || !takeBytes(count)) return false;
        const unsigned char* text = bytesAt(pos, count);
        if (!search::isAscii({reinterpret_cast<const char*>(text), count}))
            return fail("Non-ASCII byte in an ASCII string" + at(offset));
        out.assign(reinterpret_cast<const char*>(text), count);
        return true;
    }
    if (!fits(pos, count, 2)) return false;
    const unsigned char* units = bytesAt(pos, 2 * count);
    const auto unit = [units](std::uint64_t i) {
        return static_cast<char32_t>(units[2 * i] << 8 | units[2 * i + 1]);
    };
    // Checked and measured first: the string is allocated once, not grown as it is written.
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const char32_t cp = unit(i);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("Invalid UTF-16 string" + at(offset));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const char32_t low = i + 1 < count ? unit(i + 1) : 0;
            if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid UTF-16 string" + at(offset));
            bytes += 4;
            ++i;
        } else {
            bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        }
    }
    if (!takeBytes(bytes)) return false;  // what it decodes to, up to half as much again as it is written
    out.clear();
    out.reserve(bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++i) - 0xDC00);
        text::appendUtf8(out, cp);
    }
    return true;
}

double readReal(const unsigned char* p, int width)
{
    const std::uint64_t bits = bigEndian(p, width);
    if (width == 8) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    const auto narrow = static_cast<std::uint32_t>(bits);
    float f;
    std::memcpy(&f, &narrow, sizeof f);
    return f;
}

// Decodes the elements as reals; false (with no error set) when one is anything else. The widths of
// references and offsets are fixed for the file: an embedding's hundreds of reals are read with them
// known to the compiler, each a few loads and byte swaps instead of three calls choosing a width;
// inlined into the loop that decodes elements, as a call of its own costs a few instructions a real.
template <int RefSize, int OffsetSize>
inline bool Reader::realsOfWidths(std::uint64_t pos, std::uint64_t count, wire::RealVector& out) const
{
    const unsigned char* refs = bytesAt(pos, count * RefSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t ref = bigEndianOf<RefSize>(refs + i * RefSize);
        if (ref >= numObjects_) return false;
        const std::uint64_t offset =
            bigEndianOf<OffsetSize>(bytesAt(tableOffset_ + ref * OffsetSize, OffsetSize));
        if (offset < kHeaderSize || offset >= tableOffset_) return false;
        const unsigned char* object = bytesAt(offset, std::min<std::uint64_t>(9, tableOffset_ - offset));
        const unsigned marker = object[0];
        if (marker == 0x23 && tableOffset_ - offset - 1 >= 8) {
            const std::uint64_t bits = bigEndianOf<8>(object + 1);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            out.push_back(d);
        } else if (marker == 0x22 && tableOffset_ - offset - 1 >= 4) {
            out.push_back(readReal(object + 1, 4));
        } else {
            return false;
        }
    }
    return true;
}

// Out of line, so that the loops above get registers of their own rather than what decoding a
// container leaves them: spilling one loop counter costs two instructions a real.
[[gnu::noinline]] bool Reader::tryReals(std::uint64_t pos, std::uint64_t count, wire::RealVector& out)
{
    // Reserved, not resized: zeroing hundreds of megabytes of embeddings first costs a pass of its own.
    out.reserve(count);
    // The widths of files of up to some millions of objects (2) and of large projects (4), with
    // offsets into files of up to 4 GiB.
    if (refSize_ == 4 && offsetSize_ == 4) return realsOfWidths<4, 4>(pos, count, out);
    if (refSize_ == 4 && offsetSize_ == 8) return realsOfWidths<4, 8>(pos, count, out);
    if (refSize_ == 2 && offsetSize_ == 4) return realsOfWidths<2, 4>(pos, count, out);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t ref = refAt(pos + i * static_cast<std::uint64_t>(refSize_));
        if (ref >= numObjects_) return false;
        const std::uint64_t offset =
            readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
        if (offset < kHeaderSize || offset >= tableOffset_) return false;
        const unsigned char* object = bytesAt(offset, std::min<std::uint64_t>(9, tableOffset_ - offset));
        const int width = object[0] == 0x23 ? 8 : object[0] == 0x22 ? 4 : 0;
        if (width == 0 || tableOffset_ - offset - 1 < static_cast<std::uint64_t>(width)) return false;
        out.push_back(readReal(object + 1, width));
    }
    return true;
}

// Whether an array's first element is a real: only then is it worth decoding as reals, which takes
// space in the arena that a failed try does not give back.
bool Reader::firstIsReal(std::uint64_t pos) const
{
    const std::uint64_t ref = refAt(pos);
    if (ref >= numObjects_) return false;
    const std::uint64_t offset =
        readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
    if (offset < kHeaderSize || offset >= tableOffset_) return false;
    const unsigned marker = *bytesAt(offset, 1);
    return marker == 0x23 || marker == 0x22;
}

bool Reader::decodeElements(std::uint64_t pos, std::uint64_t begin, std::uint64_t end, int depth,
                            wire::Array& out)
{
    const auto refSize = static_cast<std::uint64_t>(refSize_);
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t refPos = pos + i * refSize;
        if (!decode(refAt(refPos), refPos, depth + 1, out[i])) return false;
    }
    return true;
}

bool Reader::decodeEntries(std::uint64_t pos, std::uint64_t count, std::uint64_t begin, std::uint64_t end,
                           int depth, wire::Object& out)
{
    const auto refSize = static_cast<std::uint64_t>(refSize_);
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t keyPos = pos + i * refSize;
        std::uint64_t keyOffset;
        if (!objectOffset(refAt(keyPos), keyPos, keyOffset)) return false;
        const unsigned keyType = *bytesAt(keyOffset, 1) & 0xF0;
        if (keyType != 0x50 && keyType != 0x60) return fail("Dictionary key is not a string" + at(keyOffset));
        if (!decodeString(keyOffset, out[i].first)) return false;
        const std::uint64_t valuePos = pos + (count + i) * refSize;
        if (!decode(refAt(valuePos), valuePos, depth + 1, out[i].second)) return false;
    }
    return true;
}

// Splitting pays when the elements hold much of the file, and not all of it in one element. An
// element's size is taken as the distance from its object to the next element's. Elements that lie
// before the container weigh nothing: they were written for a container named earlier (a chunk's text
// and numbers, named again by a second import of its document), may lie megabytes away, and reading
// them is a moment's work wherever they lie. Telling so takes no look at an element's own object, whose
// page would then be mapped.
bool Reader::worthSplitting(std::uint64_t ref, std::uint64_t valuesPos, std::uint64_t count,
                            std::vector<Extent>& extents) const
{
    if (!pool_ || ancestors_ || count < 2 || pool_->concurrency() < 2) return false;
    const std::uint64_t offset =
        readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
    struct Element {
        std::uint64_t offset, ref, index;
    };
    std::vector<Element> elements(count);
    std::uint64_t weighed = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t element = refAt(valuesPos + i * static_cast<std::uint64_t>(refSize_));
        if (element >= numObjects_) return false;  // the reading on one thread says so
        const std::uint64_t at =
            readBE(tableOffset_ + element * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
        // The others sort before every element weighed, at no distance from each other.
        weighed += at > offset;
        elements[i] = {at > offset ? at : 0, element, i};
    }
    if (weighed < 2) return false;
    std::sort(elements.begin(), elements.end(),
              [](const Element& a, const Element& b) { return a.offset < b.offset; });
    const std::uint64_t firstWeighed = count - weighed;
    std::uint64_t largest = 0;
    for (std::uint64_t i = firstWeighed + 1; i < count; ++i)
        largest = std::max(largest, elements[i].offset - elements[i - 1].offset);
    if (elements.back().offset - elements[firstWeighed].offset - largest < parallelFrom_) return false;
    if (!doneWith_ && !copy_) return true;
    const auto offsetSize = static_cast<std::uint64_t>(offsetSize_);
    extents.assign(count, Extent{});  // none for the others: they are read where they lie
    for (std::uint64_t i = firstWeighed; i + 1 < count; ++i) {
        const Element& element = elements[i];
        const Element& next = elements[i + 1];
        Extent& extent = extents[element.index];
        extent.begin = element.offset;
        extent.end = std::min(next.offset, tableOffset_);
        if (next.ref > element.ref) {
            extent.tableBegin = tableOffset_ + element.ref * offsetSize;
            extent.tableEnd = tableOffset_ + next.ref * offsetSize;
        }
    }
    return true;
}

// Ranges of the input a part is done with, joined while each follows on from the last and handed
// over a few megabytes at a time: each hand-over costs every thread reading the file a flush of its
// address translations, too dear for every element.
class DoneRanges {
public:
    explicit DoneRanges(const std::function<void(std::uint64_t, std::uint64_t)>& doneWith)
        : doneWith_(doneWith)
    {
    }
    DoneRanges(const DoneRanges&) = delete;
    DoneRanges& operator=(const DoneRanges&) = delete;
    ~DoneRanges() { flush(); }

    void add(std::uint64_t begin, std::uint64_t end)
    {
        if (begin >= end) return;
        if (begin != end_) {
            flush();
            begin_ = begin;
        }
        end_ = end;
        if (end_ - begin_ >= kAtOnce) flush();
    }

private:
    static constexpr std::uint64_t kAtOnce = std::uint64_t{8} << 20;
    void flush()
    {
        if (end_ > begin_ && doneWith_) doneWith_(begin_, end_ - begin_);
        begin_ = end_;
    }
    const std::function<void(std::uint64_t, std::uint64_t)>& doneWith_;
    std::uint64_t begin_ = 0, end_ = 0;
};

// The end of the run of elements from `first` (before `end`) that lie one after the other, their
// offset table entries too, within kRunBytes.
std::uint64_t Reader::runEnd(const std::vector<Extent>& extents, std::uint64_t first, std::uint64_t end)
{
    std::uint64_t last = first + 1;
    while (last < end && extents[last].begin == extents[last - 1].end &&
           extents[last].tableBegin == extents[last - 1].tableEnd &&
           extents[last].end - extents[first].begin <= kRunBytes &&
           extents[last].tableEnd - extents[first].tableBegin <= kRunBytes)
        ++last;
    return last;
}

// `decode` over a part's elements a run at a time, the bytes of each given up once it is read, when
// the reading's owner asked to hear of them. A run is of elements that lie one after the other in the
// file, their offset table entries too, copied at once up to kRunBytes: a copy an element would cost
// a system call for each of a large list's small chunks.
template <class Decode>
auto Reader::inExtents(const std::vector<Extent>& extents, Decode& decode) const
{
    return [this, &extents, &decode](Reader& reader, std::uint64_t begin, std::uint64_t end) {
        if (extents.empty()) return decode(reader, begin, end);
        DoneRanges objects(doneWith_), table(doneWith_);
        for (std::uint64_t first = begin; first < end;) {
            const std::uint64_t last = runEnd(extents, first, end);
            reader.copyIntoWindow(*this, 0, extents[first].begin, extents[last - 1].end);
            reader.copyIntoWindow(*this, 1, extents[first].tableBegin, extents[last - 1].tableEnd);
            const bool read = decode(reader, first, last);
            reader.closeWindows();
            if (!read) return false;
            for (; first < last; ++first) {
                objects.add(extents[first].begin, extents[first].end);
                table.add(extents[first].tableBegin, extents[first].tableEnd);
            }
        }
        return true;
    };
}

bool Reader::copyIntoWindow(const Reader& whole, std::size_t which, std::uint64_t begin, std::uint64_t end)
{
    if (!whole.copy_ || end <= begin || end - begin > kWindowBytes) return false;
    Window& window = windows_[which];
    const std::uint64_t size = end - begin;
    if (window.capacity < size) {
        window.capacity = std::min(kWindowBytes, std::max(size, 2 * window.capacity));
        window.bytes = std::make_unique_for_overwrite<unsigned char[]>(window.capacity);
    }
    // A copy cut short (the file cut short meanwhile) is read from the input past its end.
    window.size = whole.copy_(begin, window.bytes.get(), size);
    window.begin = begin;
    return true;
}

// Runs decode(part reader, begin, end) over parts of the elements of `out` on the pool, each thread
// claiming parts in order (Split). True when every part was read within this reader's budgets,
// which are then charged; false sets the error one thread would have met. What one thread would
// throw is thrown here.
template <class Container, class Decode>
bool Reader::decodeInParts(Container& out, Decode&& decode)
{
    const std::uint64_t count = out.size();
    Split split;
    split.parts.resize(std::min<std::uint64_t>(count, 4 * std::uint64_t{pool_->concurrency()}));
    split.end = split.parts.size();
    split.valuesLeft = valuesLeft_;
    split.spareValues = std::min(valuesLeft_, treeValues_);
    split.bytesLeft = split.spareBytes = bytesLeft_;
    pool_->run(std::min<std::size_t>(split.parts.size(), pool_->concurrency()), [&](std::size_t) {
        for (;;) {
            std::size_t part;
            {
                const std::lock_guard lock(split.mutex);
                if (split.over || split.next >= split.end) return;
                part = split.next++;
                split.parts[part].state = Split::State::reading;
            }
            while (part != Split::kNone) part = readPart(split, part, count, decode);
        }
    });
    if (split.thrown || split.error) {
        // What the parts read before the reading failed is freed side by side too.
        const std::size_t parts = split.parts.size();
        pool_->run(parts, [&](std::size_t part) {
            for (std::uint64_t i = count * part / parts; i < count * (part + 1) / parts; ++i) out[i] = {};
        });
    }
    if (split.thrown) std::rethrow_exception(split.thrown);
    if (split.error) {
        error_ = std::move(split.error);
        return false;
    }
    assert(split.frontier == split.parts.size());
    valuesLeft_ = split.valuesLeft;
    bytesLeft_ = split.bytesLeft;
    return true;
}

// Reads one part and moves the frontier on as far as the parts read allow. Returns a part this
// thread must read next (the frontier, to be read again), or none.
template <class Decode>
std::size_t Reader::readPart(Split& split, std::size_t index, std::uint64_t count, Decode& decode) const
{
    using State = Split::State;
    const std::uint64_t parts = split.parts.size();
    Reader reader(PartOf{this, &split, index});
    bool read = false;
    std::exception_ptr thrown;
    try {
        read = decode(reader, count * index / parts, count * (index + 1) / parts);
    } catch (...) {  // out of memory: only the frontier's counts
        thrown = std::current_exception();
    }

    const std::lock_guard lock(split.mutex);
    split.changed.notify_all();
    if (reader.restart_) return index;
    Split::Part& part = split.parts[index];
    part.values = reader.grantedValues_ - reader.valuesLeft_;
    part.bytes = reader.grantedBytes_ - reader.bytesLeft_;
    if (read && !reader.exact_) {
        part.spareValues = reader.grantedValues_;
        part.spareBytes = reader.grantedBytes_;
    } else if (!reader.exact_) {
        split.spareValues += reader.grantedValues_;
        split.spareBytes += reader.grantedBytes_;
    }
    if (split.over) return Split::kNone;
    if (reader.exact_ && !read) {
        split.over = true;
        if (thrown)
            split.thrown = thrown;
        else
            split.error = std::move(reader.error_);
        return Split::kNone;
    }
    if (read) {
        part.state = State::read;
    } else if (thrown || index >= split.end) {
        part.state = State::unfinished;
    } else {
        part.state = State::failed;
        part.error = std::move(reader.error_);
        split.end = std::min(split.end, index + 1);
    }

    while (split.frontier < parts) {
        Split::Part& first = split.parts[split.frontier];
        if (first.state == State::unclaimed || first.state == State::reading) break;
        const bool fits = first.values <= split.valuesLeft && first.bytes <= split.bytesLeft;
        if (first.state == State::read && fits) {
            split.valuesLeft -= first.values;
            split.bytesLeft -= first.bytes;
            split.spareValues += first.spareValues;
            split.spareBytes += first.spareBytes;
            ++split.frontier;
            continue;
        }
        if (first.state == State::failed && fits) {  // one thread meets the same fault
            split.over = true;
            split.error = std::move(first.error);
            break;
        }
        // Read ahead past what is left, or not to its end: read again as the frontier.
        split.spareValues += first.spareValues;
        split.spareBytes += first.spareBytes;
        first = Split::Part{};
        first.state = State::reading;
        return split.frontier;
    }
    return Split::kNone;
}

bool Reader::decodeContainer(std::uint64_t ref, std::uint64_t offset, int depth, Value& out)
{
    if (depth >= kPropertyListMaxDepth) return fail(kTooDeep);
    if (onPath(ref)) return fail("Reference cycle" + at(offset));
    const unsigned marker = *bytesAt(offset, 1);
    std::uint64_t pos = offset + 1;
    std::uint64_t count;
    if (!readCount(pos, marker & 0x0F, count)) return false;
    const auto refSize = static_cast<std::uint64_t>(refSize_);

    if ((marker & 0xF0) == 0xA0) {
        if (!fits(pos, count, refSize)) return false;
        if (count > 0 && firstIsReal(pos)) {
            wire::RealVector reals(reals_.get());
            if (tryReals(pos, count, reals)) {
                if (!takeValues(count)) return false;
                out = Value(std::make_shared<const wire::RealVector>(std::move(reals)));
                return true;
            }
        }
        wire::Array array(count);  // each element is counted as it is decoded
        setOnPath(ref, true);
        const auto elements = [&](Reader& reader, std::uint64_t begin, std::uint64_t end) {
            return reader.decodeElements(pos, begin, end, depth, array);
        };
        std::vector<Extent> extents;
        if (!(worthSplitting(ref, pos, count, extents) ? decodeInParts(array, inExtents(extents, elements))
                                                       : elements(*this, 0, count)))
            return false;
        setOnPath(ref, false);
        out = Value(std::move(array));
        return true;
    }

    if (!fits(pos, count, 2 * refSize) || !takeValues(count)) return false;  // the keys
    wire::Object object(count);
    setOnPath(ref, true);
    const auto entries = [&](Reader& reader, std::uint64_t begin, std::uint64_t end) {
        return reader.decodeEntries(pos, count, begin, end, depth, object);
    };
    std::vector<Extent> extents;
    if (!(worthSplitting(ref, pos + count * refSize, count, extents)
              ? decodeInParts(object, inExtents(extents, entries))
              : entries(*this, 0, count)))
        return false;
    setOnPath(ref, false);
    out = Value(std::move(object));
    return true;
}

bool Reader::decode(std::uint64_t ref, std::uint64_t refPos, int depth, Value& out)
{
    std::uint64_t offset;
    if (!objectOffset(ref, refPos, offset) || !takeValues(1)) return false;
    const unsigned marker = *bytesAt(offset, 1);
    const unsigned low = marker & 0x0F;
    const std::uint64_t pos = offset + 1;
    switch (marker >> 4) {
        case 0x0:
            if (marker == 0x00) {
                out = Value();
                return true;
            }
            if (marker == 0x08 || marker == 0x09) {
                out = Value(marker == 0x09);
                return true;
            }
            break;
        case 0x1: {
            if (low > 4) break;
            const int width = 1 << low;
            if (!fits(pos, static_cast<std::uint64_t>(width), 1)) return false;
            if (width <= 8) {
                out = Value(static_cast<std::int64_t>(readBE(pos, width)));  // 8 bytes: two's complement
                return true;
            }
            const std::uint64_t high = readBE(pos, 8);
            const std::uint64_t lowPart = readBE(pos + 8, 8);
            const bool negative = lowPart >> 63;
            if (high != (negative ? ~std::uint64_t{0} : 0)) return fail("Integer out of range" + at(offset));
            out = Value(static_cast<std::int64_t>(lowPart));
            return true;
        }
        case 0x2:
            if (low != 2 && low != 3) break;
            if (!fits(pos, 1u << low, 1)) return false;
            out = Value(readReal(bytesAt(pos, 1u << low), 1 << low));
            return true;
        case 0x3:
            if (low != 3) break;
            if (!fits(pos, 8, 1)) return false;
            out = Value(wire::Date{readReal(bytesAt(pos, 8), 8)});
            return true;
        case 0x4: {
            std::uint64_t start = pos;
            std::uint64_t count;
            if (!readCount(start, low, count) || !fits(start, count, 1) || !takeBytes(count)) return false;
            const unsigned char* bytes = bytesAt(start, count);
            out = Value(wire::Bytes(bytes, bytes + count));
            return true;
        }
        case 0x5:
        case 0x6: {
            std::string text;
            if (!decodeString(offset, text)) return false;
            out = Value(std::move(text));
            return true;
        }
        case 0x8:
            return fail("Unsupported UID object" + at(offset));
        case 0xA:
        case 0xD:
            return decodeContainer(ref, offset, depth, out);
        default:
            break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", marker);
    return fail(std::string("Unsupported object type ") + hex + at(offset));
}

}  // namespace

Result<wire::Value> readPropertyList(std::string_view bytes)
{
    return Reader(bytes, {}).read();
}

Result<wire::Value> readPropertyList(std::string_view bytes, const PropertyListReading& reading)
{
    return Reader(bytes, reading).read();
}

}  // namespace lumisk::model
