#pragma once
// What every retrieval of the playground, the evaluation and the agentic mode starts from: a
// searcher for the settings' index kind over the index's chunks as they were when the operation
// started, and the settings' numbers as the whole numbers the operations use.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Uuid.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::query {

using knowledge::CompositeSearcher;
using knowledge::SearchHit;

// Whole milliseconds, as the operations' timings are reported.
inline std::int64_t wholeMS(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

inline std::int64_t elapsedMS(std::chrono::steady_clock::time_point start)
{
    return wholeMS(std::chrono::steady_clock::now() - start);
}

// A searcher of the settings' index kind over `chunks`, embedding queries through the process-wide
// model client; once `cancel` is raised its searches embed nothing. A query that couldn't be embedded
// is told by takeEmbeddingFailure(). Searching it blocks for Vector and Hybrid: run it off the GUI
// thread.
std::shared_ptr<const CompositeSearcher> makeSearcher(model::IndexKind kind,
                                                      std::vector<model::ChunkEntry> chunks,
                                                      CancelToken cancel = {});

// The same over the index `indexID` of `state` as its chunks are now, from the window's search cache
// (knowledge/SearchCache.hpp): ready at once when the index's structures are built, else when the
// build under way or one started now ends, off the GUI thread. The same hits as makeSearcher over
// the index's current chunks. A searcher that finds nothing when the index is gone. Call it on the
// GUI thread; the task resumes there.
QCoro::Task<std::shared_ptr<const CompositeSearcher>> indexSearcher(model::AppState& state,
                                                                    const Uuid& indexID,
                                                                    model::IndexKind kind,
                                                                    CancelToken cancel = {});

// The same, with what isn't built yet built on this thread (or the build under way awaited): for
// the operations that answer at once. A keyword index that isn't built is scanned instead, as for
// every question, unless `keywordIndex` asks for the index itself (for many questions at once).
std::shared_ptr<const CompositeSearcher> indexSearcherNow(model::AppState& state, const Uuid& indexID,
                                                          model::IndexKind kind, CancelToken cancel = {},
                                                          bool keywordIndex = false);

// The settings' top-k truncated toward zero; stored values outside 0…1,000,000 (or NaN) are clamped.
std::int64_t wholeTopK(const model::BuildSettings& settings);

// The settings' context budget truncated toward zero, clamped to 0…1,000,000,000 tokens.
std::int64_t wholeContextBudget(const model::BuildSettings& settings);

}  // namespace lumisk::query
