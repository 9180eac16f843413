#include "lumisk/search/Bm25Index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::search {
namespace {

constexpr double kK1 = 1.5;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;  // 1 − b
constexpr double kK1PlusOne = 2.5;   // k1 + 1

// Fewer entries than this per run are not worth a thread.
constexpr std::size_t kEntriesPerRun = 256;

constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

std::size_t varintSize(std::uint64_t value)
{
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
}

std::uint8_t* writeVarint(std::uint8_t* out, std::uint64_t value)
{
    for (; value >= 0x80; value >>= 7) *out++ = static_cast<std::uint8_t>(value | 0x80);
    *out++ = static_cast<std::uint8_t>(value);
    return out;
}

std::uint64_t readVarint(const std::uint8_t*& in)
{
    std::uint64_t value = *in++;
    if (value < 0x80) return value;
    value &= 0x7F;
    for (unsigned shift = 7;; shift += 7) {
        const std::uint64_t byte = *in++;
        value |= (byte & 0x7F) << shift;
        if (byte < 0x80) return value;
    }
}

// One posting: the gap (at least 1) to the entry before and the term's count in the entry.
std::uint64_t postingHead(std::uint32_t gap, std::uint32_t count)
{
    return (static_cast<std::uint64_t>(gap - 1) << 1) | (count > 1 ? 1 : 0);
}

// Reads the posting at `in`: moves `entry` on by its gap (from "−1" for a term's first posting) and
// returns the term's count in it.
inline std::uint32_t readPosting(const std::uint8_t*& in, std::uint32_t& entry)
{
    const std::uint64_t head = readVarint(in);
    entry += static_cast<std::uint32_t>(head >> 1) + 1;
    return (head & 1) ? static_cast<std::uint32_t>(readVarint(in)) + 2 : 1;
}

std::uint8_t* writePosting(std::uint8_t* out, std::uint32_t gap, std::uint32_t count)
{
    out = writeVarint(out, postingHead(gap, count));
    return count > 1 ? writeVarint(out, count - 2) : out;
}

}  // namespace

namespace {

std::uint64_t eightBytes(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high and low halves of the full product folded together: every input bit reaches every bit.
std::uint64_t fold(std::uint64_t a, std::uint64_t b)
{
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Terms are short: compared eight bytes at a time without a library call.
bool sameTerm(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8)
        if (eightBytes(a.data() + i) != eightBytes(b.data() + i)) return false;
    for (; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

// Eight bytes at a time, each word folded into the state with a full 64 × 64-bit product.
std::uint64_t TermTable::hashOf(std::string_view term)
{
    constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15ull, kOdd2 = 0xBF58476D1CE4E5B9ull;
    std::uint64_t h = kOdd1 ^ (term.size() * kOdd2);
    std::size_t i = 0;
    for (; i + 8 <= term.size(); i += 8) h = fold(h ^ eightBytes(term.data() + i), kOdd2);
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < term.size(); ++k)
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(term[i + k])) << (8 * k);
    return fold(h ^ tail, kOdd1) ^ h;
}

std::string_view TermTable::term(std::uint32_t id) const
{
    const std::size_t start = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(text_).substr(start, ends_[id] - start);
}

inline TermTable::Key TermTable::keyOf(std::string_view term, std::uint64_t hash)
{
    Key key{{0, 0}, 0};
    std::memcpy(key.head, term.data(), std::min<std::size_t>(term.size(), sizeof key.head));
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(term.size(), 0xFFFF));
    key.check = static_cast<std::uint32_t>(hash >> 48) << 16 | length;
    return key;
}

// Head and length settle a term of up to sixteen bytes; only a longer one is compared past its head.
inline bool TermTable::holds(const Slot& slot, std::string_view term, Key key) const
{
    if (slot.check != key.check || slot.head[0] != key.head[0] || slot.head[1] != key.head[1]) return false;
    constexpr std::size_t kHead = sizeof key.head;
    return term.size() <= kHead || sameTerm(this->term(slot.id).substr(kHead), term.substr(kHead));
}

std::uint32_t TermTable::idOf(std::string_view term, std::uint64_t hash)
{
    const Key key = keyOf(term, hash);
    Slot* front = nullptr;
    if (!front_.empty()) {
        front = &front_[(hash >> 32) & (front_.size() - 1)];
        if (front->id != kFree && holds(*front, term, key)) return front->id;
    }
    if (slots_.empty()) slots_.resize(1024);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.id == kFree) {
            const auto id = static_cast<std::uint32_t>(hashes_.size());
            text_.append(term);
            ends_.push_back(text_.size());
            hashes_.push_back(hash);
            slot = {{key.head[0], key.head[1]}, id, key.check};
            if (front) *front = slot;
            if (hashes_.size() * 2 > slots_.size()) grow();
            return id;
        }
        if (holds(slot, term, key)) {
            if (front) *front = slot;
            return slot.id;
        }
    }
}

