#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/PropertyList.hpp"
#include "model/PropertyListFormat.hpp"

namespace lumisk::model {
namespace {

using wire::Value;
using namespace property_list;

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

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
// Writing: one pass flattens the tree into a list of objects in index order (strings, data and
// integers uniqued), counting bytes; a second pass writes every object, into one buffer of the exact
// size or a block at a time, and then the offset table, whose offsets are counted again from the
// objects' sizes rather than kept (a project's embeddings are tens of millions of objects).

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
    // A string or data object that reading copies into `copied` bytes, named once more: whether it may
    // be named from here too (see kCopiedBytesPerFileByte), charging the copy; else it is written again.
    bool nameAgain(std::uint64_t copied);
    // A string or data object just written, of `written` bytes apart from its count, and named from
    // where it is written.
    void named(std::uint64_t copied, std::uint64_t written);
    std::uint64_t refsOf(const Entry& e) const;
    void emit(const Entry& entry, Out& out) const;
    void putRefs(Out& out, std::uint64_t n, const std::function<std::uint64_t(std::uint64_t)>& ref) const;

    const BorrowedTexts* borrowed_;
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> refs_;
    struct Written {
        std::uint64_t index;
        std::uint64_t copied;  // what reading copies it into at each place
    };
    std::unordered_map<std::string_view, Written> strings_;
    std::unordered_map<std::string_view, Written> data_;
    // Of the objects reading copies into more than kCopiedBytesPerFileByte: the bytes written, and
    // the bytes reading copies them into at every place they are named.
    std::uint64_t longWritten_ = 0;
    std::uint64_t longCopied_ = 0;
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

bool PropertyListEncoder::nameAgain(std::uint64_t copied)
{
    if (copied <= kCopiedBytesPerFileByte) return true;  // its reference pays for it
    if (longCopied_ + copied > kCopiedBytesPerFileByte * longWritten_) return false;
    longCopied_ += copied;
    return true;
}

void PropertyListEncoder::named(std::uint64_t copied, std::uint64_t written)
{
    if (copied <= kCopiedBytesPerFileByte) return;
    longWritten_ += written;
    longCopied_ += copied;
}

bool PropertyListEncoder::addString(std::string_view text, std::uint64_t& index)
{
    const auto [it, fresh] = strings_.try_emplace(text, Written{count_, 0});
    if (!fresh && nameAgain(it->second.copied)) {
        index = it->second.index;
        return true;
    }
    index = it->second.index = count_;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    bool ascii = true;
    for (const auto* q = p; q < end; ++q) ascii &= *q < 0x80;
    if (ascii) {
        add({Kind::ascii, nullptr, text, 0}, countHeaderSize(text.size()) + text.size());
        named(it->second.copied = text.size(), text.size());
        return true;
    }
    std::uint64_t units = 0;
    while (p < end) {
        char32_t cp;
        if (!nextCodePoint(p, end, cp)) return fail("Invalid UTF-8 in a string");
        units += cp > 0xFFFF ? 2 : 1;
    }
    add({Kind::utf16, nullptr, text, units}, countHeaderSize(units) + 2 * units);
    named(it->second.copied = text.size(), 2 * units);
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
            const wire::Bytes& data = value.asData();
            const std::uint64_t n = data.size();
            const auto [it, fresh] =
                data_.try_emplace(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                                  Written{count_, n});
            if (!fresh && nameAgain(n)) {
                index = it->second.index;
                return true;
            }
            index = it->second.index = add({Kind::data, &value, {}, 0}, countHeaderSize(n) + n);
            named(n, n);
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
}  // namespace lumisk::model
