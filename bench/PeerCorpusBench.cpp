// Our keyword index and cosine ranking on the synthetic corpus of the peer harness, timed the way the
// harness times its peers, printing the same RESULT lines so that bench/peers-compare can put them
// side by side.
//
// PeerCorpusBench --dir DIR [--queries 1000] [--warmup 100] [--vector-queries 200] [--threads N]
//                 [--out PREFIX]
//
// DIR holds corpus.jsonl, queries.jsonl, corpus.f64 and queries.f64 (384 values a row). Keyword:
// the index is built from the chunk texts on one thread and then on the work pool (the two indexes
// must be equal), and each query's top 10 is timed one by one after a warm-up. Vector: the top 10 of
// each query vector over one aligned block on one thread and on the pool, and over one allocation
// per chunk (how the studio's chunks hold their embeddings) on one thread. With --out, the top-10
// lists go to PREFIX.keyword.topk and PREFIX.vector.topk ("qid id id …", the harness's format).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/CosineRanking.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace {

using namespace lumisk::search;
using Clock = std::chrono::steady_clock;
// Shared by the row reader, the query spans and the size figures: one row is 384 * 8 = 3072 bytes,
// so a corpus of another width needs this changed.
constexpr std::size_t kDimensions = 384;
constexpr std::size_t kTopK = 10;

// Clock is the steady clock, so a change of the wall clock during a run can't distort or reverse
// an interval.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark that never
// falls: each later RESULT line also carries the peak of the stages before it.
double peakRssMib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Percentiles {
    double p50 = 0, p95 = 0;
};

// The harness's definitions: the median (mean of the middle two for an even count) and the 95th
// percentile by nearest rank.
Percentiles percentiles(std::vector<double> ms)
{
    // The samples come in by value, so sorting them leaves the caller's order alone. With no
    // samples both figures stay 0, which also keeps the index arithmetic below from running on n =
    // 0.
    Percentiles p;
    if (ms.empty()) return p;
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    p.p50 = n % 2 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
    // The rank counts from 1, hence the - 1 below. Ten samples give ceil(9.5) = 10, so ms[9], the
    // largest; one sample gives rank 1, so ms[0]. The clamp keeps the rank inside the samples
    // whatever the rounding.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    p.p95 = ms[std::clamp<std::size_t>(rank, 1, n) - 1];
    return p;
}

std::vector<std::string> readTexts(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open " + file.string() + ": run the peer harness first");
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto record = nlohmann::json::parse(line);
        // Each id must equal the text's position, so the third non-empty line must hold id 2. The
        // rankings return positions and writeTopK prints them as ids, which is right only while
        // this holds. A missing field or malformed JSON throws and ends the run in main.
        const auto id = record.at("id").get<std::size_t>();
        if (id != texts.size()) throw std::runtime_error(file.string() + ": ids are not 0, 1, 2, … in order");
        texts.push_back(record.at("text").get<std::string>());
    }
    return texts;
}

// The rows of a raw float64 file of 384 values a row, each row in its own allocation (as the
// studio's chunks hold their embeddings) or, with `flat`, all in rows[0].
std::vector<std::vector<double>> readRows(const std::filesystem::path& file, bool flat)
{
    const auto bytes = std::filesystem::file_size(file);
    constexpr std::size_t rowBytes = kDimensions * sizeof(double);
    if (bytes % rowBytes != 0) throw std::runtime_error(file.string() + ": not rows of 384 float64 values");
    const std::size_t count = bytes / rowBytes;
    std::ifstream in(file, std::ios::binary);
    // With flat there is one vector even for an empty file, so the caller may take element 0
    // without a check.
    std::vector<std::vector<double>> rows(flat ? 1 : count);
    if (flat) rows[0].resize(count * kDimensions);
    for (std::size_t r = 0; r < count; ++r) {
        // In flat mode row r starts r * 384 values into the one vector, already at full size.
        // Otherwise the comma expression first sizes the row and then yields its address; the
        // order matters, as resizing may move the storage.
        double* into =
            flat ? rows[0].data() + r * kDimensions : (rows[r].resize(kDimensions), rows[r].data());
        // The bytes go straight into the doubles with no conversion, so the file must have this
        // machine's byte order.
        if (!in.read(reinterpret_cast<char*>(into), rowBytes))
            throw std::runtime_error("cannot read " + file.string());
    }
    return rows;
}

