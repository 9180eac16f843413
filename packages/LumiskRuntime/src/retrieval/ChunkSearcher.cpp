/*
 * Ranks chunks against a query by keywords, by embedding vectors or by both, and passes the
 * rankings to compositeSearch for the final hits. The constructor settles where each ranking comes
 * from: prebuilt parts are taken over, and missing ones are built from the chunks. A search then
 * wraps the rankings as functions, the vector one embedding the query first. Embedding problems
 * don't fail a search; they are noted in an optional EmbeddingFailure, while the cancel token is
 * checked between steps and leads to empty results.
 */
#include "lumisk/retrieval/ChunkSearcher.hpp"

#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/retrieval/CompositeSearch.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::retrieval {
namespace {

// Thrown into the keyword index's build once the searcher's token is raised.
struct ChunkSearchStopped {};

// Returns nothing for a failure of any sort, so callers can't tell a stop from an error by the
// result; only `failure` carries the reason.
std::optional<std::vector<double>> embedWith(const llm::ModelClient& client, const CancelToken& cancel,
                                             EmbeddingFailure* failure, const std::string& text,
                                             const std::string& language)
{
    if (cancel.isCancelled()) return std::nullopt;
    auto vectors = client.sentenceEmbeddings({text}, language, cancel);
    if (!vectors) {
        const Error::Category category = vectors.error().category();
        // The token may have been raised while the request ran. An error that follows from a stop
        // is not a problem to report, so it isn't noted.
        if (failure && !cancel.isCancelled() && category != Error::Category::cancelled)
            failure->note(EmbeddingProblem::failure(
                vectors.error().message(),
                category == Error::Category::unreachable || category == Error::Category::unavailable,
                vectors.error().timeoutSetting()));
        return std::nullopt;
    }
    // One text was sent, so only the first vector is read, widened from float to double for the
    // ranking. An answer without vectors gives no result and notes nothing.
    if (!*vectors || (*vectors)->empty()) return std::nullopt;
    const std::vector<float>& v = (**vectors).front();
    return std::vector<double>(v.begin(), v.end());
}

}  // namespace

std::vector<search::Scored> rankByQueryVector(const search::VectorBlock& vectors,
                                              std::span<const double> query, std::size_t depth,
                                              EmbeddingFailure* failure, const std::atomic<bool>* stop)
{
    // A length mismatch is noted but doesn't end the ranking, so stored vectors of the query's
    // length can still be found.
    if (failure && !query.empty())
        if (const std::optional<std::size_t> stored = vectors.otherLength(query.size()))
            failure->note(EmbeddingProblem::otherModel(
                query.size(), *stored, vectors.otherLengthCount(query.size()), vectors.storedCount()));
    // Large indexes are scanned on the shared pool; the ranking is the same to the bit.
    return vectors.rank(
        query, depth,
        search::CosineOptions{search::CosineKernel::automatic, &search::WorkPool::shared(), stop});
}

QueryEmbedder queryEmbedder(std::shared_ptr<const llm::ModelClient> client, CancelToken cancel,
                            std::shared_ptr<EmbeddingFailure> failure)
{
    // The captured shared pointer keeps the client alive as long as the embedder. A null client
    // yields no vector and notes nothing.
    return [client = std::move(client), cancel = std::move(cancel), failure = std::move(failure)](
               const std::string& text, const std::string& language) -> std::optional<std::vector<double>> {
        if (!client) return std::nullopt;
        return embedWith(*client, cancel, failure.get(), text, language);
    };
}

QueryEmbedder queryEmbedder(const llm::ModelClient& client, CancelToken cancel,
                            std::shared_ptr<EmbeddingFailure> failure)
{
    // Captured by reference: the client must outlive the embedder and its copies.
    return [&client, cancel = std::move(cancel), failure = std::move(failure)](const std::string& text,
                                                                               const std::string& language) {
        return embedWith(client, cancel, failure.get(), text, language);
    };
}

