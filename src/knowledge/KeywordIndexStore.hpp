#pragma once
// Keyword indexes kept between sessions in a folder of the user's caches, so that opening a large
// project does not tokenise every chunk again before its first question.
//
// A kept index is named by a hash of the search texts it was built from, in order: it is found again
// only for exactly those texts, whichever project or index holds them, and a changed chunk simply
// names another file. A file is checked before it is used (its size against the chunks', a checksum
// of every byte, then every posting against the entries) and one that fails is removed and built
// again; the project file is never involved. The folder keeps the most recently used few.
//
// Nothing is kept until a folder is set: the studio sets its caches folder at start, tests and
// benchmarks a folder of their own when they want one. Everything here may run on any thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "knowledge/SearchEntries.hpp"

namespace lumisk::knowledge {

// Where keyword indexes are kept; none (the start) keeps nothing.
void setKeywordIndexFolder(std::optional<std::filesystem::path> folder);

// The keyword index over the chunks, the one buildKeywordIndex makes: read from the folder when one
// is kept for these search texts, else built on this thread and the search work pool and then
// written to the folder in the background.
std::shared_ptr<const search::Bm25Index> keptKeywordIndex(const IndexChunks& chunks);

// Waits until the indexes being written to the folder are written (for tests and benchmarks).
void waitForKeptKeywordIndexes();

}  // namespace lumisk::knowledge
