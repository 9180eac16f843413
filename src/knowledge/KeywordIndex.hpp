#pragma once
// The keyword index: BM25 over the search texts (text, contextual note, generated questions) of a
// list of (source, chunk) pairs, built afresh for each request and never stored.
//
// A plain immutable value: it may be built on one thread and searched from others, several searches
// at once. The scoring itself lives in the runtime (lumisk/search) so that agent runs, the flow
// runner and generated packages rank exactly alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/SearchEntries.hpp"
#include "lumisk/search/Bm25Index.hpp"

namespace lumisk::knowledge {

class KeywordIndex {
public:
    using Entry = model::ChunkEntry;

    // An entry of this index and its BM25 score (> 0).
    using Match = ScoredEntry;

    // Indexes the pairs in the given order (a source's chunks in chunk order). Never fails.
    explicit KeywordIndex(std::vector<Entry> entries);
    explicit KeywordIndex(SearchEntries entries);

    const std::vector<Entry>& entries() const { return *entries_; }
    const SearchEntries& sharedEntries() const { return entries_; }

    // Mean number of terms per entry; 0.0 without entries.
    double averageLength() const { return scorer_.averageLength(); }

    // The chunks in which at least one query term occurs, best first, equal scores in entry order;
    // at most topK of them (none for topK ≤ 0). A repeated query term counts once.
    std::vector<Match> search(std::string_view query, std::int64_t topK) const;

    // The one tokeniser of building and querying (lumisk::search::tokenize).
    static std::vector<std::string> tokenize(std::string_view text);

private:
    SearchEntries entries_;
    search::Bm25Index scorer_;
};

}  // namespace lumisk::knowledge
