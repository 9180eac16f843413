#pragma once
// What the knowledge indexes search and return: (source, chunk) pairs, and a pair with its score; and
// one version of an index's chunks with the structures built over it, kept for many searches.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Shared.hpp"
#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/CosineRanking.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::knowledge {

// The searchable pairs of one request, in order (sources in order, each source's chunks in chunk
// order); shared, so the keyword and the vector index of a hybrid search hold one copy.
using SearchEntries = std::shared_ptr<const std::vector<model::ChunkEntry>>;

// One result of an index: one of its entries (valid while that index lives) and the score.
struct ScoredEntry {
    const model::ChunkEntry* entry = nullptr;
    double score = 0;
};

inline SearchEntries shareEntries(std::vector<model::ChunkEntry> entries)
{
    return std::make_shared<const std::vector<model::ChunkEntry>>(std::move(entries));
}

// The chunks of one version of an index in the order RAGIndex::currentChunks() gives them, without
// copying them: it holds the index's own chunk lists, which the records share copy-on-write, so
// while it lives an edit of the index makes new lists and these stay as they were. The sources are
// copied (hits carry their source). Immutable; may be read from several threads.
class IndexChunks {
public:
    explicit IndexChunks(const model::RAGIndex& index);

    std::size_t size() const { return slots_.size(); }
    // REQUIRES: position < size().
    const model::DocumentChunk& chunk(std::size_t position) const { return *slots_[position].chunk; }
    const model::SourceDocument& document(std::size_t position) const
    {
        return sources_[slots_[position].source];
    }
    // Every chunk carries an embedding (a present but empty one counts); false without chunks.
    bool allEmbedded() const { return allEmbedded_; }

    // True when `index` holds these very chunk lists (not equal copies) under equal sources: its
    // searches would read exactly these chunks.
    bool sameAs(const model::RAGIndex& index) const;

    // Memory of its own: the table of chunks and the copied sources (not the shared lists).
    std::size_t bytes() const;

private:
    struct Slot {
        const model::DocumentChunk* chunk;
        std::size_t source;
    };
    std::vector<model::SourceDocument> sources_;
    std::vector<std::optional<Shared<model::ChunkList>>> lists_;  // by source; none: no list
    std::vector<Slot> slots_;
    bool allEmbedded_ = false;
};

// BM25 over one version of an index's chunks without a keyword index (lumisk/search/Bm25Scan.hpp):
// every search reads every chunk's search text on the work pool, ahead of other work there, and ranks
// exactly as the keyword index over the same chunks would. For the questions asked while that index
// isn't built. `answered` is called, on the searching thread, after each search. Immutable; several
// searches may run at once.
class KeywordScan {
public:
    KeywordScan(std::shared_ptr<const IndexChunks> chunks, std::function<void()> answered = {});

    // Positions as in the chunks, best first, at most `depth`.
    std::vector<search::Scored> rank(std::string_view query, std::size_t depth) const;
    // Each query's ranking, all from one reading of the chunks.
    std::vector<std::vector<search::Scored>> rankAll(std::span<const std::string> queries,
                                                     std::size_t depth) const;

private:
    std::shared_ptr<const IndexChunks> chunks_;
    std::function<void()> answered_;
};

// What a search of one version of an index reads. Immutable; may be read from several threads.
struct IndexSearchParts {
    std::shared_ptr<const IndexChunks> chunks;  // never null
    // BM25 over the chunks' search texts, positions as in `chunks`; null when not built.
    std::shared_ptr<const search::Bm25Index> keyword;
    // The same ranking without the index, while it isn't built; null when `keyword` is there or no
    // keyword search was asked for.
    std::shared_ptr<const KeywordScan> keywordScan;
    // The chunks' embeddings read where the records keep them (they live as long as `chunks`),
    // positions as in `chunks`; null when not built.
    std::shared_ptr<const search::VectorBlock> vectors;
    std::string language = "en";  // vector queries are embedded in it (queryLanguage of the chunks)

    // Memory of the structures and the table (not the shared chunk lists or embeddings).
    std::size_t bytes() const;

    // Whether keyword searches find anything: by the index or by the scan.
    bool ranksByKeyword() const { return keyword || keywordScan; }
    // The keyword ranking by the index when there is one, else by the scan; empty with neither.
    std::vector<search::Scored> keywordRanking(std::string_view query, std::size_t depth) const;
};

// The structures a search reads.
struct SearchParts {
    bool keyword = false;
    bool vector = false;
    // With `keyword`: the keyword index itself, awaited or built now when it isn't built, where
    // otherwise a scan answers until it is (for many questions at once, which one build serves sooner).
    bool keywordIndex = false;
    friend bool operator==(const SearchParts&, const SearchParts&) = default;
};

// What a search of `kind` reads: Keyword the keyword index, Vector the vector block, Hybrid both,
// Spotlight nothing.
SearchParts partsFor(model::IndexKind kind);

// How agent runs search these chunks (knowledge/SearchKind.hpp): `configured` except Keyword for
// Spotlight, for no chunks, and unless every chunk carries an embedding.
model::IndexKind effectiveSearchKind(model::IndexKind configured, const IndexChunks& chunks);

// The structures over `chunks`, built on this thread and spread over the search work pool. The
// keyword index is the one KeywordIndex builds over the same pairs; the vector block ranks like
// VectorIndex over them.
std::shared_ptr<const search::Bm25Index> buildKeywordIndex(const IndexChunks& chunks);
std::shared_ptr<const search::VectorBlock> buildVectorBlock(std::shared_ptr<const IndexChunks> chunks);

}  // namespace lumisk::knowledge
