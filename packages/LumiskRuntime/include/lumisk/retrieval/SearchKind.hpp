#pragma once
// How an index is searched: the kind of its settings, and the kind agent runs and compiled flows
// actually search with.

#include <algorithm>

namespace lumisk::retrieval {

// The index kinds. Spotlight is left to the system's search elsewhere: searching it here finds nothing.
enum class SearchKind { spotlight, keyword, vector, hybrid };

// The configured kind, except: Spotlight and Keyword give Keyword; no chunks, or any chunk without an
// embedding (a present but empty one counts as present), give Keyword. Always Keyword, Vector or
// Hybrid. `isEmbedded(chunk)` tells whether a chunk carries an embedding; asked only when needed.
template <class Chunks, class IsEmbedded>
SearchKind effectiveSearchKind(SearchKind configured, const Chunks& chunks, IsEmbedded isEmbedded)
{
    if (configured == SearchKind::spotlight || configured == SearchKind::keyword) return SearchKind::keyword;
    if (std::empty(chunks)) return SearchKind::keyword;
    const bool allEmbedded = std::all_of(std::begin(chunks), std::end(chunks), isEmbedded);
    return allEmbedded ? configured : SearchKind::keyword;
}

}  // namespace lumisk::retrieval
