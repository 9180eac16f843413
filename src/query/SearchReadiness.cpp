#include "query/SearchReadiness.hpp"

#include "services/ModelAccess.hpp"

namespace lumisk::query {

using model::SearchUnavailable;
using Need = SearchUnavailable::Need;
using Missing = SearchUnavailable::Missing;

std::optional<SearchUnavailable> chatUnavailable(const llm::Availability& availability)
{
    switch (availability.reason) {
        case llm::AvailabilityReason::available:
            return std::nullopt;
        case llm::AvailabilityReason::notConfigured:
            return SearchUnavailable{Need::chatModel, Missing::serverAddress, availability.description()};
        case llm::AvailabilityReason::serverUnreachable:
            return SearchUnavailable{Need::chatModel, Missing::server, availability.description()};
        case llm::AvailabilityReason::unauthorized:
            return SearchUnavailable{Need::chatModel, Missing::apiKey, availability.description()};
        case llm::AvailabilityReason::modelNotFound:
            return SearchUnavailable{Need::chatModel, Missing::chatModel, availability.description()};
    }
    return SearchUnavailable{Need::chatModel, Missing::server, availability.description()};
}

std::optional<SearchUnavailable> serverUnavailable(const Error& error, Need need)
{
    switch (error.category()) {
        case Error::Category::unavailable:
            return SearchUnavailable{need, Missing::serverAddress, error.message()};
        case Error::Category::unreachable:
            return SearchUnavailable{need, Missing::server, error.message()};
        default:
            return std::nullopt;
    }
}

std::optional<SearchUnavailable> embeddingsUnavailable(const retrieval::EmbeddingProblem& problem)
{
    if (problem.kind != retrieval::EmbeddingProblem::Kind::failed || !problem.serverUnreachable)
        return std::nullopt;
    return SearchUnavailable{Need::embeddings, Missing::server, problem.detail};
}

QCoro::Task<std::optional<SearchUnavailable>> searchReadiness(model::QueryTransform transform,
                                                              model::IndexKind kind, std::string language,
                                                              CancelToken cancel)
{
    const auto client = services::modelClient();
    if (transform == model::QueryTransform::tool) {
        const llm::Availability availability = co_await client->availability();
        if (cancel.isCancelled()) co_return std::nullopt;
        if (auto missing = chatUnavailable(availability)) co_return missing;
    }
    if (kind != model::IndexKind::vector && kind != model::IndexKind::hybrid) co_return std::nullopt;
    if (!client->client()->configuration().embeddingModel(language))
        co_return SearchUnavailable{
            Need::embeddings, Missing::embeddingModel,
            "No embedding model is configured for the chunks' language (\"" + language + "\")"};
    // A short text any embedding model takes: a refusal of it is no question's.
    // Each awaited task in a statement of its own, its arguments made before it (GCC 12).
    std::vector<std::string> probe{"test"};
    auto vectors = co_await client->sentenceEmbeddings(std::move(probe), language, cancel);
    if (vectors || vectors.error().category() == Error::Category::cancelled || cancel.isCancelled())
        co_return std::nullopt;
    if (auto missing = serverUnavailable(vectors.error(), Need::embeddings)) co_return missing;
    co_return SearchUnavailable{Need::embeddings, Missing::embeddingModel, vectors.error().message()};
}

}  // namespace lumisk::query
