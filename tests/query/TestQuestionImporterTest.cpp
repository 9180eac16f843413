// The test-question CSV reader: quoting, headers, line ends, skipped rows, and the refusals of files
// that can't be read; then the import into the selected index.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/AppState.hpp"
#include "query/TestQuestionImporter.hpp"
#include "support/TempDir.hpp"

namespace lumisk::query {
namespace {

namespace TQI = TestQuestionImporter;
using Breadcrumb = std::vector<std::string>;
using Row = std::pair<std::string, Breadcrumb>;

// Works from the inside out: line and breadcrumb splitting alone, then whole file texts through
// parseQuestions, then files on disk through importTestCases into an AppState. The parsing tests
// are tables of cases, each shown in the failure output. parseQuestions gives either the usable
// rows with a count of skipped ones, or an error. importTestCases turns the rows into questions
// appended to the selected index, and an error into that index's importError.
TEST(TestQuestionImporterTest, SplitsLinesByTheQuotingRules)
{
    // A quote opens or closes a quoted stretch anywhere in a field, not just at its start:
    // x"y,z"w,v gives xy,zw and v, since the first comma is inside quotes. A doubled quote within
    // the stretch stands for one quote, and an unclosed stretch runs to the end. Each comma
    // outside quotes starts a field, so a,, gives three fields and an empty line gives one empty
    // field. Spaces stay at this level; parseQuestions trims them.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a,b", {"a", "b"}},
        {"\"Where, exactly?\",Guide", {"Where, exactly?", "Guide"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"x\"y,z\"w,v", {"xy,zw", "v"}},
        {"\"unterminated, runs to the end", {"unterminated, runs to the end"}},
        {"a,,", {"a", "", ""}},
        {"", {""}},
        {" spaced , kept ", {" spaced ", " kept "}},
        {"\"\"", {""}},
        // A comma carrying a combining mark is one character, and not a comma.
        {"a,\u0301b", {"a,\u0301b"}},
    };
    for (const auto& [line, fields] : cases) EXPECT_EQ(TQI::splitCSVLine(line), fields) << line;
}

// Each part is trimmed, tabs and line breaks included, and parts left empty are dropped, so
// doubled or outer separators add no level.
TEST(TestQuestionImporterTest, SplitsBreadcrumbsAtEverySeparator)
{
    EXPECT_EQ(TQI::splitBreadcrumb(" > Guide >> Setup > "), (Breadcrumb{"Guide", "Setup"}));
    EXPECT_EQ(TQI::splitBreadcrumb("Guide\t>\nSetup"), (Breadcrumb{"Guide", "Setup"}));
    // The result is an empty breadcrumb, not one holding an empty part. ParsesFiles counts a row
    // with such a breadcrumb as skipped.
    EXPECT_TRUE(TQI::splitBreadcrumb(">").empty());
    EXPECT_TRUE(TQI::splitBreadcrumb("").empty());
}

// Keeps just what the file decides, so one comparison covers content and order. The ids stay out
// because each import makes new ones.
std::vector<Row> rowsOf(const TQI::ImportedQuestions& imported)
{
    std::vector<Row> rows;
    for (const auto& q : imported.questions) rows.emplace_back(q.question, q.expectedBreadcrumb);
    return rows;
}

// A file with no rows at all still parses without error. The skipped count covers rejected rows,
// not blank lines or the header.
TEST(TestQuestionImporterTest, ParsesFiles)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<Row> rows;
        std::int64_t skipped = 0;
    };
    // The first four cases write these two rows with different line ends and header capitals and
    // must all give this result. Later cases reuse the first row.
    const std::vector<Row> example = {{"What is X?", {"Guide", "Setup"}}, {"Where, exactly?", {"Guide"}}};
    // The first line is a header when its first field contains "question" in upper or lower case,
    // so "Test Questions" matches while "breadcrumb,question" is read as a row. In the case that
    // expects 3 skipped, the lost rows are the single field, the blank question and the breadcrumb
    // that is just a separator.
    const std::vector<Case> cases = {
        {"header and quoted comma",
         "question,breadcrumb\nWhat is X?,Guide > Setup\n\"Where, exactly?\",Guide\n", example},
        {"CRLF line ends", "question,breadcrumb\r\nWhat is X?,Guide > Setup\r\n\"Where, exactly?\",Guide\r\n",
         example},
        {"CR line ends, no final break",
         "question,breadcrumb\rWhat is X?,Guide > Setup\r\"Where, exactly?\",Guide", example},
        {"capitalised header", "Question,Breadcrumb\nWhat is X?,Guide > Setup\n\"Where, exactly?\",Guide",
         example},
        {"header word anywhere in the first field",
         "Test Questions,Expected\nWhat is X?,Guide > Setup",
         {example[0]}},
        {"not a header when question is second", "breadcrumb,question\n", {{"breadcrumb", {"question"}}}},
        {"only the first line is tested",
         "What is X?,Guide > Setup\nquestion,breadcrumb",
         {example[0], {"question", {"breadcrumb"}}}},
        {"blank lines of spaces, tabs and separators",
         "\n  \t\n\xE2\x80\xA8What is X?,Guide > Setup\n\xE3\x80\x80\n",
         {example[0]}},
        {"a byte-order mark is dropped", "\xEF\xBB\xBFWhat is X?,Guide > Setup", {example[0]}},
        {"question trimmed, further fields ignored", "  What is X?\t,Guide > Setup,extra,more", {example[0]}},
        {"separators at both ends and doubled", "What is X?, > Guide >> Setup > ", {example[0]}},
        {"one field, blank question and empty breadcrumb skipped",
         "question,breadcrumb\nonly one field\n   ,Guide\nWhat?,>\nWhat is X?,Guide > Setup\n",
         {example[0]},
         3},
        {"empty file", "", {}},
        {"blank lines only", "\n\r\n  \n", {}},
        {"header alone", "question,breadcrumb\r\n", {}},
    };
    for (const auto& c : cases) {
        const auto imported = TQI::parseQuestions(c.file);
        // Must be an ASSERT, because the lines below read the value, which a failed result doesn't
        // have.
        ASSERT_TRUE(imported.ok()) << c.name << ": " << imported.error().message();
        EXPECT_EQ(rowsOf(*imported), c.rows) << c.name;
        EXPECT_EQ(imported->skipped, c.skipped) << c.name;
        // An imported question starts out like one added by hand: not drafted, not evaluated and
        // with no earlier result.
        for (const auto& q : imported->questions) {
            EXPECT_FALSE(q.isDrafted);
            EXPECT_EQ(q.status, model::QuestionStatus::notEvaluated);
            EXPECT_FALSE(q.lastRank || q.lastGotBreadcrumb);
        }
    }
}

