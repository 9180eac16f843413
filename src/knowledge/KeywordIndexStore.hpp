#pragma once
// Keyword indexes kept between sessions in the user's caches folder, so that the first question after
// opening a large project reads the index instead of tokenising every chunk again. The project file
// never holds them.
//
// A stored index is found by a key computed from what the index is made of: every entry's search
// text parts in order, the number of entries and the tokeniser's behaviour (a probe text's terms), so
// any edit of a chunk, a note or a question, and any change of the tokeniser, finds no stored index and
// the index is built afresh and stored. A file is checked through before it is used (its format, key,
// entries, a checksum of its contents, then every part of the index); one that fails is removed and
// the index built again. The folder keeps the most recently used indexes up to a total size.
//
// Small indexes are built faster than they are read back and are never stored. All calls may come
// from any thread; files are replaced atomically, so several studios may share the folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "knowledge/SearchEntries.hpp"
#include "lumisk/core/Error.hpp"

namespace lumisk::knowledge {

class KeywordIndexStore {
public:
    static constexpr std::size_t kMinimumEntries = 20'000;
    static constexpr std::uint64_t kKeptBytes = std::uint64_t{2} << 30;

    explicit KeywordIndexStore(std::filesystem::path folder, std::size_t minimumEntries = kMinimumEntries,
                               std::uint64_t keptBytes = kKeptBytes);

    // The store in the caches folder (model::cachesFolder() / "KeywordIndexes").
    static KeywordIndexStore inCachesFolder();

    // The keyword index of the chunks (the one buildKeywordIndex makes): read when the store holds it,
    // else built here and then stored on the global thread pool, without waiting for the write.
    std::shared_ptr<const search::Bm25Index> indexFor(const IndexChunks& chunks) const;

    // What indexFor does, in steps: the key of the chunks' search texts (read on the search work pool),
    // the index stored under it for that many entries (an error when there is none or it fails a check;
    // a file that fails is removed), and storing an index under a key, after which the folder is cut
    // back to its size.
    static std::uint64_t keyOf(const IndexChunks& chunks);
    Result<std::shared_ptr<const search::Bm25Index>> read(std::uint64_t key, std::size_t entries) const;
    Status write(std::uint64_t key, const search::Bm25Index& index) const;

    std::filesystem::path pathOf(std::uint64_t key) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    void prune() const;

    std::filesystem::path folder_;
    std::size_t minimumEntries_;
    std::uint64_t keptBytes_;
};

}  // namespace lumisk::knowledge
