// The three chunkers with default settings (target 400 tokens, 10 % overlap) on a ~50 MB Markdown
// corpus made in memory: headings of levels 1 to 3, paragraphs of varied length, some accented
// words and emoji, and CR LF line ends in a small part. Goals on one core: fixed 50 MB/s,
// heading-aware and paragraph 20 MB/s.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "knowledge/DocumentIngestion.hpp"

namespace {

using namespace lumisk::knowledge;

// 50 × 1,048,576 = 52,428,800 bytes, a lower bound: the corpus is finished to the end of the
// section that reaches it.
constexpr std::size_t kCorpusBytes = 50u << 20;

const std::string& corpus()
{
    static const std::string text = [] {
        const std::vector<std::string> words = {
            "the",      "index",   "keeps",      "every",  "chunk",     "of",       "a",      "source",
            "and",      "its",     "breadcrumb", "search", "ranks",     "passages", "by",     "keyword",
            "vector",   "score",   "with",       "model",  "notes",     "question", "answer", "build",
            "settings", "overlap", "target",     "tokens", "paragraph", "heading"};
        const std::vector<std::string> rare = {"caf\u00e9",           "na\u00efve",     "r\u00e9sum\u00e9",
                                               "Stra\u00dfe",         "e\u0301t\u00e9", "\U0001F600",
                                               "\U0001F44D\U0001F3FD"};
        // A fixed seed and plain integer arithmetic give the same corpus on every run, so chunk
        // counts and times can be compared between builds.
        std::uint64_t state = 42;
        auto next = [&state](std::uint64_t bound) {
            // The product wraps modulo 2^64, which is well defined for unsigned numbers. The shift
            // drops the low bits, the least random ones of such a generator, and the remainder
            // gives 0 to bound - 1, so bound must not be 0.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (state >> 33) % bound;
        };
        std::string out;
        out.reserve(kCorpusBytes + 4096);
        while (out.size() < kCorpusBytes) {
            const bool crlf = next(20) == 0;  // about 5 % of sections
            const char* lineEnd = crlf ? "\r\n" : "\n";
            const std::uint64_t level = 1 + next(3);
            // The size is read after the marks and the word are appended, so a level 2 heading at
            // the very start becomes "## Section 11": 2 marks and 9 characters. As the text only
            // grows, no two headings get the same number.
            out.append(level, '#').append(" Section ").append(std::to_string(out.size())).append(lineEnd);
            out += lineEnd;
            // The number of paragraphs (1 to 6) is drawn once, in the loop's initializer, as is
            // the number of words (5 to 154) below. In the condition it would be drawn anew at
            // each step.
            for (std::uint64_t p = 0, paragraphs = 1 + next(6); p < paragraphs; ++p) {
                for (std::uint64_t w = 0, count = 5 + next(150); w < count; ++w) {
                    out += next(25) == 0 ? rare[next(rare.size())] : words[next(words.size())];
                    if (next(12) == 0) {
                        out += ".";
                        out += lineEnd;
                    } else {
                        out += ' ';
                    }
                }
                // After a word that ended in a space, the first line end closes the line and the
                // second leaves the blank line that separates paragraphs.
                out += lineEnd;
                out += lineEnd;
            }
        }
        return out;
    }();
    return text;
}

void report(benchmark::State& state, std::size_t chunks)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
    state.counters["chunks"] = static_cast<double>(chunks);
}

// One chunker over the corpus, already in memory.
void BM_Chunks(benchmark::State& state)
{
    const std::string& text = corpus();  // made once, outside the timing
    // The argument is the strategy's enum value as an integer, as eachStrategy registered it, and
    // is cast back here.
    const DocumentIngestion::ChunkingInputs inputs{
        static_cast<lumisk::model::ChunkingStrategy>(state.range(0)), 400, 10};
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto result = DocumentIngestion::chunkText(text, "Corpus", inputs);
        chunks = result.size();
        benchmark::DoNotOptimize(result);
    }
    report(state, chunks);
    state.SetLabel(std::string(lumisk::wire::textOf(inputs.strategy)));
}

// The whole reading of one file as an import does it: the read, the UTF-8 check, the chunker.
void BM_IngestFile(benchmark::State& state)
{
    // Written once per process, before the first timed loop. Binary mode keeps the CR LF ends as
    // they are, and the temporary stream is closed at the end of its statement, so the file is
    // complete before it is read.
    static const std::filesystem::path path = [] {
        const auto file = std::filesystem::temp_directory_path() / "lumisk-ingestion-bench.md";
        std::ofstream(file, std::ios::binary)
            .write(corpus().data(), static_cast<std::streamsize>(corpus().size()));
        return file;
    }();
    const DocumentIngestion::ChunkingInputs inputs{
        static_cast<lumisk::model::ChunkingStrategy>(state.range(0)), 400, 10};
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto ingested = DocumentIngestion::ingestFile(path.string(), std::nullopt, inputs);
        if (!ingested) state.SkipWithError(ingested.error().message().c_str());
        // A failed read has no chunks to count, so 0 is reported beside the error.
        chunks = ingested ? ingested->chunks.size() : 0;
        benchmark::DoNotOptimize(ingested);
    }
    report(state, chunks);
    state.SetLabel(std::string(lumisk::wire::textOf(inputs.strategy)));
}

void eachStrategy(benchmark::internal::Benchmark* benchmark)
{
    // One run is registered per strategy that allCases lists, so the benchmarks name none
    // themselves.
    for (auto strategy : lumisk::wire::allCases<lumisk::model::ChunkingStrategy>())
        benchmark->Arg(static_cast<int>(strategy))->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_IngestFile)->Apply(eachStrategy);
BENCHMARK(BM_Chunks)->Apply(eachStrategy);
BENCHMARK_MAIN();
