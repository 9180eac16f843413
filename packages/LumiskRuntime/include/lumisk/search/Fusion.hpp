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

// One hit of fuseRankingLists: an item of one of the lists.
struct ListHit {
    std::size_t list = 0;      // which list the item below is from
    std::size_t position = 0;  // its position in that list
    double fusedScore = 0;     // fused ÷ best fused
};

// Reciprocal rank fusion of any number of rankings (the searches of several queries), each best
// first, listSizes[l] items long: a key scores the sum of 1 ÷ (60 + rank) over every place it holds,
// in list order (a key listed twice in one list counts twice), and the item of its first place
// stands for it. At most topK hits, best first; equal scores in order of first appearance.
template <class Key>
std::vector<ListHit> fuseRankingLists(std::span<const std::size_t> listSizes, std::size_t topK, Key key)
{
    using KeyType = std::decay_t<decltype(key(std::size_t{}, std::size_t{}))>;
    std::vector<ListHit> firsts;  // in order of first appearance
    std::vector<Scored> scores;
    std::unordered_map<KeyType, std::size_t> byKey;
    for (std::size_t l = 0; l < listSizes.size(); ++l) {
        for (std::size_t p = 0; p < listSizes[l]; ++p) {
            const double add = 1.0 / (kReciprocalRankConstant + static_cast<double>(p + 1));
            auto [found, added] = byKey.try_emplace(key(l, p), firsts.size());
            if (added) {
                firsts.push_back({l, p, 0.0});
                scores.push_back({scores.size(), add});
            } else {
                scores[found->second].score += add;
            }
        }
    }
    scores = takeBest(std::move(scores), topK);
    const double best = bestScore(scores, 1.0);
    std::vector<ListHit> hits;
    hits.reserve(scores.size());
    for (const Scored& s : scores) {
        ListHit hit = firsts[s.position];
        hit.fusedScore = normalised(s.score, best);
        hits.push_back(hit);
    }
    return hits;
}

}  // namespace lumisk::search
