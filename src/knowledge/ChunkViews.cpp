#include "knowledge/ChunkViews.hpp"

#include "knowledge/LanguageRecognizer.hpp"

namespace lumisk::knowledge {

std::string_view chunkKey(const model::DocumentChunk& chunk)
{
    const auto& bytes = chunk.id.bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string queryLanguage(const std::vector<model::ChunkEntry>& entries)
{
    LanguageRecognizer recognizer;
    if (!entries.empty()) recognizer.processString(entries.front().chunk.text);
    return recognizer.dominantLanguage().value_or("en");
}

ChunkViews::ChunkViews(SearchEntries entries) : entries_(entries ? std::move(entries) : shareEntries({}))
{
    searchTexts_.reserve(entries_->size());
    views_.reserve(entries_->size());
    for (const model::ChunkEntry& entry : *entries_) {
        const model::DocumentChunk& chunk = entry.chunk;
        searchTexts_.push_back(chunk.searchText());
        retrieval::ChunkView view;
        view.id = chunkKey(chunk);
        view.searchText = searchTexts_.back();
        view.text = chunk.text;
        if (chunk.parentText) view.parentText = *chunk.parentText;
        view.breadcrumb.assign(chunk.breadcrumb.begin(), chunk.breadcrumb.end());
        view.tokenCount = chunk.tokenCount;
        if (chunk.embedding) view.embedding = std::span<const double>(chunk.embedding->values());
        views_.push_back(std::move(view));
    }
}

}  // namespace lumisk::knowledge
