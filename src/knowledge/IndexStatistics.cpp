/*
 * Computes the figures by two routes: the total chunk and token counts add up numbers stored on
 * each source, while the others walk the chunks themselves, so the two can differ when a stored
 * count is off. The overloads that take the AppState read its selected index. The per-chunk
 * predicates serve both the single counts and ChunkCounts, which keeps running counts in step with
 * a full recount.
 */
#include "knowledge/IndexStatistics.hpp"

#include <limits>

#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"

namespace lumisk::knowledge {

namespace {

// Visits the chunks that currentChunks() lists, without copying them.
template <class Visit>
void forEachChunk(const model::RAGIndex& index, Visit visit)
{
    // Goes by the source list, so chunks stored under an id that no source has are not visited.
    for (const model::SourceDocument& source : index.sources)
        for (const model::DocumentChunk& chunk : index.chunks(source.id)) visit(chunk);
}

bool isEmbedded(const model::DocumentChunk& chunk)
{
    return chunk.embedding.has_value();
}

bool hasContextualNote(const model::DocumentChunk& chunk)
{
    return chunk.contextualNote.has_value();
}

bool hasGeneratedQuestions(const model::DocumentChunk& chunk)
{
    return chunk.generatedQuestions && !chunk.generatedQuestions->empty();
}

bool isInParentGroup(const model::DocumentChunk& chunk)
{
    // A parent text that equals the chunk's own text adds no context and doesn't count. The
    // comparison is by canonical equivalence, so composed and decomposed spellings of the same
    // text are equal.
    return chunk.parentText && !text::canonicallyEqual(*chunk.parentText, chunk.text);
}

template <class Predicate>
std::int64_t countChunks(const model::AppState& state, Predicate predicate)
{
    std::int64_t count = 0;
    forEachChunk(state.selectedIndex(),
                 [&](const model::DocumentChunk& chunk) { count += predicate(chunk) ? 1 : 0; });
    return count;
}

}  // namespace

double chunkTextMegabytes(const model::AppState& state)
{
    std::uint64_t bytes = 0;
    forEachChunk(state.selectedIndex(),
                 [&](const model::DocumentChunk& chunk) { bytes += chunk.text.size(); });
    return static_cast<double>(bytes) / 1'000'000.0;
}

namespace {

// Stored counts come from the project file and may be anything; their total stops at the ends of
// the range instead of overflowing.
std::int64_t saturatedSum(const model::RAGIndex& index, std::int64_t model::SourceDocument::*count)
{
    std::int64_t sum = 0;
    for (const model::SourceDocument& source : index.sources) {
        const std::int64_t value = source.*count;
        // On overflow the builtin leaves the wrapped result in `sum`, which the clamp replaces.
        // Only operands of the same sign can overflow, so the sign of `value` tells which end was
        // passed. Later sources are added to the clamped total: the maximum followed by -5 gives
        // the maximum less 5.
        if (__builtin_add_overflow(sum, value, &sum))
            sum = value > 0 ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace

std::int64_t totalChunkCount(const model::RAGIndex& index)
{
    return saturatedSum(index, &model::SourceDocument::chunkCount);
}

std::int64_t totalTokenCount(const model::RAGIndex& index)
{
    return saturatedSum(index, &model::SourceDocument::tokenCount);
}

std::int64_t totalChunkCount(const model::AppState& state)
{
    return totalChunkCount(state.selectedIndex());
}

std::int64_t totalTokenCount(const model::AppState& state)
{
    return totalTokenCount(state.selectedIndex());
}

std::int64_t embeddedChunkCount(const model::AppState& state)
{
    return countChunks(state, isEmbedded);
}

std::int64_t contextualNoteChunkCount(const model::AppState& state)
{
    return countChunks(state, hasContextualNote);
}

std::int64_t generatedQuestionChunkCount(const model::AppState& state)
{
    return countChunks(state, hasGeneratedQuestions);
}

std::int64_t parentGroupChunkCount(const model::AppState& state)
{
    return countChunks(state, isInParentGroup);
}

// A chunk must be taken away in the state in which it was added: one added without an embedding
// and removed with one would leave `embedded` one too low.
void ChunkCounts::add(const model::DocumentChunk& chunk, int sign)
{
    chunks += sign;
    embedded += isEmbedded(chunk) ? sign : 0;
    contextualNotes += hasContextualNote(chunk) ? sign : 0;
    generatedQuestions += hasGeneratedQuestions(chunk) ? sign : 0;
    parentGroups += isInParentGroup(chunk) ? sign : 0;
}

ChunkCounts chunkCounts(const model::RAGIndex& index)
{
    ChunkCounts counts;
    forEachChunk(index, [&](const model::DocumentChunk& chunk) { counts.add(chunk); });
    return counts;
}

bool isBuildStale(const model::AppState& state)
{
    const auto& built = state.project().lastBuiltSettings;
    // A project that was never built has no settings to compare with, so absence is tested first.
    return !built || !state.currentVariant().settings.sameIndexBuild(*built);
}

model::ChunkList chunks(const model::AppState& state, const Uuid& sourceID)
{
    return state.selectedIndex().chunks(sourceID);
}

}  // namespace lumisk::knowledge
