// Saving and loading a project of 100,000 chunks with 384-dimension embeddings.
// The saved file stays at $LUMISK_BENCH_PROJECT_FILE (default /tmp/lumisk-bench-project.lumisk) so
// other readers can be timed on the same bytes. Runs on the studio's heap (jemalloc with huge pages), as
// the studio opens them; the run's context line "heap:" says which heap served it.
//
// BM_OpenPeakMemory opens projects of 100,000 and 400,000 chunks, each in a fresh process of its own
// (this program run as "--open FILE"), and weighs the peak resident memory while opening against the
// project's own once it is loaded; those of 20,000 and 100,000 chunks whose texts all differ, as an
// ordinary project's do, show what every text written once costs. Their files stay beside the first,
// named by their chunk count.
//
// BM_OpenFieldPeak weighs, the same way, files the studio writes whose records all hold one long text
// in one field (every field that holds a text, data or a key of the user's, in ASCII and in UTF-16),
// as bytes a byte of file against reading's bound, and BM_OpenChunksNamingOneText the studio's own
// file of 300 chunks whose texts are one text of 1 MiB; BM_OpenImportsOfOneDocument times opening a
// file of N imports of one document of 10 MB against that of one.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ProcessMemory.hpp"
#include "heap/Heap.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "model/AppState.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "support/OneTextProject.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TextInEveryField.hpp"

