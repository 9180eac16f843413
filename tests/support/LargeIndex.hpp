#pragma once
// The chunks of a large index, for runs that must still be reading their request when something
// happens: short texts with 384-dimensional embeddings, about 7 KB per chunk in a request file.

#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::test {

inline std::vector<wire::WireRAGChunk> largeIndexChunks(int count)
{
    std::vector<wire::WireRAGChunk> chunks(static_cast<std::size_t>(count));
    std::vector<double> embedding(384);
    for (int i = 0; i < count; ++i) {
        wire::WireRAGChunk& c = chunks[static_cast<std::size_t>(i)];
        c.id = Uuid::make();
        c.breadcrumb = "Guide > Part " + std::to_string(i);
        c.searchableText = "Owls hunt at night, part " + std::to_string(i) + ".";
        c.packableText = c.searchableText;
        for (std::size_t d = 0; d < embedding.size(); ++d)
            embedding[d] = 1.0 / static_cast<double>(1 + (d * 7 + static_cast<std::size_t>(i)) % 97);
        c.embedding = wire::makeRealArray(embedding);
    }
    return chunks;
}

}  // namespace lumisk::test
