/*
 * Turns a single ranking into fused hits, in the same order, with each score normalised against
 * the best.
 */
#include "lumisk/retrieval/CompositeSearch.hpp"

namespace lumisk::retrieval {

std::vector<search::FusedHit> normalisedHits(std::span<const search::Scored> ranked, bool vector)
{
    const double best = search::bestScore(ranked, 0.0);
    std::vector<search::FusedHit> hits;
    hits.reserve(ranked.size());
    for (const search::Scored& r : ranked) {
        search::FusedHit hit;
        hit.fromVector = vector;
        hit.position = r.position;
        // There is no second ranking to fuse with, so one score fills both its own side and
        // `fusedScore`.
        const double score = search::normalised(r.score, best);
        (vector ? hit.vectorScore : hit.keywordScore) = score;
        hit.fusedScore = score;
        hits.push_back(hit);
    }
    return hits;
}

}  // namespace lumisk::retrieval
