#pragma once
// Query transforms: what is searched for a question under a variant's transform. Direct searches
// the question; Query rewrite and HyDE search a text the model writes; Multi-query searches up to
// three model-written queries and fuses the lists by reciprocal rank; Tool (agentic) lets the model
// search through a tool (AgenticQuery.hpp).
//
// The model calls only prepare a search, so they never fail: when the model server is unavailable,
// the request fails or the reply is blank, the question as typed is used, silently.
//
// GUI thread: the coroutines are started and resumed there; model requests and searches (which
// block for Vector and Hybrid) run on the model thread pool. Every coroutine takes its arguments by
// value, so a caller's objects may go away while one is suspended. A raised `cancel` ends the model
// requests soon after, as a fallback; the caller drops what a cancelled run returns.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "lumisk/search/Fusion.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::query {

// Instructions of the transform sessions; the question as typed is the prompt.
inline constexpr std::string_view kRewriteInstructions =
    "Rewrite the person's question into a short, effective search query for a keyword and semantic "
    "search index over a knowledge base. Keep the key terms, drop filler words, and don't turn it into a "
    "full sentence. Reply with only the rewritten query, no preamble or quotation marks.";
inline constexpr std::string_view kHypotheticalPassageInstructions =
    "Given a person's question, write a short passage (2-4 sentences) as if it were an excerpt from "
    "documentation that directly answers it. State it plainly as fact, in the voice of the source "
    "material — don't hedge, and don't mention that it's hypothetical or that you're guessing. Reply "
    "with only the passage text, no preamble or quotation marks.";
// "Given a person's question, write up to <count> different short search queries …".
std::string multiQueryInstructions(std::int64_t count);

inline constexpr std::int64_t kMultiQueryCount = 3;
inline constexpr double kFusionConstant = search::kReciprocalRankConstant;  // k, ranks from 1

// ---- Model calls ----

// The model's short search query for the question; the question when the call falls back.
QCoro::Task<std::string> rewriteQuery(std::string question, CancelToken cancel = {});

// A short passage that would answer the question, to be searched instead of it; the question when
// the call falls back.
QCoro::Task<std::string> hypotheticalPassage(std::string question, CancelToken cancel = {});

// 1 to `count` search queries for the question; [question] when the call falls back. count below 1
// counts as 1.
QCoro::Task<std::vector<std::string>> searchQueries(std::string question, std::int64_t count,
                                                    CancelToken cancel = {});

// ---- Reply parsing (pure) ----

// The rewrite / passage reply trimmed of white space at both ends; the question when nothing is left.
// Quotation marks or a preamble the model wrote stay.
std::string transformedText(std::string_view reply, const std::string& question);

// The reply split at every line break, each piece trimmed of spaces and tabs, empty pieces dropped,
// the first `count` kept (numbering is kept, repeats too); [question] when none is left.
std::vector<std::string> searchQueryLines(std::string_view reply, const std::string& question,
                                          std::int64_t count);

// ---- Search and fusion ----

// Reciprocal rank fusion of hit lists (each best first): a chunk (by id) scores the sum of
// 1 / (60 + position) over the lists, keeps the scores of its first hit, and gets fusedScore =
// score ÷ the best score. At most topK hits, best first; equal scores in order of first appearance.
// Empty for topK ≤ 0.
std::vector<knowledge::SearchHit> fuseRankings(const std::vector<std::vector<knowledge::SearchHit>>& lists,
                                               std::int64_t topK);

// searcher->search(query, topK) run on the model thread pool (a Vector or Hybrid search embeds the
// query on the model server). REQUIRES: searcher is not null.
QCoro::Task<std::vector<knowledge::SearchHit>> searchOffThread(
    std::shared_ptr<const knowledge::CompositeSearcher> searcher, std::string query, std::int64_t topK);

// Each query searched off thread with topK, the lists fused by fuseRankings to at most topK hits.
// REQUIRES: searcher is not null.
QCoro::Task<std::vector<knowledge::SearchHit>> searchAllFused(
    std::shared_ptr<const knowledge::CompositeSearcher> searcher, std::vector<std::string> queries,
    std::int64_t topK);

// What one question's retrieval found.
struct Retrieval {
    std::vector<knowledge::SearchHit> hits;
    // The agentic transform only (the others fall back to the question as typed, which is searched):
    // why the model can't be asked for any question; nothing was searched then.
    std::optional<model::SearchUnavailable> modelUnavailable;
    // The agentic transform only: this question's request was refused or its reply unreadable (the
    // client's description), so the question has no hits of the model's and fails.
    std::optional<std::string> requestFailure;
};

// The hits of the question under the settings' transform, at most the settings' whole top-k (or
// what the agentic model's searches logged, repeats of a chunk removed). `searcher` was built by the
// caller for the settings' index kind; the agentic transform's tool searches it too. Never fails.
// REQUIRES: searcher is not null.
QCoro::Task<Retrieval> retrieve(std::string question,
                                std::shared_ptr<const knowledge::CompositeSearcher> searcher,
                                model::BuildSettings settings, CancelToken cancel = {});

}  // namespace lumisk::query
