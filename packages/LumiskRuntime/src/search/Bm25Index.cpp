#include "lumisk/search/Bm25Index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Bm25Formula.hpp"
#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::search {
namespace {

// A run's first entries, from which its memory is sized.
constexpr std::size_t kSampledEntries = 32;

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

std::size_t postingSize(std::uint32_t gap, std::uint32_t count)
{
    return varintSize(postingHead(gap, count)) + (count > 1 ? varintSize(count - 2) : 0);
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
    if (slots_.empty()) slots_.resize(1024);
    const std::size_t mask = slots_.size() - 1;
    const Key key = keyOf(term, hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.id == kFree) {
            const auto id = static_cast<std::uint32_t>(hashes_.size());
            text_.append(term);
            ends_.push_back(text_.size());
            hashes_.push_back(hash);
            slot = {{key.head[0], key.head[1]}, id, key.check};
            if (hashes_.size() * 2 > slots_.size()) grow();
            return id;
        }
        if (holds(slot, term, key)) return slot.id;
    }
}

std::size_t TermTable::bytes() const
{
    return text_.capacity() + ends_.capacity() * sizeof(std::size_t) +
           hashes_.capacity() * sizeof(std::uint64_t) + slots_.capacity() * sizeof(Slot);
}

std::optional<std::uint32_t> TermTable::find(std::string_view term) const
{
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = hashOf(term);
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

// Counts the entry's terms in the order they first appear in it, each in one pass through a slot per
// term id that remembers the last entry counted (no sort of the entry's terms).
void Bm25Index::Tokenised::addIds()
{
    const auto entry = static_cast<std::uint32_t>(lengths.size());
    lengths.push_back(static_cast<std::uint32_t>(scratch.size()));
    if (seen.size() < terms.size()) seen.resize(terms.size());
    distinct.clear();
    for (std::uint32_t id : scratch) {
        Seen& slot = seen[id];
        if (slot.entry != entry) {
            slot = {entry, 1};
            distinct.push_back(id);
        } else {
            ++slot.count;
        }
    }
    for (std::uint32_t id : distinct) {
        const std::uint32_t count = seen[id].count;
        if (count == 1) {
            counts.push_back(id);
        } else {
            counts.push_back(id | kRepeated);
            counts.push_back(count);
        }
    }
    starts.push_back(counts.size());
}

void Bm25Index::Tokenised::expect(std::size_t entries)
{
    const std::size_t added = lengths.size();
    if (added == 0 || entries <= added) return;
    counts.reserve(counts.size() / added * entries * 9 / 8);
    starts.reserve(entries + 1);
    lengths.reserve(entries);
}

void Bm25Index::Tokenised::addPart(std::string_view part)
{
    const auto add = [this](std::string_view term) { scratch.push_back(terms.idOf(term)); };
    forEachTermInline(part, lowered, add);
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
        runs = std::clamp<std::size_t>(count / bm25::kEntriesPerRun, 1,
                                       std::min<std::size_t>(2 * pool->concurrency(), 16));
    std::vector<Tokenised> parts(runs);
    const auto tokenise = [&](std::size_t run) {
        const std::size_t begin = count * run / runs, end = count * (run + 1) / runs;
        Tokenised& part = parts[run];
        const std::function<void(std::string_view)> addPart = [&](std::string_view text) {
            part.addPart(text);
        };
        for (std::size_t i = begin; i < end; ++i) {
            part.scratch.clear();
            searchParts(i, addPart);
            part.addIds();
            // Sized from a sample instead of doubling: every doubling is new memory and a copy.
            if (i + 1 - begin == kSampledEntries) part.expect(end - begin);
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
// ids come out as one Builder would give them. The postings are then written in place: each run's
// postings of a term go after those of the runs before it.
Bm25Index Bm25Index::finish(std::vector<Tokenised> parts, WorkPool* pool)
{
    Bm25Index index;
    const std::size_t runs = parts.size();
    std::vector<std::vector<std::uint32_t>> globalId(runs);  // by run and its term id; empty: the same
    if (runs == 1) {
        index.terms_ = std::move(parts[0].terms);
    } else {
        for (std::size_t run = 0; run < runs; ++run) {
            const TermTable& terms = parts[run].terms;
            globalId[run].resize(terms.size());
            for (std::uint32_t id = 0; id < terms.size(); ++id)
                globalId[run][id] = index.terms_.idOf(terms.term(id), terms.hash(id));
        }
    }
    const auto idIn = [&](std::size_t run, std::uint32_t id) {
        return globalId[run].empty() ? id : globalId[run][id];
    };
    const std::size_t termCount = index.terms_.size();

    std::vector<std::uint32_t> firstEntry(runs);
    std::size_t entries = 0;
    for (std::size_t run = 0; run < runs; ++run) {
        firstEntry[run] = static_cast<std::uint32_t>(entries);
        entries += parts[run].lengths.size();
    }
    index.lengths_.reserve(entries);
    for (const Tokenised& part : parts)
        index.lengths_.insert(index.lengths_.end(), part.lengths.begin(), part.lengths.end());

    const auto eachRun = [&](const std::function<void(std::size_t)>& task) {
        if (pool && runs > 1)
            pool->run(runs, task);
        else
            for (std::size_t run = 0; run < runs; ++run) task(run);
    };
    // Postings are written run by run into the term-major array, each run's postings of a term after
    // those of the runs before it. A gap is taken from the term's last entry in the runs before, so the
    // bytes are those of one pass over every entry in order.
    // last[run][term]: first the run's last entry holding the term, then the last one in the runs before.
    std::vector<std::vector<std::uint32_t>> last(runs);
    std::vector<std::vector<std::uint32_t>> first(runs);  // by run and term: the run's first entry of it
    std::vector<std::vector<std::uint32_t>> held(runs);   // by run and term: the run's postings of it
    // at[run][term]: first the run's bytes of the term, then where they start.
    std::vector<std::vector<std::size_t>> at(runs);
    // One pass over each run's counts finds all of these. A run's first posting of a term is sized as if
    // no run before held the term, and corrected below once the runs before are known.
    eachRun([&](std::size_t run) {
        const Tokenised& part = parts[run];
        std::vector<std::uint32_t>& lastOf = last[run];
        std::vector<std::uint32_t>& firstOf = first[run];
        std::vector<std::uint32_t>& heldOf = held[run];
        std::vector<std::size_t>& bytesOf = at[run];
        lastOf.assign(termCount, kNoEntry);
        firstOf.assign(termCount, kNoEntry);
        heldOf.assign(termCount, 0);
        bytesOf.assign(termCount, 0);
        for (std::size_t e = 0; e + 1 < part.starts.size(); ++e) {
            const auto entry = static_cast<std::uint32_t>(firstEntry[run] + e);
            for (std::size_t k = part.starts[e]; k < part.starts[e + 1];) {
                std::uint32_t count = 0;
                const std::uint32_t term = idIn(run, part.next(k, count));
                if (lastOf[term] == kNoEntry) firstOf[term] = entry;
                // From "−1" for a term's first posting: the unsigned difference is then entry + 1.
                bytesOf[term] += postingSize(entry - lastOf[term], count);
                lastOf[term] = entry;
                ++heldOf[term];
            }
        }
    });
    index.documentFrequency_.assign(termCount, 0);
    index.postingStarts_.assign(termCount + 1, 0);
    std::size_t offset = 0;
    for (std::size_t term = 0; term < termCount; ++term) {
        index.postingStarts_[term] = offset;
        std::uint32_t before = kNoEntry;
        for (std::size_t run = 0; run < runs; ++run) {
            index.documentFrequency_[term] += held[run][term];
            const std::uint32_t mine = last[run][term];
            last[run][term] = before;
            std::size_t bytes = at[run][term];
            if (mine != kNoEntry) {
                // The first posting's gap counts from the runs before; the count's part is unchanged.
                const std::uint32_t entry = first[run][term];
                bytes = bytes - varintSize(postingHead(entry + 1, 1)) +
                        varintSize(postingHead(entry - before, 1));
                before = mine;
            }
            at[run][term] = offset;
            offset += bytes;
        }
    }
    index.postingStarts_[termCount] = offset;
    held.clear();
    first.clear();

    // Walks a run's postings in entry order, each with the entry before it of the same term.
    const auto walk = [&](std::size_t run, auto&& visit) {
        const Tokenised& part = parts[run];
        std::vector<std::uint32_t> previous = last[run];
        for (std::size_t e = 0; e + 1 < part.starts.size(); ++e) {
            const auto entry = static_cast<std::uint32_t>(firstEntry[run] + e);
            for (std::size_t k = part.starts[e]; k < part.starts[e + 1];) {
                std::uint32_t count = 0;
                const std::uint32_t term = idIn(run, part.next(k, count));
                // From "−1" for a term's first posting: the unsigned difference is then entry + 1.
                visit(term, entry - previous[term], count);
                previous[term] = entry;
            }
        }
    };
    index.postings_.resize(offset);
    eachRun([&](std::size_t run) {
        std::uint8_t* const bytes = index.postings_.data();
        walk(run, [&](std::uint32_t term, std::uint32_t gap, std::uint32_t count) {
            at[run][term] = static_cast<std::size_t>(writePosting(bytes + at[run][term], gap, count) - bytes);
        });
    });
    last.clear();
    at.clear();
    parts.clear();

    index.derive(pool);
    return index;
}

void Bm25Index::derive(WorkPool* pool)
{
    const std::size_t count = lengths_.size();
    const std::size_t termCount = terms_.size();
    std::uint64_t total = 0;
    for (std::uint32_t length : lengths_) total += length;
    averageLength_ = bm25::averageLength(total, count);

    // Everything below is what the formula computes per query, evaluated once with the same
    // operations in the same order, so the scores are unchanged to the last bit.
    idf_.clear();
    idf_.reserve(termCount);
    for (std::size_t term = 0; term < termCount; ++term)
        idf_.push_back(bm25::idf(count, documentFrequency_[term]));
    lengthFactor_.clear();
    lengthFactor_.reserve(count);
    for (std::uint32_t length : lengths_) lengthFactor_.push_back(bm25::lengthFactor(length, averageLength_));
    findBounds(pool);
}

// The same expression as the plain formula's term of the sum: the bounds are values it really takes.
inline double Bm25Index::contribution(std::uint32_t term, std::uint32_t entry, std::uint32_t frequency) const
{
    return bm25::contribution(idf_[term], lengthFactor_[entry], frequency);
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

std::vector<std::size_t> Bm25Index::termRuns(WorkPool* pool) const
{
    const std::size_t termCount = postingStarts_.empty() ? 0 : postingStarts_.size() - 1;
    const std::size_t runs =
        pool && postings_.size() > (1u << 16) ? std::min<std::size_t>(4 * pool->concurrency(), 64) : 1;
    std::vector<std::size_t> firstTerm(runs + 1, termCount);
    firstTerm[0] = 0;
    for (std::size_t run = 1, term = 0; run < runs; ++run) {
        while (term < termCount && postingStarts_[term] < postings_.size() * run / runs) ++term;
        firstTerm[run] = term;
    }
    return firstTerm;
}

void Bm25Index::findBounds(WorkPool* pool)
{
    const std::size_t termCount = terms_.size();
    blockStarts_.assign(termCount + 1, 0);
    std::size_t blocks = 0;
    for (std::size_t term = 0; term < termCount; ++term) {
        blockStarts_[term] = static_cast<std::uint32_t>(blocks);
        if (documentFrequency_[term] > kBlock) blocks += (documentFrequency_[term] + kBlock - 1) / kBlock;
    }
    blockStarts_[termCount] = static_cast<std::uint32_t>(blocks);
    blocks_.resize(blocks);
    best_.assign(termCount, 0.0);
    const std::vector<std::size_t> firstTerm = termRuns(pool);
    const std::size_t runs = firstTerm.size() - 1;
    const auto bound = [&](std::size_t run) {
        const std::uint8_t* const bytes = postings_.data();
        for (std::size_t term = firstTerm[run]; term < firstTerm[run + 1]; ++term) {
            const auto id = static_cast<std::uint32_t>(term);
            const bool blocked = blockStarts_[term] != blockStarts_[term + 1];
            Block* block = blocks_.data() + blockStarts_[term];
            const std::uint8_t* at = bytes + postingStarts_[term];
            const std::uint8_t* const end = bytes + postingStarts_[term + 1];
            std::uint32_t entry = kNoEntry;
            double best = 0.0;
            // A posting of count 1 contributes the more the shorter its entry: of those, only the
            // shortest entry of each block is scored (most postings are of count 1).
            constexpr std::uint32_t kNone = 0xFFFFFFFF;
            std::uint32_t shortestOnce = kNone;
            const auto closeBlock = [&](double& blockBest) {
                if (shortestOnce != kNone) blockBest = std::max(blockBest, contribution(id, shortestOnce, 1));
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
                    blockBest = std::max(blockBest, contribution(id, entry, frequency));
                }
                if (blocked) block->last = entry;
            }
            closeBlock(blocked ? block->best : unblocked);
            best_[term] = best;
        }
    };
    if (runs == 1)
        bound(0);
    else
        pool->run(runs, bound);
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

std::vector<Scored> Bm25Index::search(std::string_view query, std::size_t topK,
                                      const std::atomic<bool>* stop) const
{
    if (size() == 0 || topK == 0) return {};
    return searchTerms(queryTerms(query), topK, stop);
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

std::vector<Scored> Bm25Index::searchTerms(const std::vector<std::string>& terms, std::size_t topK,
                                           const std::atomic<bool>* stop) const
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
    // Each entry costs work for every query term: a long query over a large index takes a while.
    constexpr std::size_t kEntriesBetweenChecks = 4096;
    for (std::size_t visited = 1;; ++visited) {
        if (stop && visited % kEntriesBetweenChecks == 0 && stop->load(std::memory_order_relaxed)) break;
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
