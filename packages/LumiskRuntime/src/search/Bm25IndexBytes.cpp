// Bm25Index as bytes: what a finished build stores so that the next session reads it instead of
// tokenising every entry again.
//
//   "LMKBM25" and a format byte; entries, terms, term text bytes, posting bytes (u64 each);
//   lengths (u32 by entry); document frequencies (u32 by term); term ends in the text (u64 by term);
//   posting starts (u64 by term, one more at the end); the term text; the postings.
//
// Reading trusts nothing: every size, offset and posting is checked before anything is searched,
// since a search follows postings without bounds checks of its own.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "lumisk/search/Bm25Index.hpp"

namespace lumisk::search {
namespace {

static_assert(std::endian::native == std::endian::little, "index bytes are written little-endian");
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "offsets are written and read as they are held");

constexpr char kIndexMagic[8] = {'L', 'M', 'K', 'B', 'M', '2', '5', 1};
constexpr std::size_t kIndexHeaderBytes = sizeof kIndexMagic + 4 * sizeof(std::uint64_t);
constexpr std::uint64_t kMostEntries = 0xFFFFFFFE;  // 0xFFFFFFFF stands for "no entry"
constexpr std::uint64_t kMostTerms = std::uint64_t{1} << 31;

template <class T>
std::string_view bytesOf(const T* data, std::size_t count)
{
    return {reinterpret_cast<const char*>(data), count * sizeof(T)};
}

// Reads the parts one after another, each straight into where it is kept.
class IndexBytesReader {
public:
    explicit IndexBytesReader(const Bm25Index::ByteSource& read) : read_(read) {}

    bool failed() const { return failed_; }

    template <class T>
    T number()
    {
        T value{};
        into(reinterpret_cast<char*>(&value), sizeof value);
        return value;
    }

    template <class Vector>
    void array(Vector& out, std::size_t count)
    {
        out.resize(count);
        if (count == 0) return;
        char* const bytes = reinterpret_cast<char*>(out.data());
        const std::size_t size = count * sizeof(typename Vector::value_type);
        // Pages are faulted in here first: a read that faults them in from inside the kernel took
        // several times as long (143 MB: 0.14 s against 0.04 s with this).
        std::memset(bytes, 0, size);
        into(bytes, size);
    }