void TermTable::keepFront(bool on)
{
    // 192 KiB, within a core's own cache beside its other work. Over Zipf-spread words two thirds of
    // the lookups end there (half with a quarter of it, five sixths with four times as much).
    constexpr std::size_t kFrontSlots = 8192;
    if (on)
        front_.assign(kFrontSlots, Slot());
    else
        std::vector<Slot>().swap(front_);
}

std::size_t TermTable::bytes() const
{
    return text_.capacity() + ends_.capacity() * sizeof(std::size_t) +
           hashes_.capacity() * sizeof(std::uint64_t) +
           (slots_.capacity() + front_.capacity()) * sizeof(Slot);
}

std::optional<std::uint32_t> TermTable::find(std::string_view term, std::uint64_t hash) const
{
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const Key key = keyOf(term, hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.id == kFree) return std::nullopt;
        if (holds(slot, term, key)) return slot.id;
    }
}

void TermTable::grow()
{
    std::vector<Slot> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (old.id == kFree) continue;
        std::size_t i = hashes_[old.id] & mask;
        while (slots[i].id != kFree) i = (i + 1) & mask;
        slots[i] = old;
    }
    slots_ = std::move(slots);
}

Bm25Index::Tokenised::Blocks::Blocks(Blocks&& other) noexcept
    : next(std::move(other.next)),
      slabs_(std::move(other.slabs_)),
      firstCapacity_(other.firstCapacity_),
      size_(other.size_)
{
    other.slabs_.clear();
    other.firstCapacity_ = 0;
    other.size_ = 0;
}

Bm25Index::Tokenised::Blocks& Bm25Index::Tokenised::Blocks::operator=(Blocks&& other) noexcept
{
    if (this == &other) return *this;
    release();
    next = std::move(other.next);
    slabs_ = std::move(other.slabs_);
    firstCapacity_ = other.firstCapacity_;
    size_ = other.size_;
    other.slabs_.clear();
    other.firstCapacity_ = 0;
    other.size_ = 0;
    return *this;
}

Bm25Index::Tokenised::Blocks::~Blocks()
{
    release();
}

void Bm25Index::Tokenised::Blocks::release()
{
    for (std::size_t k = 0; k < slabs_.size(); ++k)
        LargeAllocator<Block>().deallocate(slabs_[k], k == 0 ? firstCapacity_ : kSlab);
    slabs_.clear();
    next.clear();
    firstCapacity_ = 0;
    size_ = 0;
}

std::uint32_t Bm25Index::Tokenised::Blocks::add()
{
    if (size_ < kSlab && size_ == firstCapacity_) {
        const std::size_t capacity = firstCapacity_ == 0 ? 64 : firstCapacity_ * 2;
        Block* grown = LargeAllocator<Block>().allocate(capacity);
        if (slabs_.empty()) {
            try {
                slabs_.push_back(grown);
            } catch (...) {
                LargeAllocator<Block>().deallocate(grown, capacity);
                throw;
            }
        } else {
            std::memcpy(static_cast<void*>(grown), slabs_[0], size_ * sizeof(Block));
            LargeAllocator<Block>().deallocate(slabs_[0], firstCapacity_);
            slabs_[0] = grown;
        }
        firstCapacity_ = capacity;
    } else if (size_ >= kSlab && (size_ & (kSlab - 1)) == 0) {
        slabs_.reserve(slabs_.size() + 1);
        slabs_.push_back(LargeAllocator<Block>().allocate(kSlab));
    }
    next.push_back(0);
    return size_++;
}

