// Import, re-scan, pasted text and removal of sources, end to end on an AppState and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "PdfFixtures.hpp"
#include "knowledge/DocumentIngestion.hpp"
#include "knowledge/PDFTextReader.hpp"
#include "knowledge/SourceOperations.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "model/ProjectFile.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::AppState;
using model::ChunkingStrategy;
using model::ChunkList;
using model::DocumentChunk;
using model::Progress;
using model::SourceDocument;
using model::SourceStatus;
using model::SourceType;

const std::string kUnreadable(DocumentIngestion::unreadablePDFDescription);
// What a PDF that ran into the one-second time limit of the tests that set it says.
const std::string kPastOneSecond =
    "The PDF is too large to read within the time limit of 1 second. Split it into smaller PDFs and import "
    "those.";

class SourceImportTest : public ::testing::Test {
protected:
    SourceImportTest()
    {
        // Keyword search needs no embeddings; enrichments are switched on where a test needs them.
        setSettings([](model::BuildSettings& settings) {
            settings.enrichments.clear();
            settings.index = model::IndexKind::keyword;
        });
    }

    // Notes and one question per chunk: chunks that lack them are sent to the stand-in model.
    void enrichWithNotesAndQuestions()
    {
        setSettings([](model::BuildSettings& s) {
            s.enrichments = {model::Enrichment::contextualNotes, model::Enrichment::generatedQuestions};
            s.generatedQuestionsPerChunk = 1;
        });
    }

    // Runs the event loop until the condition holds (or ten seconds pass); returns the condition.
    template <class Condition>
    bool waitUntil(Condition condition)
    {
        QDeadlineTimer deadline(10'000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    void waitForEnrichment()
    {
        EXPECT_TRUE(waitUntil([&] { return !index().isEnriching; }));
    }

    static llm::ModelConfiguration modelConfiguration(const test::StandInModelServer& server)
    {
        llm::ModelConfiguration configuration = test::standInConfiguration(server);
        configuration.defaultEmbeddingModel = "stand-in-embedding";
        return configuration;
    }

    void setSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state.currentVariant();
        change(variant.settings);
        state.updateCurrentVariant(variant);
    }

    const model::RAGIndex& index() const { return state.selectedIndex(); }

    const SourceDocument* source(std::string_view name) const
    {
        for (const auto& s : index().sources)
            if (s.name == name) return &s;
        return nullptr;
    }

    const ChunkList& chunksOf(std::string_view name) const
    {
        static const ChunkList none;
        const SourceDocument* s = source(name);
        return s ? index().chunks(s->id) : none;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& s : index().sources) out.push_back(s.name);
        return out;
    }

    fs::path write(const std::string& name, std::string_view bytes)
    {
        fs::create_directories(folder.file(name).parent_path());
        return folder.write(name, bytes);
    }

    test::TempDir folder;
    test::StandInModelServer server;
    services::ScopedModelClient client{modelConfiguration(server)};
    AppState state;
};

std::vector<std::vector<std::string>> breadcrumbs(const ChunkList& chunks)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& chunk : chunks) out.push_back(chunk.breadcrumb);
    return out;
}

TEST_F(SourceImportTest, ImportsAFolderOfMixedFiles)
{
    write("docs/Guide.md", "\xEF\xBB\xBF# Guide\nIntro line\n## Setup\nStep one\n");
    write("docs/NOTES.TXT", "Plain notes.");
    write("docs/.hidden.md", "# Hidden\nsecret");
    write("docs/picture.png", "not an image");
    write("docs/readme.docx", "unsupported");
    test::writePdf(folder.file("docs/sub/Manual.pdf"), {"First page text", "", "Third page text"});

    test::wait(importFiles(state, {folder.file("docs").string()}));

    std::vector<std::string> found = names();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Guide.md", "Manual.pdf", "NOTES.TXT"}));
    EXPECT_FALSE(index().importError.has_value());
    EXPECT_EQ(index().selectedSourceID, index().sources.back().id);

    // The byte-order mark is dropped, so the first line is a heading and appears in no chunk.
    const SourceDocument& guide = *source("Guide.md");
    EXPECT_EQ(guide.type, SourceType::markdown);
    EXPECT_EQ(guide.fileURL, folder.file("docs/Guide.md").string());
    EXPECT_FALSE(guide.pageCount.has_value());
    EXPECT_EQ(guide.status, SourceStatus::ready());
    ASSERT_EQ(chunksOf("Guide.md").size(), 1u);
    EXPECT_EQ(chunksOf("Guide.md")[0].text, "Intro line\nStep one");
    EXPECT_EQ(chunksOf("Guide.md")[0].breadcrumb, (std::vector<std::string>{"Guide"}));
    EXPECT_EQ(guide.chunkCount, 1);
    EXPECT_EQ(guide.tokenCount, chunksOf("Guide.md")[0].tokenCount);

    EXPECT_EQ(source("NOTES.TXT")->type, SourceType::text);
    EXPECT_EQ(breadcrumbs(chunksOf("NOTES.TXT")), (std::vector<std::vector<std::string>>{{"NOTES"}}));

    // PDF pages go through the paragraph chunker; the blank page is counted, not chunked.
    const SourceDocument& manual = *source("Manual.pdf");
    EXPECT_EQ(manual.type, SourceType::pdf);
    EXPECT_EQ(manual.pageCount, 3);
    EXPECT_EQ(manual.status, SourceStatus::emptyPage(1));
    const ChunkList& pages = chunksOf("Manual.pdf");
    EXPECT_EQ(breadcrumbs(pages),
              (std::vector<std::vector<std::string>>{{"Manual", "Page 1"}, {"Manual", "Page 3"}}));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].text, "First page text");
    EXPECT_EQ(pages[0].index, 1);
    EXPECT_EQ(pages[1].index, 2);
    EXPECT_TRUE(state.isCheckpointPending());
}

