// The PDF reader's child process on two page trees: a deep one (a chain of nodes, a page at each) and
// a wide one (pages in nodes of 1,000 under the root). Each file is read once per iteration by the
// reader built here and, when LUMISK_BENCH_OLD_PDF_READER names one, by another build of it, under
// the studio's memory limit and CPU backstop. Counters: the reader's CPU time, its peak memory, the
// pages whose text it gave and whether it ended well.
//
// Sizes: LUMISK_BENCH_PDF_DEPTH (default 20,000 nodes) and LUMISK_BENCH_PDF_PAGES (default 100,000).
// The files are made in a forked child, so that this process stays small: the peak of a forked
// reader counts this process's memory at the fork.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ChildProcess.hpp"
#include "PdfFixtures.hpp"
#include "knowledge/PDFTextFraming.hpp"
#include "knowledge/PDFTextReader.hpp"

namespace {

namespace fs = std::filesystem;
using lumisk::knowledge::PDFReadLimits;

std::size_t sizeFromEnvironment(const char* name, std::size_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::stoul(value) : fallback;
}

class Files {
public:
    Files() : folder_(fs::temp_directory_path() / ("lumisk-pdf-tree-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(folder_);
        const std::size_t depth = sizeFromEnvironment("LUMISK_BENCH_PDF_DEPTH", 20'000);
        const std::size_t pages = sizeFromEnvironment("LUMISK_BENCH_PDF_PAGES", 100'000);
        make(deep(), [depth] { return lumisk::test::deepPageTreePdfBytes(depth); });
        make(wide(), [pages] { return lumisk::test::widePageTreePdfBytes(pages); });
    }
    ~Files()
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    fs::path deep() const { return folder_ / "deep.pdf"; }
    fs::path wide() const { return folder_ / "wide.pdf"; }
    fs::path output() const { return folder_ / "output"; }

private:
    template <class Bytes>
    static void make(const fs::path& path, Bytes bytes)
    {
        lumisk::bench::runForked([&] {
            std::ofstream(path, std::ios::binary) << bytes();
            return true;
        });
    }
    fs::path folder_;
};

const Files& files()
{
    static const Files made;
    return made;
}

void readTree(benchmark::State& state, const fs::path& file, const std::string& reader)
{
    if (reader.empty()) {
        state.SkipWithError("LUMISK_BENCH_OLD_PDF_READER names no reader");
        return;
    }
    const PDFReadLimits limits;
    const auto cpuLimit = std::chrono::duration_cast<std::chrono::seconds>(limits.timeLimit).count() + 2;
    lumisk::bench::ChildRun run;
    std::size_t pagesRead = 0;
    for (auto _ : state) {
        fs::remove(files().output());
        run = lumisk::bench::runChild({reader, "--memory-limit", std::to_string(limits.memoryBytes),
                                       "--cpu-limit", std::to_string(cpuLimit), "--", file.string()},
                                      files().output());
        state.SetIterationTime(run.seconds);
        std::ifstream in(files().output(), std::ios::binary);
        const std::string stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        pagesRead = 0;
        if (const auto pages = lumisk::knowledge::PDFTextFraming::decode(stream))
            for (const auto& page : pages->pages) pagesRead += page.has_value();
    }
    state.counters["cpu_s"] = run.cpuSeconds;
    state.counters["peak_MiB"] = run.peakBytes / (1 << 20);
    state.counters["pages_read"] = static_cast<double>(pagesRead);
    state.counters["ok"] = run.ok;
}

std::string oldReader()
{
    const char* value = std::getenv("LUMISK_BENCH_OLD_PDF_READER");
    return value ? value : "";
}

void BM_DeepTree_New(benchmark::State& state)
{
    readTree(state, files().deep(), lumisk::knowledge::pdfTextReaderPath());
}
void BM_DeepTree_Old(benchmark::State& state)
{
    readTree(state, files().deep(), oldReader());
}
void BM_WideTree_New(benchmark::State& state)
{
    readTree(state, files().wide(), lumisk::knowledge::pdfTextReaderPath());
}
void BM_WideTree_Old(benchmark::State& state)
{
    readTree(state, files().wide(), oldReader());
}

BENCHMARK(BM_DeepTree_Old)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DeepTree_New)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WideTree_Old)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WideTree_New)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
