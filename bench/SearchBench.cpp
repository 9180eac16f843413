// Keyword and vector search at 10,000 and 100,000 chunks, and hybrid fusion.
//
// Chunks are generated text (about 80 words each from a 20,000-word vocabulary with a Zipf-like
// spread) with 384-dimension embeddings. The vector figures use a query vector computed beforehand,
// so they time the scoring, not the model server. Indexes are built per request in the studio, so
// the keyword build is timed as well, on the work pool and on one thread.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "knowledge/CompositeSearcher.hpp"
#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/CosineRanking.hpp"

namespace {

using namespace lumisk;
using namespace lumisk::knowledge;

constexpr int kDimensions = 384;
constexpr int kWordsPerChunk = 80;
constexpr int kChunksPerSource = 50;
constexpr int kVocabulary = 20'000;

std::string wordFor(int n)
{
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru",  "sa",
                                      "ti", "vo", "ze", "qu", "bra", "est"};
    std::string w;
    do {
        w += syllables[n % 12];
        n /= 12;
    } while (n > 0);
    return w;
}

struct Corpus {
    SearchEntries entries;
    std::vector<double> query;
    std::string queryText;
};

// One corpus per size, built once and kept for every benchmark that uses it.
const Corpus& corpus(int chunks)
{
    static std::map<int, std::unique_ptr<Corpus>> made;
    auto& slot = made[chunks];
    if (slot) return *slot;
    slot = std::make_unique<Corpus>();
    std::mt19937_64 random(chunks);
    std::vector<double> weights;
    for (int i = 0; i < kVocabulary; ++i) weights.push_back(1.0 / (i + 10));
    std::discrete_distribution<int> word(weights.begin(), weights.end());
    std::normal_distribution<double> normal;

    std::vector<model::ChunkEntry> entries;
    entries.reserve(static_cast<std::size_t>(chunks));
    auto source = std::make_shared<model::SourceDocument>();
    for (int c = 0; c < chunks; ++c) {
        if (c % kChunksPerSource == 0) {
            source = std::make_shared<model::SourceDocument>();
            source->name = "source-" + std::to_string(c / kChunksPerSource) + ".md";
        }
        model::DocumentChunk chunk;
        chunk.index = c % kChunksPerSource;
        for (int w = 0; w < kWordsPerChunk; ++w) {
            if (w) chunk.text += ' ';
            chunk.text += wordFor(word(random));
        }
        chunk.contextualNote = "Section " + std::to_string(c % 17) + " of " + source->name;
        std::vector<double> v(kDimensions);
        for (double& x : v) x = normal(random);
        chunk.embedding = model::Embedding(std::move(v));
        entries.push_back({source, std::move(chunk)});
    }
    slot->entries = shareEntries(std::move(entries));
    slot->query.resize(kDimensions);
    for (double& x : slot->query) x = normal(random);
    // A common, a middling and a rare word.
    slot->queryText = wordFor(3) + " " + wordFor(400) + " " + wordFor(9000);
    return *slot;
}

void KeywordBuild(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KeywordIndex index(c.entries);
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void KeywordSearch(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    const KeywordIndex index(c.entries);
    for (auto _ : state) benchmark::DoNotOptimize(index.search(c.queryText, 18));
}

void VectorScoring(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    const VectorIndex index(c.entries, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(index.search(std::span<const double>(c.query), 18));
    state.SetBytesProcessed(state.iterations() * state.range(0) * kDimensions * 8);
}

// The keyword index built on this thread alone (KeywordBuild tokenises on the work pool).
void KeywordBuildOneThread(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        search::Bm25Index::Builder builder;
        for (const auto& entry : *c.entries) builder.add(entry.chunk.searchText());
        benchmark::DoNotOptimize(builder.build());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The chunks' own embeddings ranked with the scan split over the work pool.
void VectorScoringPool(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::vector<std::span<const double>> vectors;
    for (const auto& entry : *c.entries) vectors.emplace_back(entry.chunk.embedding->values());
    const search::CosineOptions options{search::CosineKernel::automatic, &search::WorkPool::shared()};
    for (auto _ : state) benchmark::DoNotOptimize(search::rankByCosine(c.query, vectors, 18, options));
    state.SetBytesProcessed(state.iterations() * state.range(0) * kDimensions * 8);
}

// The same embeddings copied once into one aligned block, on this thread.
void VectorBlockScoring(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    std::vector<std::span<const double>> vectors;
    for (const auto& entry : *c.entries) vectors.emplace_back(entry.chunk.embedding->values());
    const search::VectorBlock block(vectors);
    for (auto _ : state) benchmark::DoNotOptimize(block.rank(c.query, 18));
    state.SetBytesProcessed(state.iterations() * state.range(0) * kDimensions * 8);
}

// A whole hybrid search at top 6 (both methods 18 deep, then fusion), the query already embedded.
void HybridSearch(benchmark::State& state)
{
    const Corpus& c = corpus(static_cast<int>(state.range(0)));
    const auto searcher = CompositeSearcher::make(
        model::IndexKind::hybrid, c.entries,
        [&](const std::string&, const std::string&) -> std::optional<std::vector<double>> {
            return c.query;
        });
    for (auto _ : state) benchmark::DoNotOptimize(searcher.search(c.queryText, 6));
}

// The fusion step alone: two lists of 18 (top 6, widened).
void HybridFusion(benchmark::State& state)
{
    const Corpus& c = corpus(10'000);
    std::vector<ScoredEntry> keyword, vector;
    for (int i = 0; i < 18; ++i) {
        keyword.push_back({&(*c.entries)[static_cast<std::size_t>(i * 7)], 20.0 - i});
        vector.push_back({&(*c.entries)[static_cast<std::size_t>(i * 5)], 0.9 - i * 0.01});
    }
    for (auto _ : state) benchmark::DoNotOptimize(CompositeSearcher::fuse(keyword, vector, 6));
}

BENCHMARK(KeywordBuild)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordBuildOneThread)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(KeywordSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(VectorScoring)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorScoringPool)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorBlockScoring)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(HybridSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(HybridFusion)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
