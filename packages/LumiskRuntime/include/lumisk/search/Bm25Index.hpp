#pragma once
// Okapi BM25 (k1 = 1.5, b = 0.75, idf = ln((N − df + 0.5) ÷ (df + 0.5) + 1), never negative) over a
// list of entries, each one search text. Entries are numbered by the order they were added; results
// are positions in that order, so any caller's records (the studio's (source, chunk) pairs, a
// generated package's chunk literals) can sit behind it.
//
// Scores are exactly those of the plain formula evaluated entry by entry: for each entry the
// contributions of the query terms are added, starting from 0.0, in the order the terms first
// appear in the query. The index only precomputes what that formula recomputes identically (term
// ids, idf, each entry's length factor), and finds the entries holding a term through postings
// instead of scanning every entry.
//
// A search goes through the query terms' postings together in entry order and skips the entries
// that cannot enter the top k (MaxScore): once k entries are held, a term whose best possible
// contribution, added to those of the terms weaker than it, cannot beat the k-th score only has its
// postings looked up for entries the other terms found, and not even then when the largest
// contribution of the block of its postings that would hold the entry cannot lift it in. Entries are met in
// increasing order, so a later one must score strictly higher to displace a held one: the result is the
// exhaustive ranking's, ties included, and every returned score is summed in query-term order as the plain
// formula does.
//
// Build with Bm25Index::Builder, or with Bm25Index::build to tokenise on a WorkPool, then search the
// immutable index. Both give the same index, term ids included. A built index may be searched
// from several threads at once (an exhaustive search keeps a scratch buffer of 9 bytes per entry of
// the largest index it has searched on each thread). REQUIRES: fewer than 2^32 entries and terms per
// entry, fewer than 2^31 terms.
//
// Postings are kept compressed, about 1.5 bytes each instead of 8: an index of 100,000 chunks of
// 300 words holds 24 million of them, and it sits beside the project for as long as it is open.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/search/LargeAllocator.hpp"
#include "lumisk/search/Ranking.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::search {

// Terms numbered from 0 in the order they were first added. Each slot keeps the term's first sixteen
// bytes, its length and part of its hash beside its id, so a probe settles a term of up to sixteen
// bytes (nearly every word) without reading the stored terms, and a longer one reads them only when
// all that agrees; growing the table never hashes a stored term again.
class TermTable {
public:
    static std::uint64_t hashOf(std::string_view term);

    // The term's id, added when new; `hash` is hashOf(term).
    std::uint32_t idOf(std::string_view term, std::uint64_t hash);
    std::uint32_t idOf(std::string_view term) { return idOf(term, hashOf(term)); }

    // The id of a term that was added, or nothing.
    std::optional<std::uint32_t> find(std::string_view term) const;

    std::size_t size() const { return hashes_.size(); }
    std::string_view term(std::uint32_t id) const;
    std::uint64_t hash(std::uint32_t id) const { return hashes_[id]; }
    // The memory the table holds.
    std::size_t bytes() const;

private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;
    struct Slot {
        std::uint64_t head[2] = {0, 0};  // the term's first sixteen bytes, zero-padded
        std::uint32_t id = kFree;
        std::uint32_t check = 0;  // the hash's high 16 bits, then the length (at most 0xFFFF)
    };
    struct Key {
        std::uint64_t head[2];
        std::uint32_t check;
    };
    static inline Key keyOf(std::string_view term, std::uint64_t hash);
    inline bool holds(const Slot& slot, std::string_view term, Key key) const;
    void grow();

    std::vector<Slot> slots_;            // a power of two of them, at most half in use
    std::string text_;                   // the terms back to back, by id
    std::vector<std::size_t> ends_;      // by id: where the term ends in text_
    std::vector<std::uint64_t> hashes_;  // by id
};

class Bm25Index {
    // Entries tokenised against one term table: per entry its distinct terms in order of first
    // appearance, each as its id, or when it occurs more than once as its id with kRepeated set
    // followed by its count. Most terms occur once in an entry: half the memory of a count beside each.
    struct Tokenised {
        void add(std::string_view searchText);
        // Tokenises a part of the next entry's search text into scratch; addIds() then adds the entry.
        void addPart(std::string_view part);
        void addTerms(const std::vector<std::string>& termList);
        void addIds();
        // Reserves room for this many entries in all, judged from those added so far.
        void expect(std::size_t entries);
        // The term at counts[k] with its count, moving k past them.
        std::uint32_t next(std::size_t& k, std::uint32_t& count) const
        {
            const std::uint32_t held = counts[k++];
            count = (held & kRepeated) ? counts[k++] : 1;
            return held & ~kRepeated;
        }

        static constexpr std::uint32_t kRepeated = 0x80000000;
        static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
        TermTable terms;
        std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> counts;  // by entry, as above
        std::vector<std::size_t> starts = {0};  // by entry: its first term in counts; one more at the end
        std::vector<std::uint32_t> lengths;
        std::vector<std::uint32_t> scratch;  // the entry's terms, repeats included
        std::string lowered;
        struct Seen {
            std::uint32_t entry = kNoEntry;  // the last entry holding the term
            std::uint32_t count = 0;         // how often it occurs there
        };
        std::vector<Seen> seen;               // by term id
        std::vector<std::uint32_t> distinct;  // the entry's terms, each once, in order of first appearance
    };

public:
    class Builder {
    public:
        // Adds the next entry: its search text, tokenised (see Tokenizer.hpp). A text without terms
        // still makes an entry of length 0, which counts in N and in the average length.
        void add(std::string_view searchText);