void Bm25Index::Tokenised::append(Term& term, const std::uint8_t* bytes, std::size_t size)
{
    std::size_t fill = term.bytes % kBlockBytes;
    for (;;) {
        if (fill == 0) {  // no chain yet, or its last block full
            const std::uint32_t block = blocks.add();
            if (term.bytes == 0)
                term.head = block;
            else
                blocks.next[term.tail] = block;
            term.tail = block;
        }
        const std::size_t n = std::min(size, kBlockBytes - fill);
        std::memcpy(blocks[term.tail].bytes + fill, bytes, n);
        term.bytes += n;
        bytes += n;
        size -= n;
        if (size == 0) return;
        fill = 0;
    }
}

void Bm25Index::Tokenised::copyChain(const Term& term, std::size_t from, std::uint8_t* out) const
{
    std::uint32_t block = term.head;
    std::size_t at = 0;  // where the block starts in the chain
    for (; at + kBlockBytes <= from; at += kBlockBytes) block = blocks.next[block];
    while (at < term.bytes) {
        const std::size_t begin = std::max(from, at) - at;
        const std::size_t end = std::min<std::size_t>(term.bytes - at, kBlockBytes);
        std::memcpy(out, blocks[block].bytes + begin, end - begin);
        out += end - begin;
        at += kBlockBytes;
        if (at < term.bytes) block = blocks.next[block];
    }
}

// Counts the entry's terms in the order they first appear in it, each in one pass through the term's
// slot, which remembers the last entry counted (no sort of the entry's terms), then appends a posting
// to each one's chain.
void Bm25Index::Tokenised::addIds()
{
    const auto entry = static_cast<std::uint32_t>(firstEntry + lengths.size());
    lengths.push_back(static_cast<std::uint32_t>(scratch.size()));
    if (perTerm.size() < terms.size()) perTerm.resize(terms.size());
    distinct.clear();
    for (std::uint32_t id : scratch) {
        Term& term = perTerm[id];
        if (term.mark != entry) {
            term.mark = entry;
            term.count = 1;
            distinct.push_back(id);
        } else {
            ++term.count;
        }
    }
    for (std::uint32_t id : distinct) {
        Term& term = perTerm[id];
        std::uint8_t posting[10];
        // From "−1" for the run's first posting of the term: the unsigned difference is then entry + 1.
        const std::uint8_t* const end = writePosting(posting, entry - term.last, term.count);
        append(term, posting, static_cast<std::size_t>(end - posting));
        term.last = entry;
        ++term.held;
    }
}

void Bm25Index::Tokenised::addPart(std::string_view part)
{
    const auto add = [this](std::string_view term) { scratch.push_back(terms.idOf(term)); };
    if (isAscii(part))
        forEachAsciiTerm(part, lowered, add);
    else
        forEachTerm(part, add);
}

void Bm25Index::Tokenised::add(std::string_view searchText)
{
    scratch.clear();
    addPart(searchText);
    addIds();
}

void Bm25Index::Tokenised::addTerms(const std::vector<std::string>& termList)
{
    scratch.clear();
    for (const std::string& term : termList) scratch.push_back(terms.idOf(term));
    addIds();
}

void Bm25Index::Builder::add(std::string_view searchText)
{
    added_.add(searchText);
}

void Bm25Index::Builder::addTerms(const std::vector<std::string>& terms)
{
    added_.addTerms(terms);
}

Bm25Index Bm25Index::Builder::build()
{
    std::vector<Tokenised> parts;
    parts.push_back(std::move(added_));
    added_ = Tokenised();
    return finish(std::move(parts), nullptr);
}