namespace {

using namespace lumisk;
using namespace lumisk::model;

constexpr int kChunks = 100'000;
constexpr int kChunksPerSource = 50;
constexpr int kDimensions = 384;

std::string benchFile()
{
    const char* env = std::getenv("LUMISK_BENCH_PROJECT_FILE");
    return env ? env : "/tmp/lumisk-bench-project.lumisk";
}

// distinctTexts: every chunk's text its own, else one text for all.
PersistedProject makeLargeProject(int chunkCount = kChunks, bool distinctTexts = false)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    PersistedProject project;
    PersistedRAGIndex index;
    index.id = Uuid::make();
    index.name = "Large";
    index.variants = {Variant{}};
    index.selectedVariantID = index.variants[0].id;
    const std::string sentence =
        "Owls are birds of prey that hunt mostly at night and swallow their prey whole. ";
    for (int s = 0; s < chunkCount / kChunksPerSource; ++s) {
        PersistedSourceDocument source;
        source.id = Uuid::make();
        source.name = "Source " + std::to_string(s) + ".md";
        source.type = SourceType::markdown;
        source.chunkCount = kChunksPerSource;
        source.bookmarkData = makeBookmark("/home/ada/corpus/" + source.name);
        ChunkList chunks;
        chunks.reserve(kChunksPerSource);
        for (int c = 0; c < kChunksPerSource; ++c) {
            DocumentChunk chunk;
            chunk.index = c + 1;
            chunk.breadcrumb = {source.name, "Chapter " + std::to_string(c / 10),
                                "Section " + std::to_string(c)};
            std::string text;
            for (int k = 0; k < 16; ++k) text += sentence;
            if (distinctTexts) text += "Chunk " + std::to_string(c) + " of " + source.name;
            chunk.text = std::move(text);
            chunk.tokenCount = static_cast<std::int64_t>(chunk.text.size() / 4);
            chunk.contextualNote = "This section of " + source.name + " describes hunting.";
            std::vector<double> embedding(kDimensions);
            for (double& x : embedding) x = unit(random);
            chunk.embedding = Embedding(std::move(embedding));
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    project.ragIndexes.push_back(std::move(index));
    project.selectedRAGIndexID = project.ragIndexes[0].id;
    project.selectedNavigatorItem = NavigatorSelection::rag(project.selectedRAGIndexID);
    return project;
}

// Peak resident memory of the process so far, in MiB.
double peakMemoryMiB()
{
    return lumisk::bench::statusBytes("VmHWM") / (1024.0 * 1024.0);
}

void BM_SaveProject(benchmark::State& state)
{
    const PersistedProject project = makeLargeProject();
    const std::string path = benchFile();
    for (auto _ : state) {
        const Status saved = writeProjectFile(path, project);
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
    state.counters["fileMiB"] =
        static_cast<double>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg()) /
        (1024.0 * 1024.0);
    state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadProject(benchmark::State& state)
{
    const std::string path = benchFile();
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto project = readProjectFile(path);
        if (!project) {
            state.SkipWithError(project.error().message().c_str());
            break;
        }
        chunks = 0;
        for (const auto& [id, list] : project->ragIndexes[0].chunksByDocument) chunks += list->size();
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["peakMiB"] = peakMemoryMiB();
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3);

// The steps of loading, each alone: reading the bytes, decoding the property list into a value tree
// (and freeing it), decoding the records from the tree (and freeing them).
void BM_LoadStepReadBytes(benchmark::State& state)
{
    for (auto _ : state) {
        auto bytes = readRegularFile(benchFile(), kMaxProjectFileBytes);
        if (!bytes) state.SkipWithError(bytes.error().message().c_str());
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_LoadStepReadBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadStepPropertyList(benchmark::State& state)
{
    const auto bytes = readRegularFile(benchFile(), kMaxProjectFileBytes);
    if (!bytes) return state.SkipWithError(bytes.error().message().c_str());
    for (auto _ : state) {
        auto root = readPropertyList(*bytes);
        if (!root) state.SkipWithError(root.error().message().c_str());
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_LoadStepPropertyList)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadStepRecords(benchmark::State& state)
{
    const auto root = [] {
        const auto bytes = readRegularFile(benchFile(), kMaxProjectFileBytes);
        return bytes ? readPropertyList(*bytes) : Result<wire::Value>(bytes.error());
    }();
    if (!root) return state.SkipWithError(root.error().message().c_str());
    for (auto _ : state) {
        auto project = decodeProject(*root);
        if (!project) state.SkipWithError(project.error().message().c_str());
        benchmark::DoNotOptimize(project);
    }
}
BENCHMARK(BM_LoadStepRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// A large file that is no project: refused from its first and last bytes, without reading the rest.
// The file is sparse, so making it costs nothing either. Arg: its size in GiB.
void BM_RefuseLargeNonProject(benchmark::State& state)
{
    const std::string path = benchFile() + ".not-a-project";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "not a project";
    }
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(state.range(0)) << 30);
    const double before = lumisk::bench::statusBytes("VmHWM");
    for (auto _ : state) {
        auto project = readProjectFile(path);
        if (project) state.SkipWithError("a file that is no project was read");
        benchmark::DoNotOptimize(project);
    }
    state.counters["addedPeakMiB"] = (lumisk::bench::statusBytes("VmHWM") - before) / (1024.0 * 1024.0);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RefuseLargeNonProject)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

// A binary property list of the given objects, with 1-byte references; object 0 is the root.
std::string propertyListOf(const std::vector<std::string>& objects)
{
    return lumisk::test::bplist(objects);
}

// An array naming `refs` (below 256) times an array naming `refs` times an ASCII text of `bytes`
// (below 65,536).
std::string sharedText(int refs, int bytes)
{
    const std::string count = "\x10" + std::string(1, static_cast<char>(refs));
    const std::string length =
        "\x11" + std::string(1, static_cast<char>(bytes >> 8)) + static_cast<char>(bytes);
    return propertyListOf({"\xAF" + count + std::string(static_cast<std::size_t>(refs), '\x01'),
                           "\xAF" + count + std::string(static_cast<std::size_t>(refs), '\x02'),
                           "\x5F" + length + std::string(static_cast<std::size_t>(bytes), 'x')});
}

// Small files whose objects are named from many places, read on one thread and on the work pool
// (Arg 1 = 1). The kept fuzz inputs expand past the budget and are refused before their copies are
// made; the last three lie just inside the floor and are read whole, the most a small file can cost.
struct ExpandingShape {
    const char* name;
    std::string bytes;
    bool reads;
};
const std::vector<ExpandingShape>& expandingShapes()
{
    static const std::vector<ExpandingShape> shapes = [] {
        const auto kept = [](const char* name) {
            const auto bytes =
                readRegularFile(std::string(LUMISK_FUZZ_CORPUS_DIR "/PropertyListFuzz/") + name + ".plist");
            return bytes ? *bytes : std::string();
        };
        return std::vector<ExpandingShape>{
            {"arrays, 2^60 copies", kept("shared-sub-arrays"), false},
            {"dictionaries, 2^60 copies", kept("shared-sub-dictionaries"), false},
            {"arrays, 2^18 copies", kept("shared-sub-arrays-18"), false},
            {"arrays, 2^60 copies from level 42", kept("shared-sub-arrays-top-42"), false},
            {"64-byte ASCII text, 10^6 copies", kept("shared-text-ascii"), false},
            {"64-unit UTF-16 text, 10^6 copies", kept("shared-text-utf16"), false},
            {"arrays, 2^13 copies (inside)", test::sharedArrays(13), true},
            {"64-byte ASCII text, 14,400 copies (inside)", sharedText(120, 64), true},
            {"4 KiB ASCII text, 256 copies (inside)", sharedText(16, 4096), true},
        };
    }();
    return shapes;
}

void BM_ReadExpandingShape(benchmark::State& state)
{
    const ExpandingShape& shape = expandingShapes().at(static_cast<std::size_t>(state.range(0)));
    if (shape.bytes.empty()) return state.SkipWithError("the kept fuzz input could not be read");
    state.SetLabel(shape.name);
    const PropertyListReading reading =
        state.range(1) ? PropertyListReading{&search::WorkPool::shared(), 0} : PropertyListReading{};
    for (auto _ : state) {
        auto root = readPropertyList(shape.bytes, reading);
        if (root.ok() != shape.reads)
            state.SkipWithError(root ? "the shape was read" : root.error().message().c_str());
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_ReadExpandingShape)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Project files of at most about 8 KB made to cost the most, and two of about a megabyte whose chunks
// all name one text of 1 MiB, each in the fuzz target's round: read as a project, and once read,
// written and read again (Arg 1 = 1). The kept fuzz inputs are refused or read; "headings" names one
// 5,800-byte text 27,000 times through one chunk named 270 times, as many references as the budget of
// values allows, each of which would be a copy in the records (156 MB). CPU time is the process's, the
// work pool's threads included.
struct HostileProject {
    const char* name;
    std::string bytes;
};
const std::vector<HostileProject>& hostileProjects()
{
    static const std::vector<HostileProject> shapes = [] {
        const auto kept = [](const char* folder, const char* name) {
            const auto bytes = readRegularFile(std::string(LUMISK_FUZZ_CORPUS_DIR "/") + folder + "/" + name);
            return bytes ? *bytes : std::string();
        };
        // 1,024 references to one text of 1,000 CJK characters (UTF-16), 4.2 KB.
        std::string cjk = "\x6F\x11" + test::be(1000, 2);
        for (int i = 0; i < 1000; ++i) cjk += test::be(0x4E00 + i, 2);
        const std::string refs32 = "\xAF\x10\x20";
        return std::vector<HostileProject>{
            {"arrays, 2^60 copies", kept("ProjectFileFuzz", "shared-sub-arrays.lumisk")},
            {"64-byte text, 10^6 copies", kept("ProjectFileFuzz", "shared-text-ascii.lumisk")},
            {"64-unit UTF-16 text, 10^6 copies", kept("ProjectFileFuzz", "shared-text-utf16.lumisk")},
            {"CJK text of 1,000 units, 1,024 references",
             test::bplist({refs32 + std::string(32, '\x01'), refs32 + std::string(32, '\x02'), cjk})},
            {"4 KB text, 1,152 references, padded", kept("PropertyListFuzz", "shared-text-padded.plist")},
            {"project, 4 KB heading named 1,150 times, padded",
             kept("ProjectFileFuzz", "shared-text-padded.lumisk")},
            {"project, headings", kept("ProjectFileFuzz", "shared-chunk-headings.lumisk")},
            {"a key of 2,000 CJK characters named 1,000 times",
             kept("PropertyListFuzz", "long-key-named-often.plist")},
            {"4 KiB of data named 64 x 17 times", kept("PropertyListFuzz", "data-named-often.plist")},
            {"300 chunks naming one text of 1 MiB", test::projectNamingOneText(300, 1 << 20)},
            {"1,000 chunks naming one text of 1 MiB", test::projectNamingOneText(1000, 1 << 20)},
        };
    }();
    return shapes;
}

void BM_HostileProjectFile(benchmark::State& state)
{
    const HostileProject& shape = hostileProjects().at(static_cast<std::size_t>(state.range(0)));
    if (shape.bytes.empty()) return state.SkipWithError("the kept fuzz input could not be read");
    bool read = false;
    for (auto _ : state) {
        auto project = decodeProjectFile(shape.bytes);
        read = project.ok();
        if (project && state.range(1)) {
            const auto bytes = encodeProjectFile(*project);
            if (!bytes || !decodeProjectFile(*bytes)) return state.SkipWithError("the round trip failed");
        }
        benchmark::DoNotOptimize(project);
    }
    state.SetLabel(std::string(shape.name) + (read ? ": read" : ": refused") + ", " +
                   std::to_string(shape.bytes.size()) + " bytes");
}
BENCHMARK(BM_HostileProjectFile)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 10, 1), {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// A project file of `chunks` chunks beside the other, written by a process of its own so that this
// one's heap stays small for the processes it starts.
std::string projectOf(int chunks, bool distinctTexts)
{
    const std::string path = benchFile() + "." + std::to_string(chunks) + (distinctTexts ? ".distinct" : "");
    if (!std::filesystem::exists(path)) {
        const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                    "' --write '" + path + "' " + std::to_string(chunks) +
                                    (distinctTexts ? " distinct" : "");
        if (std::system(command.c_str()) != 0) std::filesystem::remove(path);
    }
    return path;
}

int writeProject(const char* path, int chunks, bool distinctTexts)
{
    const Status saved = writeProjectFile(path, makeLargeProject(chunks, distinctTexts));
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return saved ? 0 : 1;
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double seconds = 0;
    for (const timeval& t : {usage.ru_utime, usage.ru_stime})
        seconds += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    return seconds;
}

// In a fresh process: opens the file (and with `apply`, shows it in a window's state as opening a
// document does) and prints the peak resident memory added while opening it, the project's own
// resident memory once loaded (anonymous pages: the file's mapping is no part of it), both in bytes,
// the seconds it took, the chunks read and the CPU seconds of the process (the pool's threads
// included) while opening.
int openAndWeigh(const char* path, bool apply = false)
{
    std::unique_ptr<AppState> state;
    if (apply) state = std::make_unique<AppState>();
    heap::returnFreedMemory();
    const double baseline = lumisk::bench::statusBytes("VmRSS");
    const double baselineAnonymous = lumisk::bench::statusBytes("RssAnon");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak so far starts again from here
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto project = readProjectFile(path);
    std::size_t chunks = 0;
    if (project)
        for (const auto& [id, list] : project->ragIndexes[0].chunksByDocument) chunks += list->size();
    if (project && state) state->apply(std::move(*project), nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuBefore;
    if (!project) {
        std::fprintf(stderr, "%s\n", project.error().message().c_str());
        return 1;
    }
    const double peak = lumisk::bench::statusBytes("VmHWM") - baseline;
    heap::returnFreedMemory();
    const double loaded = lumisk::bench::statusBytes("RssAnon") - baselineAnonymous;
    std::printf("%.0f %.0f %.6f %zu %.6f\n", peak, loaded, seconds, chunks, cpu);
    return 0;
}

// What a child opening a file reports (openAndWeigh).
struct Opened {
    bool ok = false;
    double peak = 0, loaded = 0, seconds = 0, cpu = 0;
    std::size_t chunks = 0;
};
Opened openInChild(const std::string& path, bool apply = false)
{
    const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' " +
                                (apply ? "--open-apply" : "--open") + " '" + path + "'";
    Opened opened;
    FILE* child = ::popen(command.c_str(), "r");
    opened.ok = child && std::fscanf(child, "%lf %lf %lf %zu %lf", &opened.peak, &opened.loaded,
                                     &opened.seconds, &opened.chunks, &opened.cpu) == 5;
    if (child) opened.ok = ::pclose(child) == 0 && opened.ok;
    return opened;
}

// Args: the project's chunks, and 1 when their texts all differ. Time is the opening's; the counters are the
// last opening's memory, and peakOverLoaded the largest ratio of the iterations.
void BM_OpenPeakMemory(benchmark::State& state)
{
    const std::string path = projectOf(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!std::filesystem::exists(path)) return state.SkipWithError("the project could not be written");
    double ratio = 0;
    Opened opened;
    for (auto _ : state) {
        opened = openInChild(path);
        if (!opened.ok) return state.SkipWithError("opening the project failed");
        state.SetIterationTime(opened.seconds);
        ratio = std::max(ratio, opened.peak / opened.loaded);
    }
    state.counters["chunks"] = static_cast<double>(opened.chunks);
    state.counters["peakMiB"] = opened.peak / (1024.0 * 1024.0);
    state.counters["loadedMiB"] = opened.loaded / (1024.0 * 1024.0);
    state.counters["peakOverLoaded"] = ratio;
}
BENCHMARK(BM_OpenPeakMemory)
    ->Args({100'000, 0})
    ->Args({400'000, 0})
    ->Args({20'000, 1})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A file beside the first, written by this program run with `arguments` in a process of its own.
bool writtenInChild(const std::string& path, const std::string& arguments)
{
    if (!std::filesystem::exists(path)) {
        const std::string command =
            "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' " + arguments;
        if (std::system(command.c_str()) != 0) std::filesystem::remove(path);
    }
    return std::filesystem::exists(path);
}

// Opens `path` in a fresh process per iteration and sets the counters of the peak it took against
// reading's bound.
void weighOpening(benchmark::State& state, const std::string& path, bool apply)
{
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    const double bound = 64 * size + 1024.0 * 1024.0;
    Opened opened;
    for (auto _ : state) {
        opened = openInChild(path, apply);
        if (!opened.ok) return state.SkipWithError("opening the project failed");
        state.SetIterationTime(opened.seconds);
    }
    state.counters["fileMiB"] = size / (1024.0 * 1024.0);
    state.counters["peakMiB"] = opened.peak / (1024.0 * 1024.0);
    state.counters["peakPerByte"] = opened.peak / size;
    state.counters["boundPerByte"] = bound / size;
    state.counters["overBound"] = opened.peak / (bound + size);
}

// Args: the field (test::textFields()), 1 for a text written as UTF-16, and 1 to show the project in a
// window's state as opening a document does. The file is the studio's own, its records naming one text
// of 256 KiB in the field 256 times. Counters: the peak resident memory added while opening, in bytes
// a byte of file, against reading's bound (copies of 64 bytes a byte of file and a floor of 1 MiB) and
// the file itself; overBound is the peak over the bound and the file. Time is the opening's.
void BM_OpenFieldPeak(benchmark::State& state)
{
    const auto field = static_cast<std::size_t>(state.range(0));
    const bool wide = state.range(1) != 0;
    const std::string path = benchFile() + ".field-" + std::to_string(field) + (wide ? "-wide" : "");
    if (!writtenInChild(path,
                        "--write-field '" + path + "' " + std::to_string(field) + (wide ? " wide" : "")))
        return state.SkipWithError("the project could not be written");
    state.SetLabel(std::string(test::textFields().at(field).name) + (wide ? ", UTF-16" : ", ASCII") +
                   (state.range(2) ? ", applied" : ""));
    weighOpening(state, path, state.range(2) != 0);
}

// The position of the field named `name` in test::textFields().
int fieldNamed(std::string_view name)
{
    const auto& fields = test::textFields();
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const test::TextField& field) { return field.name == name; });
    return static_cast<int>(found - fields.begin());
}
BENCHMARK(BM_OpenFieldPeak)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(test::textFields().size()) - 1, 1),
                   {0, 1},
                   {0}})
    ->ArgsProduct({{fieldNamed("evaluation case expected field's key"), fieldNamed("agent instructions")},
                   {0, 1},
                   {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// The studio's own file of Arg chunks (in sources of 50) whose texts are all one text of 1 MiB: 5.3 MB
// for 300, the text written again as often as reading's copies of it need. Counters as above.
void BM_OpenChunksNamingOneText(benchmark::State& state)
{
    const std::string path = benchFile() + ".one-text-" + std::to_string(state.range(0));
    if (!writtenInChild(path, "--write-one-text '" + path + "' " + std::to_string(state.range(0))))
        return state.SkipWithError("the project could not be written");
    weighOpening(state, path, false);
}
BENCHMARK(BM_OpenChunksNamingOneText)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

int writeOneText(const char* path, std::size_t chunks)
{
    const std::string text(std::size_t{1} << 20, 'o');
    const auto project = test::oneIndexProject("Owls", IndexKind::keyword, chunks, 50, "Owls",
                                               [&](std::size_t, DocumentChunk& chunk) { chunk.text = text; });
    const Status saved = writeProjectFile(path, project);
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return saved ? 0 : 1;
}

int writeFieldProject(const char* path, std::size_t field, bool wide)
{
    const auto project = test::projectWithTextIn(test::textFields().at(field),
                                                 test::longText(std::size_t{256} << 10, wide), 256);
    const Status saved = writeProjectFile(path, project);
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return saved ? 0 : 1;
}

// A document of 10 MB imported `imports` times into one keyword index, as the studio chunks it (about
// 1,600 bytes a chunk, a tenth of each overlapping the next): every import's chunks name the same texts,
// which the file holds once.
int writeImports(const char* path, int imports)
{
    constexpr std::size_t kDocumentBytes = std::size_t{10} << 20;
    constexpr std::size_t kChunkBytes = 1600;
    std::mt19937_64 random(7);
    const char* words[] = {"owls ",    "hunt ",  "at ",   "night ", "and ",
                           "swallow ", "their ", "prey ", "whole. "};
    std::string document;
    document.reserve(kDocumentBytes);
    while (document.size() < kDocumentBytes) document += words[random() % std::size(words)];
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < document.size(); at += kChunkBytes - kChunkBytes / 10)
        texts.push_back(document.substr(at, kChunkBytes));
    PersistedProject project =
        test::oneIndexProject("Owls", IndexKind::keyword, 0, 1, "Owls", [](auto, auto&) {});
    PersistedRAGIndex& index = project.ragIndexes.front();
    for (int i = 0; i < imports; ++i) {
        PersistedSourceDocument source;
        source.id = Uuid::make();
        source.name = "Field guide.md";
        source.type = SourceType::markdown;
        source.bookmarkData = makeBookmark("/home/ada/Field guide.md");
        ChunkList chunks;
        for (std::size_t c = 0; c < texts.size(); ++c) {
            DocumentChunk chunk;
            chunk.index = static_cast<std::int64_t>(c + 1);
            chunk.breadcrumb = {source.name, "Part " + std::to_string(c / 40),
                                "Section " + std::to_string(c / 8)};
            chunk.text = texts[c];
            chunk.tokenCount = static_cast<std::int64_t>(chunk.text.size() / 4);
            chunks.push_back(std::move(chunk));
        }
        source.chunkCount = static_cast<std::int64_t>(chunks.size());
        index.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
        index.sources.push_back(std::move(source));
    }
    const Status saved = writeProjectFile(path, project);
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return saved ? 0 : 1;
}

// Arg: the imports of one document of 10 MB. Time is the opening's in a fresh process; cpuSeconds is
// that process's CPU time (the pool's threads, and the kernel's work for it, included).
void BM_OpenImportsOfOneDocument(benchmark::State& state)
{
    const std::string path = benchFile() + ".imports-" + std::to_string(state.range(0));
    if (!writtenInChild(path, "--write-imports '" + path + "' " + std::to_string(state.range(0))))
        return state.SkipWithError("the project could not be written");
    Opened opened;
    double cpu = 0;
    for (auto _ : state) {
        opened = openInChild(path);
        if (!opened.ok) return state.SkipWithError("opening the project failed");
        state.SetIterationTime(opened.seconds);
        cpu += opened.cpu;
    }
    state.counters["fileMiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    state.counters["chunks"] = static_cast<double>(opened.chunks);
    state.counters["cpuSeconds"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["peakMiB"] = opened.peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenImportsOfOneDocument)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write") == 0)
        return writeProject(argv[2], std::atoi(argv[3]), argc == 5);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write-field") == 0)
        return writeFieldProject(argv[2], static_cast<std::size_t>(std::atoi(argv[3])), argc == 5);
    if (argc == 4 && std::strcmp(argv[1], "--write-one-text") == 0)
        return writeOneText(argv[2], static_cast<std::size_t>(std::atoi(argv[3])));
    if (argc == 4 && std::strcmp(argv[1], "--write-imports") == 0)
        return writeImports(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return openAndWeigh(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--open-apply") == 0) {
        QCoreApplication app(argc, argv);  // AppState's checkpoint timer wants one
        return openAndWeigh(argv[2], true);
    }
    benchmark::AddCustomContext("heap", heap::description());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