// A file is refused when it holds rows and every one is rejected. One without rows, such as a
// header alone, is accepted in ParsesFiles.
TEST(TestQuestionImporterTest, RefusesFilesWithoutUsableRows)
{
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const std::string empty(TQI::kEmptyDescription);
    // A header needs a second field, so "question" alone is read as a row, skipped for its missing
    // breadcrumb, and nothing is left. The offset in the last message counts bytes from zero: Q is
    // 0, u is 1 and the bad byte is 2.
    const std::vector<Case> cases = {
        {"every row rejected", "question,breadcrumb\nonly one field\n  ,Guide\nWhat?,>\n", empty},
        {"a single-field first line is no header", "question\n", empty},
        {"Latin-1 text", "Qu\351 es X?,Gu\355a\n",
         "The file isn't valid UTF-8 text (invalid byte at offset 2). Save it as UTF-8 and import it again."},
    };
    for (const auto& c : cases) {
        const auto imported = TQI::parseQuestions(c.file);
        ASSERT_FALSE(imported.ok()) << c.name;
        EXPECT_EQ(imported.error().message(), c.message) << c.name;
    }
}

// GoogleTest builds a new fixture for each test, so neither the files nor the state carry over.
class ImportTestCasesTest : public ::testing::Test {
protected:
    std::vector<Row> questionRows() const
    {
        std::vector<Row> rows;
        for (const auto& q : state.selectedIndex().testQuestions)
            rows.emplace_back(q.question, q.expectedBreadcrumb);
        return rows;
    }

    test::TempDir dir;
    model::AppState state;
};

