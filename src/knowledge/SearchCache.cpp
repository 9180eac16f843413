#include "knowledge/SearchCache.hpp"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "knowledge/ChunkViews.hpp"
#include "model/AppState.hpp"

namespace lumisk::knowledge {

using model::AppState;
using model::RAGIndex;

SearchCache& SearchCache::of(AppState& state)
{
    if (auto* cache = state.findChild<SearchCache*>(QString(), Qt::FindDirectChildrenOnly)) return *cache;
    return *new SearchCache(state);
}

SearchCache::SearchCache(AppState& state) : QObject(&state), state_(&state)
{
    // Before, during and after every write of the indexes, so that no request in between trusts an entry.
    connect(&state, &AppState::aboutToChange, this, [this](AppState::Field field) {
        if (field == AppState::Field::ragIndexes) ++generation_;
    });
    connect(&state, &AppState::itemChanged, this, [this](AppState::Field list, const Uuid&) {
        if (list == AppState::Field::ragIndexes) ++generation_;
    });
    connect(&state, &AppState::changed, this, [this](AppState::Field field) {
        if (field != AppState::Field::ragIndexes) return;
        ++generation_;
        dropStale();
    });
}

void SearchCache::dropStale()
{
    if (!state_) return;
    for (auto item = entries_.begin(); item != entries_.end();) {
        const RAGIndex* index = state_->ragIndex(item->first);
        if (!index || !item->second.chunks->sameAs(*index)) {
            item = entries_.erase(item);
            continue;
        }
        item->second.checked = generation_;
        ++item;
    }
}

SearchCache::Entry* SearchCache::entryFor(const Uuid& indexID)
{
    if (!state_) return nullptr;
    auto found = entries_.find(indexID);
    // Comparing every source and chunk list costs about a millisecond per 10,000 sources: not again
    // while the indexes are unchanged.
    if (found != entries_.end() && found->second.checked == generation_) return &found->second;
    const RAGIndex* index = state_->ragIndex(indexID);
    if (!index) {
        entries_.erase(indexID);
        return nullptr;
    }
    if (found != entries_.end() && found->second.chunks->sameAs(*index)) {
        found->second.checked = generation_;
        return &found->second;
    }
    // A stale entry's builds run on for whoever waits on them; their results go with the last waiter.
    Entry& entry = entries_[indexID];
    entry = Entry{std::make_shared<const IndexChunks>(*index), std::nullopt, std::nullopt, generation_};
    return &entry;
}

std::optional<SearchCache::Pending> SearchCache::request(const Uuid& indexID, SearchParts wanted)
{
    Entry* entry = entryFor(indexID);
    if (!entry) return std::nullopt;
    return request(*entry, wanted);
}

SearchCache::Pending SearchCache::request(Entry& entry, SearchParts wanted) const
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (wanted.keyword && !entry.keyword)
        entry.keyword =
            QtConcurrent::run(pool, [chunks = entry.chunks] { return buildKeywordIndex(*chunks); });
    if (wanted.vector && !entry.vector)
        entry.vector = QtConcurrent::run(pool, [chunks = entry.chunks] {
            const model::DocumentChunk* first = chunks->size() > 0 ? &chunks->chunk(0) : nullptr;
            return VectorPart{buildVectorBlock(chunks), queryLanguage(first)};
        });
    Pending pending{entry.chunks, std::nullopt, std::nullopt};
    if (wanted.keyword) pending.keyword = entry.keyword;
    if (wanted.vector) pending.vector = entry.vector;
    return pending;
}

std::shared_ptr<const IndexChunks> SearchCache::chunks(const Uuid& indexID)
{
    Entry* entry = entryFor(indexID);
    return entry ? entry->chunks : nullptr;
}

QCoro::Task<std::optional<IndexSearchParts>> SearchCache::parts(const Uuid& indexID, SearchParts wanted)
{
    // The request is made now, on this thread; only the waiting is a coroutine.
    return awaitParts(request(indexID, wanted));
}

QCoro::Task<std::optional<IndexSearchParts>> SearchCache::awaitParts(std::optional<Pending> pending)
{
    if (!pending) co_return std::nullopt;
    IndexSearchParts parts;
    parts.chunks = pending->chunks;
    if (pending->keyword) parts.keyword = co_await *pending->keyword;
    if (pending->vector) {
        VectorPart vector = co_await *pending->vector;
        parts.vectors = std::move(vector.block);
        parts.language = std::move(vector.language);
    }
    co_return parts;
}

std::optional<IndexSearchParts> SearchCache::partsNow(const Uuid& indexID, SearchParts wanted)
{
    std::optional<Pending> pending = request(indexID, wanted);
    if (!pending) return std::nullopt;
    IndexSearchParts parts;
    parts.chunks = pending->chunks;
    // result() runs a build that hasn't started yet on this thread instead of waiting for a worker.
    if (pending->keyword) parts.keyword = pending->keyword->result();
    if (pending->vector) {
        VectorPart vector = pending->vector->result();
        parts.vectors = std::move(vector.block);
        parts.language = std::move(vector.language);
    }
    return parts;
}

std::size_t SearchCache::bytes() const
{
    std::size_t total = 0;
    for (const auto& [id, entry] : entries_) {
        total += entry.chunks->bytes();
        if (entry.keyword && entry.keyword->isFinished()) total += entry.keyword->result()->bytes();
        if (entry.vector && entry.vector->isFinished()) total += entry.vector->result().block->bytes();
    }
    return total;
}

}  // namespace lumisk::knowledge
