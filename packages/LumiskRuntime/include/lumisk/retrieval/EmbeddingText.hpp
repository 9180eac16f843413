#pragma once
// Embeddings written as text, as exported knowledge packages carry them: each value in the shortest
// decimal that reads back as the same double (std::to_chars' shortest form), joined by ", ":
// "0.5, -0.25, 1e-07, -0". A compiler keeps one string literal per embedding for a fraction of what
// a list of double literals costs it; the package reads the numbers when it first needs them.
// Written and read back, every value is the same double to the bit, the sign of zero included.
//
// Threads: pure functions; an EmbeddingTable is immutable once read and may be shared.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/search/LargeAllocator.hpp"

namespace lumisk::retrieval {

// Appends the text of `values` to `out`: nothing for no values. Not-a-number and the infinities are
// written "nan", "inf" and "-inf".
void appendEmbeddingText(std::string& out, std::span<const double> values);

// The values of one text: each the double nearest its decimal, so that the shortest form reads back
// exactly. The empty text is the empty list. Nothing when the text is not decimals separated by
// ", " exactly (no space before the first or after the last, no empty value).
std::optional<std::vector<double>> readEmbeddingText(std::string_view text);

// Many embeddings read at once, held in one block: row i is the values of text i, or empty when
// that text didn't read (readEmbeddingText gave nothing), which vector search takes as no embedding.
class EmbeddingTable {
public:
    EmbeddingTable() = default;

    std::size_t size() const { return rows_.size(); }
    std::span<const double> operator[](std::size_t i) const
    {
        return {values_.data() + rows_[i].begin, rows_[i].size};
    }

private:
    friend EmbeddingTable readEmbeddingTexts(std::span<const std::string_view> texts);
    struct Row {
        std::size_t begin = 0;
        std::size_t size = 0;
    };
    // The rows packed one after another (in runs of consecutive rows, the runs in any order): huge
    // pages where the system allows them, each first touched by the thread that reads its row
    // (LargeAllocator leaves them unwritten).
    std::vector<double, search::LargeAllocator<double>> values_;
    std::vector<Row> rows_;
};

// Reads every text into one table, the same rows as readEmbeddingText gives one at a time. The texts
// are read on the shared work pool (search::WorkPool::shared()), ahead of its other work, the calling
// thread taking part, each text read from memory once; it returns when all are read. The table's
// block is allocated once, with room for the most values the texts' lengths allow; only what the
// values take is ever touched.
EmbeddingTable readEmbeddingTexts(std::span<const std::string_view> texts);

}  // namespace lumisk::retrieval
