#pragma once
// The common shape of a ranked result: positions into the caller's own list of searchable items,
// each with a score, best first. The scorers here never hold the caller's records; a caller keeps
// its items (chunks, records) in a list and reads the winners back by position.
//
// Ordering. Every ranking is a stable sort by score, highest first: equal scores keep the order of
// the positions. Scores handed to takeBest must not be NaN.

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace lumisk::search {

struct Scored {
    std::size_t position = 0;  // index into the caller's list of items
    double score = 0;
    friend bool operator==(const Scored&, const Scored&) = default;
};

// The first topK of `scored` after a stable sort by score, highest first (ties by position, so the
// caller's list must hold each position once). Empty for topK 0; everything when fewer remain.
std::vector<Scored> takeBest(std::vector<Scored> scored, std::size_t topK);

// The same selection over a stream: offer every scored position once, then take the ranked best
// topK. Holds at most topK values, so a search over many matches never materialises them all.
class BestOf {
public:
    explicit BestOf(std::size_t topK) : topK_(topK) {}
    void offer(Scored scored);
    std::vector<Scored> take();
    // Whether topK are held (never for topK 0), and then the worst of them: a position after every
    // one offered so far enters only with a higher score.
    bool full() const { return topK_ > 0 && heap_.size() == topK_; }
    double worstScore() const { return heap_.front().score; }

private:
    std::size_t topK_;
    std::vector<Scored> heap_;  // the worst kept value on top
};

// The largest score of the list; nothing-found value `whenEmpty` for an empty list.
double bestScore(std::span<const Scored> ranked, double whenEmpty = 0.0);

// score ÷ best, or 0 when best is not above 0 (the normalisation of every ranked list shown).
inline double normalised(double score, double best)
{
    return best > 0 ? score / best : 0.0;
}

// The depth a hybrid search asks each method for: the larger of topK and 3 × topK, saturated at
// the largest size instead of overflowing.
inline std::size_t widenedTopK(std::size_t topK)
{
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    return topK > most / 3 ? most : 3 * topK;
}

}  // namespace lumisk::search