Bm25Index Bm25Index::build(std::size_t count, const std::function<std::string(std::size_t)>& searchText,
                           WorkPool* pool)
{
    return buildFromParts(
        count, [&](std::size_t i, const std::function<void(std::string_view)>& part) { part(searchText(i)); },
        pool);
}

Bm25Index Bm25Index::buildFromParts(std::size_t count, const Parts& searchParts, WorkPool* pool)
{
    std::size_t runs = 1;
    if (pool)
        runs = std::clamp<std::size_t>(count / kEntriesPerRun, 1,
                                       std::min<std::size_t>(2 * pool->concurrency(), 16));
    std::vector<Tokenised> parts(runs);
    const auto tokenise = [&](std::size_t run) {
        const std::size_t begin = count * run / runs, end = count * (run + 1) / runs;
        Tokenised& part = parts[run];
        part.firstEntry = static_cast<std::uint32_t>(begin);
        part.terms.keepFront(true);
        part.expect(end - begin);
        const std::function<void(std::string_view)> addPart = [&](std::string_view text) {
            part.addPart(text);
        };
        for (std::size_t i = begin; i < end; ++i) {
            part.scratch.clear();
            searchParts(i, addPart);
            part.addIds();
        }
    };
    if (runs == 1)
        tokenise(0);
    else
        pool->run(runs, tokenise);
    return finish(std::move(parts), pool);
}

