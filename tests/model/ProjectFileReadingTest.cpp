// Reading a project file: one another program rewrites in place while the studio reads it, one that
// holds more than reading may, and how much reading holds and copies of a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "HeapPeak.hpp"
#include "SampleProject.hpp"
#include "lumisk/search/WorkPool.hpp"
#include "lumisk/text/Text.hpp"
#include "model/ProjectFile.hpp"
#include "model/PropertyList.hpp"
#include "model/PropertyListFormat.hpp"
#include "support/LargeProject.hpp"
#include "support/OneTextProject.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TempDir.hpp"
#include "support/TextInEveryField.hpp"

namespace lumisk::model {
namespace {

using test::makeSampleProject;

// Each change happens while the reader holds the file open, part-way through it: an error that says
// what happened and what to do, never a crash (a mapped file cut short raises SIGBUS).
TEST(ProjectFileReading, AFileChangedWhileItIsReadGivesAClearError)
{
    struct Case {
        const char* name;
        double at;  // the share of the file read when it changes
        std::function<void(const std::filesystem::path&, std::uintmax_t size)> change;
    };
    const auto cutTo = [](double share) {
        return [share](const std::filesystem::path& path, std::uintmax_t size) {
            std::filesystem::resize_file(path,
                                         static_cast<std::uintmax_t>(static_cast<double>(size) * share));
        };
    };
    const auto append = [](const std::filesystem::path& path, std::uintmax_t) {
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(512, '\0');
    };
    const Case cases[] = {
        {"cut short right after opening", 0.0, cutTo(0.5)},
        {"cut short half way", 0.5, cutTo(0.25)},
        {"cut to nothing half way", 0.5, cutTo(0.0)},
        {"cut short near the end", 0.9, cutTo(0.6)},
        {"extended half way", 0.5, append},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumisk::test::TempDir dir;
        const auto path = dir.file("project.lumisk");
        ASSERT_TRUE(writeProjectFile(path, makeSampleProject()));
        const auto size = std::filesystem::file_size(path);
        const ReadFault fault{static_cast<std::size_t>(static_cast<double>(size) * c.at),
                              [&] { c.change(path, size); }};

        const auto read = readProjectFile(path, &fault);
        ASSERT_FALSE(read);
        EXPECT_EQ(
            read.error().message(),
            "Couldn't read \"" + path.string() +
                "\": it changed while it was read \u2014 another program is writing it; try again once it "
                "is done.");
    }
}

TEST(ProjectFileReading, AFileLeftCutShortIsRefusedAsDamaged)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    ASSERT_TRUE(writeProjectFile(path, makeSampleProject()));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    const auto read = readProjectFile(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(
        read.error().message().rfind("The file \"project.lumisk\" couldn't be opened because it isn't in the "
                                     "correct format.",
                                     0),
        0u)
        << read.error().message();
}

// A file's name in the refusal is quoted as any value from outside: a line break can't split the
// message, and a bidi control can't turn the rest of it around. A name is shown whole unless its escapes
// make it longer than a name can be.
TEST(ProjectFileReading, TheRefusalQuotesTheFilesNameEscaped)
{
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const auto mirrors = [&](std::size_t n) { return repeated("\u202E", n); };
    const auto escapedMirrors = [&](std::size_t n) { return repeated("\\u202E", n); };
    lumisk::test::TempDir dir;
    const struct {
        std::string name;
        std::string shown;
    } rows[] = {
        {"evil\u202Egpj.lumisk", R"("evil\u202Egpj.lumisk")"},
        {"two\nlines.lumisk", R"("two\nlines.lumisk")"},
        {"\u200Bproject.lumisk", R"("\u200Bproject.lumisk")"},
        {std::string(240, 'n') + ".lumisk", "\"" + std::string(240, 'n') + ".lumisk\""},
        {mirrors(80) + ".lumisk", "\"" + escapedMirrors(text::kQuotedFileNameLimit / 6) + "\u2026\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const auto path = dir.write(row.name, "not a project");
        const auto read = readProjectFile(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(
            read.error().message().rfind(
                "The file " + row.shown + " couldn't be opened because it isn't in the correct format.", 0),
            0u)
            << read.error().message();
    }
}

// A file sound in form that expands past what reading allows is refused for that, not as damaged, and
// is left as it was: copies of shared arrays, and chunks that all name one text of 1 MiB, which every
// chunk's record would copy (a file of about a megabyte naming hundreds of megabytes).
TEST(ProjectFileReading, AFileThatHoldsTooMuchIsRefusedForThatAndLeftAsItIs)
{
    lumisk::test::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"2^60 copies of arrays", lumisk::test::sharedArrays(60), "too many values"},
        {"300 chunks naming one text of 1 MiB", lumisk::test::projectNamingOneText(300, 1 << 20),
         "too much data"},
        {"1,000 chunks naming one text of 1 MiB", lumisk::test::projectNamingOneText(1000, 1 << 20),
         "too much data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const auto path = dir.write("Owls.lumisk", c.bytes);
        const auto read = readProjectFile(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(),
                  "The file \"Owls.lumisk\" holds more than the studio can open; the file is unchanged. The "
                  "property list expands to " +
                      std::string(c.reason));
        EXPECT_TRUE(isTooLargeToOpen(read.error()));
        EXPECT_EQ(lumisk::test::readFile(path), c.bytes);
    }
    // The same text named by fewer chunks than the file's share of copies allows reads whole.
    const auto within =
        readProjectFile(dir.write("Few.lumisk", lumisk::test::projectNamingOneText(3, 1 << 20)));
    ASSERT_TRUE(within) << within.error().message();
    EXPECT_EQ(within->ragIndexes.front().chunksByDocument.begin()->second->front().text,
              std::string(1 << 20, 'o'));

    const auto damaged = readProjectFile(dir.write("Owls damaged.lumisk", cases[0].bytes.substr(0, 100)));
    ASSERT_FALSE(damaged);
    EXPECT_FALSE(isTooLargeToOpen(damaged.error()));
}

TEST(ProjectFileReading, AFileThatStaysAsItIsReadsWhole)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    const PersistedProject written = makeSampleProject();
    ASSERT_TRUE(writeProjectFile(path, written));
    bool happened = false;
    const ReadFault fault{std::filesystem::file_size(path) / 2, [&] { happened = true; }};

    const auto read = readProjectFile(path, &fault);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(happened);
    EXPECT_EQ(read->project.name, written.project.name);
    EXPECT_EQ(read->ragIndexes.front().chunksByDocument, written.ragIndexes.front().chunksByDocument);
}

// What reading a file of `size` bytes may hold: its copies of texts, keys and data within the reader's
// bound (64 bytes a byte of file, and a floor of 1 MiB), and no more than the file again beside them
// for the parts of it read into buffers of the reader's own.
std::uint64_t heapBoundOfReading(std::uint64_t size)
{
    return property_list::kCopiedBytesPerFileByte * size + (std::uint64_t{1} << 20) + size;
}

// Reads the project at `path` and how much heap memory reading it held at most, the project read
// included.
struct WeighedRead {
    Result<ProjectOnDisk> read = Error::badInput("not read");
    std::uint64_t peak = 0;
};
WeighedRead readWeighed(const std::filesystem::path& path)
{
    WeighedRead weighed;
    weighed.peak = lumisk::test::heapPeakDuring([&] { weighed.read = openProjectFile(path); });
    return weighed;
}

// Every text the file holds is moved from the reader's tree into its record, never copied beside it:
// a file the studio wrote, naming one long text as often as reading's bound allows, holds no more
// than that bound while it is read, whichever field of which records names the text (in ASCII and in
// UTF-16), and it reads back as it was written.
TEST(ProjectFileReading, ReadingAStudiosFileHoldsNoMoreThanItsBoundWhicheverFieldNamesItsTexts)
{
    lumisk::test::TempDir dir;
    for (const bool wide : {false, true}) {
        const std::string text = lumisk::test::longText(std::size_t{64} << 10, wide);
        for (const lumisk::test::TextField& field : lumisk::test::textFields()) {
            SCOPED_TRACE(std::string(field.name) + (wide ? ", UTF-16" : ", ASCII"));
            std::string bytes;
            {
                const auto written = encodeProjectFile(lumisk::test::projectWithTextIn(field, text, 256));
                ASSERT_TRUE(written) << written.error().message();
                bytes = *written;
            }
            const WeighedRead weighed = readWeighed(dir.write("project.lumisk", bytes));
            ASSERT_TRUE(weighed.read) << weighed.read.error().message();
            EXPECT_LE(weighed.peak, heapBoundOfReading(bytes.size())) << bytes.size() << " bytes of file";
            const auto again = encodeProjectFile(weighed.read->project);
            ASSERT_TRUE(again);
            EXPECT_TRUE(*again == bytes);
        }
    }
}

// The studio's own file of 300 chunks whose texts are one text of 1 MiB (about 5 MB: the text is
// written again as often as reading's copies of it need) reads within its bound.
TEST(ProjectFileReading, ReadingAStudiosFileOfChunksNamingOneLongTextHoldsNoMoreThanItsBound)
{
    lumisk::test::TempDir dir;
    const auto path = dir.file("Owls.lumisk");
    {
        const std::string text(std::size_t{1} << 20, 'o');
        const auto project =
            lumisk::test::oneIndexProject("Owls", IndexKind::keyword, 300, 50, "Owls",
                                          [&](std::size_t, DocumentChunk& chunk) { chunk.text = text; });
        ASSERT_TRUE(writeProjectFile(path, project));
    }
    const auto size = std::filesystem::file_size(path);
    const WeighedRead weighed = readWeighed(path);
    ASSERT_TRUE(weighed.read) << weighed.read.error().message();
    EXPECT_LE(weighed.peak, heapBoundOfReading(size)) << size << " bytes of file";
    std::size_t chunks = 0;
    for (const auto& [id, list] : weighed.read->project.ragIndexes.front().chunksByDocument)
        for (const DocumentChunk& chunk : list.get()) chunks += chunk.text.size() == std::size_t{1} << 20;
    EXPECT_EQ(chunks, 300u);
}

// A document imported three times: the later imports' chunks name the first's texts and numbers,
// written where the first named them. Reading copies each part of the file once, a run of chunks at a
// time, never the bytes between a chunk and the texts it names, nor one copy a chunk.
TEST(ProjectFileReading, ImportsOfOneDocumentAreReadWithoutACopyForEachChunk)
{
    constexpr std::size_t kPerImport = 2500;
    const auto textOf = [](std::size_t i) {
        return "Chunk " + std::to_string(i) + " " + std::string(2000, 'o');
    };
    const auto project =
        lumisk::test::oneIndexProject("Owls", IndexKind::keyword, 3 * kPerImport, kPerImport, "Field guide",
                                      [&](std::size_t i, DocumentChunk& chunk) {
                                          chunk.text = textOf(i % kPerImport);
                                          chunk.tokenCount = static_cast<std::int64_t>(chunk.text.size() / 4);
                                      });
    const auto bytes = encodeProjectFile(project);
    ASSERT_TRUE(bytes);

    std::atomic<std::size_t> copies{0}, copied{0};
    PropertyListReading reading;
    reading.pool = &search::WorkPool::shared();
    reading.parallelFrom = std::uint64_t{1} << 20;  // a fifth of the file
    reading.doneWith = [](std::uint64_t, std::uint64_t) {};
    reading.copy = [&](std::uint64_t offset, unsigned char* to, std::size_t size) {
        ++copies;
        copied += size;
        std::memcpy(to, bytes->data() + offset, size);
        return size;
    };
    const auto root = readPropertyList(*bytes, reading);
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_LE(copied.load(), bytes->size());
    EXPECT_LE(copies.load(), 2 * (bytes->size() >> 16));
    const auto read = decodeProject(*root);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ragIndexes.front().chunksByDocument, project.ragIndexes.front().chunksByDocument);
}

// A project large enough for its chunk lists to be read in parts.
PersistedProject largeProject()
{
    PersistedProject written = makeSampleProject();
    PersistedRAGIndex& index = written.ragIndexes.front();
    for (int s = 0; s < 40; ++s) {
        ChunkList chunks;
        for (int c = 0; c < 30; ++c) {
            DocumentChunk chunk;
            chunk.index = c + 1;
            chunk.breadcrumb = {"Guide", "Part " + std::to_string(c)};
            chunk.text = "Text " + std::to_string(s) + "." + std::to_string(c);
            std::vector<double> embedding(384);
            for (std::size_t k = 0; k < embedding.size(); ++k) embedding[k] = double(s) + double(c + k) / 512;
            chunk.embedding = Embedding(std::move(embedding));
            chunks.push_back(std::move(chunk));
        }
        index.chunksByDocument[Uuid::make()] = Shared<ChunkList>(std::move(chunks));
    }
    return written;
}

// A file large enough to be read in parts has each chunk list copied out and read there, and the
// pages of what they share handed back as the lists are read; what later lists share with earlier
// ones (numbers, breadcrumbs) is read again from handed-back pages and must come back as it was
// written.
TEST(ProjectFileReading, ALargeFileReadsWholeWhileItsPagesAreHandedBack)
{
    const PersistedProject written = largeProject();
    const PersistedRAGIndex& index = written.ragIndexes.front();
    lumisk::test::TempDir dir;
    const auto path = dir.file("project.lumisk");
    ASSERT_TRUE(writeProjectFile(path, written));
    ASSERT_GT(std::filesystem::file_size(path), PropertyListReading{}.parallelFrom);

    const auto read = readProjectFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ragIndexes.front().chunksByDocument, index.chunksByDocument);
    ASSERT_EQ(read->ragIndexes.front().sources.size(), index.sources.size());
    for (std::size_t i = 0; i < index.sources.size(); ++i)
        EXPECT_EQ(read->ragIndexes.front().sources[i].name, index.sources[i].name);
}

