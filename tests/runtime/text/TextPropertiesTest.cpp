/*
 * Pins down how the text helpers treat Unicode: lower-casing, canonical comparison, picking out
 * letters and numbers, trimming and line splitting. Most tests walk a table of inputs with
 * expected results and stream the input into the assertion, so that a failing row can be told
 * apart. The tests share no state, so a row can be added to one table without touching another.
 * The same scalar may be judged differently by different helpers: U+0085 is a line break and is
 * trimmed as whitespace, but trimming spaces leaves it in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumisk/text/Text.hpp"

namespace lumisk::text {
namespace {

// Lower-casing can lengthen a text and depends on neighbours, so a scalar-by-scalar table would
// fail here. In the row with two words, the first sigma follows a letter and ends its word, which
// gives U+03C2, while the second has no letter before it and gives U+03C3.
TEST(TextCase, LowercasesWithDefaultFullMapping)
{
    struct Case {
        std::string text, lower;
    };
    const std::vector<Case> cases = {
        {"HELLO World", "hello world"},
        {"I", "i"},                                    // no Turkic tailoring
        {"\u0130", "i\u0307"},                         // İ maps to two scalars
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // ΣΑΣ → σας (final sigma)
        {"\u039F\u0394\u039F\u03A3 \u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03C3"},  // lone Σ stays σ
        {"\u1E9E", "\u00DF"},                                                    // capital sharp s
        {"\u00C9COLE BM25", "\u00E9cole bm25"},
        {"", ""},
    };
    // The comparison is by bytes, so a result that is only canonically equal to the expected text
    // fails.
    for (const auto& c : cases) EXPECT_EQ(lowercased(c.text), c.lower) << c.text;
}

TEST(TextNormalization, ComparesUnderCanonicalEquivalence)
{
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The row with two marks on q works through canonical ordering: the dot below has class 220
    // and the dot above 230, so both spellings sort to dot below, then dot above.
    const std::vector<Case> cases = {
        {"caf\u00E9", "cafe\u0301", true},
        {"\uAC00", "\u1100\u1161", true},          // Hangul syllable vs jamo
        {"\u212B", "\u00C5", true},                // Angstrom sign is a canonical singleton
        {"q\u0307\u0323", "q\u0323\u0307", true},  // marks reorder by combining class
        {"same", "same", true},
        {"", "", true},
        {"\u00E9", "e", false},
        {"e\u0301", "e\u0300", false},
        {"\uFB01", "fi", false},  // compatibility only
        {"A", "a", false},        // case-sensitive
        {"abc", "abd", false},
    };
    // Both argument orders are checked because equality has to be symmetric, even if the two sides
    // take different paths inside.
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    EXPECT_EQ(toNFC("cafe\u0301"), "caf\u00E9");
    // Three jamo compose into one syllable: the lead and the vowel have index 0 and the tail has
    // index 1, so the result is U+AC00 + 1.
    EXPECT_EQ(toNFC("\u1100\u1161\u11A8"), "\uAC01");
    EXPECT_EQ(toNFC("plain"), "plain");
}

// Numbers go beyond decimal digits here: superscripts, fractions and Roman numerals count too. The
// function sees one scalar without context, which is why a combining mark alone is refused
// although termRuns keeps it after a letter.
TEST(TextProperties, TermCharactersAreLettersAndNumbers)
{
    struct Case {
        char32_t c;
        bool term;
    };
    const std::vector<Case> cases = {
        {U'a', true},           {U'Z', true},       {U'7', true},       {U'\u00B2', true},  // superscript two
        {U'\u00BD', true},  // vulgar fraction one half
        {U'\u216B', true},  // Roman numeral twelve
        {U'\u0663', true},  // Arabic-Indic digit three
        {U'\u4E2D', true},  // CJK ideograph
        {U'\u00DF', true},      {U'\u03C9', true},  {U'\'', false},     {U'_', false},
        {U'-', false},          {U' ', false},      {U'\u2019', false},  // right single quotation mark
        {U'\u20AC', false},                                              // euro sign
        {U'\U0001F600', false}, {U'\u0301', false},                      // a lone combining mark
    };
    // The cast prints the code point in hex; C++20 deletes the stream operator for char32_t on
    // narrow streams.
    for (const auto& c : cases) EXPECT_EQ(isTermCharacter(c.c), c.term) << std::hex << uint32_t(c.c);
}

// Runs are cut between grapheme clusters, not scalars. The thumbs-up and its skin tone form one
// cluster, so they separate "ok" from "go" once and leave no empty run between them.
TEST(TextProperties, TermRunsSplitAtEveryOtherCluster)
{
    struct Case {
        std::string text;
        std::vector<std::string> runs;
    };
    const std::vector<Case> cases = {
        {"don't", {"don", "t"}},
        {"Heading-aware chunks, version 2.0", {"Heading", "aware", "chunks", "version", "2", "0"}},
        {"snake_case", {"snake", "case"}},
        {"cafe\u0301 ole\u0301", {"cafe\u0301", "ole\u0301"}},  // the mark rides with its letter
        {"x\u00B2+\u00BD", {"x\u00B2", "\u00BD"}},
        {"\u4E2D\u6587 \u30C6\u30B9\u30C8", {"\u4E2D\u6587", "\u30C6\u30B9\u30C8"}},
        {" \u0301a", {"a"}},  // a cluster that starts with a space separates
        {"ok\U0001F44D\U0001F3FDgo", {"ok", "go"}},
        {"", {}},
        {"  ,.;  ", {}},
    };
    for (const auto& c : cases) {
        // The views are copied into strings so that the element type matches the table's for the
        // comparison.
        const std::vector<std::string_view> runs = termRuns(c.text);
        EXPECT_EQ(std::vector<std::string>(runs.begin(), runs.end()), c.runs) << c.text;
    }
}

TEST(TextProperties, KeepAlphanumericsKeepsLettersMarksAndNumbers)
{
    struct Case {
        std::string text, kept;
    };
    // What is left is joined without separators, unlike termRuns. The row with byte FF is written
    // as two literals because "a" is a hex digit and would otherwise be read as part of the
    // escape; the ill-formed byte itself is dropped.
    const std::vector<Case> cases = {
        {"Hello, World!", "HelloWorld"},
        {"My Docs 2", "MyDocs2"},
        {"cafe\u0301-\u00FC", "cafe\u0301\u00FC"},
        {"\u65E5\u672C\u8A9E \u30C6\u30AD\u30B9\u30C8", "\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8"},
        {"\u00BD \u216B \u0663", "\u00BD\u216B\u0663"},
        {"\U0001F600 ok \U0001F44D\U0001F3FD", "ok"},
        {"a_b.c\u00A0d", "abcd"},
        {"\xFF"
         "a",
         "a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(keepAlphanumerics(c.text), c.kept) << c.text;
}

TEST(TextTrim, TrimsWhitespaceAndSpacesAtBothEnds)
{
    struct Case {
        std::string text, whitespace, spaces;
    };
    // The two trims differ at line breaks. In the first row trimSpaces takes the leading space and
    // tab, then stops at the line feed; at the other end the line feed stops it at once.
    const std::vector<Case> cases = {
        {" \t\n hi there \r\n", "hi there", "\n hi there \r\n"},
        {"\u00A0x\u2003", "x", "x"},
        {"\u2028x\u2029", "x", "\u2028x\u2029"},
        {"\u0085x\u0085", "x", "\u0085x\u0085"},
        {"\u3000x\u000B\u000C", "x", "x\u000B\u000C"},
        {"\t Title\t", "Title", "Title"},
        {"\u200Bx", "\u200Bx", "\u200Bx"},  // a zero-width space is a format character
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(trimSpaces(c.text), c.spaces) << c.text;
    }
}

TEST(TextProperties, LineBreaks)
{
    // One scalar is judged at a time, so joining CR and LF into a single break is left to
    // forEachLine.
    for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'})
        EXPECT_TRUE(isLineBreak(c)) << std::hex << uint32_t(c);
    for (char32_t c : {U' ', U'\t', U'\u00A0', U'a'}) EXPECT_FALSE(isLineBreak(c)) << std::hex << uint32_t(c);
}

TEST(TextProperties, SplitsLinesWithCrLfAsOneBreak)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A text with n breaks yields n + 1 lines: no break gives one line, even for empty text, and a
    // break at the end leaves an empty last line. In the last row E2 80 starts the three-byte form
    // of U+2028 but the text ends there, so the length has to be checked before a third byte is
    // read.
    const std::vector<Case> cases = {
        {"", {""}},
        {"one", {"one"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b", ""}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},    // LF CR is two breaks
        {"a\r\r\nb", {"a", "", "b"}},  // a lone CR, then a pair
        {"a\r", {"a", ""}},
        {"a\u2028b\u0085c\vd\fe\u2029f", {"a", "b", "c", "d", "e", "f"}},
        {"\xC2\xE2\x80", {"\xC2\xE2\x80"}},  // cut-off multi-byte breaks are not breaks
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // The callback gets a view, and emplace_back copies its bytes into a string that the list
        // owns.
        forEachLine(c.text, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

}  // namespace
}  // namespace lumisk::text
