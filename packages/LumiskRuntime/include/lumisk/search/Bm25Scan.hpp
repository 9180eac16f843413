#pragma once
// BM25 rankings found without an index: every entry's search text is tokenised and only the queries'
// terms are counted, together with every entry's length, for the document frequencies and the
// average length of the whole list. What comes out is what Bm25Index::search gives over an index of
// the same entries: the same positions, the same scores to the last bit (the same expressions, the
// contributions summed in query-term order from 0.0), equal scores in entry order.
//
// A scan reads every term of every entry once and keeps nothing afterwards: about a quarter of the
// work of building the index, so it answers a first question sooner than a build would. Several
// queries are answered by one pass. Runs of entries are read on the pool; the result doesn't depend
// on how they are cut.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/Ranking.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::search {

// For each query, the entries whose score is above 0, ranked, at most topK of them: the entries
// being `count` search texts, entry i's the parts searchParts(i, part) hands to `part` (joined by
// line breaks, as Bm25Index::buildFromParts reads them). A query repeating a term counts it once; one
// without terms finds nothing. searchParts is called from the pool's threads.
std::vector<std::vector<Scored>> scanBm25(std::size_t count, const Bm25Index::Parts& searchParts,
                                          std::span<const std::string> queries, std::size_t topK,
                                          WorkPool* pool = nullptr);

}  // namespace lumisk::search
