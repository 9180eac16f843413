#include "lumisk/retrieval/EmbeddingText.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <system_error>

#include "lumisk/search/WorkPool.hpp"
#include "lumisk/text/NumberText.hpp"

namespace lumisk::retrieval {
namespace {

constexpr std::string_view kSeparator = ", ";

// The number of values a text holds if it reads: one more than its separators.
std::size_t valueCount(std::string_view text)
{
    if (text.empty()) return 0;
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
}

// The most values a text of this length can hold: each takes a character at least, and a separator
// before every one but the first.
std::size_t mostValues(std::string_view text)
{
    return (text.size() + kSeparator.size()) / (1 + kSeparator.size());
}

// Reads the value at `first`, up to `last`; the end of its text, or null when none is there.
const char* readValue(const char* first, const char* last, double& value)
{
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc()) return end;
    if (error != std::errc::result_out_of_range) return nullptr;
    // Beyond a double's range either way: read as strtod reads it (an infinity, zero or a subnormal).
    const char* stop = std::find(first, last, ',');
    const std::optional<double> read = text::readNumber(std::string_view(first, stop - first));
    if (!read) return nullptr;
    value = *read;
    return stop;
}

// Reads `text` into out[0 .. capacity); false unless it reads whole and holds exactly `capacity`
// values (valueCount's).
bool readInto(std::string_view text, double* out, std::size_t capacity)
{
    if (text.empty()) return capacity == 0;
    const char* p = text.data();
    const char* const last = p + text.size();
    for (std::size_t i = 0; i < capacity; ++i) {
        p = readValue(p, last, out[i]);
        if (!p) return false;
        if (p == last) return i + 1 == capacity;
        if (static_cast<std::size_t>(last - p) <= kSeparator.size() ||
            std::string_view(p, kSeparator.size()) != kSeparator)
            return false;
        p += kSeparator.size();
    }
    return false;
}

// Texts per part of a run on the work pool: at most enough that a part outweighs handing it out,
// fewer when that leaves threads without a part (a small table is read on several threads too).
constexpr std::size_t kMaxTextsPerPart = 256;
constexpr std::size_t kPartsPerThread = 4;

}  // namespace

void appendEmbeddingText(std::string& out, std::span<const double> values)
{
    char number[text::kShortestRoom];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += kSeparator;
        out.append(number, text::writeShortest(number, values[i]));
    }
}

std::optional<std::vector<double>> readEmbeddingText(std::string_view text)
{
    std::vector<double> values(valueCount(text));
    if (!readInto(text, values.data(), values.size())) return std::nullopt;
    return values;
}

EmbeddingTable readEmbeddingTexts(std::span<const std::string_view> texts)
{
    EmbeddingTable table;
    table.rows_.resize(texts.size());
    search::WorkPool& pool = search::WorkPool::shared();
    const std::size_t wantedParts = std::size_t{kPartsPerThread} * pool.concurrency();
    const std::size_t perPart =
        std::clamp<std::size_t>((texts.size() + wantedParts - 1) / wantedParts, 1, kMaxTextsPerPart);
    const std::size_t parts = (texts.size() + perPart - 1) / perPart;

    // One block with room for the most values the texts could hold (a character and a separator
    // each), reserved but not touched (LargeAllocator). Each part counts its own texts' values, takes
    // exactly that much room after the parts before it, and reads its texts while they are still in
    // the cache: every text is read from memory once. The rows lie packed one after another, a part's
    // in order, the parts in the order they took their room.
    std::size_t room = 0;
    for (const std::string_view text : texts) room += mostValues(text);
    table.values_.resize(room);
    std::atomic<std::size_t> taken{0};
    // Someone waits for the numbers: ahead of other work on the pool, such as a keyword index build.
    pool.run(
        parts,
        [&](std::size_t part) {
            const std::size_t first = part * perPart;
            const std::size_t last = std::min(texts.size(), first + perPart);
            std::size_t values = 0;
            for (std::size_t i = first; i < last; ++i) {
                // More separators than the length allows: a text that doesn't read, given no room.
                const std::size_t count = valueCount(texts[i]);
                values += table.rows_[i].size = count <= mostValues(texts[i]) ? count : 0;
            }
            std::size_t at = taken.fetch_add(values, std::memory_order_relaxed);
            for (std::size_t i = first; i < last; ++i) {
                EmbeddingTable::Row& row = table.rows_[i];
                row.begin = at;
                at += row.size;
                if (!readInto(texts[i], table.values_.data() + row.begin, row.size)) row.size = 0;
            }
        },
        search::WorkPool::Priority::urgent);
    table.values_.resize(taken.load());
    return table;
}

}  // namespace lumisk::retrieval