// One Markdown file of 44.6 KB pasted 155 times and copied 406 times into a folder that is imported,
// with Parent–child on: the project's texts come to 69 times its file, which saves and opens again.
TEST_F(SourceImportTest, ManyCopiesOfOneDocumentSaveAndOpenAgain)
{
    setSettings([](model::BuildSettings& s) { s.enrichments = {model::Enrichment::parentChild}; });
    std::string markdown = "# Owls\n\n";
    for (int section = 0; markdown.size() < 44'600; ++section) {
        markdown += "## Section " + std::to_string(section) + "\n\n";
        for (int paragraph = 0; paragraph < 90; ++paragraph)
            markdown += "Owls hunt at night and swallow their prey whole, paragraph " +
                        std::to_string(paragraph) + " of section " + std::to_string(section) +
                        ". They see well in the dark.\n\n";
    }
    for (int paste = 0; paste < 155; ++paste) savePastedText(state, "Owls pasted", markdown, std::nullopt);
    for (int copy = 0; copy < 406; ++copy) write("copies/Owls " + std::to_string(copy) + ".md", markdown);
    test::wait(importFiles(state, {folder.file("copies").string()}));
    ASSERT_EQ(index().sources.size(), 561u);
    const ChunkList& chunks = index().chunks(index().sources.back().id);
    ASSERT_FALSE(chunks.empty()) << index().sources.back().name;
    ASSERT_TRUE(chunks.front().parentText);

    const model::PersistedProject saved = state.snapshot();
    const auto path = folder.file("Owls.lumisk");
    ASSERT_TRUE(model::writeProjectFile(path, saved));
    const auto read = model::readProjectFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->ragIndexes.front().chunksByDocument, saved.ragIndexes.front().chunksByDocument);
    ASSERT_EQ(read->ragIndexes.front().sources.size(), 561u);
    EXPECT_EQ(read->ragIndexes.front().sources.front().pastedText,
              saved.ragIndexes.front().sources.front().pastedText);
}

TEST_F(SourceImportTest, PdfChunkNumbersRunOnAcrossPages)
{
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::fixed;
        s.targetChunkSize = 2;  // windows of 8 characters
        s.overlapPercent = 0;
    });
    test::writePdf(folder.file("Two.pdf"), {"abcdefgh12345678", "", "xyz"});
    test::wait(importFiles(state, {folder.file("Two.pdf").string()}));
    const ChunkList& chunks = chunksOf("Two.pdf");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].text, "abcdefgh");
    EXPECT_EQ(chunks[2].text, "xyz");
    EXPECT_EQ(chunks[2].index, 3);
    EXPECT_EQ(chunks[2].breadcrumb, (std::vector<std::string>{"Two", "Page 3"}));
}

// A page the reader can't fetch adds nothing and isn't an empty page: the other pages give their
// chunks, and the status counts only the pages that were there and blank.
TEST_F(SourceImportTest, APageThatCantBeFetchedAddsNothing)
{
    using Pages = std::vector<std::optional<std::string>>;
    const std::optional<std::string> missing;
    struct Case {
        const char* name;
        Pages pages;
        std::vector<std::vector<std::string>> breadcrumbs;
        SourceStatus status;
    };
    const std::vector<Case> cases{
        {"the middle one",
         {"First page words", missing, "Third page words"},
         {{"M", "Page 1"}, {"M", "Page 3"}},
         SourceStatus::ready()},
        {"beside blank ones", {"", missing, " \n"}, {}, SourceStatus::emptyPage(2)},
        {"beside a blank one and text",
         {"Words", missing, ""},
         {{"M", "Page 1"}},
         SourceStatus::emptyPage(1)},
        // Nothing fetched and no empty page: a page count's worth of empty pages.
        {"the only one", {missing}, {}, SourceStatus::emptyPage(1)},
        {"every one", {missing, missing, missing}, {}, SourceStatus::emptyPage(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PDFTextFraming::Pages pages;
        pages.pageCount = static_cast<std::uint32_t>(c.pages.size());
        pages.pages = c.pages;
        const DocumentIngestion::Ingested ingested = DocumentIngestion::pdfSource(
            pages, SourceDocument{}, "M",
            DocumentIngestion::ChunkingInputs::from(index().currentVariant().settings));
        EXPECT_EQ(breadcrumbs(ingested.chunks), c.breadcrumbs);
        EXPECT_EQ(ingested.document.status, c.status);
        EXPECT_EQ(ingested.document.pageCount, static_cast<std::int64_t>(c.pages.size()));
        EXPECT_EQ(ingested.document.chunkCount, static_cast<std::int64_t>(c.breadcrumbs.size()));
        for (std::size_t i = 0; i < ingested.chunks.size(); ++i)
            EXPECT_EQ(ingested.chunks[i].index, static_cast<std::int64_t>(i) + 1);
    }

    // Real files. A one-page PDF whose page can't be fetched imports as one empty page, on import and
    // on re-scan.
    const fs::path paper = folder.file("Paper.pdf");
    test::writePdf(paper, {"Words"});
    test::wait(importFiles(state, {paper.string()}));
    write("Paper.pdf", test::unfetchablePagePdfBytes());
    test::wait(rescanSources(state));
    EXPECT_FALSE(index().importError.has_value()) << index().importError.value_or("");
    ASSERT_NE(source("Paper.pdf"), nullptr);
    EXPECT_EQ(source("Paper.pdf")->status, SourceStatus::emptyPage(1));
    EXPECT_TRUE(chunksOf("Paper.pdf").empty());
    const fs::path again = write("Again.pdf", test::unfetchablePagePdfBytes());
    test::wait(importFiles(state, {again.string()}));
    ASSERT_NE(source("Again.pdf"), nullptr);
    EXPECT_EQ(source("Again.pdf")->status, SourceStatus::emptyPage(1));
    EXPECT_EQ(source("Again.pdf")->pageCount, 1);
}

// A page-tree entry where a page should be that is no page (a missing object, a number, null): the
// PDF library passes over it, but every other page keeps its own number in its breadcrumb and the
// broken one adds nothing, in a short and a longer file.
TEST_F(SourceImportTest, EveryPDFPageKeepsItsOwnNumber)
{
    struct Row {
        std::size_t entries;  // in the page tree, the broken one (the second) among them
        const char* name;
        test::BrokenPageEntry fault;
        // A /Count lower than the list: the PDF library then numbers the pages it finds, and no
        // page's text may be lost to the count.
        std::optional<std::size_t> count;
    };
    std::vector<Row> rows;
    for (const std::size_t entries : {std::size_t{3}, std::size_t{10}}) {
        rows.push_back({entries, "missing object", test::BrokenPageEntry::missingObject, {}});
        rows.push_back({entries, "not a dictionary", test::BrokenPageEntry::notADictionary, {}});
        rows.push_back({entries, "null", test::BrokenPageEntry::null, {}});
    }
    rows.push_back({3, "not a dictionary, too low a count", test::BrokenPageEntry::notADictionary, 2});
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.entries) + " pages, " + row.name + ".pdf";
        SCOPED_TRACE(name);
        const std::string title = name.substr(0, name.size() - 4);
        std::vector<std::string> texts;
        std::vector<std::vector<std::string>> expected;
        std::vector<std::string> expectedTexts;
        for (std::size_t k = 1; k <= row.entries; ++k) {
            if (k == 2) continue;  // the broken entry
            texts.push_back("Words of page " + std::to_string(k));
            const std::size_t number = row.count ? texts.size() : k;
            expected.push_back({title, "Page " + std::to_string(number)});
            expectedTexts.push_back(texts.back());
        }
        const fs::path file = write(name, test::brokenPageEntryPdfBytes(texts, 1, row.fault, row.count));
        test::wait(importFiles(state, {file.string()}));
        EXPECT_FALSE(index().importError.has_value()) << index().importError.value_or("");
        ASSERT_NE(source(name), nullptr);
        EXPECT_EQ(source(name)->pageCount, static_cast<std::int64_t>(row.count.value_or(row.entries)));
        EXPECT_EQ(source(name)->status, SourceStatus::ready());
        const ChunkList& chunks = chunksOf(name);
        EXPECT_EQ(breadcrumbs(chunks), expected);
        std::vector<std::string> chunkTexts;
        for (const DocumentChunk& chunk : chunks) chunkTexts.push_back(chunk.text);
        EXPECT_EQ(chunkTexts, expectedTexts);
    }
}