// Joins runs of entries tokenised on their own into the index a Builder adding every entry in order
// makes. A run numbers its terms by first appearance in the run, so going through the runs in order
// and each run's terms by id meets every new term in the order of its first appearance overall: the
// ids come out as one Builder would give them. A term's postings are then its runs' chains one after
// the other, each run's first posting taking its gap from the term's last entry in the runs before,
// so the bytes are those of one pass over every entry in order.
Bm25Index Bm25Index::finish(std::vector<Tokenised> parts, WorkPool* pool)
{
    Bm25Index index;
    const std::size_t runs = parts.size();
    const auto each = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
        if (pool && count > 1)
            pool->run(count, task);
        else
            for (std::size_t i = 0; i < count; ++i) task(i);
    };

    // The first run's ids are the index's. The others' terms are looked up side by side in that table,
    // then the few it lacks are added run by run, in order.
    constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
    const std::size_t firstRunTerms = parts[0].terms.size();
    index.terms_ = std::move(parts[0].terms);
    index.terms_.keepFront(false);
    std::vector<std::vector<std::uint32_t>> globalId(runs);  // by run and its term id
    each(runs - 1, [&](std::size_t i) {
        const TermTable& terms = parts[i + 1].terms;
        std::vector<std::uint32_t>& ids = globalId[i + 1];
        ids.resize(terms.size());
        for (std::uint32_t id = 0; id < terms.size(); ++id)
            ids[id] = index.terms_.find(terms.term(id), terms.hash(id)).value_or(kAbsent);
    });
    for (std::size_t run = 1; run < runs; ++run) {
        const TermTable& terms = parts[run].terms;
        for (std::uint32_t id = 0; id < terms.size(); ++id)
            if (globalId[run][id] == kAbsent)
                globalId[run][id] = index.terms_.idOf(terms.term(id), terms.hash(id));
    }
    const std::size_t termCount = index.terms_.size();
    std::vector<std::vector<std::uint32_t>> localId(runs);  // by run and term: the run's id of it, or kAbsent
    each(runs, [&](std::size_t run) {
        std::vector<std::uint32_t>& local = localId[run];
        local.assign(termCount, kAbsent);
        if (run == 0)
            for (std::uint32_t id = 0; id < firstRunTerms; ++id) local[id] = id;
        else
            for (std::uint32_t id = 0; id < globalId[run].size(); ++id) local[globalId[run][id]] = id;
    });
    globalId.clear();

    std::size_t entries = 0;
    for (const Tokenised& part : parts) entries += part.lengths.size();
    index.lengths_.reserve(entries);
    for (const Tokenised& part : parts)
        index.lengths_.insert(index.lengths_.end(), part.lengths.begin(), part.lengths.end());

    // Calls visit(part, term, head, headSize) for each run holding the term, in order: `head` the
    // varint that opens the run's chain (its first posting's gap from "−1", and whether it repeats).
    const auto eachChain = [&](std::size_t term, auto&& visit) {
        for (std::size_t run = 0; run < runs; ++run) {
            const std::uint32_t local = localId[run][term];
            if (local == kAbsent) continue;
            const Tokenised& part = parts[run];
            const Tokenised::Term& held = part.perTerm[local];
            const std::uint8_t* const start = part.blocks[held.head].bytes;
            const std::uint8_t* at = start;
            const std::uint64_t head = readVarint(at);
            visit(part, held, head, static_cast<std::size_t>(at - start));
        }
    };
    // Terms cut into ranges for the threads: by count, then by the share of the postings they hold.
    const std::size_t ranges =
        pool && termCount > (1u << 12) ? std::min<std::size_t>(4 * pool->concurrency(), 64) : 1;
    index.documentFrequency_.resize(termCount);
    index.postingStarts_.assign(termCount + 1, 0);
    each(ranges, [&](std::size_t range) {
        for (std::size_t term = termCount * range / ranges; term < termCount * (range + 1) / ranges; ++term) {
            std::uint32_t frequency = 0;
            std::size_t bytes = 0;
            std::uint32_t before = kNoEntry;
            eachChain(term, [&](const Tokenised&, const Tokenised::Term& held, std::uint64_t head,
                                std::size_t headSize) {
                frequency += held.held;
                // The first posting's gap counts from the runs before; the count's part is unchanged.
                const auto entry = static_cast<std::uint32_t>(head >> 1);
                bytes += held.bytes - headSize + varintSize(postingHead(entry - before, 1));
                before = held.last;
            });
            index.documentFrequency_[term] = frequency;
            index.postingStarts_[term + 1] = bytes;
        }
    });
    for (std::size_t term = 0; term < termCount; ++term)
        index.postingStarts_[term + 1] += index.postingStarts_[term];
    index.postings_.resize(index.postingStarts_[termCount]);
    index.derive();

    // Each term's postings are copied in place and its bounds found while they are at hand.
    std::vector<std::size_t> firstTerm(ranges + 1, termCount);
    firstTerm[0] = 0;
    for (std::size_t range = 1, term = 0; range < ranges; ++range) {
        while (term < termCount && index.postingStarts_[term] < index.postings_.size() * range / ranges)
            ++term;
        firstTerm[range] = term;
    }
    each(ranges, [&](std::size_t range) {
        for (std::size_t term = firstTerm[range]; term < firstTerm[range + 1]; ++term) {
            std::uint8_t* out = index.postings_.data() + index.postingStarts_[term];
            std::uint32_t before = kNoEntry;
            eachChain(term, [&](const Tokenised& part, const Tokenised::Term& held, std::uint64_t head,
                                std::size_t headSize) {
                const auto entry = static_cast<std::uint32_t>(head >> 1);
                out = writeVarint(out, (static_cast<std::uint64_t>(entry - before - 1) << 1) | (head & 1));
                part.copyChain(held, headSize, out);
                out += held.bytes - headSize;
                before = held.last;
            });
            index.findBounds(static_cast<std::uint32_t>(term));
        }
    });
    return index;
}

void Bm25Index::derive()
{
    const std::size_t count = lengths_.size();
    const std::size_t termCount = terms_.size();
    double total = 0.0;
    for (std::uint32_t length : lengths_) total += static_cast<double>(length);
    averageLength_ = count == 0 ? 0.0 : total / static_cast<double>(count);

    // Everything below is what the formula computes per query, evaluated once with the same
    // operations in the same order, so the scores are unchanged to the last bit.
    const double n = static_cast<double>(count);
    idf_.clear();
    idf_.reserve(termCount);
    for (std::size_t term = 0; term < termCount; ++term) {
        const double df = static_cast<double>(documentFrequency_[term]);
        idf_.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
    }
    // Raised to 1 so that a corpus of empty or one-term entries never divides by zero.
    const double averageLength = averageLength_ <= 1.0 ? 1.0 : averageLength_;
    lengthFactor_.clear();
    lengthFactor_.reserve(count);
    for (std::uint32_t length : lengths_)
        lengthFactor_.push_back((static_cast<double>(length) * kB / averageLength + kOneMinusB) * kK1);

    blockStarts_.assign(termCount + 1, 0);
    std::size_t blocks = 0;
    for (std::size_t term = 0; term < termCount; ++term) {
        blockStarts_[term] = static_cast<std::uint32_t>(blocks);
        if (documentFrequency_[term] > kBlock) blocks += (documentFrequency_[term] + kBlock - 1) / kBlock;
    }
    blockStarts_[termCount] = static_cast<std::uint32_t>(blocks);
    blocks_.resize(blocks);
    best_.assign(termCount, 0.0);
}

