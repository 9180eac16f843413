// Searching a loaded studio project of the peer harness's corpus the way the studio does: opened
// from its project file, the first keyword question answered by a scan of the chunks, the keyword
// index built by the window's search cache after that answer, later questions answered by searchers
// the cache hands out. Prints RESULT lines for bench/peers-compare.
//
// ProjectSearchBench --dir DIR [--queries 1000] [--vector-queries 200] [--project FILE] [--prefault-mib N]
//
// DIR is a corpus folder of the peer harness (corpus.jsonl, queries.jsonl, corpus.f64, queries.f64).
// The project (one index of the corpus's chunks, 50 to a source, with their embeddings) is written
// to FILE (default DIR/lumisk-project.lumisk) when it is missing or older than the corpus. Measured:
//   - the first keyword question counted from opening the file (reading and decoding it, the
//     document taking it, then the question scanning the chunks), and
//     counted from the moment the document has it, each in a studio started afresh (this program run
//     again with --first-only cold|warm): cold, with the project file dropped from the page cache
//     first (posix_fadvise DONTNEED after its dirty pages are written; the share of it still cached
//     is reported), as after a reboot or a day's other work; warm, with the file read through first,
//     as right after saving it (kind=project-first cache=cold|warm). Then once more in this process
//     (kind=project first_question_s), warm. With --prefault-mib N, N MiB of memory are touched and
//     handed back right before each opening (see touchAndHandBack);
//   - questions asked while the keyword index that the first question called for is built (they
//     scan; asked only until the window hears of the build's end), and how long the build takes to that;
//   - repeat keyword questions (a searcher from the cache, then the search), p50 and p95, and the
//     index's search scoring every entry it reaches, nothing skipped, whose top 10 must be the same;
//   - the scan against the index on every question: top 10 positions and scores identical to the
//     last bit, one question to a scan for the first 50, all of them in scans of 50 questions; and a
//     scan of 1, 8, 32 and 128 questions at once, timed (what an evaluation chooses by);
//   - memory: the loaded project, and what the search structures add to it;
//   - vector top 10 over the cache's block, which reads the embeddings where the records keep them;
//   - the first question as it was answered before the cache: every chunk copied, an index built.
// With DIR/lumisk.keyword.topk and DIR/lumisk.vector.topk (PeerCorpusBench --out DIR/lumisk), the
// top-10 lists are checked against the runtime's indexes over the same corpus. A HEAP line first says
// which heap served the run (the studio's is jemalloc).

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ProcessMemory.hpp"
#include "heap/Heap.hpp"
#include "knowledge/SearchCache.hpp"
#include "lumisk/search/Bm25Index.hpp"
#include "lumisk/search/Tokenizer.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "model/AppState.hpp"
#include "model/ProjectFile.hpp"
#include "query/QueryContext.hpp"
#include "support/LargeProject.hpp"

namespace {

using namespace lumisk;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr std::size_t kDimensions = 384;
constexpr std::size_t kTopK = 10;
constexpr std::size_t kChunksPerSource = 50;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(double bytes)
{
    return bytes / 1048576.0;
}

// Resident memory now, after handing freed heap back to the system, so that it counts what is held.
double residentMib()
{
    heap::returnFreedMemory();
    return mib(bench::statusBytes("VmRSS"));
}

std::string fixed(double x, int digits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, x);
    return buffer;
}

struct Percentiles {
    double p50 = 0, p95 = 0;
};

// As the harness: the median (mean of the middle two for an even count), the 95th by nearest rank.
Percentiles percentiles(std::vector<double> ms)
{
    Percentiles p;
    if (ms.empty()) return p;
    std::sort(ms.begin(), ms.end());
    const std::size_t n = ms.size();
    p.p50 = n % 2 ? ms[n / 2] : 0.5 * (ms[n / 2 - 1] + ms[n / 2]);
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    p.p95 = ms[std::clamp<std::size_t>(rank, 1, n) - 1];
    return p;
}

std::vector<std::string> readTexts(const fs::path& file)
{
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot open " + file.string() + ": run the peer harness first");
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto record = nlohmann::json::parse(line);
        if (record.at("id").get<std::size_t>() != texts.size())
            throw std::runtime_error(file.string() + ": ids are not 0, 1, 2, … in order");
        texts.push_back(record.at("text").get<std::string>());
    }
    return texts;
}