TEST_F(ImportTestCasesTest, AppendsAfterExistingQuestionsAndKeepsAnEarlierError)
{
    model::TestQuestion existing;
    existing.question = "Old?";
    existing.expectedBreadcrumb = {"Old"};
    state.updateSelectedIndex([&](model::RAGIndex& index) {
        index.testQuestions.push_back(existing);
        index.importError = "earlier failure";
    });
    const auto path = dir.write("cases.csv", "question,breadcrumb\nWhat is X?,Guide > Setup\none field\n");

    EXPECT_EQ(importTestCases(state, path), (ImportCounts{1, 1}));
    // There is no check for duplicates: importing the same file again appends the same row a
    // second time.
    EXPECT_EQ(importTestCases(state, path), (ImportCounts{1, 1}));

    const Row row{"What is X?", {"Guide", "Setup"}};
    EXPECT_EQ(questionRows(), (std::vector<Row>{{"Old?", {"Old"}}, row, row}));
    const auto& questions = state.selectedIndex().testQuestions;
    // Equal rows still need ids of their own, since removal and selection find a question by id.
    EXPECT_NE(questions[1].id, questions[2].id);
    EXPECT_EQ(state.selectedIndex().importError, "earlier failure");
    EXPECT_TRUE(state.isCheckpointPending());
}

TEST_F(ImportTestCasesTest, AHeaderAloneImportsNothingWithoutAnError)
{
    EXPECT_EQ(importTestCases(state, dir.write("header.csv", "question,breadcrumb\n")), (ImportCounts{0, 0}));
    EXPECT_TRUE(state.selectedIndex().testQuestions.empty());
    EXPECT_FALSE(state.selectedIndex().importError);
    // A new state has no checkpoint pending, as the failure cases below show, so the import asks
    // for one even when it appends nothing.
    EXPECT_TRUE(state.isCheckpointPending());
}

// The counts of a failed import are the same zeros as for a header alone. Only importError tells
// the two apart.
TEST_F(ImportTestCasesTest, FailuresGoToImportErrorAndAppendNothing)
{
    ::mkdir(dir.file("folder.csv").c_str(), 0700);
    ::mkfifo(dir.file("pipe.csv").c_str(), 0600);
    dir.write("rejected.csv", "only one field\n");
    dir.write("latin1.csv", "Qu\351?,Gu\355a\n");
    struct Case {
        const char* file;
        std::optional<std::string> exactMessage;  // otherwise only the prefix is checked
    };
    // The last three messages end in a reason that isn't fixed here, so just their start is
    // compared. Nothing ever writes to the pipe, so an ordinary blocking open would wait for ever;
    // the importer has to refuse it without waiting.
    const std::vector<Case> cases = {
        {"rejected.csv",
         "Couldn't import test cases from \"rejected.csv\": The file didn't contain any question,breadcrumb "
         "rows."},
        {"latin1.csv",
         "Couldn't import test cases from \"latin1.csv\": The file isn't valid UTF-8 text (invalid byte "
         "at offset 2). Save it as UTF-8 and import it again."},
        {"missing.csv", std::nullopt},
        {"folder.csv", std::nullopt},
        {"pipe.csv", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps one case's importError from satisfying the next.
        model::AppState fresh;
        EXPECT_EQ(importTestCases(fresh, dir.file(c.file)), (ImportCounts{0, 0})) << c.file;
        const auto& error = fresh.selectedIndex().importError;
        ASSERT_TRUE(error) << c.file;
        if (c.exactMessage)
            EXPECT_EQ(*error, *c.exactMessage);
        else
            EXPECT_EQ(error->rfind(std::string("Couldn't import test cases from \"") + c.file + "\": ", 0),
                      0u)
                << *error;
        // Makes sure a reason follows the prefix. The longest name, rejected.csv, has 12
        // characters, so even there at least one more is needed; pipe.csv has 8 and needs at least
        // five.
        EXPECT_GT(error->size(), std::string("Couldn't import test cases from \"\": ").size() + 12) << *error;
        EXPECT_TRUE(fresh.selectedIndex().testQuestions.empty());
        EXPECT_FALSE(fresh.isCheckpointPending()) << c.file;
    }
}

}  // namespace
}  // namespace lumisk::query
