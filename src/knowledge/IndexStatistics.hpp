#pragma once
// Figures of the selected index that the pages and the top bar show, computed afresh at every read
// from the document (nothing cached). GUI thread; none of them fails.

#include <cstdint>

#include "lumisk/core/Uuid.hpp"
#include "model/RagRecords.hpp"

namespace lumisk::model {
class AppState;
struct RAGIndex;
}  // namespace lumisk::model

namespace lumisk::knowledge {

// UTF-8 bytes of the chunk texts (not notes, questions or parents) in decimal megabytes.
double chunkTextMegabytes(const model::AppState& state);
// Sums of the per-source figures that import and re-scan recorded, for the selected index or any one.
std::int64_t totalChunkCount(const model::AppState& state);
std::int64_t totalTokenCount(const model::AppState& state);
std::int64_t totalChunkCount(const model::RAGIndex& index);
std::int64_t totalTokenCount(const model::RAGIndex& index);
// Chunks with an embedding of any length.
std::int64_t embeddedChunkCount(const model::AppState& state);
// Chunks with a note, even an empty one.
std::int64_t contextualNoteChunkCount(const model::AppState& state);
// Chunks with at least one generated question.
std::int64_t generatedQuestionChunkCount(const model::AppState& state);
// Chunks whose parent section is more than the chunk itself.
std::int64_t parentGroupChunkCount(const model::AppState& state);
// The four counts above for a set of chunks, with how many there are, kept one chunk at a time: a
// screen that learns which chunks changed takes the old ones away and adds the new ones instead of
// counting every chunk again.
struct ChunkCounts {
    std::int64_t chunks = 0;
    std::int64_t embedded = 0;
    std::int64_t contextualNotes = 0;
    std::int64_t generatedQuestions = 0;
    std::int64_t parentGroups = 0;

    // `sign` 1 adds the chunk, -1 takes it away.
    void add(const model::DocumentChunk& chunk, int sign = 1);
    // At least one chunk, and every one embedded.
    bool allEmbedded() const { return chunks > 0 && embedded == chunks; }
    friend bool operator==(const ChunkCounts&, const ChunkCounts&) = default;
};
// Over the chunks of the index's sources.
ChunkCounts chunkCounts(const model::RAGIndex& index);

// Never built, or the current variant's build-time settings differ from the last build's.
bool isBuildStale(const model::AppState& state);
// The chunks stored under a source id of the selected index.
model::ChunkList chunks(const model::AppState& state, const Uuid& sourceID);

}  // namespace lumisk::knowledge
