/*
 * Answers queries over one of two backings: separate keyword and vector indexes, or prebuilt parts
 * held in parts_. Either way the available indexes are wrapped as Ranker callbacks, a missing one
 * leaves its Ranker empty, and retrieval::compositeSearch returns positions with scores that are
 * then resolved to documents and chunks. What a position counts depends on the backing: entries of
 * the index it came from, or chunks of the one shared list. Batches of keyword queries go through
 * one shared scan or the work pool, and fuse joins two rankings made beforehand.
 */
#include "knowledge/CompositeSearcher.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "knowledge/ChunkViews.hpp"
#include "lumisk/retrieval/CompositeSearch.hpp"
#include "lumisk/search/CosineRanking.hpp"
#include "lumisk/search/Fusion.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::knowledge {
namespace {

using model::IndexKind;

// An index's matches as positions into its own entries.
std::vector<search::Scored> positions(const std::vector<ScoredEntry>& matches,
                                      const std::vector<model::ChunkEntry>& entries)
{
    // Pointer subtraction yields the position, so each match must point into this very vector and
    // not into a copy of it: a match on entries[7] becomes 7.
    std::vector<search::Scored> out;
    out.reserve(matches.size());
    for (const ScoredEntry& m : matches)
        out.push_back({static_cast<std::size_t>(m.entry - entries.data()), m.score});
    return out;
}

// A depth the indexes take: beyond the signed range, as deep as it goes.
std::int64_t signedDepth(std::size_t depth)
{
    // A plain cast of a depth above the int64_t maximum would come out negative, so a saturated
    // depth is capped first.
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(depth, most));
}

// Positions here are places in the ranking itself, not in an index: position 2 means ranked[2].
// That lets fuse find its way back without knowing the indexes.
std::vector<search::Scored> asScored(const std::vector<ScoredEntry>& ranked)
{
    std::vector<search::Scored> out;
    out.reserve(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) out.push_back({i, ranked[i].score});
    return out;
}

}  // namespace

// parts_ stays empty here, which is what sends search() to the two index pointers.
CompositeSearcher::CompositeSearcher(IndexKind indexKind, std::shared_ptr<const KeywordIndex> keywordIndex,
                                     std::shared_ptr<const VectorIndex> vectorIndex)
    : indexKind_(indexKind), keywordIndex_(std::move(keywordIndex)), vectorIndex_(std::move(vectorIndex))
{
}

CompositeSearcher CompositeSearcher::make(IndexKind kind, SearchEntries entries, QueryEmbedder embedder,
                                          std::shared_ptr<EmbeddingFailure> failure)
{
    std::shared_ptr<const KeywordIndex> keyword;
    std::shared_ptr<const VectorIndex> vector;
    if (kind == IndexKind::keyword || kind == IndexKind::hybrid)
        keyword = std::make_shared<const KeywordIndex>(entries);
    if (kind == IndexKind::vector || kind == IndexKind::hybrid)
        vector = std::make_shared<const VectorIndex>(entries, std::move(embedder), failure);
    CompositeSearcher searcher(kind, std::move(keyword), std::move(vector));
    // The same note was given to the vector index above, so it is moved only now; what is noted
    // while embedding a query is what takeEmbeddingFailure reads.
    searcher.embeddingFailure_ = std::move(failure);
    return searcher;
}

// Filling parts_ routes search() to searchParts. The index pointers stay null, so keywordIndex()
// and vectorIndex() return null for such a searcher.
CompositeSearcher::CompositeSearcher(IndexKind indexKind, IndexSearchParts parts, QueryEmbedder embedder,
                                     std::shared_ptr<EmbeddingFailure> failure)
    : indexKind_(indexKind),
      parts_(std::move(parts)),
      embedder_(std::move(embedder)),
      embeddingFailure_(std::move(failure))
{
}

std::optional<EmbeddingProblem> CompositeSearcher::takeEmbeddingFailure() const
{
    return embeddingFailure_ ? embeddingFailure_->take() : std::nullopt;
}