TEST_F(SourceImportTest, UnreadableFilesAreReportedAndPassedOver)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expectedError;
    };
    const std::vector<Case> cases{
        {"Locked.pdf", test::lockedPdfBytes(), "Couldn't read \"Locked.pdf\": " + kUnreadable},
        {"Corrupt.pdf", "%PDF-1.4\nthis is not really a PDF",
         "Couldn't read \"Corrupt.pdf\": " + kUnreadable},
        {"Empty.pdf", "", "Couldn't read \"Empty.pdf\": " + kUnreadable},
        // Opened, but without a page: damaged, not an empty success.
        {"Pageless.pdf", test::pagelessPdfBytes(), "Couldn't read \"Pageless.pdf\": " + kUnreadable},
        {"Treeless.pdf", test::treelessPdfBytes(), "Couldn't read \"Treeless.pdf\": " + kUnreadable},
        {"Latin1.txt", "caf\xE9",
         "Couldn't read \"Latin1.txt\": It isn't valid UTF-8 text (invalid byte at offset 3). "
         "Save it as UTF-8 and import it again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = write(c.name, c.bytes);
        test::wait(importFiles(state, {path.string()}));
        EXPECT_EQ(index().importError, c.expectedError);
        EXPECT_EQ(source(c.name), nullptr);
    }
    EXPECT_TRUE(index().sources.empty());
    EXPECT_FALSE(index().selectedSourceID.has_value());
}

// A PDF that stops at one of the reader's own limits isn't called corrupt: the message names the limit.
TEST_F(SourceImportTest, APDFPastALimitOfTheReaderSaysWhichLimit)
{
    const auto tooLarge = [](const std::string& limit) {
        return "The PDF is too large to read within " + limit +
               ". Split it into smaller PDFs and import those.";
    };
    struct Case {
        const char* name;
        std::string bytes;
        PDFReadLimits limits;
        std::string expectedError;
    };
    std::vector<Case> cases{
        {"Endless.pdf", test::endlessPdfBytes(), {.timeLimit = 1s}, tooLarge("the time limit of 1 second")},
        {"Slow.pdf",
         test::endlessPdfBytes(),
         {.timeLimit = 1500ms},
         tooLarge("the time limit of 1500 milliseconds")},
        {"Wordy.pdf",
         test::brokenPageEntryPdfBytes({"Words on a page"}, 1, test::BrokenPageEntry::null),
         {.outputBytes = 16},
         tooLarge("the limit of 16 bytes of text")},
        {"Wordier.pdf",
         test::brokenPageEntryPdfBytes({"Words on a page"}, 1, test::BrokenPageEntry::null),
         {.outputBytes = 1},
         tooLarge("the limit of 1 byte of text")},
    };
    // An AddressSanitizer build can't limit its reader's address space.
#ifndef __SANITIZE_ADDRESS__
    cases.push_back({"Bloating.pdf",
                     test::bloatingPdfBytes(),
                     {.memoryBytes = std::uint64_t{256} << 20},
                     tooLarge("the memory limit of 256 MiB")});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedPDFReadLimits limits(c.limits);
        const fs::path path = write(c.name, c.bytes);
        test::wait(importFiles(state, {path.string()}));
        EXPECT_EQ(index().importError, "Couldn't read \"" + std::string(c.name) + "\": " + c.expectedError);
        EXPECT_EQ(source(c.name), nullptr);
    }
    EXPECT_TRUE(index().sources.empty());
}

