#pragma once
// The vector index: ranks (source, chunk) pairs by the cosine similarity between a query's sentence
// embedding and the embeddings the build stored on the chunks. Built per request, never stored; it
// holds no vectors of its own and embeds only the query.
//
// The query is embedded with the model of one language, fixed at construction: the dominant
// language of the first chunk's text, English ("en") when there are no pairs or none is recognised.
// Chunks without an embedding, or with one of another length than the query's, are never found; the
// latter are noted as made by another model.
//
// search(query, …) asks the model server and BLOCKS: callers run it off the GUI thread (runOnPool).
// Every obstacle (no pairs, no embedding model for the language, an unreachable server, no vector)
// gives an empty result, never an error. An immutable value: searches may run on several threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/SearchEntries.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"

namespace lumisk::knowledge {

// Embeds a query text with the sentence-embedding model of a BCP-47 language: its vector, or nothing
// when there is no model for the language or no vector. May block; called on the searching thread.
using QueryEmbedder =
    std::function<std::optional<std::vector<double>>(const std::string& text, const std::string& language)>;

// An embedder asking the model server through `client` (sentenceEmbeddings); a failed request counts
// as no vector (and is noted in `failure` when given), and so does one after `cancel` is raised. A
// null client embeds nothing.
using retrieval::EmbeddingFailure;
using retrieval::EmbeddingProblem;
QueryEmbedder queryEmbedder(std::shared_ptr<const llm::ModelClient> client, CancelToken cancel = {},
                            std::shared_ptr<EmbeddingFailure> failure = {});

class VectorIndex {
public:
    using Entry = model::ChunkEntry;
    // An entry of this index and its cosine similarity (> 0, at most 1 up to rounding).
    using Match = ScoredEntry;

    // `failure`, when given, hears of a query whose embedding meets stored ones of another length.
    VectorIndex(std::vector<Entry> entries, QueryEmbedder embedder);
    VectorIndex(SearchEntries entries, QueryEmbedder embedder,
                std::shared_ptr<EmbeddingFailure> failure = {});

    const std::vector<Entry>& entries() const { return *entries_; }
    const SearchEntries& sharedEntries() const { return entries_; }

    // The language whose model embeds queries.
    const std::string& language() const { return language_; }

    // Embeds the query, then ranks (below). Empty for topK ≤ 0 or no entries, without a request.
    std::vector<Match> search(std::string_view query, std::int64_t topK) const;

    // The chunks whose similarity to an already embedded query is above 0, best first, equal scores
    // in entry order; at most topK of them. No request.
    std::vector<Match> search(std::span<const double> queryVector, std::int64_t topK) const;

private:
    SearchEntries entries_;
    QueryEmbedder embedder_;
    std::string language_;
    std::shared_ptr<EmbeddingFailure> failure_;
    // The entries' embeddings, read in place; made by the first search.
    mutable std::once_flag blockMade_;
    mutable std::shared_ptr<const search::VectorBlock> block_;
};

}  // namespace lumisk::knowledge
