#include "lumisk/retrieval/EmbeddingText.hpp"

#include <algorithm>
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
    const auto eachText = [&](std::size_t part, auto&& task) {
        const std::size_t first = part * perPart;
        const std::size_t last = std::min(texts.size(), first + perPart);
        for (std::size_t i = first; i < last; ++i) task(i);
    };

    // Room for every row first, then each row read into its place.
    pool.run(parts, [&](std::size_t part) {
        eachText(part, [&](std::size_t i) { table.rows_[i].size = valueCount(texts[i]); });
    });
    std::size_t total = 0;
    for (EmbeddingTable::Row& row : table.rows_) {
        row.begin = total;
        total += row.size;
    }
    table.values_.resize(total);
    pool.run(parts, [&](std::size_t part) {
        eachText(part, [&](std::size_t i) {
            EmbeddingTable::Row& row = table.rows_[i];
            if (!readInto(texts[i], table.values_.data() + row.begin, row.size)) row.size = 0;
        });
    });
    return table;
}

}  // namespace lumisk::retrieval