std::vector<double> readReals(const fs::path& file)
{
    const auto bytes = fs::file_size(file);
    if (bytes % (kDimensions * sizeof(double)) != 0)
        throw std::runtime_error(file.string() + ": not rows of 384 float64 values");
    std::vector<double> values(bytes / sizeof(double));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes)))
        throw std::runtime_error("cannot read " + file.string());
    return values;
}

// The corpus as one index: chunk i is "Chunk i" of source i ÷ 50, with its text and embedding.
void writeProject(const fs::path& dir, const fs::path& file)
{
    const std::vector<std::string> texts = readTexts(dir / "corpus.jsonl");
    const std::vector<double> embeddings = readReals(dir / "corpus.f64");
    if (embeddings.size() != texts.size() * kDimensions)
        throw std::runtime_error("corpus.f64 and corpus.jsonl differ in rows");
    const model::PersistedProject project = test::oneIndexProject(
        "Corpus", model::IndexKind::hybrid, texts.size(), kChunksPerSource, "Source",
        [&](std::size_t i, model::DocumentChunk& chunk) {
            chunk.breadcrumb.push_back("Chunk " + std::to_string(i));
            chunk.text = texts[i];
            chunk.tokenCount = static_cast<std::int64_t>(chunk.text.size() / 4);
            chunk.embedding = model::Embedding(
                std::vector<double>(embeddings.begin() + static_cast<std::ptrdiff_t>(i * kDimensions),
                                    embeddings.begin() + static_cast<std::ptrdiff_t>((i + 1) * kDimensions)));
        });
    const Status written = model::writeProjectFile(file, project);
    if (!written) throw std::runtime_error("cannot write the project: " + written.error().message());
}

// A chunk's corpus id: the number in its breadcrumb's "Chunk i".
std::size_t corpusID(const model::DocumentChunk& chunk)
{
    return std::stoul(chunk.breadcrumb.back().substr(6));
}

// The lines of a top-k file ("qid id id …"), by query.
std::map<std::size_t, std::string> readTopK(const fs::path& file)
{
    std::map<std::size_t, std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::size_t query = 0;
        if (fields >> query) lines[query] = line;
    }
    return lines;
}

// Opens the project as the studio does: read and decode the file, the document takes it. Nothing is
// built until a question asks.
std::unique_ptr<model::AppState> open(const fs::path& file, Clock::time_point* loaded = nullptr)
{
    auto state = std::make_unique<model::AppState>();
    {
        auto read = model::readProjectFile(file);
        if (!read) throw std::runtime_error("cannot read the project: " + read.error().message());
        state->apply(read.value(), nullptr);
    }
    if (loaded) *loaded = Clock::now();
    return state;
}

// The share of the file's pages in the page cache, in percent.
double cachedPercent(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    struct stat info {};
    ::fstat(fd, &info);
    const auto bytes = static_cast<std::size_t>(info.st_size);
    void* mapped = bytes > 0 ? mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED) return 0;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    double percent = 0;
    if (mincore(mapped, bytes, resident.data()) == 0) {
        const auto held =
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
        percent = 100.0 * static_cast<double>(held) / static_cast<double>(resident.size());
    }
    munmap(mapped, bytes);
    return percent;
}

// Cold: the file's pages leave the page cache (written first, since dirty pages stay). Warm: the
// file is read through, so that every page is cached. The share cached afterwards.
double setPageCache(const fs::path& file, bool cold)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    if (cold) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    } else {
        std::vector<char> buffer(std::size_t{8} << 20);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
    }
    ::close(fd);
    return cachedPercent(file);
}

// Memory touched and handed back at once. A virtual machine whose host takes back the memory its
// guest frees makes the first touch of fresh memory cost several times a touch of memory it backs
// (2.3 GB: 2.9-4.2 s against 0.21 s on the machine this was written on); opening a project right
// after this measures the studio instead of the host.
void touchAndHandBack(std::size_t mib)
{
    const std::size_t bytes = mib << 20;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("cannot map memory to touch");
    madvise(memory, bytes, MADV_HUGEPAGE);
    std::memset(memory, 1, bytes);
    munmap(memory, bytes);
}