// An import that can't walk what was chosen says so rather than ending with nothing: links that lead
// back to themselves, beside a file that reads.
TEST_F(SourceImportTest, AnImportOfALinkLoopSaysSo)
{
    const fs::path good = write("good.md", "Fine.");
    const fs::path loop = good.parent_path() / "Loop";
    fs::create_symlink(good.parent_path() / "Back", loop);
    fs::create_symlink(loop, good.parent_path() / "Back");
    test::wait(importFiles(state, {loop.string(), good.string()}));
    EXPECT_EQ(index().importError,
              "Couldn't import \u201CLoop\u201D: its symbolic links lead back to themselves, "
              "so it never reaches a file or a folder");
    EXPECT_EQ(names(), std::vector<std::string>{"good.md"});
}

// A file's name in the import error is quoted and escaped: a line break can't split the error, and a
// bidi control can't turn the rest of it around.
TEST_F(SourceImportTest, AFailedFilesNameIsQuotedWithWhatItHidesEscaped)
{
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
        {"evil\u202Egpj.pdf", R"("evil\u202Egpj.pdf")"},
        {"two\nlines.pdf", R"("two\nlines.pdf")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        const fs::path broken = write(row.name, "junk");
        test::wait(importFiles(state, {broken.string()}));
        EXPECT_EQ(index().importError, std::string("Couldn't read ") + row.shown + ": " + kUnreadable);
    }
}

TEST_F(SourceImportTest, TheLastFailureWinsAndTheNextCleanImportClearsIt)
{
    const fs::path good = write("good.md", "Fine.");
    const fs::path first = write("a.txt", "\xFF");
    const fs::path second = write("b.pdf", "junk");
    test::wait(importFiles(state, {first.string(), good.string(), second.string()}));
    EXPECT_EQ(index().importError, "Couldn't read \"b.pdf\": " + kUnreadable);
    EXPECT_EQ(names(), std::vector<std::string>{"good.md"});
    EXPECT_EQ(index().selectedSourceID, index().sources.back().id);

    test::wait(importFiles(state, {good.string()}));
    EXPECT_FALSE(index().importError.has_value());
    test::wait(importFiles(state, {}));
    EXPECT_FALSE(index().importError.has_value());
    EXPECT_TRUE(state.isCheckpointPending());
}

TEST_F(SourceImportTest, OnlyRegularFilesAreRead)
{
    const fs::path fifo = folder.file("pipe.md");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::wait(importFiles(state, {fifo.string()}));  // must not wait for a writer
    EXPECT_EQ(index().importError,
              "Couldn't read \"pipe.md\": It isn't a regular file. Only regular files can be imported.");
    // A folder qualifies by its name when a walk finds it, and reading it then fails.
    fs::create_directories(folder.file("tree/folder.md"));
    test::wait(importFiles(state, {folder.file("tree").string()}));
    EXPECT_EQ(index().importError,
              "Couldn't read \"folder.md\": It isn't a regular file. Only regular files can be imported.");
    EXPECT_TRUE(index().sources.empty());
}

TEST_F(SourceImportTest, ImportingAFileAgainReplacesItsSource)
{
    const fs::path a = write("a.md", "Alpha.");
    const fs::path b = write("b.md", "Beta.");
    test::wait(importFiles(state, {a.string(), b.string()}));
    const Uuid firstID = index().sources.front().id;
    test::wait(importFiles(state, {a.string()}));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.md", "a.md"}));
    EXPECT_NE(index().sources.back().id, firstID);
    EXPECT_EQ(index().chunksByDocument.count(firstID), 0u);
    EXPECT_EQ(index().chunksByDocument.size(), 2u);

    // A file found twice by one import ends up once, where it was found last; pasted text of the
    // same name is never replaced.
    const Uuid pasted = savePastedText(state, "a.md", "Pasted.", std::nullopt);
    const fs::path c = write("c.md", "Gamma.");
    test::wait(importFiles(state, {b.string(), c.string(), b.string()}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.md", "a.md", "c.md", "b.md"}));
    EXPECT_EQ(index().sources[1].id, pasted);
    EXPECT_EQ(index().selectedSourceID, index().sources.back().id);
    EXPECT_EQ(index().chunksByDocument.size(), 4u);
}

TEST_F(SourceImportTest, SettingsAreTruncatedAndSetTheOversizeLimit)
{
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::paragraph;
        s.targetChunkSize = 1.9;  // 1 token: chunks above 2 tokens are oversized
        s.overlapPercent = 0.9;
    });
    // One paragraph of 8 characters (2 tokens) and one of 12 (3 tokens).
    write("s.txt", "abcdefgh\n\nabcdefghijkl");
    test::wait(importFiles(state, {folder.file("s.txt").string()}));
    EXPECT_EQ(source("s.txt")->status, SourceStatus::oversized(1));
    EXPECT_EQ(chunksOf("s.txt").size(), 2u);  // overlap 0: no carried tail

    // A stored overlap beyond the Settings page's range is used as 30 %, so chunks can't snowball.
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::paragraph;
        s.targetChunkSize = 1;
        s.overlapPercent = 100;
    });
    write("snowball.txt", "aaaaaaaaaa\n\nbbbbbbbbbb\n\ncccccccccc");
    test::wait(importFiles(state, {folder.file("snowball.txt").string()}));
    ASSERT_EQ(chunksOf("snowball.txt").size(), 4u);
    EXPECT_EQ(chunksOf("snowball.txt")[1].text, "aaa\n\nbbbbbbbbbb");  // 30 % of the 10-character chunk

    write("empty.txt", "");
    test::wait(importFiles(state, {folder.file("empty.txt").string()}));
    EXPECT_EQ(source("empty.txt")->status, SourceStatus::emptyPage(1));
    EXPECT_EQ(source("empty.txt")->tokenCount, 0);
}

