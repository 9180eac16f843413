#pragma once
// The one search entry point of the studio: answers a query by keyword, by vector or by a hybrid of
// both (reciprocal rank fusion), with scores normalised so that the best hit of each method scores 1.
// Made per request, either over indexes built for it or over the structures an index keeps in the
// search cache (SearchCache.hpp), which rank exactly alike. The rules by kind are the runtime's
// (lumisk/retrieval/CompositeSearch.hpp), shared with agent steps and exported packages.
//
// A Vector or Hybrid search embeds the query through the vector index and BLOCKS on the model
// server: callers run it off the GUI thread. Immutable; several searches may run at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/KeywordIndex.hpp"
#include "knowledge/VectorIndex.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::knowledge {

struct SearchHit {
    model::SourceDocument document;
    model::DocumentChunk chunk;
    double keywordScore = 0;  // BM25 ÷ the best BM25 of the keyword list; 0 when not in it
    double vectorScore = 0;   // cosine ÷ the best cosine of the vector list; 0 when not in it
    double fusedScore = 0;    // what hits are ranked by; the first hit's is 1.0
};

class CompositeSearcher {
public:
    // Never fails. The caller supplies the indexes the kind needs (null for none): the keyword index
    // for Keyword, the vector index for Vector, both for Hybrid, none for Spotlight.
    CompositeSearcher(model::IndexKind indexKind, std::shared_ptr<const KeywordIndex> keywordIndex,
                      std::shared_ptr<const VectorIndex> vectorIndex);

    // A searcher of `kind` with exactly the indexes it needs, built over `entries`. `failure` is where
    // `embedder` notes why a query couldn't be embedded, when it does (takeEmbeddingFailure).
    static CompositeSearcher make(model::IndexKind kind, SearchEntries entries, QueryEmbedder embedder,
                                  std::shared_ptr<EmbeddingFailure> failure = {});

    // A searcher of `kind` over structures built beforehand: the keyword index for Keyword, the vector
    // block for Vector, both for Hybrid (a missing one finds nothing, as a missing index does). Its
    // hits are those of make() over the same chunks. Queries are embedded through `embedder`.
    CompositeSearcher(model::IndexKind indexKind, IndexSearchParts parts, QueryEmbedder embedder,
                      std::shared_ptr<EmbeddingFailure> failure = {});

    model::IndexKind indexKind() const { return indexKind_; }
    // Why the embedding of the last query searched by vector since the last call took no part in the
    // search (its request failed, or the index was embedded by another model); nothing when every one
    // was searched, or no failure note was given.
    std::optional<EmbeddingProblem> takeEmbeddingFailure() const;
    const std::shared_ptr<const KeywordIndex>& keywordIndex() const { return keywordIndex_; }
    const std::shared_ptr<const VectorIndex>& vectorIndex() const { return vectorIndex_; }

    // At most topK hits, best first. Empty for Spotlight, for a kind whose index is missing, for
    // topK ≤ 0, and when nothing matches. Hybrid searches each index max(topK, 3 × topK) deep (the
    // product saturates instead of overflowing) and fuses the two rankings; equal fused scores come
    // out in the order the chunks first appear in the keyword list, then the vector list.
    std::vector<SearchHit> search(std::string_view query, std::int64_t topK) const;

    // search() of each query, spread over the work pool while the caller waits; a Keyword search by a
    // scan of the chunks reads them once for all the queries. For Keyword searchers only: a Vector or
    // Hybrid search would have the caller wait on the model server for each query's embedding.
    std::vector<std::vector<SearchHit>> searchAll(std::span<const std::string> queries,
                                                  std::int64_t topK) const;

    // The fusion step of the hybrid search: two rankings, best first, as the indexes return them.
    // Chunks are identified by chunk id; for one in both lists the vector list's pair is copied.
    static std::vector<SearchHit> fuse(const std::vector<ScoredEntry>& keyword,
                                       const std::vector<ScoredEntry>& vector, std::int64_t topK);

private:
    std::vector<SearchHit> searchParts(std::string_view query, std::int64_t topK) const;
    std::vector<SearchHit> hitsOf(const std::vector<search::FusedHit>& fused) const;

    model::IndexKind indexKind_;
    std::shared_ptr<const KeywordIndex> keywordIndex_;
    std::shared_ptr<const VectorIndex> vectorIndex_;
    std::optional<IndexSearchParts> parts_;  // when made over prebuilt structures
    QueryEmbedder embedder_;                 // for parts_
    std::shared_ptr<EmbeddingFailure> embeddingFailure_;
};

}  // namespace lumisk::knowledge
