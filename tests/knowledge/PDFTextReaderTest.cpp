// The PDF reader's child process and the stream it answers in: how each kind of file ends, and that
// the limits end a PDF that keeps the reader busy or makes it grab memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "PdfFixtures.hpp"
#include "knowledge/PDFTextFraming.hpp"
#include "knowledge/PDFTextReader.hpp"
#include "support/TempDir.hpp"

namespace lumisk::knowledge {
namespace {

namespace fs = std::filesystem;
namespace framing = PDFTextFraming;
using namespace std::chrono_literals;

std::string stream(const std::vector<std::pair<char, std::string>>& records,
                   std::string_view magic = framing::kMagic)
{
    std::string out(magic);
    for (const auto& [tag, payload] : records) framing::appendRecord(out, tag, payload);
    return out;
}

TEST(PDFTextFraming, ReadsPagesWithAnyBytes)
{
    const std::string binary("a\0b\xFF\n", 5);
    const auto pages = framing::decode(stream({{framing::kPageCount, framing::pageCountPayload(3)},
                                               {framing::kPage, binary},
                                               {framing::kMissingPage, ""},
                                               {framing::kPage, ""},
                                               {framing::kEnd, ""}}));
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->pageCount, 3u);
    ASSERT_EQ(pages->pages.size(), 3u);
    EXPECT_EQ(pages->pages[0], binary);
    EXPECT_FALSE(pages->pages[1].has_value());
    EXPECT_EQ(pages->pages[2], "");

    const auto none =
        framing::decode(stream({{framing::kPageCount, framing::pageCountPayload(0)}, {framing::kEnd, ""}}));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->pageCount, 0u);
}

TEST(PDFTextFraming, RefusesEveryMalformedStream)
{
    const std::string count1 = framing::pageCountPayload(1);
    const std::string whole =
        stream({{framing::kPageCount, count1}, {framing::kPage, "text"}, {framing::kEnd, ""}});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"empty", ""},
        {"wrong magic", stream({{framing::kPageCount, count1}, {framing::kPage, "t"}, {framing::kEnd, ""}},
                               "LUMISK-PDF-TEXT 2\n")},
        {"cut in the magic", whole.substr(0, 5)},
        {"cut in a header", whole.substr(0, framing::kMagic.size() + 3)},
        {"cut in a payload", whole.substr(0, whole.size() - 7)},
        {"no end record", whole.substr(0, whole.size() - framing::kRecordHeader)},
        {"bytes after the end", whole + "x"},
        {"no count first", stream({{framing::kPage, "text"}, {framing::kEnd, ""}})},
        {"count of the wrong size", stream({{framing::kPageCount, "\x01"}, {framing::kEnd, ""}})},
        {"fewer pages than counted", stream({{framing::kPageCount, framing::pageCountPayload(2)},
                                             {framing::kPage, "one"},
                                             {framing::kEnd, ""}})},
        {"more pages than counted", stream({{framing::kPageCount, count1},
                                            {framing::kPage, "a"},
                                            {framing::kPage, "b"},
                                            {framing::kEnd, ""}})},
        {"unknown record", stream({{framing::kPageCount, count1}, {'Z', "a"}, {framing::kEnd, ""}})},
        {"missing page with a payload",
         stream({{framing::kPageCount, count1}, {framing::kMissingPage, "x"}, {framing::kEnd, ""}})},
        {"end with a payload",
         stream({{framing::kPageCount, framing::pageCountPayload(0)}, {framing::kEnd, "x"}})},
        {"length past the end", std::string(framing::kMagic) + std::string("C\xFF\xFF\xFF\xFF", 5)},
        {"a huge count and nothing else",
         stream({{framing::kPageCount, "\xFF\xFF\xFF\xFF"}, {framing::kEnd, ""}})},
    };
    for (const Case& c : cases) EXPECT_FALSE(framing::decode(c.bytes).has_value()) << c.name;
}

