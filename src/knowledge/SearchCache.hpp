#pragma once
// The search structures of each knowledge index of a window, built when a request first needs them
// and kept in memory while the index's chunks are unchanged: the keyword index (BM25 over the search
// texts) and the vector block (the embeddings, read where the records keep them). The playground,
// evaluation, agentic search and agent runs take what they search from here instead of building it
// for every question; the hits are those of a searcher built afresh over the same chunks. Nothing is
// built before a request asks (not when a project opens, after a build or at warm-up), and nothing
// is written to disk.
//
// Versions. An entry holds the index's own chunk lists (IndexChunks), which the records share
// copy-on-write: any change of a list (import, re-scan, removal, enrichment, an embedding, undo,
// redo) gives the index new lists, and a change of its sources is seen by comparing them. An entry
// that no longer matches its index, or whose index is gone, is dropped at the document's next change
// notice, so there is at most one entry per index however long the undo history grows. A request
// for an index whose entry doesn't match makes a new one. An entry found matching is not compared
// again until the document next notifies a write of its indexes.
//
// The keyword index. A keyword question that finds no keyword index built is answered by a scan of
// the chunks (KeywordScan), which ranks exactly as the index will; once such a scan has answered, the
// index is built, off the GUI thread, for the questions after it. A question asked while it is built
// scans too, and never waits for the build. A request for the index itself (SearchParts::keywordIndex)
// waits for it or builds it.
//
// Threads. The cache belongs to the window's AppState and is used on its (GUI) thread. Structures
// are built on the global thread pool, spread over the search work pool, or on the asking thread by
// partsNow; a request made while a build of the same version runs waits for that build (or scans)
// and never starts a second one. What it hands out is immutable and may be read from any thread.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "knowledge/SearchEntries.hpp"
#include "lumisk/core/Uuid.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::knowledge {

class SearchCache : public QObject {
    Q_OBJECT

public:
    // The cache of the window whose document is `state`, made on first use; it ends with the state.
    static SearchCache& of(model::AppState& state);

    // The structures of the index `indexID` as its chunks are now, with at least `wanted` built: at
    // once when they are, after the build under way, else after one started now. Nothing when there
    // is no such index. The task resumes on the GUI thread.
    QCoro::Task<std::optional<IndexSearchParts>> parts(const Uuid& indexID, SearchParts wanted);

    // The same, waiting on this thread for what isn't built yet (a build under way, or one run here):
    // for the operations that answer at once.
    std::optional<IndexSearchParts> partsNow(const Uuid& indexID, SearchParts wanted);

    // The chunks of the index as they are now, as the next request would search them: shared with
    // its entry (made if needed; no structure is built). Nothing when there is no such index.
    std::shared_ptr<const IndexChunks> chunks(const Uuid& indexID);

    // Indexes with an entry, and the memory the entries' finished structures and tables hold
    // (not the shared chunk lists and embeddings).
    std::size_t entryCount() const { return entries_.size(); }
    std::size_t bytes() const;

    ~SearchCache() override;

signals:
    // The keyword index of `indexID` is being built, and then is built: the questions after that use it.
    void keywordIndexStarted(const Uuid& indexID);
    void keywordIndexBuilt(const Uuid& indexID);

private:
    // Where a scan that answered tells the cache, from whatever thread: while the cache lives.
    struct ScanNotices;
    struct VectorPart {
        std::shared_ptr<const search::VectorBlock> block;
        std::string language;
    };
    struct Entry {
        std::shared_ptr<const IndexChunks> chunks;
        std::optional<QFuture<std::shared_ptr<const search::Bm25Index>>> keyword;
        std::shared_ptr<const KeywordScan> scan;  // made for the first question that scans
        std::optional<QFuture<VectorPart>> vector;
        std::uint64_t checked = 0;  // the generation at which it last matched its index
        // Tells of the keyword build's end while the entry lives.
        std::unique_ptr<QFutureWatcherBase> keywordWatcher;
    };
    // What a request waits for.
    struct Pending {
        std::shared_ptr<const IndexChunks> chunks;
        std::optional<QFuture<std::shared_ptr<const search::Bm25Index>>> keyword;
        std::shared_ptr<const KeywordScan> keywordScan;
        std::optional<QFuture<VectorPart>> vector;
    };

    explicit SearchCache(model::AppState& state);

    // The entry of the index as it is now, made when missing or stale; null when there is no index.
    Entry* entryFor(const Uuid& indexID);
    std::optional<Pending> request(const Uuid& indexID, SearchParts wanted);
    // Starts the builds wanted that the entry lacks (not the keyword index, which a scan stands in
    // for unless it is asked for itself).
    Pending request(const Uuid& indexID, Entry& entry, SearchParts wanted);
    void startKeywordBuild(const Uuid& indexID, Entry& entry);
    // A scan of `chunks` answered: their index is built next, unless it is or they are stale.
    void scanAnswered(const Uuid& indexID, const std::shared_ptr<const IndexChunks>& chunks);
    static QCoro::Task<std::optional<IndexSearchParts>> awaitParts(std::optional<Pending> pending);
    void dropStale();

    QPointer<model::AppState> state_;
    std::shared_ptr<ScanNotices> notices_;
    std::map<Uuid, Entry> entries_;
    // Counts the notices of a write of the indexes: an entry checked in this generation still matches.
    std::uint64_t generation_ = 0;
};

}  // namespace lumisk::knowledge
