#pragma once
// Search structures over a large table that never changes (an exported package's chunks), made when
// questions first need them, so that the first question waits for as little as it can.
//
// KeywordOnDemand: keyword questions are answered by a scan of the search texts (Bm25Scan.hpp: the
// same ranking as the index, for a fraction of its work) until the index is built; the first
// question starts that build, on a thread of its own, once it has its answer. A build that fails
// (out of memory, say) is not tried again: the scan goes on answering with the same ranking.
// VectorsOnDemand: the stored vectors are read once, on a thread of their own, from when a search
// first asks for them (start), so that reading them overlaps with what the search does meanwhile (a
// keyword ranking, the query's embedding).
//
// Threads: both may be used from several threads at once. Their destructors wait for the thread
// they started; a keyword build still running is cut short (its index is never used).

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/CosineRanking.hpp"
#include "lumisk/search/Ranking.hpp"

namespace lumisk::retrieval {

class KeywordOnDemand {
public:
    // `count` entries, entry i's search text being the parts searchParts(i, part) hands to `part`
    // (Bm25Index::buildFromParts), called from the shared work pool's threads for as long as this
    // lives.
    KeywordOnDemand(std::size_t count, search::Bm25Index::Parts searchParts);
    ~KeywordOnDemand();
    KeywordOnDemand(const KeywordOnDemand&) = delete;
    KeywordOnDemand& operator=(const KeywordOnDemand&) = delete;

    // The entries holding a query term by BM25, best first, at most `depth`: Bm25Index::search's.
    std::vector<search::Scored> rank(std::string_view query, std::size_t depth) const;

    // Whether the index is built (later questions search it instead of scanning).
    bool indexed() const;

    // Whether its build failed or couldn't start (the scan answers from then on).
    bool buildFailed() const;

private:
    struct State;
    static void build(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

class VectorsOnDemand {
public:
    // `read` makes the block (from its caller's texts, say); it runs once, on a thread of its own.
    explicit VectorsOnDemand(std::function<std::shared_ptr<const search::VectorBlock>()> read);
    ~VectorsOnDemand();
    VectorsOnDemand(const VectorsOnDemand&) = delete;
    VectorsOnDemand& operator=(const VectorsOnDemand&) = delete;

    // Starts reading unless it has started; returns at once.
    void start() const;
    // The block, once read: starts reading when nobody has, and waits for it. Never null.
    std::shared_ptr<const search::VectorBlock> get() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumisk::retrieval
