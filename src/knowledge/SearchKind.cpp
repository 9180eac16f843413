#include "knowledge/SearchKind.hpp"

#include <algorithm>

namespace lumisk::knowledge {

model::IndexKind effectiveSearchKind(const model::RAGIndex& index,
                                     const std::vector<model::ChunkEntry>& chunks)
{
    using model::IndexKind;
    const IndexKind kind = index.activeSettings().index;
    if (kind == IndexKind::spotlight || kind == IndexKind::keyword) return IndexKind::keyword;
    if (chunks.empty()) return IndexKind::keyword;
    const bool allEmbedded = std::all_of(chunks.begin(), chunks.end(), [](const model::ChunkEntry& e) {
        return e.chunk.embedding.has_value();
    });
    return allEmbedded ? kind : IndexKind::keyword;
}

}  // namespace lumisk::knowledge