// The same expression as the plain formula's term of the sum: the bounds are values it really takes.
inline double Bm25Index::contribution(std::uint32_t term, std::uint32_t entry, std::uint32_t frequency) const
{
    const double tf = static_cast<double>(frequency);
    return (tf * kK1PlusOne * idf_[term]) / (lengthFactor_[entry] + tf);
}

// Reads one term's postings in entry order, and skips ahead by whole blocks.
class Bm25Index::Cursor {
public:
    static constexpr std::uint32_t kEnd = 0xFFFFFFFF;  // past the last posting (no entry has this id)

    Cursor(const Bm25Index& index, std::uint32_t term, std::size_t order)
        : term(term),
          order(order),
          bytes_(index.postings_.data()),
          at_(bytes_ + index.postingStarts_[term]),
          end_(bytes_ + index.postingStarts_[term + 1]),
          block_(index.blocks_.data() + index.blockStarts_[term]),
          blocksEnd_(index.blocks_.data() + index.blockStarts_[term + 1])
    {
        next();
    }

    std::uint32_t entry() const { return entry_; }
    std::uint32_t frequency() const { return frequency_; }

    void next()
    {
        if (at_ == end_) {
            entry_ = kEnd;
            return;
        }
        frequency_ = readPosting(at_, entry_);
        if (block_ != blocksEnd_ && entry_ > block_->last) ++block_;
    }

    // At least what the term adds to the score of entry `target` (no posting there adds 0), read from
    // the blocks without decoding a posting. REQUIRES: target at or after the entry of the last seek.
    double bound(std::uint32_t target, double termBest) const
    {
        if (entry_ >= target)
            return entry_ == target ? (block_ != blocksEnd_ ? block_->best : termBest) : 0.0;
        if (block_ == blocksEnd_) return termBest;  // a term without blocks
        const Block* block = block_;
        while (block != blocksEnd_ && block->last < target) ++block;
        return block == blocksEnd_ ? 0.0 : block->best;
    }

    // To the first posting at `target` or after it.
    void seek(std::uint32_t target)
    {
        if (entry_ >= target) return;
        if (block_ != blocksEnd_ && block_->last < target) {
            const Block* block = block_ + 1;
            while (block != blocksEnd_ && block->last < target) ++block;
            if (block == blocksEnd_) {
                at_ = end_;
                entry_ = kEnd;
                return;
            }
            at_ = bytes_ + block->offset;
            entry_ = block[-1].last;
            block_ = block;
        }
        do next();
        while (entry_ < target);
    }

    std::uint32_t term;
    std::size_t order;  // among the query's terms

private:
    const std::uint8_t* bytes_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    const Block* block_;  // the block holding the current posting, when the term has blocks
    const Block* blocksEnd_;
    std::uint32_t entry_ = kNoEntry;  // "−1": the first gap counts from before entry 0
    std::uint32_t frequency_ = 0;
};