        // Adds the next entry from terms that are already tokenised (lower-case NFC).
        void addTerms(const std::vector<std::string>& terms);

        // The finished index; the builder is left empty.
        Bm25Index build();

    private:
        Tokenised added_;
    };

    // The index of `count` entries, entry i's search text being searchText(i), as a Builder adding
    // them in order makes it. Runs of entries are tokenised on the pool (searchText is called from
    // its threads) and merged in entry order; without a pool, all on this thread.
    static Bm25Index build(std::size_t count, const std::function<std::string(std::size_t)>& searchText,
                           WorkPool* pool = nullptr);

    // The same, entry i's search text being the parts searchParts(i, part) hands to `part`, joined by
    // line breaks. Each part is tokenised where it lies, with no joined copy made: a line break always
    // separates terms, so the terms are those of the joined text.
    using Parts = std::function<void(std::size_t, const std::function<void(std::string_view)>&)>;
    static Bm25Index buildFromParts(std::size_t count, const Parts& searchParts, WorkPool* pool = nullptr);

    // An index of no entries: every search finds nothing.
    Bm25Index() = default;

    std::size_t size() const { return lengths_.size(); }

    // (sum of entry lengths) ÷ (number of entries), 0.0 without entries.
    double averageLength() const { return averageLength_; }

    // The number of terms of the entry at a position. REQUIRES: position < size().
    std::size_t length(std::size_t position) const { return lengths_[position]; }

    // The number of distinct terms.
    std::size_t termCount() const { return terms_.size(); }

    // The number of entries holding the term (lower-case NFC); 0 for an unknown term.
    std::size_t documentFrequency(std::string_view term) const;

    // The entries whose score for the query is above 0, ranked (Ranking.hpp), at most topK of them.
    // Empty when the index is empty or the query has no terms. A raised `stop` (when given) ends the
    // search within a few thousand entries, with a ranking that means nothing.
    std::vector<Scored> search(std::string_view query, std::size_t topK,
                               const std::atomic<bool>* stop = nullptr) const;

    // The same for query terms already tokenised; a repeated term counts once.
    std::vector<Scored> searchTerms(const std::vector<std::string>& terms, std::size_t topK,
                                    const std::atomic<bool>* stop = nullptr) const;

    // The same ranking found by scoring every entry that holds a query term, nothing skipped: what
    // searchTerms must agree with, for checks and benchmarks.
    std::vector<Scored> searchExhaustively(const std::vector<std::string>& terms, std::size_t topK) const;

    // Same terms with the same ids, postings, lengths and precomputed factors.
    friend bool operator==(const Bm25Index& a, const Bm25Index& b);

    // Memory held, roughly.
    std::size_t bytes() const;

private:
    // A run of kBlock postings of one term (the last run may be shorter): where it starts in
    // postings_, its last entry, and the largest contribution one of its postings adds to a score.
    struct Block {
        std::size_t offset;
        std::uint32_t last;
        double best;
    };
    static constexpr std::size_t kBlock = 128;
    class Cursor;

    static Bm25Index finish(std::vector<Tokenised> parts, WorkPool* pool);
    // Computes the average length, idf_, lengthFactor_ and the bounds from the terms, postings,
    // lengths and document frequencies.
    void derive(WorkPool* pool);
    // Fills best_, blocks_ and blockStarts_ from the postings and the precomputed factors.
    void findBounds(WorkPool* pool);
    // Runs of terms holding about equal shares of the postings, for the pool: run r is the terms from
    // the r-th value to the next. One run without a pool or with few postings.
    std::vector<std::size_t> termRuns(WorkPool* pool) const;
    // The term ids of the query terms, each once, in order of first appearance; unknown ones left out.
    std::vector<std::uint32_t> termIds(const std::vector<std::string>& terms) const;
    double contribution(std::uint32_t term, std::uint32_t entry, std::uint32_t frequency) const;

    TermTable terms_;
    // By term id, entries in increasing order, each posting as one varint of (gap − 1) × 2 + (count
    // > 1), the gap from the entry before (from −1 for the first), then varint(count − 2) when the
    // term occurs more than once in the entry.
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> postings_;
    // By term id: the offset of its first posting; one more at the end.
    std::vector<std::size_t> postingStarts_;
    std::vector<std::uint32_t> documentFrequency_;  // by term id: its postings
    std::vector<double> idf_;                       // by term id
    std::vector<std::uint32_t> lengths_;            // by entry
    std::vector<double> lengthFactor_;              // by entry: (length × 0.75 ÷ avgdl + 0.25) × 1.5
    double averageLength_ = 0.0;
    std::vector<double> best_;                // by term id: its largest contribution to a score
    std::vector<Block> blocks_;               // by term id, for terms with more than kBlock postings
    std::vector<std::uint32_t> blockStarts_;  // by term id: its first block; one more at the end
};

}  // namespace lumisk::search
