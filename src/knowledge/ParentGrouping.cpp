// Parent sections: runs of neighbouring chunks with one breadcrumb under a token budget.
#include <algorithm>
#include <cstdint>

#include "knowledge/DocumentIngestion.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

bool sameBreadcrumb(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
        return text::canonicallyEqual(x, y);
    });
}

// Token counts come from the project file and may be anything: sums saturate, and a sum past the
// range counts as past the budget.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

bool exceeds(std::int64_t sum, std::int64_t tokens, std::int64_t budget)
{
    std::int64_t total = 0;
    if (__builtin_add_overflow(sum, tokens, &total)) return tokens > 0;
    return total > budget;
}

// The run's texts joined by a blank line: the parent text of each chunk of [start, end).
std::string joinedText(const ChunkList& chunks, std::size_t start, std::size_t end)
{
    std::string joined;
    for (std::size_t i = start; i < end; ++i) {
        if (i > start) joined += "\n\n";
        joined += chunks[i].text;
    }
    return joined;
}

// Calls run(start, end) for each run, in order; the runs cover every chunk.
template <class Run>
void forEachRun(const ChunkList& chunks, std::int64_t budget, Run&& run)
{
    std::size_t start = 0;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::int64_t tokens = chunks[i].tokenCount;
        if (i > start && !sameBreadcrumb(chunks[i].breadcrumb, chunks[start].breadcrumb)) {
            run(start, i);
            start = i;
            sum = 0;
        } else if (i > start && sum >= 1 && exceeds(sum, tokens, budget)) {
            run(start, i);
            start = i;
            sum = 0;
        }
        sum = saturatingAdd(sum, tokens);
    }
    if (!chunks.empty()) run(start, chunks.size());
}

}  // namespace

ChunkList groupParents(ChunkList chunks, std::int64_t budget)
{
    forEachRun(chunks, budget, [&](std::size_t start, std::size_t end) {
        const std::string joined = joinedText(chunks, start, end);
        for (std::size_t i = start; i < end; ++i) chunks[i].parentText = joined;
    });
    return chunks;
}

bool parentsGrouped(const ChunkList& chunks, std::int64_t budget)
{
    bool grouped = true;
    forEachRun(chunks, budget, [&](std::size_t start, std::size_t end) {
        if (!grouped) return;
        const std::string joined = joinedText(chunks, start, end);
        for (std::size_t i = start; i < end && grouped; ++i) grouped = chunks[i].parentText == joined;
    });
    return grouped;
}

ChunkList clearParents(ChunkList chunks)
{
    for (auto& chunk : chunks) chunk.parentText.reset();
    return chunks;
}

}  // namespace lumisk::knowledge::DocumentIngestion
