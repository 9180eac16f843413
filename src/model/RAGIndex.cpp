/*
 * Sets up an index with one selected variant and answers lookups over its variants and chunk
 * lists. Variants are found by matching selectedVariantID, chunk lists by source id in
 * chunksByDocument, where an absent key reads as no chunks. The two variant lookups differ only in
 * what they return when no id matches.
 */
#include "model/RAGIndex.hpp"

namespace lumisk::model {

RAGIndex::RAGIndex(Uuid id, std::string name) : id(id), name(std::move(name))
{
    Variant first;
    first.name = "Default";
    // Read before the move below, which leaves `first` unspecified.
    selectedVariantID = first.id;
    variants.push_back(std::move(first));
}

BuildSettings RAGIndex::activeSettings() const
{
    for (const auto& variant : variants)
        if (variant.id == selectedVariantID) return variant.settings;
    return BuildSettings{};
}

const Variant& RAGIndex::currentVariant() const
{
    for (const auto& variant : variants)
        if (variant.id == selectedVariantID) return variant;
    // Needs a non-empty list: front() of an empty vector is undefined.
    return variants.front();
}

std::vector<ChunkEntry> RAGIndex::currentChunks() const
{
    std::vector<ChunkEntry> entries;
    for (const auto& source : sources) {
        auto found = chunksByDocument.find(source.id);
        if (found == chunksByDocument.end()) continue;
        // Made after the lookup, so a source without a list is never copied.
        const auto shared = std::make_shared<const SourceDocument>(source);
        for (const auto& chunk : *found->second) entries.push_back({shared, chunk});
    }
    return entries;
}

const ChunkList& RAGIndex::chunks(const Uuid& sourceID) const
{
    // Static, so the returned reference outlives the call.
    static const ChunkList none;
    auto found = chunksByDocument.find(sourceID);
    return found == chunksByDocument.end() ? none : *found->second;
}

void RAGIndex::clearTransientState()
{
    // A new transient field needs its own reset here.
    importError.reset();
    selectedFailingQuestionID.reset();
    playgroundResult.reset();
    playgroundProgress.reset();
    isAsking = false;
    isWarmingUp = false;
    warmUpStatus.reset();
    isDrafting = false;
    draftProgress.reset();
    isEnriching = false;
    enrichProgress.reset();
    isEvaluating = false;
    evaluateProgress.reset();
    evaluationEmbeddingProblem.reset();
    evaluationEmbeddingQuestion.clear();
    evaluationOverwritten.clear();
    evaluationStop.reset();
    evaluationRequestFailure.reset();
    isReadingSources = false;
    readingProgress.reset();
    isBuilding = false;
    buildProgress.reset();
}

}  // namespace lumisk::model
