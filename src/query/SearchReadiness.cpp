#include "query/SearchReadiness.hpp"

#include <algorithm>
#include <utility>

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

namespace {

// Missing::build when no chunk has a vector, or when the probe's vector has none of the stored
// lengths: the vector search would skip every chunk. None without a vector to compare.
std::optional<SearchUnavailable> withoutMatchingVectors(
    const std::optional<std::vector<std::vector<float>>>& vectors,
    const std::vector<std::size_t>& storedLengths)
{
    if (storedLengths.empty())
        return SearchUnavailable{
            Need::embeddings, Missing::build,
            "no chunk of the index has an embedding yet, so the vector search would find nothing."};
    if (!vectors || vectors->empty() || vectors->front().empty()) return std::nullopt;
    const std::size_t length = vectors->front().size();
    if (std::find(storedLengths.begin(), storedLengths.end(), length) != storedLengths.end())
        return std::nullopt;
    return SearchUnavailable{
        Need::embeddings, Missing::build,
        retrieval::embeddingProblemText(
            retrieval::EmbeddingProblem::otherModel(length, storedLengths.front()), "question", false)};
}

}  // namespace

std::vector<std::size_t> storedEmbeddingLengths(const model::RAGIndex& index)
{
    // Walks the chunks in place; an index holds one length, or a few while a Build catches up.
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // length, chunks
    for (const auto& source : index.sources)
        for (const auto& chunk : index.chunks(source.id)) {
            if (!chunk.embedding || chunk.embedding->size() == 0) continue;
            const std::size_t length = chunk.embedding->size();
            auto found =
                std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == length; });
            if (found == counts.end())
                counts.emplace_back(length, 1);
            else
                ++found->second;
        }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::size_t> lengths;
    lengths.reserve(counts.size());
    for (const auto& [length, chunks] : counts) lengths.push_back(length);
    return lengths;
}

QCoro::Task<std::optional<SearchUnavailable>> searchReadiness(model::QueryTransform transform,
                                                              model::IndexKind kind, std::string language,
                                                              std::vector<std::size_t> storedLengths,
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
    if (cancel.isCancelled()) co_return std::nullopt;
    if (vectors) co_return withoutMatchingVectors(*vectors, storedLengths);
    if (vectors.error().category() == Error::Category::cancelled) co_return std::nullopt;
    if (auto missing = serverUnavailable(vectors.error(), Need::embeddings)) co_return missing;
    co_return SearchUnavailable{Need::embeddings, Missing::embeddingModel, vectors.error().message()};
}

}  // namespace lumisk::query
