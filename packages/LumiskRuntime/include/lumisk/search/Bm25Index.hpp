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
// Build with Bm25Index::Builder, then search the immutable index. A built index may be searched
// from several threads at once; each searching thread keeps a scratch buffer of 9 bytes per entry
// of the largest index it has searched. REQUIRES: fewer than 2^32 entries and terms per entry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumisk/search/Ranking.hpp"

namespace lumisk::search {

// Hashes std::string and std::string_view alike, so lookups need no temporary string.
struct TermHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TermIds = std::unordered_map<std::string, std::uint32_t, TermHash, std::equal_to<>>;

class Bm25Index {
    struct Posting {
        std::uint32_t entry;
        std::uint32_t frequency;  // the term's count in that entry, at least 1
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
        void addIds(std::vector<std::uint32_t>& ids);
        std::uint32_t idOf(std::string_view term);

        TermIds termIds_;
        std::vector<std::vector<Posting>> postings_;
        std::vector<std::uint32_t> lengths_;
        std::vector<std::uint32_t> scratch_;
    };

    // An index of no entries: every search finds nothing.
    Bm25Index() = default;

    std::size_t size() const { return lengths_.size(); }

    // (sum of entry lengths) ÷ (number of entries), 0.0 without entries.
    double averageLength() const { return averageLength_; }

    // The number of terms of the entry at a position. REQUIRES: position < size().
    std::size_t length(std::size_t position) const { return lengths_[position]; }

    // The number of entries holding the term (lower-case NFC); 0 for an unknown term.
    std::size_t documentFrequency(std::string_view term) const;

    // The entries whose score for the query is above 0, ranked (Ranking.hpp), at most topK of them.
    // Empty when the index is empty or the query has no terms.
    std::vector<Scored> search(std::string_view query, std::size_t topK) const;

    // The same for query terms already tokenised; a repeated term counts once.
    std::vector<Scored> searchTerms(const std::vector<std::string>& terms, std::size_t topK) const;

private:
    TermIds termIds_;
    std::vector<std::vector<Posting>> postings_;  // by term id, entries in increasing order
    std::vector<double> idf_;                     // by term id
    std::vector<std::uint32_t> lengths_;          // by entry
    std::vector<double> lengthFactor_;            // by entry: (length × 0.75 ÷ avgdl + 0.25) × 1.5
    double averageLength_ = 0.0;
};

}  // namespace lumisk::search
