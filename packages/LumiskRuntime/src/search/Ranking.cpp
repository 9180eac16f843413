#include "lumisk/search/Ranking.hpp"

#include <algorithm>

namespace lumisk::search {
namespace {

// Higher score first, then lower position: a strict total order when positions are distinct, so
// any selection by it gives exactly the head of a stable sort of the list in position order.
bool better(const Scored& a, const Scored& b)
{
    return a.score > b.score || (a.score == b.score && a.position < b.position);
}

}  // namespace

void BestOf::offer(Scored scored)
{
    if (heap_.size() < topK_) {
        heap_.push_back(scored);
        std::push_heap(heap_.begin(), heap_.end(), better);
    } else if (topK_ > 0 && better(scored, heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), better);
        heap_.back() = scored;
        std::push_heap(heap_.begin(), heap_.end(), better);
    }
}

std::vector<Scored> BestOf::take()
{
    std::sort_heap(heap_.begin(), heap_.end(), better);
    return std::move(heap_);
}

std::vector<Scored> takeBest(std::vector<Scored> scored, std::size_t topK)
{
    if (topK < scored.size()) {
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(topK), scored.end(),
                          better);
        scored.resize(topK);
    } else {
        std::sort(scored.begin(), scored.end(), better);
    }
    return scored;
}

double bestScore(std::span<const Scored> ranked, double whenEmpty)
{
    if (ranked.empty()) return whenEmpty;
    double best = ranked.front().score;
    for (const Scored& s : ranked) best = std::max(best, s.score);
    return best;
}

}  // namespace lumisk::search
