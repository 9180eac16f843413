/*
 * Checks how text is cut into chunks by fixed windows, by paragraphs and by Markdown headings,
 * with tables that give the exact texts and heading paths expected. Targets are estimated tokens
 * of four characters, a character being what a reader sees as one, and overlaps are percentages.
 * Results of the three cutters pass through expectWellFormed, which holds the rules they share,
 * while the two numbered cutters also report their last number so that the next page can go on
 * from it. The later tests need no tables: they compare CR LF input with its LF twin, and long
 * mixed text with windows computed here a second way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "knowledge/DocumentIngestion.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

using Breadcrumb = std::vector<std::string>;
// Four times this value doesn't fit in 64 bits, so the cases that use it as a target or overlap
// show that extreme settings still give usable windows and steps.
constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();

// Each is made of several code points: kAcute has 2 in 3 bytes, kFamily 5 in 18 and kFlag 2 in 8.
// Counting bytes or code points instead of characters would move the cuts in the cases that use
// them.
const std::string kAcute = "e\u0301";                                      // one character
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
const std::string kFlag = "\U0001F1EB\U0001F1F7";                          // one character

std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// n distinct-looking letters, so cuts show where they fall.
std::string letters(int n, char first = 'a')
{
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>(first + i % 26);
    return out;
}

std::vector<std::string> textsOf(const ChunkList& chunks)
{
    std::vector<std::string> texts;
    for (const auto& chunk : chunks) texts.push_back(chunk.text);
    return texts;
}

// What every chunker promises about every chunk it makes.
void expectWellFormed(const ChunkList& chunks, std::int64_t firstIndex)
{
    // Collects the ids seen so far; insert reports false for one already there, which is how a
    // repeated id shows up below.
    std::set<Uuid> ids;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const DocumentChunk& chunk = chunks[i];
        SCOPED_TRACE("chunk " + std::to_string(i));
        EXPECT_FALSE(chunk.text.empty());
        // Trimming again must change nothing, so a chunk neither starts nor ends with white space.
        // With the check above, this also rules out chunks of white space alone.
        EXPECT_EQ(text::trimWhitespace(chunk.text), chunk.text);
        // Estimated afresh from the final text, so a count kept while gathering lines, or taken
        // before trimming, fails here if it has drifted.
        EXPECT_EQ(chunk.tokenCount, text::estimateTokens(chunk.text));
        // Numbers run without gaps from firstIndex, even where a blank piece was dropped between
        // two chunks.
        EXPECT_EQ(chunk.index, firstIndex + static_cast<std::int64_t>(i));
        // Cutting leaves these fields empty; notes and embeddings, for instance, are added to a
        // chunk later.
        EXPECT_FALSE(chunk.contextualNote || chunk.generatedQuestions || chunk.parentText || chunk.embedding);
        EXPECT_TRUE(ids.insert(chunk.id).second);
    }
}

TEST(EstimateTokens, CountsCharactersNotBytes)
{
    // The estimate is characters / 4 rounded down, but at least 1: 7 characters give 1, 8 give 2,
    // 1601 give 400, and empty text still gives 1. A CR LF pair counts once, so eight pairs give
    // 2; eight families and four flags are 12 characters and give 3.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"", 1},
        {"abc", 1},
        {"abcdefg", 1},
        {"abcdefgh", 2},
        {letters(400), 100},
        {letters(1601), 400},
        {repeat("\r\n", 8), 2},
        {repeat(kAcute, 8), 2},
        {repeat(kFamily, 8) + repeat(kFlag, 4), 3},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(estimateTokens(input), expected) << input;
}

// ---- Fixed and paragraph -----------------------------------------------------------------------------

struct NumberedCase {
    // A row for a cutter that numbers across pages. The startIndex is the last number already
    // used, so the first chunk expected gets startIndex + 1; target is in tokens and overlap in
    // percent.
    const char* name;
    std::string text;
    std::int64_t target;
    std::int64_t overlap;
    std::int64_t startIndex;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the parameter's type and prints the case name; without
// it, a failure would show the struct as raw bytes.
void PrintTo(const NumberedCase& c, std::ostream* os)
{
    *os << c.name;
}

void expectNumbered(const NumberedChunks& result, const NumberedCase& c)
{
    EXPECT_EQ(textsOf(result.chunks), c.expected);
    // The last number moves on by the chunks made, not by the pieces looked at. Text that gives no
    // chunk returns startIndex unchanged: the "empty" row starts at 5 and ends at 5.
    EXPECT_EQ(result.lastIndex, c.startIndex + static_cast<std::int64_t>(c.expected.size()));
    expectWellFormed(result.chunks, c.startIndex + 1);
    // These cutters don't look for headings: the path the caller passes in must reach each chunk
    // as it is.
    const Breadcrumb breadcrumb{"Doc", "Page"};
    for (const auto& chunk : result.chunks) EXPECT_EQ(chunk.breadcrumb, breadcrumb);
}

class FixedChunks : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(FixedChunks, CutsWindows)
{
    const NumberedCase& c = GetParam();
    expectNumbered(fixedChunks(c.text, {"Doc", "Page"}, c.target, c.overlap, c.startIndex), c);
}

const std::string kDefault = letters(3000);
// Two characters longer than a window of 40, so steps of one character give exactly three windows,
// at 0, 1 and 2.
const std::string kFortyTwo = letters(42);

// A window is target * 4 characters and the step is the window less its overlap, rounded down,
// both at least 1. Target 400 with overlap 10 gives a window of 1600 and a step of 1600 - 160 =
// 1440, so 3000 characters cut at 0 and 1440. With target 1, 10% of 4 rounds to 0 and windows
// don't overlap; a full overlap still steps by 1. Cutting stops with the first window that reaches
// the end, and a blank window takes no number. A negative target gives windows of one character.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedChunks,
    ::testing::Values(
        NumberedCase{"empty", "", 400, 10, 5, {}},
        NumberedCase{"whiteSpaceOnly", " \n\t\u00A0\u2028 ", 400, 10, 7, {}},
        NumberedCase{"target1Overlap0WindowAndStep4", "abcdefghij", 1, 0, 0, {"abcd", "efgh", "ij"}},
        NumberedCase{"overlap10OfWindow4TruncatesToNothing", "abcdefgh", 1, 10, 0, {"abcd", "efgh"}},
        NumberedCase{"fullOverlapStepsOneCharacter",
                     kFortyTwo,
                     10,
                     100,
                     0,
                     {kFortyTwo.substr(0, 40), kFortyTwo.substr(1, 40), kFortyTwo.substr(2, 40)}},
        NumberedCase{"defaultSettingsOn3000Characters",
                     kDefault,
                     400,
                     10,
                     0,
                     {kDefault.substr(0, 1600), kDefault.substr(1440)}},
        NumberedCase{"textTrimmedBeforeCutting", "  \nabcdefgh\n ", 1, 0, 0, {"abcd", "efgh"}},
        NumberedCase{"blankWindowSkippedNumberingContinues", "abcd    efgh", 1, 0, 3, {"abcd", "efgh"}},
        NumberedCase{"piecesTrimmed", "ab  cd", 1, 0, 0, {"ab", "cd"}},
        NumberedCase{"negativeTargetAndOverlap", "abc", -5, -10, 0, {"a", "b", "c"}},
        NumberedCase{"hugeTargetTakesEverything", "abc def", kHuge, 10, 0, {"abc def"}},
        NumberedCase{"hugeOverlapStepsOne", "abcde", 1, kHuge, 0, {"abcd", "bcde"}},
        NumberedCase{"clustersNeverSplit",
                     "a" + kAcute + kFamily + "b" + "c" + kFlag + "d" + kAcute,
                     1,
                     0,
                     0,
                     {"a" + kAcute + kFamily + "b", "c" + kFlag + "d" + kAcute}},
        NumberedCase{"crLfIsOneCharacterAndALineFeed", "ab\r\ncd", 1, 0, 0, {"ab\nc", "d"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Paragraphs are split at blank lines, trimmed and joined again with one blank line until the
// gathered text reaches the target. It then becomes a chunk, and its last characters, overlap
// percent of its own length, start the next one. A tail still held at the end becomes a chunk too.
class ParagraphChunks : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(ParagraphChunks, GathersParagraphs)
{
    const NumberedCase& c = GetParam();
    expectNumbered(paragraphChunks(c.text, {"Doc", "Page"}, c.target, c.overlap, c.startIndex), c);
}

// 100 characters are 25 tokens each. Two of them joined by a blank line are 202 characters, 50
// tokens, which just reaches a target of 50, so the third stands alone.
const std::string kP1 = letters(100, 'a'), kP2 = letters(100, 'b'), kP3 = letters(100, 'c');
const std::string kThousand = letters(1000);

// In "tailStartsTheNextChunk", 8 characters reach target 2 and leave half, "efgh". Joined to the
// next paragraph that makes 4 + 2 + 8 = 14 characters, whose half, "jklmnop", is the last chunk.
// In "tailTrimmedWhenItStartsWithSpace", 40% of 11 characters rounds down to 4, " hij", and loses
// its space. In "countsCharactersNotScalars", the first paragraph is 4 characters, 1 token, and
// must wait for the second; its 8 code points would have reached the target alone. Overlaps over
// 100 act as 100.
INSTANTIATE_TEST_SUITE_P(
    Table, ParagraphChunks,
    ::testing::Values(
        NumberedCase{"empty", "", 400, 10, 5, {}},
        NumberedCase{"whiteSpaceOnly", "\n\n  \n\n\t", 400, 10, 2, {}},
        NumberedCase{"threeParagraphsTarget50",
                     kP1 + "\n\n" + kP2 + "\n\n" + kP3,
                     50,
                     0,
                     0,
                     {kP1 + "\n\n" + kP2, kP3}},
        NumberedCase{"longParagraphThenItsTail", kThousand, 100, 10, 0, {kThousand, kThousand.substr(900)}},
        NumberedCase{"tailStartsTheNextChunk",
                     "abcdefgh\n\nijklmnop",
                     2,
                     50,
                     0,
                     {"abcdefgh", "efgh\n\nijklmnop", "jklmnop"}},
        NumberedCase{"tailTrimmedWhenItStartsWithSpace",
                     "abcdefg hij\n\nklmnopqr",
                     2,
                     40,
                     0,
                     {"abcdefg hij", "hij\n\nklmnopqr", "nopqr"}},
        NumberedCase{"fourLineFeedsEmptyPieceDropped", "one\n\n\n\ntwo", 1000, 0, 0, {"one\n\ntwo"}},
        NumberedCase{"threeLineFeedsLeadingFeedTrimmed", "one\n\n\ntwo", 1000, 0, 0, {"one\n\ntwo"}},
        NumberedCase{"crLfBlankLineSplits", "one\r\n\r\ntwo", 1, 0, 0, {"one", "two"}},
        NumberedCase{"paragraphsTrimmed", "  one \n\n\ttwo  ", 1, 0, 0, {"one", "two"}},
        NumberedCase{"countsCharactersNotScalars",
                     repeat(kAcute, 4) + "\n\n" + repeat(kAcute, 4),
                     2,
                     0,
                     0,
                     {repeat(kAcute, 4) + "\n\n" + repeat(kAcute, 4)}},
        NumberedCase{"negativeTargetHugeOverlap", "a\n\nb", -1, kHuge, 4, {"a", "a\n\nb", "a\n\nb"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberedChunkers, PagesContinueTheNumbering)
{
    using Chunker =
        NumberedChunks (*)(std::string_view, const Breadcrumb&, std::int64_t, std::int64_t, std::int64_t);
    // Target 1 makes each group of four letters a chunk: three on the first page and two on the
    // second, for both cutters.
    const std::vector<std::tuple<Chunker, std::string, std::string>> cases = {
        {&fixedChunks, "abcdefghijkl", "mnopqrst"},
        {&paragraphChunks, "abcd\n\nefgh\n\nijkl", "mnop\n\nqrst"},
    };
    for (const auto& [chunker, page1Text, page2Text] : cases) {
        const NumberedChunks page1 = chunker(page1Text, {"Doc"}, 1, 0, 0);
        // Handing on lastIndex is all that links two pages: the second starts at 4 and ends at 5.
        // No overlap is carried from page to page.
        const NumberedChunks page2 = chunker(page2Text, {"Doc"}, 1, 0, page1.lastIndex);
        EXPECT_EQ(page1.lastIndex, 3);
        expectWellFormed(page1.chunks, 1);
        EXPECT_EQ(page2.lastIndex, 5);
        expectWellFormed(page2.chunks, 4);
    }
}

// ---- Headings --------------------------------------------------------------------------------------

TEST(ParseHeading, RecognisesMarkdownHeadings)
{
    // A heading is one to six # at the very start of the line, then a plain space; a tab won't do.
    // The title is the rest, trimmed, and may be empty. In the row with a combining mark, the
    // space and the mark form a single character, so no plain space follows the # signs.
    const std::vector<std::pair<std::string, std::optional<Heading>>> cases = {
        {"# Title", Heading{1, "Title"}},
        {"###### Deep", Heading{6, "Deep"}},
        {"####### Seven", std::nullopt},
        {"##Letter", std::nullopt},
        {"#\tTab", std::nullopt},
        {"#", std::nullopt},
        {"######", std::nullopt},
        {"##   Padded   ", Heading{2, "Padded"}},
        {"## ", Heading{2, ""}},
        {"#  \t Tabs\t\u00A0", Heading{1, "Tabs"}},
        {" # Indented", std::nullopt},
        {"#hashtag", std::nullopt},
        {"", std::nullopt},
        {"plain", std::nullopt},
        {"## \u0301Mark joins the space", std::nullopt},
        {"## Caf" + kAcute, Heading{2, "Caf" + kAcute}},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(parseHeading(line), expected) << line;
}

TEST(OverlapTail, TakesLastCharacters)
{
    // Asking for more characters than there are gives the whole text, and 0 gives none. The tail
    // comes back as it stands: a CR LF pair is one character here and isn't turned into a line
    // feed.
    EXPECT_EQ(overlapTail("abcdef", 2), "ef");
    EXPECT_EQ(overlapTail("abc", 10), "abc");
    EXPECT_EQ(overlapTail("abc", 0), "");
    EXPECT_EQ(overlapTail("x" + kAcute + kFamily, 2), kAcute + kFamily);
    EXPECT_EQ(overlapTail("ab\r\n", 1), "\r\n");
}

// Unlike NumberedCase this has no start number, as the heading cutter numbers a whole document
// from 1. Each expected text comes with its heading path, which starts at "Doc" until a level one
// heading takes its place.
struct HeadingCase {
    const char* name;
    std::string text;
    std::int64_t target;
    std::int64_t overlap;
    std::vector<std::pair<std::string, Breadcrumb>> expected;
};

void PrintTo(const HeadingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fed by two tables, the first for heading paths and carried tails, the second for code fences. A
// fence opens with three or more backticks or tildes, indented by at most three spaces; it closes
// with a run of the same character, at least as long and followed by nothing but white space.
// Until then, # lines are text.
class HeadingAwareChunks : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(HeadingAwareChunks, FollowsHeadingPaths)
{
    const HeadingCase& c = GetParam();
    const ChunkList chunks = headingAwareChunks(c.text, "Doc", c.target, c.overlap);
    std::vector<std::pair<std::string, Breadcrumb>> actual;
    // Text and path are compared as pairs, so a chunk with the right text filed under the wrong
    // section fails too.
    for (const auto& chunk : chunks) actual.emplace_back(chunk.text, chunk.breadcrumb);
    EXPECT_EQ(actual, c.expected);
    expectWellFormed(chunks, 1);
}

// Heading lines change the path and stay out of the text. A heading drops the path's entries of
// its own level and deeper: after A, B and C, "### D" leaves A and D. Text below the target runs
// on across headings under the path where it began, so small sections fold into one chunk. In
// "tailAtTargetFlushedByHeading", the full overlap leaves a tail of 8 characters that already
// meets target 2, so the next heading cuts it under A before "xy" is read under B.
INSTANTIATE_TEST_SUITE_P(
    Table, HeadingAwareChunks,
    ::testing::Values(
        HeadingCase{"empty", "", 400, 10, {}}, HeadingCase{"onlyHeadings", "# A\n## B\n\n### C\n", 1, 0, {}},
        HeadingCase{"smallSectionsFold",
                    "# Guide\nIntro line\n## Setup\nStep one",
                    1000,
                    0,
                    {{"Intro line\nStep one", {"Guide"}}}},
        HeadingCase{"targetReachedPerSection",
                    "## A\nabcdefghijkl\n## B\nxyzw",
                    3,
                    0,
                    {{"abcdefghijkl", {"Doc", "A"}}, {"xyzw", {"Doc", "B"}}}},
        HeadingCase{"levelOneReplacesRoot",
                    "before\n# New Root\nafter",
                    1,
                    0,
                    {{"before", {"Doc"}}, {"after", {"New Root"}}}},
        HeadingCase{"levelThreeUnderLevelOneThenLevelTwo",
                    "# R\n### Deep\none\n## Two\ntwo",
                    1,
                    0,
                    {{"one", {"R", "Deep"}}, {"two", {"R", "Two"}}}},
        HeadingCase{"shallowerHeadingDropsDeeperOnes",
                    "## A\n### B\n#### C\nx\n### D\ny\n## E\nz",
                    1,
                    0,
                    {{"x", {"Doc", "A", "B", "C"}}, {"y", {"Doc", "A", "D"}}, {"z", {"Doc", "E"}}}},
        HeadingCase{"notHeadingsAreText",
                    "## A\n#tag\n    # indented",
                    1000,
                    0,
                    {{"#tag\n    # indented", {"Doc", "A"}}}},
        HeadingCase{"linesKeepTheirSpaces", "  a  \n  b  ", 1000, 0, {{"a  \n  b", {"Doc"}}}},
        HeadingCase{"crLfIsOneLineBreak", "ab\r\ncd", 1000, 0, {{"ab\ncd", {"Doc"}}}},
        HeadingCase{"everyLineBreakEndsALine",
                    "a\u2028b\u0085c\vd\fe\u2029f\rg",
                    1000,
                    0,
                    {{"a\nb\nc\nd\ne\nf\ng", {"Doc"}}}},
        HeadingCase{"countsCharactersNotScalars",
                    "## Caf\u00e9\n" + repeat(kAcute, 7) + "\n" + kFamily + kFlag,
                    2,
                    0,
                    {{repeat(kAcute, 7) + "\n" + kFamily + kFlag, {"Doc", "Caf\u00e9"}}}},
        // A chunk beginning with a carried tail is named after the section of its new lines.
        HeadingCase{"carriedTailTakesTheNewSection",
                    "## A\nabcdefgh\n## B\nijklmnop",
                    2,
                    50,
                    {{"abcdefgh", {"Doc", "A"}}, {"efgh\nijklmnop", {"Doc", "B"}}, {"klmnop", {"Doc", "B"}}}},
        HeadingCase{
            "blankLineBeforeTheHeadingKeepsTheTailUnnamed",
            "## A\nabcdefgh\n\n## B\nijklmnop",
            2,
            50,
            {{"abcdefgh", {"Doc", "A"}}, {"efgh\n\nijklmnop", {"Doc", "B"}}, {"jklmnop", {"Doc", "B"}}}},
        HeadingCase{"tailAtTargetFlushedByHeading",
                    "## A\nabcdefgh\n## B\nxy",
                    2,
                    100,
                    {{"abcdefgh", {"Doc", "A"}},
                     {"abcdefgh", {"Doc", "A"}},
                     {"abcdefgh\nxy", {"Doc", "B"}},
                     {"abcdefgh\nxy", {"Doc", "B"}}}},
        HeadingCase{"negativeTargetEveryLine", "a\n\nb", -3, -1, {{"a", {"Doc"}}, {"b", {"Doc"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines inside fenced code blocks are text, never headings, and stay in the chunk. Target 1 makes
// every line with text a chunk of its own, so each line shows the path it was read under.
INSTANTIATE_TEST_SUITE_P(
    CodeFences, HeadingAwareChunks,
    ::testing::Values(
        HeadingCase{"backtickFenceKeepsItsComment",
                    "## Setup\n```bash\n## install it\nmake\n```",
                    1000,
                    0,
                    {{"```bash\n## install it\nmake\n```", {"Doc", "Setup"}}}},
        HeadingCase{"tildeFence",
                    "~~~\n# x\n~~~\n# R\nz",
                    1,
                    0,
                    {{"~~~", {"Doc"}}, {"# x", {"Doc"}}, {"~~~", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"otherCharacterDoesNotClose",
                    "```\n~~~\n# x\n```\n# R\nz",
                    1,
                    0,
                    {{"```", {"Doc"}}, {"~~~", {"Doc"}}, {"# x", {"Doc"}}, {"```", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{
            "shorterFenceDoesNotClose",
            "````\n```\n# x\n`````\n# R\nz",
            1,
            0,
            {{"````", {"Doc"}}, {"```", {"Doc"}}, {"# x", {"Doc"}}, {"`````", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{
            "fenceWithInfoDoesNotClose",
            "```\n``` js\n# x\n```  \t\n# R\nz",
            1,
            0,
            {{"```", {"Doc"}}, {"``` js", {"Doc"}}, {"# x", {"Doc"}}, {"```", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{
            "unclosedFenceRunsToTheEnd", "## A\n```\n# x\n## y", 1000, 0, {{"```\n# x\n## y", {"Doc", "A"}}}},
        HeadingCase{"threeSpacesOfIndentOpenAndClose",
                    "   ```\n# x\n   ```\n# R\nz",
                    1,
                    0,
                    {{"```", {"Doc"}}, {"# x", {"Doc"}}, {"```", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"fourSpacesOrATabAreNoFence",
                    "    ```\n\t~~~\n# R\nz",
                    1,
                    0,
                    {{"```", {"Doc"}}, {"~~~", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"twoBackticksAreNoFence", "``\n# R\nz", 1, 0, {{"``", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"backtickInABacktickInfoIsNoFence",
                    "``` a`b\n# R\nz",
                    1,
                    0,
                    {{"``` a`b", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"backtickInATildeInfoStillFences",
                    "~~~ a`b\n# x\n~~~\n# R\nz",
                    1,
                    0,
                    {{"~~~ a`b", {"Doc"}}, {"# x", {"Doc"}}, {"~~~", {"Doc"}}, {"z", {"R"}}}},
        HeadingCase{"headingsCountAgainAfterTheFence",
                    "```\n```\n## B\nz",
                    1,
                    0,
                    {{"```", {"Doc"}}, {"```", {"Doc"}}, {"z", {"Doc", "B"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CR LF -------------------------------------------------------------------------------------------

// A file saved with CR LF cuts exactly like the same file with LF: same texts, breadcrumbs and
// numbers, by every strategy, target and overlap.
TEST(ChunkersOnCrLf, CutLikeTheLineFeedVersion)
{
    // Between them the texts have single and blank lines, runs of several, headings, a fence with
    // a # line inside, and white space at both ends, as each is a place where a stray CR could
    // change a cut.
    const std::vector<std::string> texts = {
        "one line\ntwo lines",
        "First paragraph.\n\nSecond paragraph,\nstill second.\n\n\nThird.\n",
        "# Guide\nIntro line\n\n## Setup\nStep one\nStep two\n\n```sh\n# comment\nmake\n```\n### "
        "Deep\nlast\n",
        "\n\n  padded  \n\n" + letters(60) + "\n" + letters(30, 'n') + "\n\n## A\n" + letters(45, 'k'),
    };
    // Expects text without any CR: a pair already there would come out with two.
    const auto toCrLf = [](const std::string& text) {
        std::string out;
        for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // Reduces chunks to what both versions must share. The id is left out, since it tells one
    // chunk from another rather than describing the cut.
    const auto cut = [](const ChunkList& chunks) {
        std::vector<std::tuple<std::int64_t, std::string, Breadcrumb, std::int64_t>> out;
        for (const auto& chunk : chunks)
            out.emplace_back(chunk.index, chunk.text, chunk.breadcrumb, chunk.tokenCount);
        return out;
    };
    for (const std::string& lf : texts) {
        const std::string crLf = toCrLf(lf);
        // Small targets put many window edges near line breaks: target 1 cuts every four
        // characters, while target 5 with overlap 20 has windows of 20 characters and steps of 16.
        // Counting a CR LF pair as two would shift each later window.
        for (const auto& [target, overlap] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {1, 0}, {3, 0}, {5, 20}, {12, 50}, {400, 10}}) {
            SCOPED_TRACE(lf + " target " + std::to_string(target) + " overlap " + std::to_string(overlap));
            EXPECT_EQ(cut(fixedChunks(crLf, {"Doc"}, target, overlap, 0).chunks),
                      cut(fixedChunks(lf, {"Doc"}, target, overlap, 0).chunks));
            EXPECT_EQ(cut(paragraphChunks(crLf, {"Doc"}, target, overlap, 0).chunks),
                      cut(paragraphChunks(lf, {"Doc"}, target, overlap, 0).chunks));
            EXPECT_EQ(cut(headingAwareChunks(crLf, "Doc", target, overlap)),
                      cut(headingAwareChunks(lf, "Doc", target, overlap)));
        }
    }
}

// ---- Long mixed text ---------------------------------------------------------------------------------

// Deterministic text of words, marks, emoji, flags, CR LF and headings, to exercise window walks and
// running counts.
std::string mixedText(std::size_t bytes)
{
    const std::vector<std::string> pieces = {
        "word",   " ",       "caf\u00e9", kAcute,   kFamily,  kFlag,    "\r\n", "\n",
        "\n\n",   "## Part", "\n# Top\n", "\u00A0", "\u2028", "\u0301", "x",    "\U0001F44D\U0001F3FD",
        "\u06001"};
    std::string out;
    // A fixed start gives the same text on each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    while (out.size() < bytes) {
        // Unsigned arithmetic wraps at 32 bits, which is well defined and part of how this
        // generator works.
        state = state * 1664525u + 1013904223u;
        // Takes the upper bits, because the low bits of such a generator repeat after short
        // periods. Whole pieces are added, so the text can end slightly past the size asked for.
        out += pieces[(state >> 16) % pieces.size()];
    }
    return out;
}

TEST(ChunkersOnLongText, WindowsTileTheTextAndCountsStayExact)
{
    // Trimmed first because the cutters do so too; otherwise the windows computed here would start
    // elsewhere. The outer std::string copies the trimmed part before the temporary it points into
    // is gone.
    const std::string text = std::string(text::trimWhitespace(mixedText(120'000)));
    // The text as the chunkers read it: each CR LF pair a line feed, one character either way.
    std::string lineFeedText;
    // Skips the CR of each pair and keeps its LF; at the last byte, compare sees a single
    // character and can't match.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text.compare(i, 2, "\r\n") != 0) lineFeedText += text[i];
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(lineFeedText);
    // Equal counts show that the replacement merged or split no characters, so character n is the
    // same one in both texts.
    ASSERT_EQ(boundaries.size(), text::graphemeBoundaries(text).size());

    // The windows, cut straight from the boundaries of the whole text: neither walk direction may
    // shift them.
    for (const auto& [target, overlapPercent] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {3, 25}, {3, 75}, {400, 10}}) {
        SCOPED_TRACE("target " + std::to_string(target) + " overlap " + std::to_string(overlapPercent));
        const std::size_t window = static_cast<std::size_t>(target) * 4;
        // Rounds as the cutter must: target 3 gives a window of 12, where 25% takes off 3 for a
        // step of 9, and 75% takes off 9 for a step of 3. The pairs above keep the step above
        // zero, without which the loop below would never end.
        const std::size_t step = window - window * static_cast<std::size_t>(overlapPercent) / 100;
        // The boundaries include both the start and the end of the text, one more than there are
        // characters.
        const std::size_t characters = boundaries.size() - 1;
        std::vector<std::string> expected;
        // The loop leaves only by the break below, once a window touches the end, so no further
        // window is made from overlap already covered.
        for (std::size_t at = 0;; at += step) {
            const std::size_t last = std::min(at + window, characters);
            const std::string_view span =
                std::string_view(lineFeedText).substr(boundaries[at], boundaries[last] - boundaries[at]);
            // Blank windows are left out and the others trimmed, as the cutter does, but the
            // position still moves on by a full step.
            if (!text::trimWhitespace(span).empty()) expected.emplace_back(text::trimWhitespace(span));
            if (last == characters) break;
        }
        const NumberedChunks fixed = fixedChunks(text, {"Doc"}, target, overlapPercent, 0);
        // Compared inside EXPECT_TRUE, so a failure doesn't print both long lists.
        EXPECT_TRUE(textsOf(fixed.chunks) == expected);
        expectWellFormed(fixed.chunks, 1);
    }
    // No expected texts here, only the shared rules. Overlaps of none, a little and more than half
    // put carried tails into the counts, which must still match a fresh estimate of each chunk.
    for (std::int64_t overlap : {0, 10, 60}) {
        expectWellFormed(paragraphChunks(text, {"Doc"}, 50, overlap, 0).chunks, 1);
        expectWellFormed(headingAwareChunks(text, "Doc", 50, overlap), 1);
    }
}

}  // namespace
}  // namespace lumisk::knowledge::DocumentIngestion
