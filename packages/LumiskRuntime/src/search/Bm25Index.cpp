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
    if (lastEntry.size() < terms.size()) {
        lastEntry.resize(terms.size(), kNoEntry);
        countAt.resize(terms.size());
    }
    for (std::uint32_t id : scratch) {
        if (lastEntry[id] != entry) {
            lastEntry[id] = entry;
            countAt[id] = counts.size();
            counts.push_back({id, 1});
        } else {
            ++counts[countAt[id]].count;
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

void Bm25Index::Tokenised::add(std::string_view searchText)
{
    scratch.clear();
    forEachTerm(searchText, [this](std::string_view term) { scratch.push_back(terms.idOf(term)); });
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
    std::size_t runs = 1;
    if (pool)
        runs = std::clamp<std::size_t>(count / kEntriesPerRun, 1,
                                       std::min<std::size_t>(2 * pool->concurrency(), 16));
    std::vector<Tokenised> parts(runs);
    const auto tokenise = [&](std::size_t run) {
        const std::size_t begin = count * run / runs, end = count * (run + 1) / runs;
        for (std::size_t i = begin; i < end; ++i) {
            parts[run].add(searchText(i));
            // Sized from a sample instead of doubling: every doubling is new memory and a copy.
            if (i + 1 - begin == kSampledEntries) parts[run].expect(end - begin);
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
    std::vector<std::vector<std::uint32_t>> held(runs);  // by run and term: the run's postings of it
    eachRun([&](std::size_t run) {
        const Tokenised& part = parts[run];
        last[run].assign(termCount, kNoEntry);
        held[run].assign(termCount, 0);
        for (std::size_t e = 0; e + 1 < part.starts.size(); ++e) {
            const auto entry = static_cast<std::uint32_t>(firstEntry[run] + e);
            for (std::size_t k = part.starts[e]; k < part.starts[e + 1]; ++k) {
                const std::uint32_t term = idIn(run, part.counts[k].term);
                last[run][term] = entry;
                ++held[run][term];
            }
        }
    });
    index.documentFrequency_.assign(termCount, 0);
    for (std::size_t term = 0; term < termCount; ++term) {
        std::uint32_t before = kNoEntry;
        for (std::size_t run = 0; run < runs; ++run) {
            index.documentFrequency_[term] += held[run][term];
            const std::uint32_t mine = last[run][term];
            last[run][term] = before;
            if (mine != kNoEntry) before = mine;
        }
    }
    held.clear();

    // Walks a run's postings in entry order, each with the entry before it of the same term.
    const auto walk = [&](std::size_t run, auto&& visit) {
        const Tokenised& part = parts[run];
        std::vector<std::uint32_t> previous = last[run];
        for (std::size_t e = 0; e + 1 < part.starts.size(); ++e) {
            const auto entry = static_cast<std::uint32_t>(firstEntry[run] + e);
            for (std::size_t k = part.starts[e]; k < part.starts[e + 1]; ++k) {
                const std::uint32_t term = idIn(run, part.counts[k].term);
                // From "−1" for a term's first posting: the unsigned difference is then entry + 1.
                visit(term, entry - previous[term], part.counts[k].count);
                previous[term] = entry;
            }
        }
    };
    // at[run][term]: first the run's bytes of the term, then where they start.
    std::vector<std::vector<std::size_t>> at(runs);
    eachRun([&](std::size_t run) {
        at[run].assign(termCount, 0);
        walk(run, [&](std::uint32_t term, std::uint32_t gap, std::uint32_t count) {
            at[run][term] += postingSize(gap, count);
        });
    });
    index.postingStarts_.assign(termCount + 1, 0);
    std::size_t offset = 0;
    for (std::size_t term = 0; term < termCount; ++term) {
        index.postingStarts_[term] = offset;
        for (std::size_t run = 0; run < runs; ++run) {
            const std::size_t mine = at[run][term];
            at[run][term] = offset;
            offset += mine;
        }
    }
    index.postingStarts_[termCount] = offset;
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

    const std::size_t count = index.lengths_.size();
    double total = 0.0;
    for (std::uint32_t length : index.lengths_) total += static_cast<double>(length);
    index.averageLength_ = count == 0 ? 0.0 : total / static_cast<double>(count);

    // Everything below is what the formula computes per query, evaluated once with the same
    // operations in the same order, so the scores are unchanged to the last bit.
    const double n = static_cast<double>(count);
    index.idf_.reserve(termCount);
    for (std::size_t term = 0; term < termCount; ++term) {
        const double df = static_cast<double>(index.documentFrequency_[term]);
        index.idf_.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
    }
    // Raised to 1 so that a corpus of empty or one-term entries never divides by zero.
    const double averageLength = index.averageLength_ <= 1.0 ? 1.0 : index.averageLength_;
    index.lengthFactor_.reserve(count);
    for (std::uint32_t length : index.lengths_)
        index.lengthFactor_.push_back((static_cast<double>(length) * kB / averageLength + kOneMinusB) * kK1);
    return index;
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
           a.lengthFactor_ == b.lengthFactor_ && a.averageLength_ == b.averageLength_;
}

std::size_t Bm25Index::bytes() const
{
    std::size_t total = postingStarts_.capacity() * sizeof(std::size_t) + postings_.capacity() +
                        documentFrequency_.capacity() * sizeof(std::uint32_t) +
                        idf_.capacity() * sizeof(double) + lengths_.capacity() * sizeof(std::uint32_t) +
                        lengthFactor_.capacity() * sizeof(double);
    return total + terms_.bytes();
}

std::vector<Scored> Bm25Index::search(std::string_view query, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    return searchTerms(queryTerms(query), topK);
}

std::vector<Scored> Bm25Index::searchTerms(const std::vector<std::string>& terms, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    std::vector<std::uint32_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string& term : terms) {
        if (!seen.insert(term).second) continue;
        if (const auto id = terms_.find(term)) ids.push_back(*id);
    }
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
        const double idf = idf_[id];
        const std::uint8_t* p = postings_.data() + postingStarts_[id];
        const std::uint8_t* const end = postings_.data() + postingStarts_[id + 1];
        std::uint32_t entry = kNoEntry;  // "−1": the first gap counts from before entry 0
        while (p < end) {
            const std::uint64_t head = readVarint(p);
            entry += static_cast<std::uint32_t>(head >> 1) + 1;
            const std::uint32_t frequency = (head & 1) ? static_cast<std::uint32_t>(readVarint(p)) + 2 : 1;
            const double tf = static_cast<double>(frequency);
            const double denominator = lengthFactor_[entry] + tf;
            scores[entry] += (tf * kK1PlusOne * idf) / denominator;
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

}  // namespace lumisk::search