class PDFTextReaderTest : public ::testing::Test {
protected:
    test::TempDir folder;
};

TEST_F(PDFTextReaderTest, EachKindOfFileEndsAsItShould)
{
    test::writePdf(folder.file("two.pdf"), {"First", "Second"});
    folder.write("locked.pdf", test::lockedPdfBytes());
    folder.write("junk.pdf", "%PDF-1.4\nnot really");
    folder.write("pageless.pdf", test::pagelessPdfBytes());
    fs::create_directory(folder.file("folder.pdf"));
    ASSERT_EQ(::mkfifo(folder.file("pipe.pdf").c_str(), 0600), 0);  // must not wait for a writer
    folder.write("-dash.pdf", test::pagelessPdfBytes());            // not taken for an option
    folder.write("unfetchable.pdf", test::unfetchablePagePdfBytes());
    folder.write("missing-second.pdf", test::missingSecondPagePdfBytes());
    folder.write("broken-middle.pdf",
                 test::brokenPageEntryPdfBytes({"One", "Three"}, 1, test::BrokenPageEntry::notADictionary));

    struct Case {
        const char* file;
        PDFReadEnd end;
        std::optional<std::uint32_t> pageCount;
        std::vector<bool> fetched;  // per page, for a read file: whether the reader could fetch it
    };
    const std::vector<Case> cases{
        {"two.pdf", PDFReadEnd::read, 2, {true, true}},
        {"locked.pdf", PDFReadEnd::unreadable, {}, {}},
        {"junk.pdf", PDFReadEnd::unreadable, {}, {}},
        {"pageless.pdf", PDFReadEnd::read, 0, {}},
        {"folder.pdf", PDFReadEnd::unreadable, {}, {}},
        {"pipe.pdf", PDFReadEnd::unreadable, {}, {}},
        {"missing.pdf", PDFReadEnd::unreadable, {}, {}},
        {"-dash.pdf", PDFReadEnd::read, 0, {}},
        // Opened with pages counted that aren't there: reported as pages it couldn't fetch.
        {"unfetchable.pdf", PDFReadEnd::read, 1, {false}},
        {"missing-second.pdf", PDFReadEnd::read, 2, {true, false}},
        // A broken page-tree entry in the middle: that page alone can't be fetched.
        {"broken-middle.pdf", PDFReadEnd::read, 3, {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PDFReadOutcome outcome = readPDFText(folder.file(c.file).string(), PDFReadLimits{});
        EXPECT_EQ(outcome.end, c.end) << outcome.detail;
        if (c.pageCount) {
            EXPECT_EQ(outcome.pages.pageCount, *c.pageCount);
        }
        std::vector<bool> fetched;
        for (const auto& page : outcome.pages.pages) fetched.push_back(page.has_value());
        EXPECT_EQ(fetched, c.fetched);
    }
    const PDFReadOutcome two = readPDFText(folder.file("two.pdf").string(), PDFReadLimits{});
    ASSERT_EQ(two.pages.pages.size(), 2u);
    EXPECT_EQ(two.pages.pages[0].value_or("").find("First"), 0u);
    EXPECT_NE(two.pages.pages[1].value_or("").find("Second"), std::string::npos);
}

TEST_F(PDFTextReaderTest, LimitsEndAReaderThatRunsAwayAndOnlyThatOne)
{
    test::writePdf(folder.file("fine.pdf"), {"Some text on a page"});
    folder.write("endless.pdf", test::endlessPdfBytes());
    folder.write("bloating.pdf", test::bloatingPdfBytes());

    PDFReadLimits tight;
    tight.timeLimit = 1s;
    // Minutes of parsing without the limit; killed at one second.
    EXPECT_EQ(readPDFText(folder.file("endless.pdf").string(), tight).end, PDFReadEnd::timeLimit);

    // Gigabytes without the limit: the reader's allocations fail long before its time is up. (An
    // AddressSanitizer build can't limit its address space; its reader runs into the time limit.)
    PDFReadLimits lean;
    lean.timeLimit = 60s;
    lean.memoryBytes = std::uint64_t{256} << 20;
#ifndef __SANITIZE_ADDRESS__
    const PDFReadOutcome bloated = readPDFText(folder.file("bloating.pdf").string(), lean);
    EXPECT_EQ(bloated.end, PDFReadEnd::memoryLimit) << bloated.detail;
#endif

    // An ordinary PDF reads under both limits; more output than allowed ends the reader.
    EXPECT_EQ(readPDFText(folder.file("fine.pdf").string(), tight).end, PDFReadEnd::read);
    EXPECT_EQ(readPDFText(folder.file("fine.pdf").string(), lean).end, PDFReadEnd::read);
    PDFReadLimits small;
    small.outputBytes = 16;
    EXPECT_EQ(readPDFText(folder.file("fine.pdf").string(), small).end, PDFReadEnd::outputLimit);
}

// Each page's text, or "-" for a page the reader couldn't fetch.
std::vector<std::string> pageTexts(const PDFReadOutcome& outcome)
{
    std::vector<std::string> texts;
    for (const auto& page : outcome.pages.pages) {
        std::string text = page.value_or("-");
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\f'; }),
                   text.end());
        texts.push_back(text);
    }
    return texts;
}

// A chain of page-tree nodes thousands deep, a page at each: every page is read, in its place.
TEST_F(PDFTextReaderTest, ADeepPageTreeReadsEveryPageInItsPlace)
{
    constexpr std::size_t depth = 20000;
    folder.write("deep.pdf", test::deepPageTreePdfBytes(depth));
    const PDFReadOutcome outcome = readPDFText(folder.file("deep.pdf").string(), PDFReadLimits{});
    ASSERT_EQ(outcome.end, PDFReadEnd::read) << outcome.detail;
    const std::vector<std::string> texts = pageTexts(outcome);
    ASSERT_EQ(texts.size(), depth);
    std::vector<std::size_t> misplaced;
    for (std::size_t k = 0; k < depth; ++k)
        if (texts[k] != "Page " + std::to_string(k + 1)) misplaced.push_back(k + 1);
    EXPECT_TRUE(misplaced.empty()) << misplaced.size() << " pages misplaced, the first page " << misplaced[0];
}

// Which nodes are on the walk's path: a node listed twice side by side is walked twice (it left the
// path in between), and an entry that leads back to a node above is passed over. A broken entry
// beside them keeps its place, which shows that the walk's places stand, not the library's numbering.
TEST_F(PDFTextReaderTest, ASharedNodeIsWalkedEachTimeAndALoopIsPassedOver)
{
    const auto page = [](int contents) {
        return "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents " +
               std::to_string(contents) + " 0 R >>";
    };
    const auto contents = [](const std::string& text) {
        const std::string body = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
        return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
    };
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Objects: 1 the catalog, 2 the root, 3 a node, 4 null, 5, 8 and 10 pages, 6 the font, 7, 9 and 11
    // their contents.
    folder.write("shared.pdf", test::handWrittenPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                     "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 >>",
                                                     "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", "null",
                                                     page(7), font, contents("Shared")}));
    // The node's entry back to the root comes before the root's last page: walked again, the root
    // would give that page early.
    folder.write("loop.pdf",
                 test::handWrittenPdf(
                     {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 4 >>",
                      "<< /Type /Pages /Kids [5 0 R 4 0 R 2 0 R 8 0 R] /Count 3 >>", "null", page(7), font,
                      contents("First"), page(9), contents("Second"), page(11), contents("Last")}));
    struct Case {
        const char* file;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"shared.pdf", {"Shared", "-", "Shared"}},
        {"loop.pdf", {"First", "-", "Second", "Last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PDFReadOutcome outcome = readPDFText(folder.file(c.file).string(), PDFReadLimits{});
        ASSERT_EQ(outcome.end, PDFReadEnd::read) << outcome.detail;
        EXPECT_EQ(pageTexts(outcome), c.texts);
    }
}

