/*
 * Finds the chunks nearest to a query in two stages: the text overload of search embeds the query,
 * then hands the vector to the overload that ranks it against the stored embeddings. The
 * constructors end in the one taking shared entries, which settles the entry list first and then
 * picks the query language from it. The first ranking gathers views of the embeddings into one
 * block, which later searches reuse.
 */
#include "knowledge/VectorIndex.hpp"

#include <algorithm>

#include "knowledge/ChunkViews.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"
#include "lumisk/search/CosineRanking.hpp"

namespace lumisk::knowledge {

QueryEmbedder queryEmbedder(std::shared_ptr<const llm::ModelClient> client, CancelToken cancel,
                            std::shared_ptr<EmbeddingFailure> failure)
{
    return retrieval::queryEmbedder(std::move(client), std::move(cancel), std::move(failure));
}

VectorIndex::VectorIndex(std::vector<Entry> entries, QueryEmbedder embedder)
    : VectorIndex(shareEntries(std::move(entries)), std::move(embedder))
{
}

VectorIndex::VectorIndex(SearchEntries entries, QueryEmbedder embedder,
                         std::shared_ptr<EmbeddingFailure> failure)
    : entries_(entries ? std::move(entries) : shareEntries({})),
      embedder_(std::move(embedder)),
      failure_(std::move(failure))
{
    language_ = queryLanguage(*entries_);
}

std::vector<VectorIndex::Match> VectorIndex::search(std::string_view query, std::int64_t topK) const
{
    // An empty embedder has to stop here, because calling an empty std::function throws.
    if (entries_->empty() || topK <= 0 || !embedder_) return {};
    const auto queryVector = embedder_(std::string(query), language_);
    if (!queryVector) return {};
    return search(std::span<const double>(*queryVector), topK);
}

std::vector<VectorIndex::Match> VectorIndex::search(std::span<const double> queryVector,
                                                    std::int64_t topK) const
{
    if (topK <= 0) return {};
    // Lets concurrent const searches share one build. If building throws, the flag stays unset and
    // the next search tries again.
    std::call_once(blockMade_, [this] {
        std::vector<std::span<const double>> vectors;
        vectors.reserve(entries_->size());
        // Every entry adds a span, even an empty one, so that a position in the block is also an
        // index into entries_: if entry 1 has no embedding, entry 2 still sits at position 2.
        for (const Entry& entry : *entries_) {
            const auto& embedding = entry.chunk.embedding;
            // absent: skipped like an empty one
            vectors.push_back(embedding ? std::span<const double>(embedding->values())
                                        : std::span<const double>());
        }
        // The entries keep the embeddings alive and unchanged.
        block_ = std::make_shared<const search::VectorBlock>(vectors, entries_);
    });
    std::vector<Match> matches;
    // topK is above 0 here, so the cast to an unsigned type can't wrap. The matches point into the
    // shared entries and hold no copies.
    for (const search::Scored& s :
         retrieval::rankByQueryVector(*block_, queryVector, static_cast<std::size_t>(topK), failure_.get()))
        matches.push_back({&(*entries_)[s.position], s.score});
    return matches;
}

}  // namespace lumisk::knowledge
