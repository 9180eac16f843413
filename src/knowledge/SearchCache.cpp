#include "knowledge/SearchCache.hpp"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <mutex>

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

struct SearchCache::ScanNotices {
    std::mutex mutex;
    SearchCache* cache = nullptr;  // null once the cache is gone
};

SearchCache::SearchCache(AppState& state)
    : QObject(&state), state_(&state), notices_(std::make_shared<ScanNotices>())
{
    notices_->cache = this;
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

SearchCache::~SearchCache()
{
    // A notice posted before this is dropped with the cache's other events.
    std::lock_guard lock(notices_->mutex);
    notices_->cache = nullptr;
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
    entry = Entry{std::make_shared<const IndexChunks>(*index),
                  std::nullopt,
                  nullptr,
                  std::nullopt,
                  generation_,
                  nullptr};
    return &entry;
}

std::optional<SearchCache::Pending> SearchCache::request(const Uuid& indexID, SearchParts wanted)
{
    Entry* entry = entryFor(indexID);
    if (!entry) return std::nullopt;
    return request(indexID, *entry, wanted);
}

SearchCache::Pending SearchCache::request(const Uuid& indexID, Entry& entry, SearchParts wanted)
{
    Pending pending{entry.chunks, std::nullopt, nullptr, std::nullopt};
    if (wanted.keyword) {
        // Built once its result is there: a worker reports the result a moment before it marks the
        // build finished, and whoever took the result may already ask again.
        if (wanted.keywordIndex || (entry.keyword && entry.keyword->isResultReadyAt(0))) {
            if (!entry.keyword) startKeywordBuild(indexID, entry);
            pending.keyword = entry.keyword;
        } else {
            if (!entry.scan) {
                // Told from the searching thread; the cache hears of it on its own.
                entry.scan = std::make_shared<const KeywordScan>(
                    entry.chunks, [notices = notices_, indexID, chunks = std::weak_ptr(entry.chunks)] {
                        std::lock_guard lock(notices->mutex);
                        if (SearchCache* cache = notices->cache)
                            QMetaObject::invokeMethod(
                                cache,
                                [cache, indexID, chunks] { cache->scanAnswered(indexID, chunks.lock()); },
                                Qt::QueuedConnection);
                    });
            }
            pending.keywordScan = entry.scan;
        }
    }
    if (wanted.vector && !entry.vector)
        entry.vector = QtConcurrent::run(QThreadPool::globalInstance(), [chunks = entry.chunks] {
            const model::DocumentChunk* first = chunks->size() > 0 ? &chunks->chunk(0) : nullptr;
            return VectorPart{buildVectorBlock(chunks), queryLanguage(first)};
        });
    if (wanted.vector) pending.vector = entry.vector;
    return pending;
}

void SearchCache::startKeywordBuild(const Uuid& indexID, Entry& entry)
{
    entry.keyword = QtConcurrent::run(QThreadPool::globalInstance(),
                                      [chunks = entry.chunks] { return buildKeywordIndex(*chunks); });
    auto watcher = std::make_unique<QFutureWatcher<std::shared_ptr<const search::Bm25Index>>>();
    connect(watcher.get(), &QFutureWatcherBase::finished, this,
            [this, indexID] { emit keywordIndexBuilt(indexID); });
    watcher->setFuture(*entry.keyword);
    entry.keywordWatcher = std::move(watcher);
    emit keywordIndexStarted(indexID);
}

void SearchCache::scanAnswered(const Uuid& indexID, const std::shared_ptr<const IndexChunks>& chunks)
{
    // Once the events already queued, the answer among them, have been handled: the build never
    // competes with the question that called for it.
    QTimer::singleShot(0, this, [this, indexID, chunks = std::weak_ptr(chunks)] {
        const auto found = entries_.find(indexID);
        if (found == entries_.end() || found->second.keyword || found->second.chunks != chunks.lock()) return;
        startKeywordBuild(indexID, found->second);
    });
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
    parts.keywordScan = pending->keywordScan;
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
    parts.keywordScan = pending->keywordScan;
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