// A stand-in for the reader: it writes `stream` and then ends as `ending` (shell commands) says.
std::string standInReader(const test::TempDir& folder, std::string_view name, const std::string& stream,
                          const std::string& ending)
{
    const fs::path written = folder.write(std::string(name) + ".stream", stream);
    const fs::path program =
        folder.write(name, "#!/bin/sh\nulimit -c 0\ncat '" + written.string() + "'\n" + ending + "\n");
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
}

TEST_F(PDFTextReaderTest, AStreamThatReachedItsEndRecordIsKeptHoweverTheReaderEnds)
{
    test::writePdf(folder.file("fine.pdf"), {"Text"});
    const std::string count = framing::pageCountPayload(2);
    const std::string whole = stream({{framing::kPageCount, count},
                                      {framing::kPage, "one"},
                                      {framing::kMissingPage, ""},
                                      {framing::kEnd, ""}});
    const std::string cutShort =
        stream({{framing::kPageCount, count}, {framing::kPage, "one"}, {framing::kMissingPage, ""}});
    PDFReadLimits lingering;
    lingering.timeLimit = 1s;

    struct Case {
        const char* name;
        std::string stream;
        std::string ending;
        PDFReadLimits limits;
        PDFReadEnd end;
    };
    const std::vector<Case> cases{
        // Caught by the CPU limit while freeing what it read, or killed at the hard limit.
        {"cpu-limit-after-end", whole, "kill -s XCPU $$", {}, PDFReadEnd::read},
        {"killed-after-end", whole, "kill -s KILL $$", {}, PDFReadEnd::read},
        {"failed-after-end", whole, "exit 3", {}, PDFReadEnd::read},
        // Still busy when the wall-clock limit ends it.
        {"lingering-after-end", whole, "exec sleep 30", lingering, PDFReadEnd::read},
        {"cpu-limit-before-end", cutShort, "kill -s XCPU $$", {}, PDFReadEnd::timeLimit},
        {"killed-before-end", cutShort, "kill -s KILL $$", {}, PDFReadEnd::failed},
        {"lingering-before-end", cutShort, "exec sleep 30", lingering, PDFReadEnd::timeLimit},
        {"bytes-after-end", whole + whole, "exit 0", {}, PDFReadEnd::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reader = standInReader(folder, c.name, c.stream, c.ending);
        const PDFReadOutcome outcome = readPDFText(folder.file("fine.pdf").string(), c.limits, reader);
        EXPECT_EQ(outcome.end, c.end) << outcome.detail;
        if (c.end != PDFReadEnd::read) continue;
        EXPECT_EQ(outcome.pages.pageCount, 2u);
        ASSERT_EQ(outcome.pages.pages.size(), 2u);
        EXPECT_EQ(outcome.pages.pages[0], "one");
        EXPECT_FALSE(outcome.pages.pages[1].has_value());
    }
}

TEST_F(PDFTextReaderTest, AReaderThatCantStartIsSaidSo)
{
    test::writePdf(folder.file("fine.pdf"), {"Text"});
    const PDFReadOutcome outcome = readPDFText(folder.file("fine.pdf").string(), PDFReadLimits{},
                                               folder.file("no-such-reader").string());
    EXPECT_EQ(outcome.end, PDFReadEnd::notStarted);
    EXPECT_NE(outcome.detail.find("no-such-reader"), std::string::npos) << outcome.detail;
}

TEST(PDFTextReaderLocation, TheBuiltReaderIsFound)
{
    EXPECT_EQ(::access(pdfTextReaderPath().c_str(), X_OK), 0) << pdfTextReaderPath();
}

}  // namespace
}  // namespace lumisk::knowledge