TEST_F(SourceImportTest, RescanKeepsEnrichmentsOfUnchangedChunks)
{
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::paragraph;
        s.targetChunkSize = 1;
        s.overlapPercent = 0;
    });
    const fs::path path = write("notes.md", "First paragraph.\n\nSecond paragraph.\n\nThird paragraph.");
    test::wait(importFiles(state, {path.string()}));
    const Uuid sourceID = index().sources.front().id;
    state.updateSelectedIndex([&](model::RAGIndex& i) {
        for (DocumentChunk& chunk : i.chunksByDocument[sourceID].edit()) {
            chunk.contextualNote = "note of " + chunk.text;
            chunk.generatedQuestions = std::vector<std::string>{"q?"};
            chunk.embedding = model::Embedding(std::vector<double>{1, 2});
        }
    });
    const ChunkList before = index().chunks(sourceID);
    enrichWithNotesAndQuestions();

    setSettings([](model::BuildSettings& s) { s.index = model::IndexKind::hybrid; });

    // Unchanged sources: nothing to ask, nothing to embed.
    server.clearRequests();
    test::wait(rescanSources(state));
    EXPECT_FALSE(index().isEnriching);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(index().chunks(sourceID).size(), 3u);

    // The changed chunk's note is held at the server until the rescan's outcome has been looked at.
    auto note = test::ScriptedReply::text("A note.");
    note.waitsForRelease = true;
    server.enqueue(note);
    write("notes.md", "First paragraph.\n\nSecond paragraph, changed.\n\nThird paragraph.");
    test::wait(rescanSources(state));

    const ChunkList& after = index().chunks(sourceID);
    EXPECT_EQ(index().sources.front().id, sourceID);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i : {0u, 2u}) {
        EXPECT_NE(after[i].id, before[i].id);
        EXPECT_EQ(after[i].contextualNote, before[i].contextualNote);
        EXPECT_EQ(after[i].generatedQuestions, before[i].generatedQuestions);
        EXPECT_EQ(after[i].embedding, before[i].embedding);
    }
    EXPECT_EQ(after[1].text, "Second paragraph, changed.");
    EXPECT_FALSE(after[1].contextualNote || after[1].generatedQuestions || after[1].embedding);
    EXPECT_FALSE(index().importError.has_value());
    // Only the changed chunk goes to the model, then is embedded again by the build.
    EXPECT_TRUE(index().isEnriching);
    server.release();
    waitForEnrichment();
    EXPECT_TRUE(waitUntil([&] { return index().chunks(sourceID)[1].embedding.has_value(); }));
    EXPECT_TRUE(index().chunks(sourceID)[1].contextualNote.has_value());
    EXPECT_EQ(index().chunks(sourceID)[0].contextualNote, before[0].contextualNote);
    EXPECT_EQ(index().chunks(sourceID)[2].embedding, before[2].embedding);
    std::size_t embeddingRequests = 0;
    for (const auto& request : server.requests())
        embeddingRequests += request.path.ends_with("/embeddings") ? 1 : 0;
    EXPECT_EQ(embeddingRequests, 1u);
}

TEST_F(SourceImportTest, RescanOfADeletedFileKeepsItsChunks)
{
    const fs::path gone = write("gone.md", "Old text.");
    const fs::path kept = write("kept.md", "Kept.");
    test::writePdf(folder.file("paper.pdf"), {"Paper"});
    test::wait(importFiles(state, {gone.string(), kept.string(), folder.file("paper.pdf").string()}));
    const ChunkList goneChunks = chunksOf("gone.md");

    fs::remove(gone);
    write("kept.md", "Kept, changed.");
    test::wait(rescanSources(state));
    EXPECT_EQ(index().importError,
              "Couldn't re-scan \"gone.md\": The file couldn't be found. It may have been "
              "moved, renamed or deleted.");
    EXPECT_EQ(chunksOf("gone.md"), goneChunks);
    EXPECT_EQ(chunksOf("kept.md").front().text, "Kept, changed.");

    write("paper.pdf", "no longer a PDF");
    test::wait(rescanSources(state));
    EXPECT_EQ(index().importError, "Couldn't re-scan \"paper.pdf\": " + kUnreadable);
    EXPECT_EQ(chunksOf("paper.pdf").front().text, "Paper");
}