    void into(char* bytes, std::size_t count)
    {
        if (!failed_ && count > 0 && !read_(bytes, count)) failed_ = true;
    }

private:
    const Bm25Index::ByteSource& read_;
    bool failed_ = false;
};

// A varint that must end before `end`; false when it doesn't or holds more than 64 bits.
bool readBoundedVarint(const std::uint8_t*& in, const std::uint8_t* end, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64 && in < end; shift += 7) {
        const std::uint64_t byte = *in++;
        value |= (byte & 0x7F) << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

// Whether a term's postings decode, within their bytes, to `frequency` postings of increasing
// entries below `entries`, each with a count that fits 32 bits.
bool postingsHold(const std::uint8_t* in, const std::uint8_t* end, std::uint32_t frequency,
                  std::uint64_t entries)
{
    std::uint64_t next = 0;  // the least entry the next posting may have
    std::uint64_t held = 0;
    while (in < end) {
        std::uint64_t head = 0;
        if (!readBoundedVarint(in, end, head)) return false;
        // The gap is (head >> 1) + 1, from "−1" for the first posting: the entry is next + (head >> 1).
        if (head >> 1 >= entries - next) return false;
        const std::uint64_t entry = next + (head >> 1);
        if (head & 1) {
            std::uint64_t count = 0;
            if (!readBoundedVarint(in, end, count) || count > 0xFFFFFFFFull - 2) return false;
        }
        next = entry + 1;
        if (++held > frequency) return false;
    }
    return held == frequency;
}

Error indexError(const std::string& detail)
{
    return Error::badInput("The keyword index can't be read: " + detail);
}

}  // namespace

void Bm25Index::toBytes(const std::function<void(std::string_view)>& write) const
{
    const std::uint64_t header[4] = {lengths_.size(), terms_.size(), terms_.text_.size(), postings_.size()};
    write(std::string_view(kIndexMagic, sizeof kIndexMagic));
    write(bytesOf(header, 4));
    write(bytesOf(lengths_.data(), lengths_.size()));
    write(bytesOf(documentFrequency_.data(), documentFrequency_.size()));
    write(bytesOf(terms_.ends_.data(), terms_.ends_.size()));
    const std::uint64_t noPostings = 0;  // an index never built has no starts at all
    write(postingStarts_.empty() ? bytesOf(&noPostings, 1)
                                 : bytesOf(postingStarts_.data(), postingStarts_.size()));
    write(terms_.text_);
    write(bytesOf(postings_.data(), postings_.size()));
}

Result<Bm25Index> Bm25Index::fromBytes(std::string_view bytes, WorkPool* pool)
{
    return fromBytes(
        bytes.size(),
        [&](char* into, std::size_t count) {
            if (count > bytes.size()) return false;
            std::memcpy(into, bytes.data(), count);
            bytes.remove_prefix(count);
            return true;
        },
        pool);
}

Result<Bm25Index> Bm25Index::fromBytes(std::uint64_t size, const ByteSource& read, WorkPool* pool)
{
    IndexBytesReader reader(read);
    char magic[sizeof kIndexMagic] = {};
    if (size >= kIndexHeaderBytes) reader.into(magic, sizeof magic);
    if (size < kIndexHeaderBytes || std::memcmp(magic, kIndexMagic, sizeof kIndexMagic - 1) != 0)
        return indexError(reader.failed() ? "its bytes couldn't be read" : "it isn't a keyword index");
    if (magic[sizeof kIndexMagic - 1] != kIndexMagic[sizeof kIndexMagic - 1])
        return indexError("it was written in another format");
    const auto entries = reader.number<std::uint64_t>();
    const auto termCount = reader.number<std::uint64_t>();
    const auto textBytes = reader.number<std::uint64_t>();
    const auto postingBytes = reader.number<std::uint64_t>();
    if (entries > kMostEntries || termCount >= kMostTerms)
        return indexError("it holds too many entries or terms");
    // The counts are bounded just above and the byte counts by the length: the sum can't overflow.
    const std::uint64_t body = size - kIndexHeaderBytes;
    if (textBytes > body || postingBytes > body ||
        entries * 4 + termCount * (4 + 8 + 8) + 8 + textBytes + postingBytes != body)
        return indexError("its parts don't add up to its length");

    Bm25Index index;
    reader.array(index.lengths_, entries);
    reader.array(index.documentFrequency_, termCount);
    std::vector<std::uint64_t> ends;
    reader.array(ends, termCount);
    reader.array(index.postingStarts_, termCount + 1);
    const std::vector<std::size_t>& starts = index.postingStarts_;
    std::string textBuffer;
    reader.array(textBuffer, textBytes);
    const std::string_view text = textBuffer;
    reader.array(index.postings_, postingBytes);
    if (reader.failed()) return indexError("its bytes couldn't be read");

    // Terms: non-empty, back to back through the whole text, each once.
    for (std::uint64_t id = 0, start = 0; id < termCount; start = ends[id++]) {
        if (ends[id] <= start || ends[id] > textBytes) return indexError("a term lies outside the term text");
        const std::string_view term = text.substr(start, ends[id] - start);
        if (index.terms_.idOf(term) != id) return indexError("a term is listed twice");
    }
    if ((termCount == 0 ? 0 : ends.back()) != textBytes)
        return indexError("the term text has bytes left over");

    if (starts[0] != 0 || starts[termCount] != postingBytes) return indexError("the postings don't add up");
    for (std::uint64_t term = 0; term < termCount; ++term)
        if (starts[term + 1] < starts[term] || index.documentFrequency_[term] == 0)
            return indexError("a term's postings are out of place");
    // Every term's postings decoded once, in runs of terms, before the bounds read them unchecked.
    const std::vector<std::size_t> firstTerm = index.termRuns(pool);
    std::atomic<bool> sound = true;
    const auto check = [&](std::size_t run) {
        const std::uint8_t* const data = index.postings_.data();
        for (std::size_t term = firstTerm[run]; term < firstTerm[run + 1] && sound; ++term)
            if (!postingsHold(data + starts[term], data + starts[term + 1], index.documentFrequency_[term],
                              entries))
                sound = false;
    };
    if (firstTerm.size() == 2)
        check(0);
    else
        pool->run(firstTerm.size() - 1, check);
    if (!sound) return indexError("a term's postings are damaged");

    index.derive(pool);
    return index;
}

}  // namespace lumisk::search
