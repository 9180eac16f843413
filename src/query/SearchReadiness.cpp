/*
 * Turns model client failures and gaps in an index into SearchUnavailable values, each holding the
 * need, what is missing, a detail and a remedy. The small functions are stateless mappings, used
 * for errors a caller already has and by searchReadiness itself. That coroutine checks in order
 * the chat model, the configured embedding model, a probe request and the stored vector lengths,
 * and returns the first problem it meets. An empty result only means that no lasting obstacle was
 * found: it also stands for a cancel or for a failure of a single request.
 */
#include "query/SearchReadiness.hpp"

#include <algorithm>
#include <utility>

#include "services/ModelAccess.hpp"

namespace lumisk::query {

using model::SearchUnavailable;
using Need = SearchUnavailable::Need;
using Missing = SearchUnavailable::Missing;

namespace {

// What to do about a server that couldn't be asked: start it, or, when it was reached but its time
// ran out, let it finish or raise the setting that bounds the wait.
std::string serverRemedy(Need need, const std::string& timeoutSetting)
{
    const char* server = need == Need::embeddings ? "model server that embeds" : "model server";
    // The setting's name is the only signal here: a name such as X gives a text ending in "or
    // raise X", while an empty string falls through to the advice to start a server.
    if (!timeoutSetting.empty())
        return std::string("let the running ") + server + " finish loading, or raise " + timeoutSetting;
    return need == Need::embeddings
               ? "start the model server that embeds (LUMISK_EMBEDDING_URL, else LUMISK_MODEL_URL)"
               : "start the local model server";
}

}  // namespace

std::optional<SearchUnavailable> chatUnavailable(const llm::Availability& availability)
{
    // The switch has no default label, so an enumerator added to the reasons without a case here
    // would keep this value and be reported as a missing server.
    Missing missing = Missing::server;
    switch (availability.reason) {
        case llm::AvailabilityReason::available:
            return std::nullopt;
        case llm::AvailabilityReason::notConfigured:
            missing = Missing::serverAddress;
            break;
        case llm::AvailabilityReason::serverUnreachable:
            missing = Missing::server;
            break;
        case llm::AvailabilityReason::unauthorized:
            missing = Missing::apiKey;
            break;
        case llm::AvailabilityReason::modelNotFound:
            missing = Missing::chatModel;
            break;
    }
    return SearchUnavailable{Need::chatModel, missing, availability.description(), availability.remedy()};
}

std::optional<SearchUnavailable> serverUnavailable(const Error& error, Need need)
{
    // Only these two categories block later requests as well. searchReadiness relies on the empty
    // result for the others: it then treats the error as a refusal of the model.
    switch (error.category()) {
        case Error::Category::unavailable:
            // The remedy stays empty in this case, so the error's message is the only text handed
            // on.
            return SearchUnavailable{need, Missing::serverAddress, error.message(), {}};
        case Error::Category::unreachable:
            return SearchUnavailable{need, Missing::server, error.message(),
                                     serverRemedy(need, error.timeoutSetting())};
        default:
            return std::nullopt;
    }
}

std::optional<SearchUnavailable> embeddingsUnavailable(const retrieval::EmbeddingProblem& problem)
{
    // Both conditions must hold: a failed embedding whose server did answer says nothing about the
    // next question.
    if (problem.kind != retrieval::EmbeddingProblem::Kind::failed || !problem.serverUnreachable)
        return std::nullopt;
    return SearchUnavailable{Need::embeddings, Missing::server, problem.detail,
                             serverRemedy(Need::embeddings, problem.timeoutSetting)};
}

std::optional<SearchUnavailable> embeddingModelUnavailable(const llm::ModelConfiguration& configuration,
                                                           const std::string& language,
                                                           const std::optional<Error>& refusal)
{
    // The name of the setting that decides for this language. Comparing it with the general
    // setting's name tells whether the language has one of its own, which changes the wording
    // below.
    const std::string setting = configuration.embeddingModelSetting(language);
    const bool ownSetting = setting != "LUMISK_EMBEDDING_MODEL";
    // Tested before the configuration, because a refused model is normally a configured one: the
    // check for a configured model would return early and the refusal would be lost.
    if (refusal)
        return SearchUnavailable{
            Need::embeddings, Missing::embeddingModel, refusal->message(),
            "set " + setting +
                " to an embedding model the server serves, or look in the server's log for why "
                "it refused"};
    if (configuration.embeddingModel(language)) return std::nullopt;
    std::string detail = "No embedding model is configured for the chunks' language (\"" + language + "\")";
    std::string remedy = "set " + setting + " to an embedding model the server serves";
    if (ownSetting) {
        // An empty setting of the language's own switches it off whatever LUMISK_EMBEDDING_MODEL says.
        detail = setting + " is empty, so the chunks' language (\"" + language + "\") has no embedding model";
        // The remedy grows in steps. For a setting X of the language's own it reads "set X to an
        // embedding model the server serves, or remove it", and the last part follows only when a
        // default model exists to take over.
        remedy += ", or remove it";
        if (!configuration.defaultEmbeddingModel.empty())
            remedy += " so that LUMISK_EMBEDDING_MODEL's is used";
    }
    return SearchUnavailable{Need::embeddings, Missing::embeddingModel, std::move(detail), std::move(remedy)};
}

namespace {

// Missing::build when no chunk has a vector, or when the probe's vector has none of the stored
// lengths: the vector search would skip every chunk. None without a vector to compare.
std::optional<SearchUnavailable> withoutMatchingVectors(
    const std::optional<std::vector<std::vector<float>>>& vectors,
    const std::vector<std::size_t>& storedLengths)
{
    // Comes before the look at the probe, so an index without vectors is reported even when the
    // probe gave nothing to compare.
    if (storedLengths.empty())
        return SearchUnavailable{
            Need::embeddings,
            Missing::build,
            "no chunk of the index has an embedding yet, so the vector search would find nothing.",
            {}};
    // Covers an absent result, an empty list and an empty first vector, and makes the front()
    // calls below valid. Only the first vector counts, since the probe is one text.
    if (!vectors || vectors->empty() || vectors->front().empty()) return std::nullopt;
    const std::size_t length = vectors->front().size();
    // One matching length is enough. With stored lengths 768 and 384, a probe of 384 passes, while
    // a probe of 1024 is reported as another model's, with 768 named as the stored length because
    // it comes first.
    if (std::find(storedLengths.begin(), storedLengths.end(), length) != storedLengths.end())
        return std::nullopt;
    return SearchUnavailable{
        Need::embeddings,
        Missing::build,
        retrieval::embeddingProblemText(
            retrieval::EmbeddingProblem::otherModel(length, storedLengths.front()), "question", false),
        {}};
}

}  // namespace

// Counts chunks per length and then orders the lengths by count. Chunks of lengths 384, 768 and
// 768 give the pairs (384, 1) and (768, 2), and so the result 768, 384.
std::vector<std::size_t> storedEmbeddingLengths(const model::RAGIndex& index)
{
    // Walks the chunks in place; an index holds one length, or a few while a Build catches up.
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // length, chunks
    for (const auto& source : index.sources)
        for (const auto& chunk : index.chunks(source.id)) {
            // Without this skip, 0 would be listed as a length and an index holding only empty
            // vectors would not look empty to withoutMatchingVectors.
            if (!chunk.embedding || chunk.embedding->size() == 0) continue;
            const std::size_t length = chunk.embedding->size();
            auto found =
                std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == length; });
            if (found == counts.end())
                counts.emplace_back(length, 1);
            else
                ++found->second;
        }
    // The sort is stable so that lengths with equal counts keep the order in which the walk met
    // them, and the first one doesn't vary between calls on the same index.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::size_t> lengths;
    lengths.reserve(counts.size());
    for (const auto& [length, chunks] : counts) lengths.push_back(length);
    return lengths;
}