std::vector<SearchHit> CompositeSearcher::searchParts(std::string_view query, std::int64_t topK) const
{
    // Needs parts_ to be set, which search() tests before calling. The lambdas below capture
    // locals by reference and serve only the compositeSearch call at the end.
    const IndexSearchParts& parts = *parts_;
    const IndexChunks& chunks = *parts.chunks;
    retrieval::Ranker keyword;
    retrieval::Ranker vector;
    // By the keyword index, or by a scan of the chunks while it isn't built: the same ranking.
    if (parts.ranksByKeyword())
        keyword = [&](std::string_view q, std::size_t depth) { return parts.keywordRanking(q, depth); };
    if (parts.vectors)
        vector = [&](std::string_view q, std::size_t depth) -> std::vector<search::Scored> {
            // As VectorIndex: no request without chunks or an embedder.
            if (chunks.size() == 0 || depth == 0 || !embedder_) return {};
            const auto queryVector = embedder_(std::string(q), parts.language);
            // A query that couldn't be embedded gives an empty vector ranking instead of an error.
            if (!queryVector) return {};
            return retrieval::rankByQueryVector(*parts.vectors, *queryVector, depth, embeddingFailure_.get());
        };
    // One key function serves both rankings, because both number the same chunks; in search() each
    // index has entries of its own.
    const auto key = [&](std::size_t i) { return chunks.chunk(i).id; };
    return hitsOf(retrieval::compositeSearch(indexKind_, keyword, vector, query, topK, key, key));
}

std::vector<SearchHit> CompositeSearcher::hitsOf(const std::vector<search::FusedHit>& fused) const
{
    // fromVector needs no look here: a position names the same chunk whichever ranking it came
    // from.
    const IndexChunks& chunks = *parts_->chunks;
    std::vector<SearchHit> hits;
    hits.reserve(fused.size());
    for (const search::FusedHit& f : fused)
        hits.push_back({chunks.document(f.position), chunks.chunk(f.position), f.keywordScore, f.vectorScore,
                        f.fusedScore});
    return hits;
}

std::vector<std::vector<SearchHit>> CompositeSearcher::searchAll(std::span<const std::string> queries,
                                                                 std::int64_t topK) const
{
    assert(indexKind_ == IndexKind::keyword && "searchAll waits for every search: Keyword only");
    std::vector<std::vector<SearchHit>> hits(queries.size());
    // The shared scan is used only while no keyword index is built. The test of topK also keeps a
    // negative value from wrapping to a huge depth in the cast below.
    if (parts_ && indexKind_ == IndexKind::keyword && !parts_->keyword && parts_->keywordScan && topK > 0) {
        // As compositeSearch ranks by keyword, with the rankings of one scan.
        const auto ranked = parts_->keywordScan->rankAll(queries, static_cast<std::size_t>(topK));
        for (std::size_t q = 0; q < queries.size(); ++q)
            hits[q] = hitsOf(retrieval::normalisedHits(ranked[q], false));
        return hits;
    }
    // Each task writes only its own slot of a vector sized beforehand, so the results keep the
    // order of the queries and need no lock.
    search::WorkPool::shared().run(queries.size(),
                                   [&](std::size_t q) { hits[q] = search(queries[q], topK); });
    return hits;
}

std::vector<SearchHit> CompositeSearcher::search(std::string_view query, std::int64_t topK) const
{
    if (parts_) return searchParts(query, topK);
    retrieval::Ranker keyword;
    retrieval::Ranker vector;
    if (keywordIndex_)
        keyword = [this](std::string_view q, std::size_t depth) {
            return positions(keywordIndex_->search(q, signedDepth(depth)), keywordIndex_->entries());
        };
    if (vectorIndex_)
        vector = [this](std::string_view q, std::size_t depth) {
            return positions(vectorIndex_->search(q, signedDepth(depth)), vectorIndex_->entries());
        };
    // Each key function dereferences its index unchecked, so it relies on being asked only for
    // positions which that index's own ranker produced.
    const auto fused = retrieval::compositeSearch(
        indexKind_, keyword, vector, query, topK,
        [this](std::size_t i) { return keywordIndex_->entries()[i].chunk.id; },
        [this](std::size_t i) { return vectorIndex_->entries()[i].chunk.id; });
    std::vector<SearchHit> hits;
    hits.reserve(fused.size());
    for (const search::FusedHit& f : fused) {
        // The position counts in the index that fromVector names; looked up in the other one it
        // could give a different chunk or lie out of range.
        const model::ChunkEntry& entry =
            (f.fromVector ? vectorIndex_->entries() : keywordIndex_->entries())[f.position];
        hits.push_back({*entry.document, entry.chunk, f.keywordScore, f.vectorScore, f.fusedScore});
    }
    return hits;
}

std::vector<SearchHit> CompositeSearcher::fuse(const std::vector<ScoredEntry>& keyword,
                                               const std::vector<ScoredEntry>& vector, std::int64_t topK)
{
    // Tested before the cast to size_t, where -1 would become the largest possible limit.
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
        // The position leads into the caller's list and from there through the entry pointer, so
        // the entries behind both lists must outlive this call. The hit itself holds copies.
        const model::ChunkEntry& entry = *(f.fromVector ? vector : keyword)[f.position].entry;
        hits.push_back({*entry.document, entry.chunk, f.keywordScore, f.vectorScore, f.fusedScore});
    }
    return hits;
}

}  // namespace lumisk::knowledge
