#pragma once
// How agent runs and compiled flows search an index: its own kind when every chunk can be found by
// it, else by keyword (the runtime's rule, lumisk/retrieval/SearchKind.hpp, over the studio's records).

#include <vector>

#include "model/RAGIndex.hpp"

namespace lumisk::knowledge {

// The kind of the index's active settings, except: Spotlight and Keyword give Keyword; no pairs, or
// any chunk without an embedding (a present but empty one counts as present), give Keyword. Always
// Keyword, Vector or Hybrid. Pure.
model::IndexKind effectiveSearchKind(const model::RAGIndex& index,
                                     const std::vector<model::ChunkEntry>& chunks);

}  // namespace lumisk::knowledge
