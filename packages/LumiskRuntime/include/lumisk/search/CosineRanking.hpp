#pragma once
// Ranking by cosine similarity between one query vector and a list of stored vectors.
//
// In double precision, summing in index order: dot = Σ q[i]·v[i], qq = Σ q[i]², vv = Σ v[i]²;
// score = dot ÷ (√qq · √vv). A vector is skipped when it is empty (how callers pass an absent one),
// when its length differs from the query's, or when qq ≤ 0 or vv ≤ 0; a score is kept only when it
// is above 0 (opposite and orthogonal vectors, and NaN, drop out). Nothing is normalised or cached:
// each ranking reads every vector once. Pure and thread-safe.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "lumisk/search/Ranking.hpp"

namespace lumisk::search {

// The similarity of one pair as the ranking computes it; nothing when the pair is skipped (the
// score may still be 0 or negative, which the ranking drops).
std::optional<double> cosineSimilarity(std::span<const double> query, std::span<const double> vector);

// The positions of `vectors` whose similarity to the query is above 0, ranked (Ranking.hpp), at
// most topK of them. The spans must stay valid for the call.
std::vector<Scored> rankByCosine(std::span<const double> query,
                                 std::span<const std::span<const double>> vectors, std::size_t topK);

}  // namespace lumisk::search
