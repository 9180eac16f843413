#pragma once
// The rules of one search by index kind, over rankings the caller's indexes return (BM25 and cosine
// from lumisk/search): Keyword and Vector give their one ranking with each score divided by the best
// one; Hybrid asks each method max(topK, 3 × topK) deep and fuses the two by reciprocal rank
// (Fusion.hpp); Spotlight, a kind whose ranking is missing, or topK ≤ 0 give nothing.
//
// Hits are search::FusedHit: a position into the keyword or the vector method's items and the
// normalised scores. Pure; the rankers may block (a vector ranking embeds the query).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "lumisk/retrieval/SearchKind.hpp"
#include "lumisk/search/Fusion.hpp"
#include "lumisk/search/Ranking.hpp"

namespace lumisk::retrieval {

// One method's ranking of the query, at most `depth` deep, best first; empty when nothing matches.
using Ranker = std::function<std::vector<search::Scored>(std::string_view query, std::size_t depth)>;

// One method's ranking as hits: each score ÷ the best score, as its own and as the fused score.
std::vector<search::FusedHit> normalisedHits(std::span<const search::Scored> ranked, bool vector);

// The hits of `query` for `kind`; `keyword` and `vector` may be empty (no such index). Keys identify
// the chunks of each method's items for the hybrid fusion.
template <class KeywordKey, class VectorKey>
std::vector<search::FusedHit> compositeSearch(SearchKind kind, const Ranker& keyword, const Ranker& vector,
                                              std::string_view query, std::int64_t topK,
                                              KeywordKey keywordKey, VectorKey vectorKey)
{
    if (topK <= 0) return {};
    const auto wanted = static_cast<std::size_t>(topK);
    switch (kind) {
        case SearchKind::spotlight:
            return {};
        case SearchKind::keyword:
            if (!keyword) return {};
            return normalisedHits(keyword(query, wanted), false);
        case SearchKind::vector:
            if (!vector) return {};
            return normalisedHits(vector(query, wanted), true);
        case SearchKind::hybrid: {
            if (!keyword || !vector) return {};
            const std::size_t depth = search::widenedTopK(wanted);
            const std::vector<search::Scored> keywordRanking = keyword(query, depth);
            const std::vector<search::Scored> vectorRanking = vector(query, depth);
            return search::reciprocalRankFusion(keywordRanking, vectorRanking, wanted, keywordKey, vectorKey);
        }
    }
    return {};
}

}  // namespace lumisk::retrieval