TEST_F(SourceImportTest, APdfThatCanNoLongerBeReadIsReportedAsUnreadable)
{
    // Whatever stands at a PDF source's path now, the re-scan reports the PDF as unreadable and keeps
    // the source as it was.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases{
        {"deleted", [](const fs::path& path) { fs::remove(path); }},
        {"a folder now",
         [](const fs::path& path) {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"no pages now",
         [&](const fs::path& path) { write(path.filename().string(), test::pagelessPdfBytes()); }},
        {"a pipe now",
         [](const fs::path& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState fresh;
        const fs::path path = folder.file("x.pdf");
        fs::remove_all(path);
        test::writePdf(path, {"Words"});
        test::wait(importFiles(fresh, {path.string()}));
        ASSERT_EQ(fresh.selectedIndex().sources.size(), 1u);
        const SourceDocument before = fresh.selectedIndex().sources.front();
        c.damage(path);
        test::wait(rescanSources(fresh));
        EXPECT_EQ(fresh.selectedIndex().importError, "Couldn't re-scan \"x.pdf\": " + kUnreadable);
        EXPECT_EQ(fresh.selectedIndex().sources.front(), before);
        const ChunkList& kept = fresh.selectedIndex().chunks(before.id);
        EXPECT_EQ(kept.size(), 1u);
        if (!kept.empty()) {
            EXPECT_EQ(kept.front().text, "Words");
        }
    }
    fs::remove_all(folder.file("x.pdf"));

    // A walk that finds a folder named like a PDF reports it the same way.
    fs::create_directories(folder.file("tree/folder.pdf"));
    test::wait(importFiles(state, {folder.file("tree").string()}));
    EXPECT_EQ(index().importError, "Couldn't read \"folder.pdf\": " + kUnreadable);
    EXPECT_TRUE(index().sources.empty());
}

TEST_F(SourceImportTest, FileNamesThatAreNotUtf8AreShownWithReplacementCharacters)
{
    // Linux allows any bytes but "/" and NUL in a name; \xFF is never UTF-8.
    const std::string shown = "caf\xEF\xBF\xBD";  // U+FFFD in place of the bad byte
    const fs::path markdown = write("caf\xFF.md", "## Menu\nCoffee.");
    const fs::path pdf = folder.file("caf\xFF.pdf");
    test::writePdf(pdf, {"Espresso"});
    const fs::path broken = write("caf\xFF.txt", "caf\xE9");

    test::wait(importFiles(state, {markdown.string(), pdf.string(), broken.string()}));
    EXPECT_EQ(names(), (std::vector<std::string>{shown + ".md", shown + ".pdf"}));
    EXPECT_EQ(index().importError, "Couldn't read \"" + shown +
                                       ".txt\": It isn't valid UTF-8 text (invalid byte at offset 3). "
                                       "Save it as UTF-8 and import it again.");
    EXPECT_EQ(breadcrumbs(chunksOf(shown + ".md")), (std::vector<std::vector<std::string>>{{shown, "Menu"}}));
    EXPECT_EQ(breadcrumbs(chunksOf(shown + ".pdf")),
              (std::vector<std::vector<std::string>>{{shown, "Page 1"}}));

    // The project saves, and after reloading the sources still reach their files.
    Result<std::string> saved = model::encodeProjectFile(state.snapshot());
    ASSERT_TRUE(saved) << saved.error().message();
    Result<model::PersistedProject> reloaded = model::decodeProjectFile(*saved);
    ASSERT_TRUE(reloaded) << reloaded.error().message();
    AppState opened;
    opened.apply(*reloaded);
    ASSERT_EQ(opened.selectedIndex().sources.size(), 2u);
    EXPECT_EQ(opened.selectedIndex().sources.front().name, shown + ".md");
    ASSERT_TRUE(opened.selectedIndex().sources.front().fileURL.has_value());
    EXPECT_TRUE(text::isValidUtf8(*opened.selectedIndex().sources.front().fileURL));

    write("caf\xFF.md", "## Menu\nTea.");
    test::writePdf(pdf, {"Ristretto"});
    test::wait(rescanSources(opened));
    EXPECT_FALSE(opened.selectedIndex().importError.has_value());
    const auto& sources = opened.selectedIndex().sources;
    ASSERT_EQ(opened.selectedIndex().chunks(sources[0].id).size(), 1u);
    EXPECT_EQ(opened.selectedIndex().chunks(sources[0].id).front().text, "Tea.");
    ASSERT_EQ(opened.selectedIndex().chunks(sources[1].id).size(), 1u);
    EXPECT_EQ(opened.selectedIndex().chunks(sources[1].id).front().text, "Ristretto");

    // Importing the same file again replaces its source, as for any other name.
    test::wait(importFiles(opened, {markdown.string()}));
    EXPECT_EQ(opened.selectedIndex().sources.size(), 2u);

    // A source whose file went missing is reported under its shown name.
    fs::remove(markdown);
    test::wait(rescanSources(opened));
    EXPECT_EQ(opened.selectedIndex().importError,
              "Couldn't re-scan \"" + shown +
                  ".md\": The file couldn't be found. It may have been moved, "
                  "renamed or deleted.");
}

// What the index shows about a read: its busy flag and progress.
using ReadingState = std::pair<bool, std::optional<Progress>>;

TEST_F(SourceImportTest, ARunawayPdfFailsAloneWhileTheWindowKeepsResponding)
{
    // Minutes of work for the PDF library without a limit; the reader is stopped after a second.
    const ScopedPDFReadLimits limits(PDFReadLimits{.timeLimit = 1s});
    const fs::path endless = write("endless.pdf", test::endlessPdfBytes());
    const fs::path good = write("good.md", "Fine.");

    std::vector<ReadingState> seen;
    QObject::connect(&state, &AppState::itemChanged, [&] {
        const ReadingState now{index().isReadingSources, index().readingProgress};
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    });
    // The event loop keeps turning while the PDF is read: ticks arrive before the read ends.
    int ticksWhileReadingThePdf = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (index().readingProgress == Progress{0, 2}) ++ticksWhileReadingThePdf;
    });
    ticker.start(10);

    QCoro::Task<> import = importFiles(state, {endless.string(), good.string()});
    EXPECT_TRUE(index().isReadingSources);  // called, not yet done
    test::wait(std::move(import));
    ticker.stop();

    EXPECT_GT(ticksWhileReadingThePdf, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"good.md"});
    EXPECT_EQ(index().importError, "Couldn't read \"endless.pdf\": " + kPastOneSecond);
    EXPECT_EQ(seen, (std::vector<ReadingState>{{true, std::nullopt},
                                               {true, Progress{0, 2}},
                                               {true, Progress{1, 2}},
                                               {true, Progress{2, 2}},
                                               {false, std::nullopt}}));
    EXPECT_TRUE(state.isCheckpointPending());
}

TEST_F(SourceImportTest, AReadWritesToTheIndexItStartedOn)
{
    const ScopedPDFReadLimits limits(PDFReadLimits{.timeLimit = 1s});
    const fs::path endless = write("endless.pdf", test::endlessPdfBytes());
    const fs::path good = write("good.md", "Fine.");
    const Uuid first = index().id;
    const Uuid second = state.addRAGIndex();

    // The user selects the other index while the first one is read.
    state.select(first);
    QCoro::Task<> import = importFiles(state, {endless.string(), good.string()});
    QTimer::singleShot(0, &state, [&] { state.select(second); });
    test::wait(std::move(import));
    EXPECT_EQ(state.selectedRAGIndexID(), second);
    const model::RAGIndex& started = *state.ragIndex(first);
    ASSERT_EQ(started.sources.size(), 1u);
    EXPECT_EQ(started.sources.front().name, "good.md");
    EXPECT_EQ(started.importError, "Couldn't read \"endless.pdf\": " + kPastOneSecond);
    EXPECT_FALSE(started.isReadingSources || started.readingProgress);
    const model::RAGIndex& other = *state.ragIndex(second);
    EXPECT_TRUE(other.sources.empty());
    EXPECT_FALSE(other.importError || other.isReadingSources || other.readingProgress);

    // A re-scan of an index deleted while it reads (a PDF that has turned endless) stops and writes
    // nowhere.
    state.select(first);
    const fs::path turning = folder.file("turning.pdf");
    test::writePdf(turning, {"Words"});
    test::wait(importFiles(state, {turning.string()}));
    ASSERT_EQ(index().sources.size(), 2u);
    write("turning.pdf", test::endlessPdfBytes());
    QCoro::Task<> rescan = rescanSources(state);
    QTimer::singleShot(0, &state, [&] { state.deleteRAGIndex(first); });
    test::wait(std::move(rescan));
    EXPECT_EQ(state.ragIndex(first), nullptr);
    EXPECT_TRUE(state.ragIndex(second)->sources.empty());
    EXPECT_FALSE(state.ragIndex(second)->importError || state.ragIndex(second)->isReadingSources);
}

