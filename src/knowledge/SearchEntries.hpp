#pragma once
// What the knowledge indexes search and return: (source, chunk) pairs, and a pair with its score.

#include <memory>
#include <vector>

#include "model/RAGIndex.hpp"

namespace lumisk::knowledge {

// The searchable pairs of one request, in order (sources in order, each source's chunks in chunk
// order); shared, so the keyword and the vector index of a hybrid search hold one copy.
using SearchEntries = std::shared_ptr<const std::vector<model::ChunkEntry>>;

// One result of an index: one of its entries (valid while that index lives) and the score.
struct ScoredEntry {
    const model::ChunkEntry* entry = nullptr;
    double score = 0;
};

inline SearchEntries shareEntries(std::vector<model::ChunkEntry> entries)
{
    return std::make_shared<const std::vector<model::ChunkEntry>>(std::move(entries));
}

}  // namespace lumisk::knowledge
