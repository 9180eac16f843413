#include "knowledge/CompositeSearcher.hpp"

#include <algorithm>
#include <limits>

#include "lumisk/search/Fusion.hpp"

namespace lumisk::knowledge {
namespace {

using model::IndexKind;

// One method's ranking as hits: its score ÷ its best score, on the method's side and as fused score.
std::vector<SearchHit> normalisedHits(const std::vector<ScoredEntry>& ranked, bool vector)
{
    double best = 0;
    if (!ranked.empty()) best = ranked.front().score;
    for (const ScoredEntry& r : ranked) best = std::max(best, r.score);
    std::vector<SearchHit> hits;
    hits.reserve(ranked.size());
    for (const ScoredEntry& r : ranked) {
        SearchHit hit{r.entry->document, r.entry->chunk};
        const double score = search::normalised(r.score, best);
        (vector ? hit.vectorScore : hit.keywordScore) = score;
        hit.fusedScore = score;
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::vector<search::Scored> asScored(const std::vector<ScoredEntry>& ranked)
{
    std::vector<search::Scored> out;
    out.reserve(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) out.push_back({i, ranked[i].score});
    return out;
}

// max(topK, 3 × topK) in the signed range the indexes take.
std::int64_t widened(std::int64_t topK)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    return topK > most / 3 ? most : 3 * topK;
}

}  // namespace

CompositeSearcher::CompositeSearcher(IndexKind indexKind, std::shared_ptr<const KeywordIndex> keywordIndex,
                                     std::shared_ptr<const VectorIndex> vectorIndex)
    : indexKind_(indexKind), keywordIndex_(std::move(keywordIndex)), vectorIndex_(std::move(vectorIndex))
{
}

CompositeSearcher CompositeSearcher::make(IndexKind kind, SearchEntries entries, QueryEmbedder embedder)
{
    std::shared_ptr<const KeywordIndex> keyword;
    std::shared_ptr<const VectorIndex> vector;
    if (kind == IndexKind::keyword || kind == IndexKind::hybrid)
        keyword = std::make_shared<const KeywordIndex>(entries);
    if (kind == IndexKind::vector || kind == IndexKind::hybrid)
        vector = std::make_shared<const VectorIndex>(entries, std::move(embedder));
    return CompositeSearcher(kind, std::move(keyword), std::move(vector));
}

std::vector<SearchHit> CompositeSearcher::search(std::string_view query, std::int64_t topK) const
{
    if (topK <= 0) return {};
    switch (indexKind_) {
        case IndexKind::spotlight:
            return {};
        case IndexKind::keyword:
            if (!keywordIndex_) return {};
            return normalisedHits(keywordIndex_->search(query, topK), false);
        case IndexKind::vector:
            if (!vectorIndex_) return {};
            return normalisedHits(vectorIndex_->search(query, topK), true);
        case IndexKind::hybrid:
            if (!keywordIndex_ || !vectorIndex_) return {};
            return fuse(keywordIndex_->search(query, widened(topK)),
                        vectorIndex_->search(query, widened(topK)), topK);
    }
    return {};
}

std::vector<SearchHit> CompositeSearcher::fuse(const std::vector<ScoredEntry>& keyword,
                                               const std::vector<ScoredEntry>& vector, std::int64_t topK)
{
    if (topK <= 0) return {};
    const auto keywordScored = asScored(keyword);
    const auto vectorScored = asScored(vector);
    const auto fused = search::reciprocalRankFusion(
        keywordScored, vectorScored, static_cast<std::size_t>(topK),
        [&](std::size_t i) { return keyword[i].entry->chunk.id; },
        [&](std::size_t i) { return vector[i].entry->chunk.id; });
    std::vector<SearchHit> hits;
    hits.reserve(fused.size());
    for (const search::FusedHit& f : fused) {
        const model::ChunkEntry& entry = *(f.fromVector ? vector : keyword)[f.position].entry;
        hits.push_back({entry.document, entry.chunk, f.keywordScore, f.vectorScore, f.fusedScore});
    }
    return hits;
}

}  // namespace lumisk::knowledge