// The language and the lengths are taken by value, so they live in the coroutine's frame and stay
// valid while it is suspended, whatever the caller does with its own.
QCoro::Task<std::optional<SearchUnavailable>> searchReadiness(model::QueryTransform transform,
                                                              model::IndexKind kind, std::string language,
                                                              std::vector<std::size_t> storedLengths,
                                                              CancelToken cancel)
{
    const auto client = services::modelClient();
    if (transform == model::QueryTransform::tool) {
        const llm::Availability availability = co_await client->availability();
        // The availability request isn't given the token, so a cancel during it is noticed only
        // here, before the answer is used.
        if (cancel.isCancelled()) co_return std::nullopt;
        if (auto missing = chatUnavailable(availability)) co_return missing;
    }
    // The other index kinds need no embeddings, so for them the chat model check above is the only
    // one that can block.
    if (kind != model::IndexKind::vector && kind != model::IndexKind::hybrid) co_return std::nullopt;
    // Looks at the configuration alone, so a language without a model is reported before any
    // embedding request is made.
    if (auto missing = embeddingModelUnavailable(client->client()->configuration(), language, std::nullopt))
        co_return missing;
    // A short text any embedding model takes: a refusal of it is no question's.
    // Each awaited task in a statement of its own, its arguments made before it (GCC 12).
    std::vector<std::string> probe{"test"};
    auto vectors = co_await client->sentenceEmbeddings(std::move(probe), language, cancel);
    if (cancel.isCancelled()) co_return std::nullopt;
    if (vectors) co_return withoutMatchingVectors(*vectors, storedLengths);
    // A cancel can also arrive as an error. Without this line it would reach the last statement
    // and be reported as a refused model.
    if (vectors.error().category() == Error::Category::cancelled) co_return std::nullopt;
    if (auto missing = serverUnavailable(vectors.error(), Need::embeddings)) co_return missing;
    // Neither a cancel nor a server that can't be asked, so the error is passed as the refusal,
    // and the result then always holds a value.
    co_return embeddingModelUnavailable(client->client()->configuration(), language, vectors.error());
}

}  // namespace lumisk::query