void Bm25Index::findBounds(std::uint32_t term)
{
    const std::uint8_t* const bytes = postings_.data();
    const bool blocked = blockStarts_[term] != blockStarts_[term + 1];
    Block* block = blocks_.data() + blockStarts_[term];
    const std::uint8_t* at = bytes + postingStarts_[term];
    const std::uint8_t* const end = bytes + postingStarts_[term + 1];
    std::uint32_t entry = kNoEntry;
    double best = 0.0;
    // A posting of count 1 contributes the more the shorter its entry: of those, only the shortest
    // entry of each block is scored (most postings are of count 1).
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t shortestOnce = kNone;
    const auto closeBlock = [&](double& blockBest) {
        if (shortestOnce != kNone) blockBest = std::max(blockBest, contribution(term, shortestOnce, 1));
        shortestOnce = kNone;
        best = std::max(best, blockBest);
    };
    double unblocked = 0.0;
    for (std::size_t held = 0; at < end; ++held) {
        if (blocked && held % kBlock == 0) {
            if (held > 0) closeBlock((block++)->best);
            *block = {static_cast<std::size_t>(at - bytes), 0, 0.0};
        }
        const std::uint32_t frequency = readPosting(at, entry);
        double& blockBest = blocked ? block->best : unblocked;
        if (frequency == 1) {
            if (shortestOnce == kNone || lengthFactor_[entry] < lengthFactor_[shortestOnce])
                shortestOnce = entry;
        } else {
            blockBest = std::max(blockBest, contribution(term, entry, frequency));
        }
        if (blocked) block->last = entry;
    }
    closeBlock(blocked ? block->best : unblocked);
    best_[term] = best;
}

std::size_t Bm25Index::documentFrequency(std::string_view term) const
{
    const auto id = terms_.find(term);
    return id ? documentFrequency_[*id] : 0;
}

bool operator==(const Bm25Index& a, const Bm25Index& b)
{
    if (a.terms_.size() != b.terms_.size()) return false;
    for (std::uint32_t id = 0; id < a.terms_.size(); ++id)
        if (a.terms_.term(id) != b.terms_.term(id)) return false;
    return a.postingStarts_ == b.postingStarts_ && a.postings_ == b.postings_ &&
           a.documentFrequency_ == b.documentFrequency_ && a.idf_ == b.idf_ && a.lengths_ == b.lengths_ &&
           a.lengthFactor_ == b.lengthFactor_ && a.averageLength_ == b.averageLength_ && a.best_ == b.best_ &&
           a.blockStarts_ == b.blockStarts_ &&
           std::equal(a.blocks_.begin(), a.blocks_.end(), b.blocks_.begin(), b.blocks_.end(),
                      [](const Bm25Index::Block& x, const Bm25Index::Block& y) {
                          return x.offset == y.offset && x.last == y.last && x.best == y.best;
                      });
}

std::size_t Bm25Index::bytes() const
{
    std::size_t total = postingStarts_.capacity() * sizeof(std::size_t) + postings_.capacity() +
                        documentFrequency_.capacity() * sizeof(std::uint32_t) +
                        idf_.capacity() * sizeof(double) + lengths_.capacity() * sizeof(std::uint32_t) +
                        lengthFactor_.capacity() * sizeof(double) + best_.capacity() * sizeof(double) +
                        blocks_.capacity() * sizeof(Block) + blockStarts_.capacity() * sizeof(std::uint32_t);
    return total + terms_.bytes();
}

std::vector<Scored> Bm25Index::search(std::string_view query, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    return searchTerms(queryTerms(query), topK);
}

std::vector<std::uint32_t> Bm25Index::termIds(const std::vector<std::string>& terms) const
{
    std::vector<std::uint32_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string& term : terms) {
        if (!seen.insert(term).second) continue;
        if (const auto id = terms_.find(term)) ids.push_back(*id);
    }
    return ids;
}

