#pragma once
// What every retrieval of the playground, the evaluation and the agentic mode starts from: the
// chunks copied when the operation started, a searcher over them for the settings' index kind, and
// the settings' numbers as the whole numbers the operations use.

#include <cstdint>
#include <memory>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::query {

using knowledge::CompositeSearcher;
using knowledge::SearchHit;

// A searcher of the settings' index kind over `chunks`, embedding queries through the process-wide
// model client; once `cancel` is raised its searches embed nothing. Searching it blocks for Vector and
// Hybrid: run it off the GUI thread.
std::shared_ptr<const CompositeSearcher> makeSearcher(model::IndexKind kind,
                                                      std::vector<model::ChunkEntry> chunks,
                                                      CancelToken cancel = {});

// The settings' top-k truncated toward zero; stored values outside 0…1,000,000 (or NaN) are clamped.
std::int64_t wholeTopK(const model::BuildSettings& settings);

// The settings' context budget truncated toward zero, clamped to 0…1,000,000,000 tokens.
std::int64_t wholeContextBudget(const model::BuildSettings& settings);

}  // namespace lumisk::query
