#include "model/PropertyList.hpp"

#include <sys/mman.h>

#include <algorithm>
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
#include <unordered_map>
#include <vector>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/RealArena.hpp"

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

constexpr std::string_view kMagic = "bplist00";
constexpr std::uint64_t kHeaderSize = kPropertyListHeaderBytes;
constexpr std::uint64_t kTrailerSize = kPropertyListTrailerBytes;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
const std::string kTooDeep = "Nesting deeper than " + std::to_string(kPropertyListMaxDepth) + " levels";

// The fewest of 1, 2, 4 or 8 bytes that hold v, and its log2 (the low nibble of an integer marker).
int byteWidth(std::uint64_t v)
{
    return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFu ? 4 : 8;
}
int widthLog2(int width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

// Size of a marker with its count: the count sits in the low nibble, or in an integer after 0xF.
std::uint64_t countHeaderSize(std::uint64_t n)
{
    return n < 15 ? 1 : 2 + byteWidth(n);
}

std::uint64_t integerSize(std::int64_t i)
{
    return i >= 0 && i <= 0xFFFFFFFF ? 1 + byteWidth(static_cast<std::uint64_t>(i)) : 9;
}

// Decodes one code point of strict UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool nextCodePoint(const unsigned char*& p, const unsigned char* end, char32_t& cp)
{
    const unsigned b0 = *p;
    if (b0 < 0x80) {
        cp = b0;
        ++p;
        return true;
    }
    int len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else
        return false;
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Writing: one pass flattens the tree into a list of objects in index order (strings and integers
// uniqued), counting bytes; a second pass writes every object, into one buffer of the exact size or
// a block at a time, and then the offset table, whose offsets are counted again from the objects'
// sizes rather than kept (a project's embeddings are tens of millions of objects).

enum class Kind : std::uint8_t { boolean, integer, real, date, data, ascii, utf16, array, dict, realArray };

struct Entry {
    Kind kind;
    const Value* value = nullptr;  // every kind but strings
    std::string_view text;         // strings, from values, keys and borrowed texts
    std::uint64_t aux = 0;         // arrays and dictionaries: first slot in refs_; utf16: code units
    std::uint64_t bytes = 0;       // the object's size apart from its references (a RealArray's reals)
};

// Where the bytes go: into one buffer of the whole size, or into a block handed on whenever it fills.
class Out {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    explicit Out(unsigned char* whole) : p_(whole) {}
    explicit Out(const std::function<bool(std::string_view)>& sink)
        : sink_(&sink), block_(kBlock), p_(block_.data()), end_(p_ + kBlock)
    {
    }

    // Room for `n` bytes (at most kBlock) at the current place; advance() past what was written.
    unsigned char* room(std::size_t n)
    {
        if (end_ && p_ + n > end_) flush();
        return p_;
    }
    void advance(unsigned char* to) { p_ = to; }
    // A run of bytes; a long one is handed on as it is rather than copied into a block.
    void bytes(const void* data, std::size_t n)
    {
        if (n == 0) return;
        if (end_ && n > kBlock / 4) {
            flush();
            ok_ = ok_ && (*sink_)(std::string_view(static_cast<const char*>(data), n));
            return;
        }
        std::memcpy(room(n), data, n);
        p_ += n;
    }
    bool ok() const { return ok_; }
    bool finish()
    {
        if (end_) flush();
        return ok_;
    }
    unsigned char* position() const { return p_; }

private:
    void flush()
    {
        const auto n = static_cast<std::size_t>(p_ - block_.data());
        if (n > 0) ok_ = ok_ && (*sink_)(std::string_view(reinterpret_cast<const char*>(block_.data()), n));
        p_ = block_.data();
    }

    const std::function<bool(std::string_view)>* sink_ = nullptr;
    std::vector<unsigned char> block_;
    unsigned char* p_ = nullptr;
    unsigned char* end_ = nullptr;  // none when writing into one buffer
    bool ok_ = true;
};

}  // namespace

class PropertyListEncoder {
public:
    explicit PropertyListEncoder(const BorrowedTexts* borrowed) : borrowed_(borrowed) {}

    bool prepare(const Value& root);
    const Error& error() const { return *error_; }
    std::uint64_t size() const { return total_; }
    // Writes the whole list; false once the output has refused a block.
    bool writeTo(Out& out) const;

private:
    bool fail(std::string message)
    {
        error_ = Error::badInput(std::move(message));
        return false;
    }
    std::uint64_t add(const Entry& entry, std::uint64_t bytes)
    {
        entries_.push_back(entry);
        entries_.back().bytes = bytes;
        payload_ += bytes;
        lastBytes_ = bytes;
        lastRefs_ = 0;
        return count_++;
    }
    bool flatten(const Value& value, int depth, std::uint64_t& index);
    bool addString(std::string_view text, std::uint64_t& index);
    std::uint64_t refsOf(const Entry& e) const;
    void emit(const Entry& entry, Out& out) const;
    void putRefs(Out& out, std::uint64_t n, const std::function<std::uint64_t(std::uint64_t)>& ref) const;

    const BorrowedTexts* borrowed_;
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> refs_;
    std::unordered_map<std::string_view, std::uint64_t> strings_;
    std::unordered_map<std::int64_t, std::uint64_t> integers_;
    std::uint64_t booleans_[2] = {kNone, kNone};
    std::uint64_t count_ = 0;      // objects, the reals of RealArrays included
    std::uint64_t payload_ = 0;    // object bytes apart from references
    std::uint64_t refCount_ = 0;   // references in arrays and dictionaries
    std::uint64_t lastBytes_ = 0;  // the last object's size apart from its references,
    std::uint64_t lastRefs_ = 0;   // and its references: so its offset is known before writing
    std::uint64_t top_ = 0;
    std::uint64_t tableStart_ = 0;
    std::uint64_t total_ = 0;
    int refSize_ = 1;
    int offsetSize_ = 1;
    std::optional<Error> error_;
};

namespace {

template <int Width>
void putFixed(unsigned char*& p, std::uint64_t v)
{
    for (int i = Width - 1; i >= 0; --i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}

void putBE(unsigned char*& p, std::uint64_t v, int width)
{
    switch (width) {
        case 1:
            *p++ = static_cast<unsigned char>(v);
            break;
        case 2:
            putFixed<2>(p, v);
            break;
        case 4:
            putFixed<4>(p, v);
            break;
        default:
            putFixed<8>(p, v);
            break;
    }
}

void putCountHeader(unsigned char*& p, unsigned marker, std::uint64_t n)
{
    if (n < 15) {
        *p++ = static_cast<unsigned char>(marker | n);
        return;
    }
    *p++ = static_cast<unsigned char>(marker | 0xF);
    const int width = byteWidth(n);
    *p++ = static_cast<unsigned char>(0x10 | widthLog2(width));
    putBE(p, n, width);
}

void putDouble(unsigned char*& p, unsigned marker, double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    *p++ = static_cast<unsigned char>(marker);
    putFixed<8>(p, bits);
}

// A count header (at most 10 bytes) through `out`.
void putCountHeader(Out& out, unsigned marker, std::uint64_t n)
{
    unsigned char* p = out.room(10);
    putCountHeader(p, marker, n);
    out.advance(p);
}

}  // namespace

bool PropertyListEncoder::addString(std::string_view text, std::uint64_t& index)
{
    const auto [it, fresh] = strings_.try_emplace(text, count_);
    index = it->second;
    if (!fresh) return true;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    bool ascii = true;
    for (const auto* q = p; q < end; ++q) ascii &= *q < 0x80;
    if (ascii) {
        add({Kind::ascii, nullptr, text, 0}, countHeaderSize(text.size()) + text.size());
        return true;
    }
    std::uint64_t units = 0;
    while (p < end) {
        char32_t cp;
        if (!nextCodePoint(p, end, cp)) return fail("Invalid UTF-8 in a string");
        units += cp > 0xFFFF ? 2 : 1;
    }
    add({Kind::utf16, nullptr, text, units}, countHeaderSize(units) + 2 * units);
    return true;
}

bool PropertyListEncoder::flatten(const Value& value, int depth, std::uint64_t& index)
{
    switch (value.type()) {
        case Value::Type::null:
            return fail("A property list can't hold a null value");
        case Value::Type::boolean: {
            std::uint64_t& slot = booleans_[value.asBool() ? 1 : 0];
            if (slot == kNone) slot = add({Kind::boolean, &value, {}, 0}, 1);
            index = slot;
            return true;
        }
        case Value::Type::integer: {
            const auto [it, fresh] = integers_.try_emplace(value.asInteger(), count_);
            if (fresh) add({Kind::integer, &value, {}, 0}, integerSize(value.asInteger()));
            index = it->second;
            return true;
        }
        case Value::Type::real:
            index = add({Kind::real, &value, {}, 0}, 9);
            return true;
        // Only a model's reply holds one, and no record stores it.
        case Value::Type::unsignedInteger:
            return fail("A property list can't hold an integer past 2^63 - 1");
        case Value::Type::date:
            index = add({Kind::date, &value, {}, 0}, 9);
            return true;
        case Value::Type::data: {
            const std::uint64_t n = value.asData().size();
            index = add({Kind::data, &value, {}, 0}, countHeaderSize(n) + n);
            return true;
        }
        case Value::Type::string: {
            const std::string& text = value.asString();
            if (text.empty() && borrowed_) {
                const auto found = borrowed_->find(&value);
                if (found != borrowed_->end()) return addString(found->second, index);
            }
            return addString(text, index);
        }
        case Value::Type::realArray: {
            if (depth >= kPropertyListMaxDepth) return fail(kTooDeep);
            const auto& reals = value.asRealArray();
            const std::uint64_t n = reals ? reals->size() : 0;
            // The reals take the indices right after the array's own: no entry or reference list for them.
            index = add({Kind::realArray, &value, {}, 0}, countHeaderSize(n));
            payload_ += 9 * n;
            if (n > 0) lastBytes_ = 9;
            count_ += n;
            refCount_ += n;
            return true;
        }
        case Value::Type::array: {
            if (depth >= kPropertyListMaxDepth) return fail(kTooDeep);
            const wire::Array& array = value.asArray();
            const std::uint64_t first = refs_.size();
            index = add({Kind::array, &value, {}, first}, countHeaderSize(array.size()));
            refs_.resize(first + array.size());
            refCount_ += array.size();
            lastRefs_ = array.size();
            for (std::size_t i = 0; i < array.size(); ++i) {
                std::uint64_t child;
                if (!flatten(array[i], depth + 1, child)) return false;
                refs_[first + i] = child;
            }
            return true;
        }
        case Value::Type::object: {
            if (depth >= kPropertyListMaxDepth) return fail(kTooDeep);
            const wire::Object& object = value.asObject();
            const std::uint64_t n = object.size();
            const std::uint64_t first = refs_.size();
            index = add({Kind::dict, &value, {}, first}, countHeaderSize(n));
            refs_.resize(first + 2 * n);
            refCount_ += 2 * n;
            lastRefs_ = 2 * n;
            for (std::size_t i = 0; i < n; ++i) {
                std::uint64_t key, child;
                if (!addString(object[i].first, key)) return false;
                if (!flatten(object[i].second, depth + 1, child)) return false;
                refs_[first + i] = key;
                refs_[first + n + i] = child;
            }
            return true;
        }
    }
    return fail("Unknown value type");
}

std::uint64_t PropertyListEncoder::refsOf(const Entry& e) const
{
    switch (e.kind) {
        case Kind::array:
            return e.value->asArray().size();
        case Kind::dict:
            return 2 * e.value->asObject().size();
        case Kind::realArray:
            return e.value->asRealArray() ? e.value->asRealArray()->size() : 0;
        default:
            return 0;
    }
}

void PropertyListEncoder::putRefs(Out& out, std::uint64_t n,
                                  const std::function<std::uint64_t(std::uint64_t)>& ref) const
{
    constexpr std::uint64_t kRun = 4096;
    for (std::uint64_t from = 0; from < n; from += kRun) {
        const std::uint64_t to = std::min(n, from + kRun);
        unsigned char* p = out.room(static_cast<std::size_t>((to - from) * 8));
        for (std::uint64_t i = from; i < to; ++i) putBE(p, ref(i), refSize_);
        out.advance(p);
    }
}

void PropertyListEncoder::emit(const Entry& e, Out& out) const
{
    switch (e.kind) {
        case Kind::boolean: {
            unsigned char* p = out.room(1);
            *p++ = e.value->asBool() ? 0x09 : 0x08;
            out.advance(p);
            break;
        }
        case Kind::integer: {
            const std::int64_t i = e.value->asInteger();
            const int width = static_cast<int>(integerSize(i)) - 1;
            unsigned char* p = out.room(9);
            *p++ = static_cast<unsigned char>(0x10 | widthLog2(width));
            putBE(p, static_cast<std::uint64_t>(i), width);
            out.advance(p);
            break;
        }
        case Kind::real:
        case Kind::date: {
            unsigned char* p = out.room(9);
            if (e.kind == Kind::real)
                putDouble(p, 0x23, e.value->asReal());
            else
                putDouble(p, 0x33, e.value->asDate().secondsSinceReferenceDate);
            out.advance(p);
            break;
        }
        case Kind::data: {
            const wire::Bytes& bytes = e.value->asData();
            putCountHeader(out, 0x40, bytes.size());
            out.bytes(bytes.data(), bytes.size());
            break;
        }
        case Kind::ascii:
            putCountHeader(out, 0x50, e.text.size());
            out.bytes(e.text.data(), e.text.size());
            break;
        case Kind::utf16: {
            putCountHeader(out, 0x60, e.aux);
            const auto* q = reinterpret_cast<const unsigned char*>(e.text.data());
            const auto* end = q + e.text.size();
            while (q < end) {
                unsigned char* p = out.room(4096);
                unsigned char* const last = p + 4096 - 4;
                while (q < end && p <= last) {
                    char32_t cp = 0;
                    nextCodePoint(q, end, cp);  // validated while flattening
                    if (cp > 0xFFFF) {
                        cp -= 0x10000;
                        putBE(p, 0xD800 + (cp >> 10), 2);
                        putBE(p, 0xDC00 + (cp & 0x3FF), 2);
                    } else {
                        putBE(p, cp, 2);
                    }
                }
                out.advance(p);
            }
            break;
        }
        case Kind::array:
        case Kind::dict: {
            const std::uint64_t n = refsOf(e);
            putCountHeader(out, e.kind == Kind::array ? 0xA0 : 0xD0, e.kind == Kind::array ? n : n / 2);
            putRefs(out, n, [&](std::uint64_t i) { return refs_[e.aux + i]; });
            break;
        }
        case Kind::realArray:
            break;  // written by writeTo(), which knows the indices
    }
}

bool PropertyListEncoder::prepare(const Value& root)
{
    if (!flatten(root, 0, top_)) return false;
    refSize_ = byteWidth(count_ - 1);
    const std::uint64_t objectBytes = payload_ + refCount_ * static_cast<std::uint64_t>(refSize_);
    tableStart_ = kHeaderSize + objectBytes;
    const auto lastOffset = tableStart_ - lastBytes_ - lastRefs_ * static_cast<std::uint64_t>(refSize_);
    offsetSize_ = byteWidth(lastOffset);
    total_ = tableStart_ + count_ * static_cast<std::uint64_t>(offsetSize_) + kTrailerSize;
    return true;
}

bool PropertyListEncoder::writeTo(Out& out) const
{
    out.bytes(kMagic.data(), kHeaderSize);
    std::uint64_t index = 0;
    for (const Entry& e : entries_) {
        ++index;
        if (e.kind != Kind::realArray) {
            emit(e, out);
            if (!out.ok()) return false;
            continue;
        }
        const auto& reals = e.value->asRealArray();
        const std::uint64_t n = reals ? reals->size() : 0;
        const std::uint64_t first = index;
        putCountHeader(out, 0xA0, n);
        putRefs(out, n, [&](std::uint64_t i) { return first + i; });
        for (std::uint64_t i = 0; i < n; ++i) {
            unsigned char* p = out.room(9);
            putDouble(p, 0x23, (*reals)[i]);
            out.advance(p);
        }
        index += n;
    }
    assert(index == count_);
    // The offset table, counted again from the objects' sizes.
    const auto putOffset = [&](std::uint64_t offset) {
        unsigned char* p = out.room(8);
        putBE(p, offset, offsetSize_);
        out.advance(p);
    };
    std::uint64_t offset = kHeaderSize;
    for (const Entry& e : entries_) {
        putOffset(offset);
        offset += e.bytes + refsOf(e) * static_cast<std::uint64_t>(refSize_);
        if (e.kind != Kind::realArray) continue;
        const std::uint64_t n = refsOf(e);
        for (std::uint64_t i = 0; i < n; ++i, offset += 9) putOffset(offset);
    }
    assert(offset == tableStart_);
    unsigned char* q = out.room(kTrailerSize);
    std::memset(q, 0, 6);
    q += 6;
    *q++ = static_cast<unsigned char>(offsetSize_);
    *q++ = static_cast<unsigned char>(refSize_);
    putBE(q, count_, 8);
    putBE(q, top_, 8);
    putBE(q, tableStart_, 8);
    out.advance(q);
    return out.finish();
}

namespace {

// A project file of 100k chunks is close to a gigabyte, written once front to back; with 4 KiB pages,
// faulting it in costs more than encoding it. Huge pages, where the system offers them, cut that cost.
void adviseHugePages(char* data, std::uint64_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < 4 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // only advice: ignore failure
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace

PropertyListWriter::PropertyListWriter() = default;
PropertyListWriter::~PropertyListWriter() = default;
PropertyListWriter::PropertyListWriter(PropertyListWriter&&) noexcept = default;
PropertyListWriter& PropertyListWriter::operator=(PropertyListWriter&&) noexcept = default;

Status PropertyListWriter::prepare(const wire::Value& root, const BorrowedTexts* borrowed)
{
    encoder_ = std::make_unique<PropertyListEncoder>(borrowed);
    if (encoder_->prepare(root)) return {};
    Error error = encoder_->error();
    encoder_.reset();
    return error;
}

std::uint64_t PropertyListWriter::size() const
{
    return encoder_ ? encoder_->size() : 0;
}

bool PropertyListWriter::writeTo(const std::function<bool(std::string_view)>& sink) const
{
    if (!encoder_) return false;
    Out out(sink);
    return encoder_->writeTo(out);
}

Result<std::string> writePropertyList(const Value& root)
{
    PropertyListEncoder encoder(nullptr);
    if (!encoder.prepare(root)) return encoder.error();
    const std::uint64_t total = encoder.size();
    std::string out;
    out.reserve(total);
    adviseHugePages(out.data(), total);
    out.resize(total);
    Out whole(reinterpret_cast<unsigned char*>(out.data()));
    encoder.writeTo(whole);
    assert(whole.position() == reinterpret_cast<unsigned char*>(out.data()) + total);
    return out;
}

namespace {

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
          doneWith_(reading.doneWith)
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
          ancestors_(&part.whole->onPath_),
          split_(part.split),
          part_(part.part)
    {
    }

    bool fail(std::string message)
    {
        error_ = Error::badInput(std::move(message));
        return false;
    }
    bool truncated() { return fail("The property list is truncated"); }
    static std::string at(std::uint64_t offset) { return " at offset " + std::to_string(offset); }
    std::uint64_t readBE(std::uint64_t pos, int width) const { return bigEndian(data_ + pos, width); }
    std::uint64_t refAt(std::uint64_t pos) const { return readBE(pos, refSize_); }
    bool objectOffset(std::uint64_t ref, std::uint64_t refPos, std::uint64_t& offset);
    bool readCount(std::uint64_t& pos, unsigned low, std::uint64_t& count);
    bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t elementSize);
    bool takeValues(std::uint64_t n);
    bool takeBytes(std::uint64_t n);
    bool grant(std::uint64_t values, std::uint64_t bytes);
    bool decode(std::uint64_t ref, std::uint64_t refPos, int depth, Value& out);
    bool decodeString(std::uint64_t offset, std::string& out);
    bool decodeContainer(std::uint64_t ref, std::uint64_t offset, int depth, Value& out);
    bool tryReals(std::uint64_t pos, std::uint64_t count, wire::RealVector& out);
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
    bool worthSplitting(std::uint64_t valuesPos, std::uint64_t count, std::vector<Extent>& extents) const;
    template <class Decode>
    auto inExtents(const std::vector<Extent>& extents, Decode& decode) const;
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
    std::function<void(std::uint64_t, std::uint64_t)> doneWith_;  // the whole reader's
    int offsetSize_ = 0;
    int refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t tableOffset_ = 0;                 // also the end of the object area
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

    onPath_.assign(numObjects_, false);
    // Each reference yields at most one value unless a container is shared; shared ones may add
    // some more.
    treeValues_ = (tableOffset_ - kHeaderSize) / static_cast<std::uint64_t>(refSize_) + numObjects_;
    valuesLeft_ = 2 * treeValues_ + 1'000'000;
    bytesLeft_ = 16 * size_ + (64u << 20);
    Value root;
    if (!decode(ends->top, size_ - kTrailerSize + 16, 0, root)) return *error_;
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
    const unsigned marker = data_[pos];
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
    if (n > valuesLeft_ && !(split_ && grant(n, 0)))
        return fail("The property list expands to too many values");
    valuesLeft_ -= n;
    return true;
}

bool Reader::takeBytes(std::uint64_t n)
{
    if (n > bytesLeft_ && !(split_ && grant(0, n))) return fail("The property list expands to too much data");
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
    const unsigned marker = data_[offset];
    std::uint64_t pos = offset + 1;
    std::uint64_t count;
    if (!readCount(pos, marker & 0x0F, count)) return false;
    if ((marker & 0xF0) == 0x50) {
        if (!fits(pos, count, 1) || !takeBytes(count)) return false;
        for (std::uint64_t i = 0; i < count; ++i)
            if (data_[pos + i] >= 0x80) return fail("Non-ASCII byte in an ASCII string" + at(offset));
        out.assign(reinterpret_cast<const char*>(data_ + pos), count);
        return true;
    }
    if (!fits(pos, count, 2) || !takeBytes(2 * count)) return false;
    out.clear();
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        char32_t cp = static_cast<char32_t>(readBE(pos + 2 * i, 2));
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("Invalid UTF-16 string" + at(offset));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const char32_t low = i + 1 < count ? static_cast<char32_t>(readBE(pos + 2 * (i + 1), 2)) : 0;
            if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid UTF-16 string" + at(offset));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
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

// Decodes the elements as reals; false (with no error set) when one is anything else.
bool Reader::tryReals(std::uint64_t pos, std::uint64_t count, wire::RealVector& out)
{
    // Reserved, not resized: zeroing hundreds of megabytes of embeddings first costs a pass of its own.
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t ref = refAt(pos + i * static_cast<std::uint64_t>(refSize_));
        if (ref >= numObjects_) return false;
        const std::uint64_t offset =
            readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_);
        if (offset < kHeaderSize || offset >= tableOffset_) return false;
        const unsigned marker = data_[offset];
        const int width = marker == 0x23 ? 8 : marker == 0x22 ? 4 : 0;
        if (width == 0 || tableOffset_ - offset - 1 < static_cast<std::uint64_t>(width)) return false;
        out.push_back(readReal(data_ + offset + 1, width));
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
    return offset >= kHeaderSize && offset < tableOffset_ && (data_[offset] == 0x23 || data_[offset] == 0x22);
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
        const unsigned keyType = data_[keyOffset] & 0xF0;
        if (keyType != 0x50 && keyType != 0x60) return fail("Dictionary key is not a string" + at(keyOffset));
        if (!decodeString(keyOffset, out[i].first)) return false;
        const std::uint64_t valuePos = pos + (count + i) * refSize;
        if (!decode(refAt(valuePos), valuePos, depth + 1, out[i].second)) return false;
    }
    return true;
}

// Splitting pays when the elements hold much of the file, and not all of it in one element. An
// element's size is taken as the distance from its object to the next element's.
bool Reader::worthSplitting(std::uint64_t valuesPos, std::uint64_t count, std::vector<Extent>& extents) const
{
    if (!pool_ || ancestors_ || count < 2 || pool_->concurrency() < 2) return false;
    struct Element {
        std::uint64_t offset, ref, index;
    };
    std::vector<Element> elements(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t ref = refAt(valuesPos + i * static_cast<std::uint64_t>(refSize_));
        if (ref >= numObjects_) return false;  // the reading on one thread says so
        elements[i] = {readBE(tableOffset_ + ref * static_cast<std::uint64_t>(offsetSize_), offsetSize_), ref,
                       i};
    }
    std::sort(elements.begin(), elements.end(),
              [](const Element& a, const Element& b) { return a.offset < b.offset; });
    std::uint64_t largest = 0;
    for (std::uint64_t i = 1; i < count; ++i)
        largest = std::max(largest, elements[i].offset - elements[i - 1].offset);
    if (elements.back().offset - elements.front().offset - largest < parallelFrom_) return false;
    if (!doneWith_) return true;
    const auto offsetSize = static_cast<std::uint64_t>(offsetSize_);
    extents.assign(count, Extent{});
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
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
        if (end_ > begin_) doneWith_(begin_, end_ - begin_);
        begin_ = end_;
    }
    const std::function<void(std::uint64_t, std::uint64_t)>& doneWith_;
    std::uint64_t begin_ = 0, end_ = 0;
};

// `decode` over a part's elements one at a time, the bytes of each given up once it is read, when
// the reading's owner asked to hear of them.
template <class Decode>
auto Reader::inExtents(const std::vector<Extent>& extents, Decode& decode) const
{
    return [this, &extents, &decode](Reader& reader, std::uint64_t begin, std::uint64_t end) {
        if (extents.empty()) return decode(reader, begin, end);
        DoneRanges objects(doneWith_), table(doneWith_);
        for (std::uint64_t i = begin; i < end; ++i) {
            if (!decode(reader, i, i + 1)) return false;
            objects.add(extents[i].begin, extents[i].end);
            table.add(extents[i].tableBegin, extents[i].tableEnd);
        }
        return true;
    };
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
    const unsigned marker = data_[offset];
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
        if (!(worthSplitting(pos, count, extents) ? decodeInParts(array, inExtents(extents, elements))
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
    if (!(worthSplitting(pos + count * refSize, count, extents)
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
    const unsigned marker = data_[offset];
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
            out = Value(readReal(data_ + pos, 1 << low));
            return true;
        case 0x3:
            if (low != 3) break;
            if (!fits(pos, 8, 1)) return false;
            out = Value(wire::Date{readReal(data_ + pos, 8)});
            return true;
        case 0x4: {
            std::uint64_t start = pos;
            std::uint64_t count;
            if (!readCount(start, low, count) || !fits(start, count, 1) || !takeBytes(count)) return false;
            out = Value(wire::Bytes(data_ + start, data_ + start + count));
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
