#include "query/QueryContext.hpp"

#include "services/ModelAccess.hpp"

namespace lumisk::query {

std::shared_ptr<const CompositeSearcher> makeSearcher(model::IndexKind kind,
                                                      std::vector<model::ChunkEntry> chunks,
                                                      CancelToken cancel)
{
    return std::make_shared<const CompositeSearcher>(CompositeSearcher::make(
        kind, knowledge::shareEntries(std::move(chunks)),
        knowledge::queryEmbedder(services::modelClient()->client(), std::move(cancel))));
}

std::int64_t wholeTopK(const model::BuildSettings& settings)
{
    return model::truncatedSetting(settings.topK, 0, 1'000'000);
}

std::int64_t wholeContextBudget(const model::BuildSettings& settings)
{
    return model::truncatedSetting(settings.contextBudget, 0, 1'000'000'000);
}

}  // namespace lumisk::query
