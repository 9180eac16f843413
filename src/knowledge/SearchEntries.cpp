#include "knowledge/SearchEntries.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "lumisk/retrieval/SearchKind.hpp"
#include "lumisk/search/Bm25Scan.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::knowledge {

namespace {

// The chunk list of each source, in the sources' order (null where a source has none). The map is
// walked once into an array in its own order and searched there: a lookup per source would walk down
// the tree, missing the cache at almost every node, for each of tens of thousands of sources.
std::vector<const Shared<model::ChunkList>*> listsBySource(const model::RAGIndex& index)
{
    std::vector<std::pair<Uuid, const Shared<model::ChunkList>*>> byID;
    byID.reserve(index.chunksByDocument.size());
    for (const auto& [id, list] : index.chunksByDocument) byID.emplace_back(id, &list);
    std::vector<const Shared<model::ChunkList>*> lists;
    lists.reserve(index.sources.size());
    for (const model::SourceDocument& source : index.sources) {
        const auto found =
            std::lower_bound(byID.begin(), byID.end(), source.id,
                             [](const auto& entry, const Uuid& id) { return entry.first < id; });
        lists.push_back(found != byID.end() && found->first == source.id ? found->second : nullptr);
    }
    return lists;
}

}  // namespace

IndexChunks::IndexChunks(const model::RAGIndex& index) : sources_(index.sources)
{
    lists_.reserve(sources_.size());
    std::size_t count = 0;
    for (const Shared<model::ChunkList>* list : listsBySource(index)) {
        if (!list) {
            lists_.emplace_back();
            continue;
        }
        lists_.emplace_back(*list);
        count += (*list)->size();
    }
    slots_.reserve(count);
    allEmbedded_ = count > 0;
    for (std::size_t s = 0; s < lists_.size(); ++s) {
        if (!lists_[s]) continue;
        for (const model::DocumentChunk& chunk : **lists_[s]) {
            slots_.push_back({&chunk, s});
            allEmbedded_ = allEmbedded_ && chunk.embedding.has_value();
        }
    }
}

bool IndexChunks::sameAs(const model::RAGIndex& index) const
{
    if (index.sources.size() != sources_.size()) return false;
    // The lists first: an edit of the chunks is by far the commoner change, and cheap to see.
    const std::vector<const Shared<model::ChunkList>*> lists = listsBySource(index);
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        if ((lists[s] != nullptr) != lists_[s].has_value()) return false;
        if (lists[s] && !lists[s]->sharesWith(*lists_[s])) return false;
    }
    return index.sources == sources_;
}

std::size_t IndexChunks::bytes() const
{
    std::size_t total = slots_.capacity() * sizeof(Slot) + lists_.capacity() * sizeof(lists_[0]) +
                        sources_.capacity() * sizeof(model::SourceDocument);
    for (const model::SourceDocument& source : sources_)
        total += source.name.capacity() + (source.fileURL ? source.fileURL->capacity() : 0) +
                 (source.pastedText ? source.pastedText->get().capacity() : 0);
    return total;
}

std::size_t IndexSearchParts::bytes() const
{
    return (chunks ? chunks->bytes() : 0) + (keyword ? keyword->bytes() : 0) +
           (vectors ? vectors->bytes() : 0);
}

namespace {

// A chunk's search text in the parts it keeps, as the keyword index reads it.
search::Bm25Index::Parts searchTextParts(const IndexChunks& chunks)
{
    return [&chunks](std::size_t i, const std::function<void(std::string_view)>& part) {
        chunks.chunk(i).forEachSearchTextPart(part);
    };
}

}  // namespace

KeywordScan::KeywordScan(std::shared_ptr<const IndexChunks> chunks, std::function<void()> answered)
    : chunks_(std::move(chunks)), answered_(std::move(answered))
{
}

std::vector<search::Scored> KeywordScan::rank(std::string_view query, std::size_t depth) const
{
    const std::string one(query);
    return std::move(rankAll({&one, 1}, depth).front());
}

std::vector<std::vector<search::Scored>> KeywordScan::rankAll(std::span<const std::string> queries,
                                                              std::size_t depth) const
{
    auto ranked = search::scanBm25(chunks_->size(), searchTextParts(*chunks_), queries, depth,
                                   &search::WorkPool::shared());
    if (answered_) answered_();
    return ranked;
}

std::vector<search::Scored> IndexSearchParts::keywordRanking(std::string_view query, std::size_t depth) const
{
    if (keyword) return keyword->search(query, depth);
    if (keywordScan) return keywordScan->rank(query, depth);
    return {};
}

SearchParts partsFor(model::IndexKind kind)
{
    switch (kind) {
        case model::IndexKind::spotlight:
            return {};
        case model::IndexKind::keyword:
            return {true, false};
        case model::IndexKind::vector:
            return {false, true};
        case model::IndexKind::hybrid:
            return {true, true};
    }
    return {};
}

model::IndexKind effectiveSearchKind(model::IndexKind configured, const IndexChunks& chunks)
{
    // The runtime's rule over one flag standing for every chunk: whether all carry an embedding.
    const std::vector<bool> embedded(chunks.size() > 0 ? 1 : 0, chunks.allEmbedded());
    return retrieval::effectiveSearchKind(configured, embedded, [](bool each) { return each; });
}

std::shared_ptr<const search::Bm25Index> buildKeywordIndex(const IndexChunks& chunks)
{
    // Tokenised on the work pool in runs of chunks, merged in chunk order: the index of a serial build.
    // Each chunk's search text is read where its parts lie, not joined into a copy first.
    return std::make_shared<const search::Bm25Index>(search::Bm25Index::buildFromParts(
        chunks.size(), searchTextParts(chunks), &search::WorkPool::shared()));
}

std::shared_ptr<const search::VectorBlock> buildVectorBlock(std::shared_ptr<const IndexChunks> chunks)
{
    std::vector<std::span<const double>> vectors;
    vectors.reserve(chunks->size());
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        const auto& embedding = chunks->chunk(i).embedding;
        // Absent: skipped like an empty one, as VectorIndex does.
        vectors.push_back(embedding ? std::span<const double>(embedding->values())
                                    : std::span<const double>());
    }
    // The rows stay in the records; the block holds the chunk lists, and so the embeddings, alive.
    return std::make_shared<const search::VectorBlock>(vectors, std::move(chunks));
}

}  // namespace lumisk::knowledge
