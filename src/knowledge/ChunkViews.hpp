#pragma once
// The studio's (source, chunk) pairs as the runtime's retrieval reads them (lumisk/retrieval), and the
// two kinds of index named alike on both sides.

#include <string>
#include <vector>

#include "knowledge/SearchEntries.hpp"
#include "lumisk/retrieval/ChunkView.hpp"
#include "lumisk/retrieval/SearchKind.hpp"

namespace lumisk::knowledge {

// The chunk id's bytes: what fuses a chunk's hits across rankings.
std::string_view chunkKey(const model::DocumentChunk& chunk);

// The language vector queries over these pairs are embedded in: the dominant language of the first
// chunk's own text (not its search text: notes and questions are the model's words), "en" when there
// are no pairs or none is recognised.
std::string queryLanguage(const std::vector<model::ChunkEntry>& entries);
// The same with the first chunk itself; null when there are no chunks.
std::string queryLanguage(const model::DocumentChunk* first);

// Views of one version of an index's chunks, in its order, valid while `chunks` lives. Their search
// texts are left empty: they go with the keyword index prebuilt over the same chunks (the search
// cache's), never with one built from the views.
std::vector<retrieval::ChunkView> chunkViews(const IndexChunks& chunks);

// Views of shared pairs, holding the search texts they point at. Movable, not copyable.
class ChunkViews {
public:
    explicit ChunkViews(SearchEntries entries);
    ChunkViews(ChunkViews&&) = default;
    ChunkViews& operator=(ChunkViews&&) = default;
    ChunkViews(const ChunkViews&) = delete;
    ChunkViews& operator=(const ChunkViews&) = delete;

    const std::vector<model::ChunkEntry>& entries() const { return *entries_; }
    const std::vector<retrieval::ChunkView>& views() const { return views_; }

private:
    SearchEntries entries_;
    std::vector<std::string> searchTexts_;
    std::vector<retrieval::ChunkView> views_;
};

}  // namespace lumisk::knowledge
