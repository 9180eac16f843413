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
        std::size_t keywordRank = 0;  // 0: not in the list
        std::size_t vectorRank = 0;
        double fused = 0;
    };
    std::vector<Candidate> candidates;
    std::unordered_map<Key, std::size_t> byKey;
    candidates.reserve(keyword.size() + vector.size());
    byKey.reserve(keyword.size() + vector.size());
    const auto candidateFor = [&](const Key& key) -> Candidate& {
        auto [found, added] = byKey.try_emplace(key, candidates.size());
        if (added) candidates.emplace_back();
        return candidates[found->second];
    };

    const double keywordBest = bestScore(keyword, 1.0);
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        Candidate& c = candidateFor(keywordKey(keyword[i].position));
        c.hit.fromVector = false;
        c.hit.position = keyword[i].position;
        c.hit.keywordScore = normalised(keyword[i].score, keywordBest);
        c.keywordRank = i + 1;
    }
    const double vectorBest = bestScore(vector, 1.0);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        Candidate& c = candidateFor(vectorKey(vector[i].position));
        c.hit.fromVector = true;
        c.hit.position = vector[i].position;
        c.hit.vectorScore = normalised(vector[i].score, vectorBest);
        c.vectorRank = i + 1;
    }
    for (Candidate& c : candidates) {
        c.fused = 0.0;
        if (c.keywordRank) c.fused += 1.0 / (kReciprocalRankConstant + static_cast<double>(c.keywordRank));
        if (c.vectorRank) c.fused += 1.0 / (kReciprocalRankConstant + static_cast<double>(c.vectorRank));
    }

    std::vector<Scored> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) order.push_back({i, candidates[i].fused});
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