TEST_F(SourceImportTest, ReadsOfOneIndexTakeTurns)
{
    const fs::path a = write("a.md", "Alpha.");
    const fs::path b = write("b.md", "Beta.");
    std::vector<std::int64_t> totals;  // of each read, as it starts
    QObject::connect(&state, &AppState::itemChanged, [&] {
        const auto& progress = index().readingProgress;
        if (progress && progress->completed == 0) totals.push_back(progress->total);
    });
    // Called at once; the re-scan's turn comes after both imports, so it finds both sources.
    QCoro::Task<> first = importFiles(state, {a.string()});
    QCoro::Task<> second = importFiles(state, {b.string()});
    QCoro::Task<> rescan = rescanSources(state);
    test::wait(std::move(rescan));
    test::wait(std::move(first));
    test::wait(std::move(second));
    EXPECT_EQ(totals, (std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.md", "b.md"}));
    EXPECT_EQ(index().selectedSourceID, index().sources.back().id);
    EXPECT_FALSE(index().isReadingSources);
}

TEST_F(SourceImportTest, ClosingTheWindowDuringAReadEndsIt)
{
    const ScopedPDFReadLimits limits(PDFReadLimits{.timeLimit = 1s});
    const fs::path endless = write("endless.pdf", test::endlessPdfBytes());
    const fs::path good = write("good.md", "Fine.");
    auto* closing = new AppState;
    QCoro::Task<> reading = importFiles(*closing, {endless.string()});
    QCoro::Task<> waiting = importFiles(*closing, {good.string()});
    delete closing;
    test::wait(std::move(reading));
    test::wait(std::move(waiting));
    SUCCEED();  // both end without touching the destroyed state
}

TEST_F(SourceImportTest, RescanKeepsOrderAndSelectsTheLastPastedSource)
{
    const fs::path x = write("x.md", "X.");
    const fs::path y = write("y.md", "Y.");
    test::wait(importFiles(state, {x.string()}));
    const Uuid a = savePastedText(state, "A", "Pasted A", std::nullopt);
    test::wait(importFiles(state, {y.string()}));
    const Uuid b = savePastedText(state, "B", "Pasted B", std::nullopt);
    const std::vector<std::string> order = names();
    std::vector<Uuid> ids;
    for (const auto& s : index().sources) ids.push_back(s.id);
    state.setSelectedIndexField(&model::RAGIndex::selectedSourceID, ids.front());
    state.updateSelectedIndex([](model::RAGIndex& i) {
        SourceDocument bare;
        bare.name = "bare";
        i.sources.push_back(bare);
    });

    test::wait(rescanSources(state));
    EXPECT_EQ(index().selectedSourceID, b);
    std::vector<Uuid> after;
    for (const auto& s : index().sources) after.push_back(s.id);
    after.pop_back();
    EXPECT_EQ(after, ids);
    EXPECT_EQ(index().sources.back().name, "bare");
    EXPECT_EQ(index().sources.back().chunkCount, 0);
    (void)a;
    (void)order;
}

TEST_F(SourceImportTest, PastedText)
{
    struct Case {
        std::string title;
        std::string expectedName;
    };
    for (const Case& c :
         std::vector<Case>{{"  ", "Pasted text"}, {"\n Title \t", "Title"}, {"", "Pasted text"}}) {
        const Uuid id = savePastedText(state, c.title, "  Some text.  \n", std::nullopt);
        const SourceDocument& saved = index().sources.back();
        EXPECT_EQ(saved.id, id);
        EXPECT_EQ(index().selectedSourceID, id);
        EXPECT_EQ(saved.name, c.expectedName);
        EXPECT_EQ(saved.type, SourceType::text);
        EXPECT_EQ(saved.pastedText, std::string("  Some text.  \n"));
        EXPECT_FALSE(saved.fileURL.has_value());
    }
    EXPECT_TRUE(state.isCheckpointPending());

    const Uuid empty = savePastedText(state, "Blank", " \n ", std::nullopt);
    EXPECT_EQ(index().sources.back().status, SourceStatus::emptyPage(1));

    // Replacing keeps the position, the id and the enrichments of unchanged chunks.
    enrichWithNotesAndQuestions();
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::paragraph;
        s.targetChunkSize = 1;
        s.overlapPercent = 0;
    });
    const Uuid edited = savePastedText(state, "Doc", "One.\n\nTwo.", std::nullopt);
    savePastedText(state, "Last", "Last.", std::nullopt);
    waitForEnrichment();
    state.updateSelectedIndex([&](model::RAGIndex& i) {
        i.chunksByDocument[edited].edit()[0].contextualNote = "kept";
        i.chunksByDocument[edited].edit()[1].contextualNote = "stale";
    });
    EXPECT_EQ(savePastedText(state, "Doc", "One.\n\nTwo, edited.", edited), edited);
    const auto position = std::find_if(index().sources.begin(), index().sources.end(),
                                       [&](const SourceDocument& s) { return s.id == edited; });
    EXPECT_EQ(position - index().sources.begin(), 4);
    EXPECT_EQ(index().chunks(edited)[0].contextualNote, "kept");
    // The changed chunk's note is gone; a fresh one may already have come from the model, since an
    // answer that is ready before the request is awaited is taken at once.
    EXPECT_NE(index().chunks(edited)[1].contextualNote, std::optional<std::string>("stale"));
    EXPECT_EQ(index().selectedSourceID, edited);
    waitForEnrichment();

    // A target that names no source becomes the new source's id.
    const Uuid unknown = Uuid::make();
    EXPECT_EQ(savePastedText(state, "New", "text", unknown), unknown);
    EXPECT_EQ(index().sources.back().id, unknown);
    (void)empty;
}