// A large file read in parts, its lists copied out of it, changed right after it is mapped: what the
// copies miss is read from the mapping, and either way the reading ends in the clear error.
TEST(ProjectFileReading, ALargeFileChangedAsItIsReadInPartsGivesAClearError)
{
    const PersistedProject written = largeProject();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&, std::uintmax_t size)> change;
    };
    const Case cases[] = {
        {"cut short half way",
         [](const auto& path, auto size) { std::filesystem::resize_file(path, size / 2); }},
        {"cut short near the end",
         [](const auto& path, auto size) { std::filesystem::resize_file(path, size - size / 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lumisk::test::TempDir dir;
        const auto path = dir.file("project.lumisk");
        ASSERT_TRUE(writeProjectFile(path, written));
        const auto size = std::filesystem::file_size(path);
        ASSERT_GT(size, PropertyListReading{}.parallelFrom);
        const ReadFault fault{0, [&] { c.change(path, size); }};

        const auto read = readProjectFile(path, &fault);
        ASSERT_FALSE(read);
        EXPECT_EQ(
            read.error().message(),
            "Couldn't read \"" + path.string() +
                "\": it changed while it was read \u2014 another program is writing it; try again once it "
                "is done.");
    }
}

std::string bigEndian(std::uint64_t value, int width)
{
    std::string out;
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// A property list's trailer: offset and reference sizes, object count, top object, table offset.
std::string trailer(int offsetSize, int refSize, std::uint64_t objects, std::uint64_t tableOffset)
{
    return std::string(6, '\0') + static_cast<char>(offsetSize) + static_cast<char>(refSize) +
           bigEndian(objects, 8) + bigEndian(0, 8) + bigEndian(tableOffset, 8);
}

// A large file that is no project is refused from its first and last bytes: it is never mapped, so
// none of the rest is read (mapping reads a file whole). The files are sparse: 2 GiB of holes.
TEST(ProjectFileReading, ALargeFileThatIsNoProjectIsRefusedBeforeItIsRead)
{
    constexpr std::uint64_t kSize = std::uint64_t{2} << 30;
    const struct {
        const char* name;
        std::string head;
        std::string tail;
        const char* reason;
    } cases[] = {
        {"nothing but holes", "", "", "Not a binary property list"},
        {"some other format", "PK\x03\x04", "", "Not a binary property list"},
        {"the header and no trailer", "bplist00", "", "Unsupported offset size 0 in the trailer"},
        {"an offset table past the end", "bplist00", trailer(8, 8, 1, kSize), "Offset table out of range"},
        {"more objects than the table holds", "bplist00", trailer(8, 8, kSize, 4096),
         "Offset table out of range"},
        {"no objects", "bplist00", trailer(8, 8, 0, 4096), "The property list has no objects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lumisk::test::TempDir dir;
        const auto path = dir.file("large.lumisk");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.head;
        }
        std::filesystem::resize_file(path, kSize);
        {
            std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(kSize - c.tail.size()));
            out << c.tail;
        }
        ASSERT_EQ(std::filesystem::file_size(path), kSize);
        bool mapped = false;
        const ReadFault fault{0, [&] { mapped = true; }};

        const auto read = readProjectFile(path, &fault);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(),
                  std::string("The file \"large.lumisk\" couldn't be opened because it isn't in the correct "
                              "format. ") +
                      c.reason);
        EXPECT_FALSE(mapped);
    }
}

}  // namespace
}  // namespace lumisk::model
