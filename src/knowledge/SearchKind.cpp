/*
 * Hands an index's configured kind and its chunk entries to the shared retrieval rule, which
 * decides.
 */
#include "knowledge/SearchKind.hpp"

#include "knowledge/ChunkViews.hpp"

namespace lumisk::knowledge {

model::IndexKind effectiveSearchKind(const model::RAGIndex& index,
                                     const std::vector<model::ChunkEntry>& chunks)
{
    // The predicate tests only presence, so no vector is read.
    return retrieval::effectiveSearchKind(
        index.activeSettings().index, chunks,
        [](const model::ChunkEntry& e) { return e.chunk.embedding.has_value(); });
}

}  // namespace lumisk::knowledge