void writeTopK(const std::string& path, const std::vector<std::vector<Scored>>& lists)
{
    std::ofstream out(path);
    for (std::size_t q = 0; q < lists.size(); ++q) {
        // Each query gets a line even when its list is empty; the line then holds just the query
        // number.
        out << q;
        for (const Scored& s : lists[q]) out << ' ' << s.position;
        out << '\n';
    }
}

// Times each query once, after running the first `warmup` of them untimed.
Percentiles timeQueries(std::size_t count, std::size_t warmup, const std::function<void(std::size_t)>& query)
{
    // The warm-up calls the same function as the timed pass, so whatever the query stores or
    // counts happens twice for these queries. Callers must allow for that. A warm-up larger than
    // the count is cut to it.
    for (std::size_t q = 0; q < std::min(warmup, count); ++q) query(q);
    std::vector<double> ms;
    ms.reserve(count);
    for (std::size_t q = 0; q < count; ++q) {
        const auto start = Clock::now();
        query(q);
        ms.push_back(secondsSince(start) * 1000.0);
    }
    return percentiles(ms);
}

int run(const std::map<std::string, std::string>& args)
{
    // Returns a copy, so the temporaries passed as defaults needn't outlive the call.
    const auto arg = [&](const std::string& key, const std::string& otherwise) {
        const auto found = args.find(key);
        return found == args.end() ? otherwise : found->second;
    };
    const std::filesystem::path dir = arg("dir", "");
    if (dir.empty()) throw std::runtime_error("--dir DIR is required (a corpus folder of the peer harness)");
    const std::size_t queryCount = std::stoul(arg("queries", "1000"));
    const std::size_t warmup = std::stoul(arg("warmup", "100"));
    const std::size_t vectorQueryCount = std::stoul(arg("vector-queries", "200"));
    const unsigned threads = static_cast<unsigned>(
        std::stoul(arg("threads", std::to_string(std::thread::hardware_concurrency()))));
    const std::string out = arg("out", "");
    // The pool gets one less than the requested threads, and 0 for a request of 0 or 1, so the
    // unsigned subtraction can't wrap. Output lines print pool.concurrency() rather than the
    // requested number.
    WorkPool pool(threads > 1 ? threads - 1 : 0);

    auto start = Clock::now();
    const std::vector<std::string> texts = readTexts(dir / "corpus.jsonl");
    std::vector<std::string> queryTexts = readTexts(dir / "queries.jsonl");
    const std::vector<std::vector<double>> embeddings = readRows(dir / "corpus.f64", false);
    const std::vector<double> queryVectors = std::move(readRows(dir / "queries.f64", true)[0]);
    const std::size_t queryRows = queryVectors.size() / kDimensions;
    // Row i must be the embedding of text i. Unequal counts would pair them wrongly, and the sizes
    // below use n for both.
    if (embeddings.size() != texts.size())
        throw std::runtime_error("corpus.f64 and corpus.jsonl differ in rows");
    const double loadSeconds = secondsSince(start);
    // The smaller of the two sizes means this can only shorten the list, never pad it with empty
    // queries.
    queryTexts.resize(std::min(queryTexts.size(), queryCount));
    const std::size_t n = texts.size();
    // Taken before any index or block exists, so the memory line at the end can set the loaded
    // data's peak against the final one.
    const double loadedMib = peakRssMib();
    std::size_t textBytes = 0;
    for (const auto& t : texts) textBytes += t.size();
    // Flushes after each line, so finished results get out even if a later stage throws or stdout
    // is a pipe.
    const auto result = [&](const std::string& fields) {
        std::printf("RESULT tool=lumisk n=%zu k=%zu %s\n", n, kTopK, fields.c_str());
        std::fflush(stdout);
    };
    const auto fixed = [](double x, int digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", digits, x);
        return std::string(buffer);
    };

    // Keyword.
    const auto textOf = [&](std::size_t i) { return texts[i]; };
    start = Clock::now();
    Bm25Index::Builder builder;
    for (const auto& text : texts) builder.add(text);
    const Bm25Index serial = builder.build();
    const double serialSeconds = secondsSince(start);
    start = Clock::now();
    // textOf returns a copy of the text, so the pooled build time includes copying the strings it
    // asks for, unlike the serial loop above.
    const Bm25Index pooled = Bm25Index::build(n, textOf, &pool);
    const double pooledSeconds = secondsSince(start);
    // Must come before any keyword result is printed: the searches run on the serial index alone,
    // and the pooled line reuses their percentiles on the strength of this equality.
    if (!(pooled == serial))
        throw std::runtime_error("the index built on the pool differs from the serial one");
    std::printf("CHECK lumisk keyword index built on %u threads equals the one-thread build: yes\n",
                pool.concurrency());

    std::vector<std::vector<Scored>> keywordTop(queryTexts.size());
    const Percentiles keyword = timeQueries(queryTexts.size(), warmup, [&](std::size_t q) {
        // The warm-up pass fills the same slot first and the timed pass overwrites it, so each
        // query ends with one list.
        keywordTop[q] = serial.search(queryTexts[q], kTopK);
    });
    const double indexMib = static_cast<double>(serial.bytes()) / 1048576.0;
    result("kind=keyword threads=1 queries=" + std::to_string(queryTexts.size()) + " build_s=" +
           fixed(serialSeconds, 3) + " p50_ms=" + fixed(keyword.p50, 4) + " p95_ms=" + fixed(keyword.p95, 4) +
           " load_s=" + fixed(loadSeconds, 2) + " index_mib=" + fixed(indexMib, 1) +
           " terms=" + std::to_string(serial.termCount()) + " rss_mib=" + fixed(peakRssMib(), 0));
    result("kind=keyword threads=" + std::to_string(pool.concurrency()) +
           " queries=" + std::to_string(queryTexts.size()) + " build_s=" + fixed(pooledSeconds, 3) +
           " p50_ms=" + fixed(keyword.p50, 4) + " p95_ms=" + fixed(keyword.p95, 4) +
           " rss_mib=" + fixed(peakRssMib(), 0));

    // Vector.
    std::vector<std::span<const double>> spans(embeddings.begin(), embeddings.end());
    start = Clock::now();
    // The spans only point into embeddings, which must stay alive and unresized as long as they
    // are used, here and in the per-chunk passes.
    const VectorBlock block(spans);
    const double blockSeconds = secondsSince(start);
    // Limited by the rows in queries.f64, not by --queries, so the vector and keyword passes can
    // cover different numbers of queries.
    const std::size_t vectorQueries = std::min(vectorQueryCount, queryRows);
    const auto queryVector = [&](std::size_t q) {
        return std::span<const double>(queryVectors.data() + q * kDimensions, kDimensions);
    };
    // The bytes one query scans, in units of 1e9. For 100,000 chunks that is 0.3072, so a median
    // of 10 ms reports 0.3072 / 0.010 = 30.7 GB/s.
    const double gigabytes = static_cast<double>(n * kDimensions * sizeof(double)) / 1e9;
    std::vector<std::vector<Scored>> vectorTop(vectorQueries);
    const auto vectorResult = [&](const std::string& mode, unsigned usedThreads, const Percentiles& p) {
        result("kind=vector mode=" + mode + " threads=" + std::to_string(usedThreads) +
               " queries=" + std::to_string(vectorQueries) + " build_s=" + fixed(blockSeconds, 3) +
               " p50_ms=" + fixed(p.p50, 3) + " p95_ms=" + fixed(p.p95, 3) +
               " gbps=" + fixed(gigabytes / (p.p50 / 1000.0), 1) +
               " block_mib=" + fixed(static_cast<double>(block.bytes()) / 1048576.0, 1) +
               " rss_mib=" + fixed(peakRssMib(), 0));
    };
    // The vector passes have their own warm-up of up to 20 queries; --warmup affects the keyword
    // pass alone.
    const std::size_t vectorWarmup = std::min<std::size_t>(20, vectorQueries);
    // This pass must run first: its lists are the reference that the pool, per-chunk and scalar
    // passes compare with, and the ones written to the vector file.
    const Percentiles blockOne = timeQueries(vectorQueries, vectorWarmup, [&](std::size_t q) {
        vectorTop[q] = block.rank(queryVector(q), kTopK);
    });
    vectorResult("block", 1, blockOne);
    // Counts mismatching comparisons, not queries, since a warmed-up query is compared twice in a
    // pass. Only zero or non-zero matters below.
    std::size_t differing = 0;
    const Percentiles blockPool = timeQueries(vectorQueries, vectorWarmup, [&](std::size_t q) {
        // The comparison adds 0 or 1, and it lies inside the timed interval along with the
        // ranking.
        differing += block.rank(queryVector(q), kTopK, {CosineKernel::automatic, &pool}) != vectorTop[q];
    });
    vectorResult("block", pool.concurrency(), blockPool);
    const Percentiles spansOne = timeQueries(vectorQueries, vectorWarmup, [&](std::size_t q) {
        differing += rankByCosine(queryVector(q), spans, kTopK) != vectorTop[q];
    });
    vectorResult("per-chunk", 1, spansOne);
    const Percentiles scalarOne =
        timeQueries(std::min<std::size_t>(vectorQueries, 50), 5, [&](std::size_t q) {
            differing +=
                rankByCosine(queryVector(q), spans, kTopK, {CosineKernel::scalar, nullptr}) != vectorTop[q];
        });
    vectorResult("per-chunk-scalar", 1, scalarOne);
    std::printf(
        "CHECK lumisk vector top-10 (scores and order) of the block, the pool, one allocation per chunk and "
        "the scalar loop identical: %s\n",
        differing == 0 ? "yes" : "NO");

    // The payload alone: text bytes plus embedding values, without container overhead or the
    // queries. At 100,000 chunks the embeddings account for about 293 MiB.
    const double dataMib = static_cast<double>(textBytes + n * kDimensions * sizeof(double)) / 1048576.0;
    result("kind=memory loaded_mib=" + fixed(loadedMib, 0) + " data_mib=" + fixed(dataMib, 0) +
           " index_mib=" + fixed(indexMib, 1) + " block_mib=" +
           fixed(static_cast<double>(block.bytes()) / 1048576.0, 1) + " rss_mib=" + fixed(peakRssMib(), 0));

    if (!out.empty()) {
        writeTopK(out + ".keyword.topk", keywordTop);
        writeTopK(out + ".vector.topk", vectorTop);
    }
    // A mismatch still prints all results and writes the lists, so they can be inspected, but the
    // exit status becomes 1.
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        // Arguments come strictly in pairs, so an option standing last without a value gets the
        // usage text and status 2, apart from the 1 of a failed run.
        if (key.rfind("--", 0) != 0 || i + 1 == argc) {
            std::fprintf(stderr,
                         "usage: PeerCorpusBench --dir DIR [--queries N] [--warmup N] [--vector-queries N] "
                         "[--threads N] [--out PREFIX]\n");
            return 2;
        }
        // Drops the two dashes and steps past the value: "--threads 4" stores "4" under "threads".
        // A repeated option keeps its last value, and an unknown one is stored but never looked
        // up.
        args[key.substr(2)] = argv[++i];
    }
    // Also catches what std::stoul throws on a value that isn't a number, so a bad option ends
    // with a message and status 1.
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PeerCorpusBench: %s\n", e.what());
        return 1;
    }
}
