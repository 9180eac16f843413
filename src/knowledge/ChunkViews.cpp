/*
 * Lays stored chunks out as the views retrieval reads, which borrow from the chunks and so must
 * not outlive them. Both ways of making views go through viewOf; only the ChunkViews class adds
 * search texts, which it builds and keeps itself.
 */
#include "knowledge/ChunkViews.hpp"

#include "knowledge/LanguageRecognizer.hpp"

namespace lumisk::knowledge {

std::string_view chunkKey(const model::DocumentChunk& chunk)
{
    const auto& bytes = chunk.id.bytes();
    // Raw bytes, not printable text: the explicit length keeps an id with a zero byte whole.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string queryLanguage(const std::vector<model::ChunkEntry>& entries)
{
    return queryLanguage(entries.empty() ? nullptr : &entries.front().chunk);
}

std::string queryLanguage(const model::DocumentChunk* first)
{
    LanguageRecognizer recognizer;
    if (first) recognizer.processString(first->text);
    return recognizer.dominantLanguage().value_or("en");
}

namespace {

retrieval::ChunkView viewOf(const model::DocumentChunk& chunk)
{
    retrieval::ChunkView view;
    view.id = chunkKey(chunk);
    view.text = chunk.text;
    if (chunk.parentText) view.parentText = *chunk.parentText;
    view.breadcrumb.assign(chunk.breadcrumb.begin(), chunk.breadcrumb.end());
    view.tokenCount = chunk.tokenCount;
    if (chunk.embedding) view.embedding = std::span<const double>(chunk.embedding->values());
    return view;
}

}  // namespace

std::vector<retrieval::ChunkView> chunkViews(const IndexChunks& chunks)
{
    std::vector<retrieval::ChunkView> views;
    views.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) views.push_back(viewOf(chunks.chunk(i)));
    return views;
}

ChunkViews::ChunkViews(SearchEntries entries) : entries_(entries ? std::move(entries) : shareEntries({}))
{
    // Reserving the full count is required, not just faster: each view points into a string held
    // here, and a reallocation would move short strings, whose characters sit inside the object,
    // leaving earlier views dangling.
    searchTexts_.reserve(entries_->size());
    views_.reserve(entries_->size());
    for (const model::ChunkEntry& entry : *entries_) {
        searchTexts_.push_back(entry.chunk.searchText());
        retrieval::ChunkView view = viewOf(entry.chunk);
        view.searchText = searchTexts_.back();
        views_.push_back(std::move(view));
    }
}

}  // namespace lumisk::knowledge
