/*
 * Builds the searchers that retrieval runs on and turns the settings' numbers into clamped whole
 * ones. A searcher comes either straight from a chunk list or from parts held by the search cache;
 * both cache routes meet in one helper and differ in whether the caller awaits the parts or gets
 * them at once. Each route prepares a query embedder bound to the caller's cancel token, together
 * with a failure record that the embedder and the searcher share.
 */
#include "query/QueryContext.hpp"

#include "knowledge/SearchCache.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::query {
namespace {

// Query embedding through the process-wide client, noting each failure for the searcher to hand on.
struct NotingEmbedder {
    // Must stay declared before embedder: members are initialised in declaration order, and the
    // constructor hands this pointer to queryEmbedder.
    std::shared_ptr<knowledge::EmbeddingFailure> failure = std::make_shared<knowledge::EmbeddingFailure>();
    knowledge::QueryEmbedder embedder;

    explicit NotingEmbedder(CancelToken cancel)
        : embedder(knowledge::queryEmbedder(services::modelClient()->client(), std::move(cancel), failure))
    {
    }
};

std::shared_ptr<const CompositeSearcher> searcherOver(model::IndexKind kind,
                                                      std::optional<knowledge::IndexSearchParts> parts,
                                                      NotingEmbedder embedding)
{
    // Without parts the searcher still exists, so callers need no null check; the prepared
    // embedder is dropped.
    if (!parts) return std::make_shared<const CompositeSearcher>(kind, nullptr, nullptr);
    return std::make_shared<const CompositeSearcher>(kind, std::move(*parts), std::move(embedding.embedder),
                                                     std::move(embedding.failure));
}

QCoro::Task<std::shared_ptr<const CompositeSearcher>> searcherWhenBuilt(
    model::IndexKind kind, QCoro::Task<std::optional<knowledge::IndexSearchParts>> parts,
    NotingEmbedder embedding)
{
    co_return searcherOver(kind, co_await std::move(parts), std::move(embedding));
}

}  // namespace

std::shared_ptr<const CompositeSearcher> makeSearcher(model::IndexKind kind,
                                                      std::vector<model::ChunkEntry> chunks,
                                                      CancelToken cancel)
{
    NotingEmbedder embedding(std::move(cancel));
    return std::make_shared<const CompositeSearcher>(
        CompositeSearcher::make(kind, knowledge::shareEntries(std::move(chunks)),
                                std::move(embedding.embedder), std::move(embedding.failure)));
}

QCoro::Task<std::shared_ptr<const CompositeSearcher>> indexSearcher(model::AppState& state,
                                                                    const Uuid& indexID,
                                                                    model::IndexKind kind, CancelToken cancel)
{
    // Asked now, while the state is certainly there; only the waiting is a coroutine.
    auto parts = knowledge::SearchCache::of(state).parts(indexID, knowledge::partsFor(kind));
    // This function is not a coroutine, so searcherWhenBuilt receives only values and its frame
    // holds no reference to state or indexID.
    return searcherWhenBuilt(kind, std::move(parts), NotingEmbedder(std::move(cancel)));
}

std::shared_ptr<const CompositeSearcher> indexSearcherNow(model::AppState& state, const Uuid& indexID,
                                                          model::IndexKind kind, CancelToken cancel,
                                                          bool keywordIndex)
{
    knowledge::SearchParts wanted = knowledge::partsFor(kind);
    // The flag counts only for kinds that search keywords: with wanted.keyword false, a true
    // keywordIndex still yields false.
    wanted.keywordIndex = wanted.keyword && keywordIndex;
    return searcherOver(kind, knowledge::SearchCache::of(state).partsNow(indexID, wanted),
                        NotingEmbedder(std::move(cancel)));
}

std::int64_t wholeTopK(const model::BuildSettings& settings)
{
    // For example, 7.9 gives 7 and -3 gives 0.
    return model::truncatedSetting(settings.topK, 0, 1'000'000);
}

std::int64_t wholeContextBudget(const model::BuildSettings& settings)
{
    return model::truncatedSetting(settings.contextBudget, 0, 1'000'000'000);
}

}  // namespace lumisk::query
