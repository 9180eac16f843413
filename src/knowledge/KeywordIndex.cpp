/*
 * Builds and queries a BM25 scorer that knows an entry only by its position, so the shared entry
 * list must keep the order it had when the scorer was built.
 */
#include "knowledge/KeywordIndex.hpp"

#include <algorithm>

#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::knowledge {

KeywordIndex::KeywordIndex(std::vector<Entry> entries) : KeywordIndex(shareEntries(std::move(entries))) {}

// A null list becomes an empty shared one, so entries() can dereference it.
KeywordIndex::KeywordIndex(SearchEntries entries) : entries_(entries ? std::move(entries) : shareEntries({}))
{
    // Tokenised on the work pool in runs of chunks, merged in entry order: the index of a serial build.
    scorer_ = search::Bm25Index::buildFromParts(
        entries_->size(),
        [this](std::size_t i, const std::function<void(std::string_view)>& part) {
            (*entries_)[i].chunk.forEachSearchTextPart(part);
        },
        &search::WorkPool::shared());
}

std::vector<KeywordIndex::Match> KeywordIndex::search(std::string_view query, std::int64_t topK) const
{
    // Matches point into the shared entry list and are valid only while it is held.
    std::vector<Match> matches;
    // A negative topK would turn into a huge size_t, so it is raised to 0 before the cast.
    for (const search::Scored& s :
         scorer_.search(query, static_cast<std::size_t>(std::max<std::int64_t>(topK, 0))))
        matches.push_back({&(*entries_)[s.position], s.score});
    return matches;
}

std::vector<std::string> KeywordIndex::tokenize(std::string_view text)
{
    return search::tokenize(text);
}

}  // namespace lumisk::knowledge