// Every chunk entry given to enrichment, export, test drafting and agent runs holds its source:
// a pasted one holds its whole text, which the entries of its chunks must share, not copy each.
TEST_F(SourceImportTest, APastedSourcesChunkEntriesShareItsText)
{
    setSettings([](model::BuildSettings& s) {
        s.chunking = ChunkingStrategy::paragraph;
        s.targetChunkSize = 1;
        s.overlapPercent = 0;
    });
    savePastedText(state, "Other", "Another text.", std::nullopt);
    const std::string text = "First paragraph.\n\nSecond paragraph.\n\nThird paragraph.\n\nFourth.";
    const Uuid id = savePastedText(state, "Long", text, std::nullopt);

    std::vector<model::ChunkEntry> entries = state.currentChunks();
    std::erase_if(entries, [&](const model::ChunkEntry& e) { return e.document->id != id; });
    ASSERT_EQ(entries.size(), 4u);
    const std::shared_ptr<const SourceDocument>& first = entries.front().document;
    ASSERT_TRUE(first->pastedText.has_value());
    EXPECT_EQ(*first->pastedText, text);
    for (const model::ChunkEntry& entry : entries) {
        EXPECT_EQ(entry.document.get(), first.get());
        EXPECT_EQ(entry.document->pastedText->get().data(), first->pastedText->get().data());
    }
    // Held by these entries alone: no other copy was made for them.
    EXPECT_EQ(first.use_count(), static_cast<long>(entries.size()));
}

// A pasted text may be megabytes: the snapshot that undo keeps or a save writes, the document restored
// from it and the source a re-scan makes all hold the one text, not a copy each.
TEST_F(SourceImportTest, APastedTextIsSharedNotCopied)
{
    savePastedText(state, "Notes", "Some pasted notes.", std::nullopt);
    ASSERT_NE(source("Notes"), nullptr);
    const Shared<std::string> text = source("Notes")->pastedText.value();

    const model::PersistedProject snapshot = state.makeSnapshot();
    const auto stored = std::find_if(snapshot.ragIndexes.begin(), snapshot.ragIndexes.end(),
                                     [&](const model::PersistedRAGIndex& i) { return i.id == index().id; });
    ASSERT_NE(stored, snapshot.ragIndexes.end());
    ASSERT_FALSE(stored->sources.empty());
    ASSERT_TRUE(stored->sources.back().pastedText.has_value());
    EXPECT_TRUE(stored->sources.back().pastedText->sharesWith(text));

    state.restore(snapshot);
    ASSERT_NE(source("Notes"), nullptr);
    EXPECT_TRUE(source("Notes")->pastedText.value().sharesWith(text));

    test::wait(rescanSources(state));
    ASSERT_NE(source("Notes"), nullptr);
    EXPECT_TRUE(source("Notes")->pastedText.value().sharesWith(text));
}

TEST_F(SourceImportTest, RemovingMovesTheSelection)
{
    struct Case {
        int removed;
        int selectedBefore;
        std::optional<int> selectedAfter;  // position in the original list
    };
    for (const Case& c : std::vector<Case>{{1, 1, 0}, {0, 1, 1}, {2, 2, 0}}) {
        AppState fresh;
        std::vector<Uuid> ids;
        for (const char* name : {"A", "B", "C"})
            ids.push_back(savePastedText(fresh, name, name, std::nullopt));
        fresh.setSelectedIndexField(&model::RAGIndex::selectedSourceID, ids[c.selectedBefore]);
        removeSource(fresh, ids[c.removed]);
        EXPECT_EQ(fresh.selectedIndex().sources.size(), 2u);
        EXPECT_EQ(fresh.selectedIndex().chunksByDocument.count(ids[c.removed]), 0u);
        EXPECT_EQ(fresh.selectedIndex().selectedSourceID, ids[*c.selectedAfter]);
        EXPECT_TRUE(fresh.isCheckpointPending());
    }
    AppState single;
    const Uuid only = savePastedText(single, "only", "text", std::nullopt);
    removeSource(single, Uuid::make());
    EXPECT_EQ(single.selectedIndex().sources.size(), 1u);
    removeSource(single, only);
    EXPECT_TRUE(single.selectedIndex().sources.empty());
    EXPECT_FALSE(single.selectedIndex().selectedSourceID.has_value());
}

TEST_F(SourceImportTest, SelectedSourceFollowsTheSelection)
{
    EXPECT_FALSE(selectedSource(state).has_value());
    const Uuid id = savePastedText(state, "T", "text", std::nullopt);
    ASSERT_TRUE(selectedSource(state).has_value());
    EXPECT_EQ(selectedSource(state)->id, id);
    state.setSelectedIndexField(&model::RAGIndex::selectedSourceID, Uuid::make());
    EXPECT_FALSE(selectedSource(state).has_value());
}

TEST_F(SourceImportTest, OpeningHandsTheFilesPathToTheOpener)
{
    std::vector<std::string> opened;
    setFileOpener([&](const std::string& path) { opened.push_back(path); });
    const std::string file = write("notes.md", "# Notes\n\nText.\n").string();
    test::wait(importFiles(state, {file}));
    ASSERT_EQ(state.selectedIndex().sources.size(), 1u);
    const Uuid imported = state.selectedIndex().sources[0].id;
    const Uuid pasted = savePastedText(state, "T", "text", std::nullopt);

    openSource(state, pasted);  // pasted text: nothing to open
    openSource(state, Uuid::make());
    openSource(state, imported);
    setFileOpener({});
    openSource(state, imported);  // no opener installed: nothing happens
    EXPECT_EQ(opened, std::vector<std::string>{file});
}

}  // namespace
}  // namespace lumisk::knowledge
