#include "lumisk/search/Bm25Index.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::search {
namespace {

constexpr double kK1 = 1.5;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;  // 1 − b
constexpr double kK1PlusOne = 2.5;   // k1 + 1

}  // namespace

std::uint32_t Bm25Index::Builder::idOf(std::string_view term)
{
    auto found = termIds_.find(term);
    if (found != termIds_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(postings_.size());
    termIds_.emplace(std::string(term), id);
    postings_.emplace_back();
    return id;
}

void Bm25Index::Builder::addIds(std::vector<std::uint32_t>& ids)
{
    const auto entry = static_cast<std::uint32_t>(lengths_.size());
    lengths_.push_back(static_cast<std::uint32_t>(ids.size()));
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i;
        while (j < ids.size() && ids[j] == ids[i]) ++j;
        postings_[ids[i]].push_back({entry, static_cast<std::uint32_t>(j - i)});
        i = j;
    }
}

void Bm25Index::Builder::add(std::string_view searchText)
{
    scratch_.clear();
    forEachTerm(searchText, [this](std::string_view term) { scratch_.push_back(idOf(term)); });
    addIds(scratch_);
}

void Bm25Index::Builder::addTerms(const std::vector<std::string>& terms)
{
    scratch_.clear();
    for (const std::string& term : terms) scratch_.push_back(idOf(term));
    addIds(scratch_);
}

Bm25Index Bm25Index::Builder::build()
{
    Bm25Index index;
    index.termIds_ = std::move(termIds_);
    index.postings_ = std::move(postings_);
    index.lengths_ = std::move(lengths_);
    *this = Builder();

    const std::size_t count = index.lengths_.size();
    double total = 0.0;
    for (std::uint32_t length : index.lengths_) total += static_cast<double>(length);
    index.averageLength_ = count == 0 ? 0.0 : total / static_cast<double>(count);

    // Everything below is what the formula computes per query, evaluated once with the same
    // operations in the same order, so the scores are unchanged to the last bit.
    const double n = static_cast<double>(count);
    index.idf_.reserve(index.postings_.size());
    for (const auto& postings : index.postings_) {
        const double df = static_cast<double>(postings.size());
        index.idf_.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
    }
    // Raised to 1 so that a corpus of empty or one-term entries never divides by zero.
    const double averageLength = index.averageLength_ <= 1.0 ? 1.0 : index.averageLength_;
    index.lengthFactor_.reserve(count);
    for (std::uint32_t length : index.lengths_)
        index.lengthFactor_.push_back((static_cast<double>(length) * kB / averageLength + kOneMinusB) * kK1);
    return index;
}

std::size_t Bm25Index::documentFrequency(std::string_view term) const
{
    auto found = termIds_.find(term);
    return found == termIds_.end() ? 0 : postings_[found->second].size();
}

std::vector<Scored> Bm25Index::search(std::string_view query, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    return searchTerms(queryTerms(query), topK);
}

std::vector<Scored> Bm25Index::searchTerms(const std::vector<std::string>& terms, std::size_t topK) const
{
    if (size() == 0 || topK == 0) return {};
    std::vector<std::uint32_t> ids;
    std::unordered_set<std::string_view> seen;
    for (const std::string& term : terms) {
        if (!seen.insert(term).second) continue;
        auto found = termIds_.find(term);
        if (found != termIds_.end()) ids.push_back(found->second);
    }
    if (ids.empty()) return {};

    // Each entry's score starts at 0.0 and receives the contributions of the query terms it holds
    // in query-term order, exactly as a scan entry by entry would add them. The per-entry buffers
    // belong to the thread and are reused, so a search pays only for the entries it reaches
    // (allocating and clearing them afresh cost more than the scoring on large indexes).
    thread_local std::vector<double> scores;
    thread_local std::vector<std::uint8_t> reached;
    thread_local std::vector<std::uint32_t> reachedEntries;
    if (scores.size() < size()) {
        scores.resize(size(), 0.0);
        reached.resize(size(), 0);
    }
    reachedEntries.clear();
    for (std::uint32_t id : ids) {
        const double idf = idf_[id];
        for (const Posting& p : postings_[id]) {
            const double tf = static_cast<double>(p.frequency);
            const double denominator = lengthFactor_[p.entry] + tf;
            scores[p.entry] += (tf * kK1PlusOne * idf) / denominator;
            if (!reached[p.entry]) {
                reached[p.entry] = 1;
                reachedEntries.push_back(p.entry);
            }
        }
    }
    BestOf best(topK);
    for (std::uint32_t entry : reachedEntries) {
        if (scores[entry] > 0.0) best.offer({entry, scores[entry]});
        scores[entry] = 0.0;
        reached[entry] = 0;
    }
    return best.take();
}

}  // namespace lumisk::search