// The initialiser of `vectorsOnDemand_` reads `vectors_`, which must therefore be initialised
// before it. Once constructed, exactly one of the two is set, and vectorRanking relies on that.
ChunkSearcher::ChunkSearcher(SearchKind kind, std::vector<ChunkView> chunks, QueryEmbedder embedder,
                             std::string language, Prebuilt prebuilt, CancelToken cancel)
    : kind_(kind),
      chunks_(std::move(chunks)),
      embedder_(std::move(embedder)),
      language_(std::move(language)),
      keyword_(std::move(prebuilt.keyword)),
      keywordRanking_(std::move(prebuilt.keywordRanking)),
      vectors_(std::move(prebuilt.vectors)),
      vectorsOnDemand_(vectors_ ? nullptr : std::move(prebuilt.vectorsOnDemand)),
      cancel_(std::move(cancel))
{
    // A ready index wins over a ranking function, so at most one keyword source remains.
    if (keyword_) keywordRanking_ = nullptr;
    if (!keyword_ && !keywordRanking_ && (kind_ == SearchKind::keyword || kind_ == SearchKind::hybrid)) {
        // Tokenised on the work pool in runs of chunks, merged in chunk order: the index of a serial
        // build, made sooner for a large package's first search. A stop leaves it empty.
        try {
            keyword_ = std::make_shared<const search::Bm25Index>(search::Bm25Index::buildFromParts(
                chunks_.size(),
                [this](std::size_t i, const std::function<void(std::string_view)>& part) {
                    if (cancel_.isCancelled()) throw ChunkSearchStopped{};
                    part(chunks_[i].searchText);
                },
                &search::WorkPool::shared()));
        } catch (const ChunkSearchStopped&) {
            keyword_ = std::make_shared<const search::Bm25Index>();
        }
    }
    if (!vectors_ && !vectorsOnDemand_) {
        // Once for all searches, reading the caller's embeddings where they are.
        std::vector<std::span<const double>> vectors;
        vectors.reserve(chunks_.size());
        // A chunk without an embedding still takes a place, as an empty span, so that a vector's
        // position equals its chunk's position in `chunks_`.
        for (const ChunkView& chunk : chunks_)
            vectors.push_back(chunk.embedding.value_or(std::span<const double>()));
        vectors_ = std::make_shared<const search::VectorBlock>(vectors, nullptr);
    }
}

std::vector<search::Scored> ChunkSearcher::keywordRanking(std::string_view query, std::size_t depth) const
{
    // A searcher of the vector kind may have neither source; its keyword ranking is then empty.
    if (keyword_) return keyword_->search(query, depth, cancel_.flag());
    return keywordRanking_ ? keywordRanking_(query, depth) : std::vector<search::Scored>{};
}

std::vector<search::Scored> ChunkSearcher::vectorRanking(std::string_view query, std::size_t depth,
                                                         EmbeddingFailure* failure) const
{
    // Checked before the embedder runs, so a search that can't return anything costs no model
    // request.
    if (chunks_.empty() || depth == 0 || !embedder_) return {};
    // Vectors read on demand are read while the query is embedded.
    if (vectorsOnDemand_) vectorsOnDemand_->start();
    const auto queryVector = embedder_(std::string(query), language_);
    if (!queryVector || cancel_.isCancelled()) return {};
    // `get` waits for the reading to end and gives an empty block rather than null, so it can be
    // dereferenced. The temporary pointer holds the block until the ranking returns.
    return rankByQueryVector(vectorsOnDemand_ ? *vectorsOnDemand_->get() : *vectors_, *queryVector, depth,
                             failure, cancel_.flag());
}

std::vector<search::FusedHit> ChunkSearcher::search(std::string_view query, std::int64_t topK,
                                                    EmbeddingFailure* failure) const
{
    if (cancel_.isCancelled()) return {};
    // A ranker the kind doesn't use stays empty.
    Ranker keyword;
    Ranker vector;
    if (kind_ == SearchKind::keyword || kind_ == SearchKind::hybrid)
        keyword = [this](std::string_view q, std::size_t depth) { return keywordRanking(q, depth); };
    if (kind_ == SearchKind::vector || kind_ == SearchKind::hybrid)
        vector = [this, failure](std::string_view q, std::size_t depth) {
            return vectorRanking(q, depth, failure);
        };
    // Vectors read on demand are read while the keyword ranking runs.
    if (vectorsOnDemand_ && kind_ == SearchKind::hybrid && topK > 0) vectorsOnDemand_->start();
    // Both rankings give positions in `chunks_`, so one key function serves both, and a chunk
    // found by both has the same id on either side.
    const auto key = [this](std::size_t position) { return chunks_[position].id; };
    return compositeSearch(kind_, keyword, vector, query, topK, key, key);
}

}  // namespace lumisk::retrieval
