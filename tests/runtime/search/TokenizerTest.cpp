// The keyword tokeniser: case mapping, term characters, separators and canonical equivalence.
#include <gtest/gtest.h>

#include "lumisk/search/Tokenizer.hpp"

namespace lumisk::search {
namespace {

// One input and the exact terms expected from it, in text order and with repeats kept.
struct TokenCase {
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    const char* name;
    std::string text;
    std::vector<std::string> terms;
};

// Has no state of its own; it lets each table row run and fail as a separate test.
class TokenizeTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizeTable, GivesTheTerms)
{
    EXPECT_EQ(tokenize(GetParam().text), GetParam().terms);
}

// Some rows pin down limits: sharp s is not widened to ss, so the two spellings in that row stay
// different terms, and a superscript two stays itself instead of becoming 2. In nonAsciiFarIn the
// first letter outside ASCII starts at byte 20, inside the third group of eight; in
// nonAsciiAtTheEnd it starts at byte 8, just after the only full group.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizeTable,
    ::testing::Values(
        TokenCase{"headingExample",
                  "Heading-aware chunks, version 2.0",
                  {"heading", "aware", "chunks", "version", "2", "0"}},
        TokenCase{"apostrophe", "don't", {"don", "t"}},
        TokenCase{"typographicApostrophe", "don\u2019t", {"don", "t"}},
        TokenCase{"caseFolded", "BM25 bm25 Bm25", {"bm25", "bm25", "bm25"}},
        TokenCase{"lowLineSeparates", "snake_case", {"snake", "case"}},
        TokenCase{"superscriptTwo", "E=mc\u00B2", {"e", "mc\u00B2"}},
        TokenCase{"vulgarHalf", "\u00BD cup", {"\u00BD", "cup"}},
        TokenCase{"arabicIndicDigits", "\u0661\u0662\u0663 items", {"\u0661\u0662\u0663", "items"}},
        TokenCase{"emojiSeparates", "cats\U0001F408dogs", {"cats", "dogs"}},
        TokenCase{"singleLetters", "a b 7", {"a", "b", "7"}},
        TokenCase{"onlyPunctuation", " ... -- !? \r\n\t", {}}, TokenCase{"empty", "", {}},
        TokenCase{"germanSharpS", "STRASSE Stra\u00DFe", {"strasse", "stra\u00DFe"}},
        TokenCase{"fullCaseMapping", "\u0130stanbul", {"i\u0307stanbul"}},
        TokenCase{"greekFinalSigma", "\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}},
        TokenCase{"combiningAccentComposed", "Cafe\u0301 caf\u00E9", {"caf\u00E9", "caf\u00E9"}},
        TokenCase{"accentAfterSeparatorIsNoTerm", "x \u0301y", {"x", "y"}},
        // Texts are checked for plain ASCII eight bytes at a time: one letter outside it, far in or at
        // the end, still takes the text through the Unicode rules.
        TokenCase{"nonAsciiFarIn",
                  "Sixteen plain bytes \u0130stanbul",
                  {"sixteen", "plain", "bytes", "i\u0307stanbul"}},
        TokenCase{"nonAsciiAtTheEnd", "EIGHT CH\u00C9", {"eight", "ch\u00E9"}},
        TokenCase{"cjk",
                  "\u65E5\u672C\u8A9E\u3002\u30C6\u30B9\u30C8",
                  {"\u65E5\u672C\u8A9E", "\u30C6\u30B9\u30C8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeats are found after case mapping and composition, not in the raw text: Apple and apple are
// one term, and so are the two spellings of the accented word. A query of separators alone gives
// no terms.
TEST(QueryTerms, RepeatsCountOnceInFirstAppearanceOrder)
{
    EXPECT_EQ(queryTerms("cherry Apple cherry apple"), (std::vector<std::string>{"cherry", "apple"}));
    EXPECT_EQ(queryTerms("Cafe\u0301 caf\u00E9"), (std::vector<std::string>{"caf\u00E9"}));
    EXPECT_TRUE(queryTerms("  ,;  ").empty());
}

}  // namespace
}  // namespace lumisk::search
