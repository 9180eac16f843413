#pragma once
// Whether a search can be made as a variant says for any question at all: the agentic transform
// needs the chat model, a Vector or Hybrid index needs the questions' embeddings. What an evaluation
// asks before it scores anything, and how it tells a failure that holds for every question (no
// server configured or reachable, no listed model, a refused key, no embedding model) from one
// request refused for one question (an HTTP error answer, an unreadable reply), which fails only
// that question.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/retrieval/EmbeddingProblem.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::query {

// Each SearchUnavailable made here carries the remedy that names what blocks: the setting (the
// language's own embedding setting when that one is empty), a server to start, or, for a server that
// is running but too slow or answering an error, the timeout to raise or its log.

// Why the chat model can't be asked; none when it is available.
std::optional<model::SearchUnavailable> chatUnavailable(const llm::Availability& availability);

// A request's failure that holds for every later request too (no server configured, none reached);
// none for a failure of the one request (refused, unreadable) or a cancel.
std::optional<model::SearchUnavailable> serverUnavailable(const Error& error,
                                                          model::SearchUnavailable::Need need);

// An embedding problem that holds for every question: the server that embeds couldn't be reached.
std::optional<model::SearchUnavailable> embeddingsUnavailable(const retrieval::EmbeddingProblem& problem);

// Why the chunks' `language` has no embedding model under `configuration` (none when it has one), or,
// given the `refusal` of a request for it, that the server refused that model.
std::optional<model::SearchUnavailable> embeddingModelUnavailable(
    const llm::ModelConfiguration& configuration, const std::string& language,
    const std::optional<Error>& refusal);

// What a search with `transform` over a `kind` index can't have, asked of the process's model client
// before any question: the chat model for the agentic transform (its availability), the embedding of
// a short text in `language` for Vector and Hybrid, and a stored vector of that embedding's length
// (`storedLengths`: the lengths of the index's stored vectors, the commonest first). With no stored
// vector, or none of the probe's length (every chunk embedded by another model), the vector search
// would find nothing: Missing::build. Where only some differ, the search goes on without them. None when
// all it needs is there, or when the probe was cancelled. Query rewrite, HyDE and multi-query need no
// model: they fall back to the question as typed. Resumes on the calling thread.
QCoro::Task<std::optional<model::SearchUnavailable>> searchReadiness(model::QueryTransform transform,
                                                                     model::IndexKind kind,
                                                                     std::string language,
                                                                     std::vector<std::size_t> storedLengths,
                                                                     CancelToken cancel = {});

// The distinct lengths of the vectors stored on `index`'s chunks (an empty one is none), the length
// of the most chunks first; empty when no chunk has one.
std::vector<std::size_t> storedEmbeddingLengths(const model::RAGIndex& index);

}  // namespace lumisk::query
