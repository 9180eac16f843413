#pragma once
// Reciprocal rank fusion of a keyword ranking and a vector ranking (k = 60, ranks from 1).
//
// Each list is a ranking as Ranking.hpp returns it (positions into that method's own items, best
// first). Items are identified across the two lists by a key (a chunk id): a key's fused score is
// the sum, over the lists that hold it, of 1 ÷ (60 + its rank there), keyword term first; the BM25
// and cosine values play no part in the order. Each method's scores are divided by that list's best
// score (1.0 for an empty list), and the kept fused scores by the best kept one, so the first hit
// scores 1. A key listed twice in one list keeps its later rank and score. The vector list's item
// stands for a key found in both lists.
//
// Equal fused scores come out in the order the keys first appear: keyword list, then vector list.

#include <cstddef>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lumisk/search/Ranking.hpp"

namespace lumisk::search {

inline constexpr double kReciprocalRankConstant = 60.0;

struct FusedHit {
    bool fromVector = false;   // the item below is a position of the vector list's items
    std::size_t position = 0;  // position in the keyword or vector method's items
    double keywordScore = 0;   // normalised keyword score; 0 when not in the keyword list
    double vectorScore = 0;    // normalised vector score; 0 when not in the vector list
    double fusedScore = 0;     // fused ÷ best kept fused
};

// keywordKey(position) and vectorKey(position) give the key of an item of each list; Key needs
// equality and std::hash.
template <class KeywordKey, class VectorKey>
std::vector<FusedHit> reciprocalRankFusion(std::span<const Scored> keyword, std::span<const Scored> vector,
                                           std::size_t topK, KeywordKey keywordKey, VectorKey vectorKey)
{
    using Key = std::decay_t<decltype(keywordKey(std::size_t{}))>;
    struct Candidate {
        FusedHit hit;
        std::size_t rank[2] = {0, 0};  // in the keyword and the vector list; 0: not in that list
    };
    std::vector<Candidate> candidates;
    std::unordered_map<Key, std::size_t> byKey;
    candidates.reserve(keyword.size() + vector.size());
    byKey.reserve(keyword.size() + vector.size());
    const auto addList = [&](std::span<const Scored> list, auto& keyOf, bool fromVector) {
        const double best = bestScore(list, 1.0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto [found, added] = byKey.try_emplace(keyOf(list[i].position), candidates.size());
            if (added) candidates.emplace_back();
            Candidate& c = candidates[found->second];
            c.hit.fromVector = fromVector;
            c.hit.position = list[i].position;
            (fromVector ? c.hit.vectorScore : c.hit.keywordScore) = normalised(list[i].score, best);
            c.rank[fromVector ? 1 : 0] = i + 1;
        }
    };
    addList(keyword, keywordKey, false);
    addList(vector, vectorKey, true);

    std::vector<Scored> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        double fused = 0.0;  // keyword term first
        for (std::size_t rank : candidates[i].rank)
            if (rank) fused += 1.0 / (kReciprocalRankConstant + static_cast<double>(rank));
        order.push_back({i, fused});
    }
    order = takeBest(std::move(order), topK);

    const double fusedBest = bestScore(order, 1.0);
    std::vector<FusedHit> hits;
    hits.reserve(order.size());
    for (const Scored& o : order) {
        FusedHit hit = candidates[o.position].hit;
        hit.fusedScore = normalised(o.score, fusedBest);
        hits.push_back(hit);
    }
    return hits;
}

}  // namespace lumisk::search
