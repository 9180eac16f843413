#pragma once
// Search over a list of chunk views by one index kind: BM25 over their search texts, cosine over
// their embeddings, or both fused (CompositeSearch.hpp). What agent steps, the flow runner and
// exported packages search with; the studio's searchers follow the same rules over its own indexes.
//
// A vector search embeds the query with the model of one language, fixed at construction, and BLOCKS
// while the embedder asks the model server. Every obstacle (no chunks, no embedder, no vector for the
// query) gives no hits, never an error. Immutable: several searches may run at once. A searcher given a
// cancel token stops building and searching soon after it is raised (checked every entry tokenised and
// every 256 vectors scored) and then finds nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/retrieval/ChunkView.hpp"
#include "lumisk/retrieval/CompositeSearch.hpp"
#include "lumisk/retrieval/EmbeddingProblem.hpp"
#include "lumisk/retrieval/OnDemand.hpp"
#include "lumisk/retrieval/SearchKind.hpp"
#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/CosineRanking.hpp"
#include "lumisk/search/Fusion.hpp"

namespace lumisk::llm {
class ModelClient;
}

namespace lumisk::retrieval {

// Embeds a query text with the sentence-embedding model of a BCP-47 language: its vector, or nothing
// when there is no model for the language or no vector. May block.
using QueryEmbedder =
    std::function<std::optional<std::vector<double>>(const std::string& text, const std::string& language)>;

// Ranks `vectors` by cosine similarity to a query's embedding, scanning large indexes on the shared
// work pool. Stored embeddings of another length than the query's are skipped (CosineRanking.hpp);
// when there is one, the index was embedded by another model, and `failure` (when given) notes so.
// Every vector search of the studio, the runner and agent steps ranks through this.
// A raised `stop` (when given) ends the scan soon after, with a ranking that means nothing.
std::vector<search::Scored> rankByQueryVector(const search::VectorBlock& vectors,
                                              std::span<const double> query, std::size_t depth,
                                              EmbeddingFailure* failure,
                                              const std::atomic<bool>* stop = nullptr);

// An embedder asking the model server through `client` (sentenceEmbeddings); a failed request counts
// as no vector (and is noted in `failure` when given), and so does one after `cancel` is raised. A
// null client embeds nothing.
QueryEmbedder queryEmbedder(std::shared_ptr<const llm::ModelClient> client, CancelToken cancel = {},
                            std::shared_ptr<EmbeddingFailure> failure = {});

// The same over a client the caller keeps alive for as long as the embedder is used.
QueryEmbedder queryEmbedder(const llm::ModelClient& client, CancelToken cancel = {},
                            std::shared_ptr<EmbeddingFailure> failure = {});

class ChunkSearcher {
public:
    // Structures made over the same chunks in the same order by someone who keeps them for many
    // searches (the studio's search cache): shared instead of built again.
    struct Prebuilt {
        std::shared_ptr<const search::Bm25Index> keyword;    // over the chunks' search texts
        std::shared_ptr<const search::VectorBlock> vectors;  // over their embeddings
        // Ranks by keyword as `keyword` would, without it (a scan of the chunks while it is being
        // built); taken when there is no `keyword`.
        Ranker keywordRanking;
        // Gives `vectors` when a search first needs them, reading them while the search does
        // whatever else it has to (OnDemand.hpp); taken when there is no `vectors`.
        std::shared_ptr<const VectorsOnDemand> vectorsOnDemand;
    };

    // Builds what `kind` needs: the keyword scorer for Keyword and Hybrid; Vector and Hybrid rank by
    // the views' embeddings (read in place, not copied) and embed queries in `language`. What
    // `prebuilt` holds is taken instead of being built. Never fails.
    ChunkSearcher(SearchKind kind, std::vector<ChunkView> chunks, QueryEmbedder embedder = {},
                  std::string language = "en", Prebuilt prebuilt = {}, CancelToken cancel = {});

    SearchKind kind() const { return kind_; }
    const std::vector<ChunkView>& chunks() const { return chunks_; }

    // At most topK hits, best first, positions into chunks(); see CompositeSearch.hpp. A query whose
    // embedding met the index's of another length is noted in `failure`, when given.
    std::vector<search::FusedHit> search(std::string_view query, std::int64_t topK,
                                         EmbeddingFailure* failure = nullptr) const;

    // The two rankings on their own: chunks holding a query term by BM25; chunks by cosine similarity
    // (above 0) to the query's embedding. Best first, equal scores in chunk order, at most `depth`.
    std::vector<search::Scored> keywordRanking(std::string_view query, std::size_t depth) const;
    std::vector<search::Scored> vectorRanking(std::string_view query, std::size_t depth,
                                              EmbeddingFailure* failure = nullptr) const;

private:
    SearchKind kind_;
    std::vector<ChunkView> chunks_;
    QueryEmbedder embedder_;
    std::string language_;
    std::shared_ptr<const search::Bm25Index> keyword_;    // null when the kind needs none
    Ranker keywordRanking_;                               // instead of keyword_, when given
    std::shared_ptr<const search::VectorBlock> vectors_;  // null only with vectorsOnDemand_
    std::shared_ptr<const VectorsOnDemand> vectorsOnDemand_;
    CancelToken cancel_;
};

}  // namespace lumisk::retrieval