std::shared_ptr<const knowledge::CompositeSearcher> searcher(model::AppState& state, model::IndexKind kind)
{
    std::shared_ptr<const knowledge::CompositeSearcher> made;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        made = co_await query::indexSearcher(state, state.selectedIndex().id, kind);
    }());
    return made;
}

int run(const std::map<std::string, std::string>& args)
{
    const auto arg = [&](const std::string& key, const std::string& otherwise) {
        const auto found = args.find(key);
        return found == args.end() ? otherwise : found->second;
    };
    const fs::path dir = arg("dir", "");
    if (dir.empty()) throw std::runtime_error("--dir DIR is required (a corpus folder of the peer harness)");
    const std::size_t queryCount = std::stoul(arg("queries", "1000"));
    const std::size_t vectorQueryCount = std::stoul(arg("vector-queries", "200"));
    const std::size_t prefaultMib = std::stoul(arg("prefault-mib", "0"));
    const fs::path file = arg("project", (dir / "lumisk-project.lumisk").string());
    const std::string firstOnly = arg("first-only", "");
    if (!firstOnly.empty() && firstOnly != "cold" && firstOnly != "warm")
        throw std::runtime_error("--first-only takes cold or warm");

    if (!fs::exists(file) || fs::last_write_time(file) < fs::last_write_time(dir / "corpus.jsonl")) {
        const auto start = Clock::now();
        writeProject(dir, file);
        std::fprintf(stderr, "ProjectSearchBench: wrote %s in %.1f s\n", file.c_str(), secondsSince(start));
    }
    std::vector<std::string> queries = readTexts(dir / "queries.jsonl");
    queries.resize(std::min(queries.size(), queryCount));
    const std::vector<double> queryVectors = readReals(dir / "queries.f64");
    const double baseline = residentMib();

    std::printf("HEAP %s\n", heap::description().c_str());
    std::size_t n = 0;
    const auto result = [&](const std::string& fields) {
        std::printf("RESULT tool=lumisk n=%zu k=%zu %s\n", n, kTopK, fields.c_str());
        std::fflush(stdout);
    };

    // The first question, as soon as the window has the project.
    const auto firstQuestion = [&](std::unique_ptr<model::AppState>& state, double& loadSeconds,
                                   double& afterLoadSeconds) {
        if (prefaultMib > 0) touchAndHandBack(prefaultMib);
        const auto start = Clock::now();
        Clock::time_point loaded;
        state = open(file, &loaded);
        loadSeconds = std::chrono::duration<double>(loaded - start).count();
        auto hits = searcher(*state, model::IndexKind::keyword)->search(queries.front(), kTopK);
        afterLoadSeconds = std::chrono::duration<double>(Clock::now() - loaded).count();
        if (hits.empty()) throw std::runtime_error("the first question found nothing");
        for (const auto& [id, chunks] : state->selectedIndex().chunksByDocument) n += chunks->size();
        return std::make_pair(secondsSince(start), hits);
    };
    std::unique_ptr<model::AppState> state;
    double loadSeconds = 0, afterLoadSeconds = 0;
    std::size_t keywordDifferingScan = 0;
    if (!firstOnly.empty()) {
        const double cached = setPageCache(file, firstOnly == "cold");
        const double seconds = firstQuestion(state, loadSeconds, afterLoadSeconds).first;
        result("kind=project-first cache=" + firstOnly + " cached_pct=" + fixed(cached, 1) +
               " load_s=" + fixed(loadSeconds, 3) + " first_question_s=" + fixed(seconds, 3) +
               " first_after_load_s=" + fixed(afterLoadSeconds, 3));
        return 0;
    }
    // The first question in studios started afresh: the file cold, then warm.
    for (const char* cache : {"cold", "warm"}) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::string> words = {self,
                                          "--dir",
                                          dir.string(),
                                          "--project",
                                          file.string(),
                                          "--queries",
                                          "1",
                                          "--prefault-mib",
                                          std::to_string(prefaultMib),
                                          "--first-only",
                                          cache};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        std::fflush(stdout);
        if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(std::string("the ") + cache + " first question failed");
    }
    // Then here, warm, for the rankings below.
    const auto [builtSeconds, firstHits] = firstQuestion(state, loadSeconds, afterLoadSeconds);
    result("kind=project-scan first_question_s=" + fixed(builtSeconds, 3) +
           " first_load_s=" + fixed(loadSeconds, 3) + " first_after_load_s=" + fixed(afterLoadSeconds, 3));
    auto& cache = knowledge::SearchCache::of(*state);
    const Uuid indexID = state->selectedIndex().id;

    // The build the first question called for starts once its answer is handled; questions asked
    // meanwhile scan. Its end is timed when the window would hear of it, and questions stop there: a
    // later one would use the index.
    std::vector<double> ms;
    bool building = false, indexBuilt = false;
    Clock::time_point builtAt;
    const QMetaObject::Connection started =
        QObject::connect(&cache, &knowledge::SearchCache::keywordIndexStarted, [&] { building = true; });
    const QMetaObject::Connection ended =
        QObject::connect(&cache, &knowledge::SearchCache::keywordIndexBuilt, [&] {
            if (indexBuilt) return;
            indexBuilt = true;
            builtAt = Clock::now();
        });
    const auto buildStart = Clock::now();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (std::size_t q = 1; q < std::min<std::size_t>(queries.size(), 6) && !indexBuilt; ++q) {
        const auto begin = Clock::now();
        const auto asked = searcher(*state, model::IndexKind::keyword);
        if (indexBuilt) break;  // heard of while the searcher was made: it may hold the index
        asked->search(queries[q], kTopK);
        ms.push_back(secondsSince(begin) * 1000.0);
        QCoreApplication::processEvents();
    }
    while (building && !indexBuilt) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(started);
    QObject::disconnect(ended);
    const Percentiles duringBuild = percentiles(ms);
    const auto builtIndex = cache.partsNow(indexID, {true, false, true});
    // Without a build under way, partsNow built it here.
    const double buildSeconds =
        indexBuilt ? std::chrono::duration<double>(builtAt - buildStart).count() : secondsSince(buildStart);
    result("kind=project-build started_by_first_question=" + std::string(building ? "yes" : "NO") +
           " build_s=" + fixed(buildSeconds, 3) + " questions_meanwhile=" + std::to_string(ms.size()) +
           " meanwhile_p50_ms=" + fixed(duringBuild.p50, 1) +
           " meanwhile_max_ms=" + fixed(ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), 1));

    // Repeat questions: a searcher from the cache, then the search, as the playground does.
    ms.clear();
    std::vector<std::vector<std::size_t>> keywordTop(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const auto begin = Clock::now();
        const auto hits = searcher(*state, model::IndexKind::keyword)->search(queries[q], kTopK);
        ms.push_back(secondsSince(begin) * 1000.0);
        for (const auto& hit : hits) keywordTop[q].push_back(corpusID(hit.chunk));
    }
    const Percentiles keyword = percentiles(ms);
    result("kind=project queries=" + std::to_string(queries.size()) +
           " first_question_s=" + fixed(builtSeconds, 3) + " first_load_s=" + fixed(loadSeconds, 3) +
           " p50_ms=" + fixed(keyword.p50, 4) + " p95_ms=" + fixed(keyword.p95, 4));

    // The scan against the index, question by question: the same positions and scores, bit for bit.
    {
        const knowledge::KeywordScan scan(builtIndex->chunks);
        const search::Bm25Index& index = *builtIndex->keyword;
        std::size_t same = 0, single = 0, singleSame = 0;
        ms.clear();
        for (std::size_t q = 0; q < std::min<std::size_t>(queries.size(), 50); ++q) {
            const auto begin = Clock::now();
            const auto scanned = scan.rank(queries[q], kTopK);
            ms.push_back(secondsSince(begin) * 1000.0);
            ++single;
            singleSame += scanned == index.search(queries[q], kTopK);
        }
        const Percentiles scanMs = percentiles(ms);
        constexpr std::size_t kBatch = 50;
        for (std::size_t q = 0; q < queries.size(); q += kBatch) {
            const std::span<const std::string> batch(queries.data() + q,
                                                     std::min(kBatch, queries.size() - q));
            const auto scanned = scan.rankAll(batch, kTopK);
            for (std::size_t i = 0; i < batch.size(); ++i)
                same += scanned[i] == index.search(batch[i], kTopK);
        }
        std::printf(
            "CHECK lumisk studio project keyword scan equal to the index (top-10 positions and "
            "scores, bit for bit), one question a scan: %zu of %zu\n",
            singleSame, single);
        std::printf(
            "CHECK lumisk studio project keyword scan equal to the index (top-10 positions and "
            "scores, bit for bit), 50 questions a scan: %zu of %zu\n",
            same, queries.size());
        keywordDifferingScan = (single - singleSame) + (queries.size() - same);
        std::string batches;
        for (std::size_t count : {1, 8, 32, 128}) {
            if (count > queries.size()) break;
            const auto begin = Clock::now();
            scan.rankAll({queries.data(), count}, kTopK);
            batches += " scan" + std::to_string(count) + "_s=" + fixed(secondsSince(begin), 3);
        }
        result("kind=project-keyword-scan queries=" + std::to_string(single) +
               " p50_ms=" + fixed(scanMs.p50, 1) + " p95_ms=" + fixed(scanMs.p95, 1) + batches);
    }

    // The same questions with nothing skipped: positions and scores must be those of the pruned search.
    const auto parts = cache.partsNow(indexID, {true, true, true});
    // The index alone, without the searcher around it, for both.
    std::size_t keywordDiffering = 0;
    std::vector<double> prunedMs;
    ms.clear();
    for (const std::string& question : queries) {
        const std::vector<std::string> terms = search::queryTerms(question);
        auto begin = Clock::now();
        const auto exhaustive = parts->keyword->searchExhaustively(terms, kTopK);
        ms.push_back(secondsSince(begin) * 1000.0);
        begin = Clock::now();
        keywordDiffering += parts->keyword->searchTerms(terms, kTopK) != exhaustive;
        prunedMs.push_back(secondsSince(begin) * 1000.0);
    }
    const Percentiles exhaustive = percentiles(ms), pruned = percentiles(prunedMs);
    result("kind=project-index queries=" + std::to_string(queries.size()) +
           " p50_ms=" + fixed(pruned.p50, 4) + " p95_ms=" + fixed(pruned.p95, 4) + " exhaustive_p50_ms=" +
           fixed(exhaustive.p50, 4) + " exhaustive_p95_ms=" + fixed(exhaustive.p95, 4));
    std::printf("CHECK lumisk studio project keyword top-10 equal to the exhaustive ranking: %zu of %zu\n",
                queries.size() - keywordDiffering, queries.size());

    // Vector top 10 over the cache's block, which reads the embeddings in place.
    const std::size_t vectorQueries = std::min(vectorQueryCount, queryVectors.size() / kDimensions);
    std::vector<std::vector<std::size_t>> vectorTop(vectorQueries);
    std::size_t differing = 0;
    for (search::WorkPool* pool : {static_cast<search::WorkPool*>(nullptr), &search::WorkPool::shared()}) {
        ms.clear();
        for (std::size_t q = 0; q < vectorQueries; ++q) {
            const std::span<const double> query(queryVectors.data() + q * kDimensions, kDimensions);
            const auto begin = Clock::now();
            const auto ranked = parts->vectors->rank(query, kTopK, {search::CosineKernel::automatic, pool});
            ms.push_back(secondsSince(begin) * 1000.0);
            std::vector<std::size_t> ids;
            for (const auto& s : ranked)
                ids.push_back(std::stoul(parts->chunks->chunk(s.position).breadcrumb.back().substr(6)));
            if (!pool) vectorTop[q] = ids;
            differing += ids != vectorTop[q];
        }
        const Percentiles vector = percentiles(ms);
        result("kind=project-vector threads=" + std::to_string(pool ? pool->concurrency() : 1) +
               " queries=" + std::to_string(vectorQueries) + " p50_ms=" + fixed(vector.p50, 3) + " p95_ms=" +
               fixed(vector.p95, 3) + " shared=" + (parts->vectors->sharesStorage() ? "yes" : "no"));
    }

    // For comparison only: the same rows copied into one aligned block (what sharing them saves).
    {
        std::vector<std::span<const double>> rows;
        for (std::size_t i = 0; i < parts->chunks->size(); ++i)
            rows.push_back(parts->chunks->chunk(i).embedding->values());
        const search::VectorBlock copied(rows);
        ms.clear();
        for (std::size_t q = 0; q < vectorQueries; ++q) {
            const std::span<const double> query(queryVectors.data() + q * kDimensions, kDimensions);
            const auto begin = Clock::now();
            const auto ranked = copied.rank(query, kTopK);
            ms.push_back(secondsSince(begin) * 1000.0);
            std::vector<std::size_t> ids;
            for (const auto& s : ranked) ids.push_back(corpusID(parts->chunks->chunk(s.position)));
            differing += ids != vectorTop[q];
        }
        const Percentiles vector = percentiles(ms);
        result("kind=project-vector-copied threads=1 queries=" + std::to_string(vectorQueries) +
               " p50_ms=" + fixed(vector.p50, 3) + " p95_ms=" + fixed(vector.p95, 3) +
               " block_mib=" + fixed(mib(static_cast<double>(copied.bytes())), 1));
    }

    // The rankings against the runtime's indexes over the same corpus (PeerCorpusBench --out).
    const auto compare = [&](const char* what, const fs::path& topk, const auto& lists) {
        if (!fs::exists(topk)) return;
        const auto expected = readTopK(topk);
        std::size_t same = 0;
        for (std::size_t q = 0; q < lists.size(); ++q) {
            std::string line = std::to_string(q);
            for (std::size_t id : lists[q]) {
                line += ' ';
                line += std::to_string(id);
            }
            const auto found = expected.find(q);
            same += found != expected.end() && found->second == line;
        }
        std::printf(
            "CHECK lumisk studio project %s top-10 equal to the runtime index's over the corpus: %zu of "
            "%zu\n",
            what, same, lists.size());
    };
    compare("keyword", dir / "lumisk.keyword.topk", keywordTop);
    compare("vector", dir / "lumisk.vector.topk", vectorTop);
    std::printf("CHECK lumisk studio project vector top-10 on one thread and on the pool identical: %s\n",
                differing == 0 ? "yes" : "NO");

    // Before the cache: each question copied every chunk and built its index.
    const auto start = Clock::now();
    const auto old = query::makeSearcher(model::IndexKind::keyword, state->selectedIndex().currentChunks())
                         ->search(queries.front(), kTopK);
    const double oldSeconds = secondsSince(start);
    std::size_t sameAsOld = old.size() == firstHits.size();
    for (std::size_t i = 0; sameAsOld && i < old.size(); ++i)
        sameAsOld = old[i].chunk.id == firstHits[i].chunk.id && old[i].fusedScore == firstHits[i].fusedScore;
    std::printf("CHECK lumisk studio first question through the cache equal to one built per question: %s\n",
                sameAsOld ? "yes" : "NO");
    result("kind=project-old first_question_s=" + fixed(oldSeconds, 3));
    state.reset();

    // Memory: the project as loaded, then with its search structures (keyword index and vector block).
    const double before = residentMib();
    {
        auto project = model::readProjectFile(file);
        state = std::make_unique<model::AppState>();
        state->apply(project.value(), nullptr);
    }
    // The file's mapping is taken down on a thread of its own; its pages are no part of the project.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double loadedMib = residentMib() - before;
    const auto built =
        knowledge::SearchCache::of(*state).partsNow(state->selectedIndex().id, {true, true, true});
    const double rssAdded = residentMib() - before - loadedMib;
    result("kind=project-memory loaded_mib=" + fixed(loadedMib, 1) +
           " added_mib=" + fixed(mib(static_cast<double>(built->bytes())), 1) +
           " keyword_mib=" + fixed(mib(static_cast<double>(built->keyword->bytes())), 1) +
           " vector_mib=" + fixed(mib(static_cast<double>(built->vectors->bytes())), 1) +
           " table_mib=" + fixed(mib(static_cast<double>(built->chunks->bytes())), 1) +
           " rss_added_mib=" + fixed(rssAdded, 1) + " baseline_mib=" + fixed(baseline, 0));
    return differing == 0 && keywordDiffering == 0 && keywordDifferingScan == 0 && sameAsOld ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 == argc) {
            std::fprintf(
                stderr,
                "usage: ProjectSearchBench --dir DIR [--queries N] [--vector-queries N] [--project FILE] "
                "[--prefault-mib N] [--first-only cold|warm]\n");
            return 2;
        }
        args[key.substr(2)] = argv[++i];
    }
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ProjectSearchBench: %s\n", e.what());
        return 1;
    }
}
