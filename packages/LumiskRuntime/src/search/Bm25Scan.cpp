#include "lumisk/search/Bm25Scan.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "Bm25Formula.hpp"
#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::search {
namespace {

// Runs per thread of the pool: small enough runs that a thread slowed by other work holds up little.
constexpr std::size_t kRunsPerThread = 4;

// The distinct terms of all queries, looked up term by term of the texts: nearly every term of a text
// is none of them, and is turned away by its length and first byte, the key of a table of where the
// terms of each key start.
class QueryTermSet {
public:
    explicit QueryTermSet(const std::vector<std::string>& terms)
    {
        std::vector<std::uint32_t> order(terms.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keyOf(terms[a]) < keyOf(terms[b]); });
        for (std::uint32_t i : order) {
            terms_.push_back(terms[i]);
            ids_.push_back(i);
        }
        starts_.resize(kKeys + 1);
        std::size_t at = 0;
        for (std::size_t key = 0; key <= kKeys; ++key) {
            while (at < terms_.size() && keyOf(terms_[at]) < key) ++at;
            starts_[key] = static_cast<std::uint32_t>(at);
        }
    }

    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // The term's number among the terms given, or kNone. REQUIRES: a term of at least one byte.
    std::uint32_t find(std::string_view term) const
    {
        const std::size_t key = keyOf(term);
        for (std::uint32_t i = starts_[key], end = starts_[key + 1]; i < end; ++i)
            if (terms_[i] == term) return ids_[i];
        return kNone;
    }

private:
    static constexpr std::size_t kLengths = 32;  // the last holds every longer term
    static constexpr std::size_t kKeys = kLengths * 256;
    static std::size_t keyOf(std::string_view term)
    {
        return std::min(term.size(), kLengths - 1) * 256 + static_cast<unsigned char>(term[0]);
    }

    std::vector<std::uint32_t> starts_;  // by key: its first term; one more at the end
    std::vector<std::string> terms_;     // by key
    std::vector<std::uint32_t> ids_;
};

// What one run of entries holds of the query terms.
struct RunCounts {
    std::uint64_t totalLength = 0;
    std::vector<std::uint32_t> documentFrequency;  // by query term
    // For each entry holding a query term: the entry, its length, the number of terms it holds, then
    // each as (term, count).
    std::vector<std::uint32_t> matches;
};

}  // namespace

std::vector<std::vector<Scored>> scanBm25(std::size_t count, const Bm25Index::Parts& searchParts,
                                          std::span<const std::string> queries, std::size_t topK,
                                          WorkPool* pool)
{
    std::vector<std::vector<Scored>> results(queries.size());
    if (count == 0 || topK == 0) return results;

    // Each query's distinct terms in order of first appearance, as numbers among the distinct terms of
    // all the queries.
    std::vector<std::string> terms;
    std::unordered_map<std::string, std::uint32_t> numbers;
    std::vector<std::vector<std::uint32_t>> queryOrder(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q)
        for (std::string& term : queryTerms(queries[q])) {
            const auto [at, added] = numbers.try_emplace(term, static_cast<std::uint32_t>(terms.size()));
            if (added) terms.push_back(std::move(term));
            queryOrder[q].push_back(at->second);
        }
    if (terms.empty()) return results;
    const QueryTermSet termSet(terms);
    const std::size_t termCount = terms.size();

    std::size_t runs = 1;
    if (pool)
        runs = std::clamp<std::size_t>(count / bm25::kEntriesPerRun, 1, kRunsPerThread * pool->concurrency());
    std::vector<RunCounts> counted(runs);
    const auto scan = [&](std::size_t run) {
        const std::size_t begin = count * run / runs, end = count * (run + 1) / runs;
        RunCounts& mine = counted[run];
        mine.documentFrequency.assign(termCount, 0);
        std::vector<std::uint32_t> frequency(termCount, 0);
        std::vector<std::uint32_t> held;  // the entry's query terms, in order of first appearance
        std::uint32_t length = 0;
        std::string lowered;
        const auto countTerm = [&](std::string_view term) {
            ++length;
            const std::uint32_t found = termSet.find(term);
            if (found != QueryTermSet::kNone && frequency[found]++ == 0) held.push_back(found);
        };
        // As the index reads a part.
        const std::function<void(std::string_view)> part = [&](std::string_view text) {
            forEachTermInline(text, lowered, countTerm);
        };
        for (std::size_t i = begin; i < end; ++i) {
            length = 0;
            searchParts(i, part);
            mine.totalLength += length;
            if (held.empty()) continue;
            mine.matches.push_back(static_cast<std::uint32_t>(i));
            mine.matches.push_back(length);
            mine.matches.push_back(static_cast<std::uint32_t>(held.size()));
            for (std::uint32_t term : held) {
                ++mine.documentFrequency[term];
                mine.matches.push_back(term);
                mine.matches.push_back(frequency[term]);
                frequency[term] = 0;
            }
            held.clear();
        }
    };
    const auto eachRun = [&](const std::function<void(std::size_t)>& task) {
        // Someone waits for the answer: ahead of other work on the pool, such as an index build.
        if (runs > 1)
            pool->run(runs, task, WorkPool::Priority::urgent);
        else
            task(0);
    };
    eachRun(scan);

    std::uint64_t totalLength = 0;
    std::vector<std::uint32_t> documentFrequency(termCount, 0);
    for (const RunCounts& run : counted) {
        totalLength += run.totalLength;
        for (std::size_t t = 0; t < termCount; ++t) documentFrequency[t] += run.documentFrequency[t];
    }
    const double averageLength = bm25::averageLength(totalLength, count);
    std::vector<double> idf(termCount);
    for (std::size_t t = 0; t < termCount; ++t) idf[t] = bm25::idf(count, documentFrequency[t]);

    // Each run's best for each query, then the best of those: a position comes first by score, then
    // by position, so the best of the runs' best are the best of all.
    std::vector<std::vector<std::vector<Scored>>> best(runs);
    eachRun([&](std::size_t run) {
        const std::vector<std::uint32_t>& matches = counted[run].matches;
        std::vector<std::uint32_t> frequency(termCount, 0);
        best[run].resize(queries.size());
        for (std::size_t q = 0; q < queries.size(); ++q) {
            BestOf kept(topK);
            for (std::size_t k = 0; k < matches.size();) {
                const std::uint32_t entry = matches[k], length = matches[k + 1], held = matches[k + 2];
                const std::size_t pairs = k + 3, next = pairs + 2 * std::size_t{held};
                for (std::size_t p = pairs; p < next; p += 2) frequency[matches[p]] = matches[p + 1];
                // In query-term order from 0.0, as the index adds them; a term the entry lacks adds nothing.
                const double factor = bm25::lengthFactor(length, averageLength);
                double score = 0.0;
                for (std::uint32_t term : queryOrder[q])
                    if (frequency[term] > 0) score += bm25::contribution(idf[term], factor, frequency[term]);
                for (std::size_t p = pairs; p < next; p += 2) frequency[matches[p]] = 0;
                if (score > 0.0) kept.offer({entry, score});
                k = next;
            }
            best[run][q] = kept.take();
        }
    });
    for (std::size_t q = 0; q < queries.size(); ++q) {
        BestOf kept(topK);
        for (std::size_t run = 0; run < runs; ++run)
            for (const Scored& s : best[run][q]) kept.offer(s);
        results[q] = kept.take();
    }
    return results;
}

}  // namespace lumisk::search