std::vector<Scored> Bm25Index::searchExhaustively(const std::vector<std::string>& terms,
                                                  std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    const std::vector<std::uint32_t> ids = termIds(terms);
    if (ids.empty()) return {};

    // Each entry's score starts at 0.0 and receives the contributions of the query terms it holds
    // in query-term order, exactly as a scan entry by entry would add them. The per-entry buffers
    // belong to the thread and are reused, so a search pays only for the entries it reaches
    // (allocating and clearing them afresh cost more than the scoring on large indexes).
    thread_local std::vector<double> scores;
    thread_local std::vector<std::uint8_t> reached;
    thread_local std::vector<std::uint32_t> reachedEntries;
    if (scores.size() < size()) {
        scores.resize(size(), 0.0);
        reached.resize(size(), 0);
    }
    reachedEntries.clear();
    for (std::uint32_t id : ids) {
        const std::uint8_t* p = postings_.data() + postingStarts_[id];
        const std::uint8_t* const end = postings_.data() + postingStarts_[id + 1];
        std::uint32_t entry = kNoEntry;
        while (p < end) {
            const std::uint32_t frequency = readPosting(p, entry);
            scores[entry] += contribution(id, entry, frequency);
            if (!reached[entry]) {
                reached[entry] = 1;
                reachedEntries.push_back(entry);
            }
        }
    }
    BestOf best(topK);
    for (std::uint32_t entry : reachedEntries) {
        if (scores[entry] > 0.0) best.offer({entry, scores[entry]});
        scores[entry] = 0.0;
        reached[entry] = 0;
    }
    return best.take();
}

std::vector<Scored> Bm25Index::searchTerms(const std::vector<std::string>& terms, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    const std::vector<std::uint32_t> ids = termIds(terms);
    if (ids.empty()) return {};

    // The cursors from the weakest term to the strongest, and what the terms up to each can add at most.
    std::vector<Cursor> cursors;
    cursors.reserve(ids.size());
    for (std::size_t q = 0; q < ids.size(); ++q) cursors.emplace_back(*this, ids[q], q);
    std::sort(cursors.begin(), cursors.end(),
              [&](const Cursor& a, const Cursor& b) { return best_[a.term] < best_[b.term]; });
    std::vector<double> upTo(cursors.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < cursors.size(); ++i) upTo[i] = sum += best_[cursors[i].term];

    // A bound summed in another order than the score may round differently: a sum of a few terms is
    // within a relative 1e-15 of the exact one, so this margin keeps every bound above the score.
    constexpr double kMargin = 1.0 + 1e-9;
    BestOf best(topK);
    double threshold = 0.0;
    const auto cannotEnter = [&](double bound) { return best.full() && bound * kMargin <= threshold; };
    // Terms before `essential` cannot bring an entry in on their own: their postings are only
    // looked up for entries the others found.
    std::size_t essential = 0;
    std::vector<double> added(ids.size(), 0.0);  // by query term: its contribution to this entry
    for (;;) {
        std::uint32_t entry = Cursor::kEnd;
        for (std::size_t i = essential; i < cursors.size(); ++i) entry = std::min(entry, cursors[i].entry());
        if (entry == Cursor::kEnd) break;
        std::fill(added.begin(), added.end(), 0.0);
        double bound = 0.0;
        for (std::size_t i = essential; i < cursors.size(); ++i) {
            Cursor& cursor = cursors[i];
            if (cursor.entry() != entry) continue;
            bound += added[cursor.order] = contribution(cursor.term, entry, cursor.frequency());
            cursor.next();
        }
        bool skipped = false;
        for (std::size_t i = essential; i-- > 0;) {
            Cursor& cursor = cursors[i];
            // The weaker terms at their best, first this one at its best, then in the block holding the
            // entry.
            const double weaker = i > 0 ? upTo[i - 1] : 0.0;
            if (cannotEnter(bound + upTo[i]) ||
                cannotEnter(bound + cursor.bound(entry, best_[cursor.term]) + weaker)) {
                skipped = true;
                break;
            }
            cursor.seek(entry);
            if (cursor.entry() == entry)
                bound += added[cursor.order] = contribution(cursor.term, entry, cursor.frequency());
        }
        if (skipped) continue;
        // In query-term order from 0.0, as the plain formula adds them (a missing term adds 0.0).
        double score = 0.0;
        for (double value : added) score += value;
        if (score <= 0.0) continue;
        best.offer({entry, score});
        if (!best.full()) continue;
        threshold = best.worstScore();
        while (essential < cursors.size() && cannotEnter(upTo[essential])) ++essential;
    }
    return best.take();
}

}  // namespace lumisk::search
