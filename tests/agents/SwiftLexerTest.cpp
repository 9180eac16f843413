/*
 * Checks the Swift tokenizer by running short source snippets through it and comparing the
 * complete token list. Each table row becomes its own test: the snippet goes through tokenize(),
 * render() flattens every token into one string of kind, line and text, and the resulting list
 * must equal the row's list. Extra, missing or misnumbered tokens therefore all fail the same
 * comparison. A separate test feeds in very long runs of one construct and checks only how many
 * tokens come out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/SwiftLexer.hpp"

namespace {

using lumisk::agents::SwiftLexer::Kind;
using lumisk::agents::SwiftLexer::tokenize;

// A token as "<kind letter> <line> <text>": i identifier, s string, n number, p punctuation,
// d documentation comment.
std::vector<std::string> render(std::string_view source)
{
    std::vector<std::string> out;
    for (const auto& t : tokenize(source)) {
        // The kind's numeric value picks the letter, so this string must follow the order of the
        // Kind enumeration; reordering one without the other would mislabel tokens. The pointer
        // leads into the literal, and only its first character is read.
        const char* kind = &"isnpd"[static_cast<int>(t.kind)];
        // The letter is made into a string first, because adding a char to a string literal would
        // move a pointer instead of joining text.
        out.push_back(std::string(1, *kind) + " " + std::to_string(t.line) + " " + t.text);
    }
    return out;
}

struct Case {
    // Also the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::string source;
    std::vector<std::string> tokens;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// With it, a failure shows the row's name instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SwiftLexerTable : public testing::TestWithParam<Case> {};

TEST_P(SwiftLexerTable, Tokens)
{
    EXPECT_EQ(render(GetParam().source), GetParam().tokens);
}

const Case kCases[] = {
    {"Empty", "", {}},
    {"OnlySpaceBreaksAndComments", " \t\n\r\n// note\n/* block */\n//// four\n", {}},
    {"DocLineCommentTrimmed", "///   Short title \t\nvar", {"d 1 Short title", "i 2 var"}},
    {"DocLineCommentEmpty", "///\n", {"d 1 "}},
    {"DocBlockStarsJoined",
     "/**\n * First line\n *   second\n *\n */\nx",
     {"d 1 First line second", "i 6 x"}},
    {"EmptyTwoStarBlockIsPlain", "/**/x", {"i 1 x"}},
    {"ThreeStarBlockIsEmptyDoc", "/***/", {"d 1 "}},
    {"NestedBlockComment", "/* a /* b */ c */x", {"i 1 x"}},
    {"UnterminatedBlockDropsRest", "a /* b /* c */ d\ne", {"i 1 a"}},
    {"DirectiveLinesDropped",
     "#if DEBUG\nlet a\n#else\nlet b\n#endif\n#warning(\"x\") trailing\nc",
     {"i 2 let", "i 2 a", "i 4 let", "i 4 b", "i 7 c"}},
    {"PoundWordIsIdentifier", "#Preview { }", {"i 1 #Preview", "p 1 {", "p 1 }"}},
    {"TwoHashesWithoutQuote", "##Preview", {"p 1 #", "i 1 #Preview"}},
    {"LoneHash", "# 1", {"p 1 #", "n 1 1"}},
    {"BacktickName", "`default` `open", {"i 1 default", "i 1 open"}},
    {"UnterminatedBacktickEndsAtLine", "`ab\ncd", {"i 1 ab", "i 2 cd"}},
    {"IdentifierWithDollarUnderscoreAndLetters",
     "_a$1 $0 café Ωμέγα",
     {"i 1 _a$1", "i 1 $0", "i 1 café", "i 1 Ωμέγα"}},
    {"CombiningMarkStaysInIdentifier", "cafe\xCC\x81 x", {"i 1 cafe\xCC\x81", "i 1 x"}},
    {"Numbers", "3.14 0x1F 1_000 1.a", {"n 1 3.14", "n 1 0x1F", "n 1 1_000", "n 1 1", "p 1 .", "i 1 a"}},
    {"HalfOpenAndClosedRanges", "0..<10 1...5", {"n 1 0", "p 1 ..<", "n 1 10", "n 1 1", "p 1 ...", "n 1 5"}},
    {"ArrowWithoutSpaces", "a->b - > c", {"i 1 a", "p 1 ->", "i 1 b", "p 1 -", "p 1 >", "i 1 c"}},
    {"PunctuationSingles",
     "==?!:,<>@[]",
     {"p 1 =", "p 1 =", "p 1 ?", "p 1 !", "p 1 :", "p 1 ,", "p 1 <", "p 1 >", "p 1 @", "p 1 [", "p 1 ]"}},
    {"CrLfIsOneBreak",
     "a\r\nb\rc\nd\xE2\x80\xA8"
     "e",
     {"i 1 a", "i 2 b", "i 3 c", "i 4 d", "i 5 e"}},
    {"StringEscapes", R"("a\n\t\"\\\'\0b")", {std::string("s 1 a\n\t\"\\'") + '\0' + "b"}},
    {"EmptyString", R"(""x)", {"s 1 ", "i 1 x"}},
    {"UnicodeEscape", R"("\u{41}\u{1F600}")", {"s 1 A\xF0\x9F\x98\x80"}},
    {"InvalidUnicodeEscapeAddsNothing", R"("a\u{D800}b\u{110000}c\u{zz}d")", {"s 1 abcd"}},
    {"BackslashUWithoutBraceStays", R"("\u41")", {"s 1 \\u41"}},
    {"UnknownEscapeKeepsBackslash", R"("\q")", {"s 1 \\q"}},
    {"InterpolationKeptAsWritten", R"("x\(a(b, "c"))y")", {"s 1 x\\(a(b, \"c\"))y"}},
    {"InterpolationOverLinesCountsThem", "\"\\(a\n)\" b", {"s 1 \\(a\n)", "i 2 b"}},
    {"LineContinuationDropped", "\"a\\\nb\" c", {"s 1 ab", "i 2 c"}},
    {"RawStringReadsBackslashPlain", R"(#"a\n\#n"#)", {"s 1 a\\n\n"}},
    {"RawStringQuoteWithoutHashIsText", R"(#"say "hi""#)", {"s 1 say \"hi\""}},
    {"TwoHashRawString", R"(##"a"#b"##)", {"s 1 a\"#b"}},
    {"UnterminatedStringEndsAtLine", "\"abc\nnext", {"s 1 abc", "i 2 next"}},
    {"MultiLineDedented",
     "let s = \"\"\"\n    first\n      second\n\n    third\n    \"\"\"\nx",
     {"i 1 let", "i 1 s", "p 1 =", "s 1 first\n  second\n\nthird", "i 7 x"}},
    {"MultiLineTabsDedented", "\"\"\"\n\tone\n\t\"\"\"", {"s 1 one"}},
    {"MultiLineUnterminatedNotDedented", "\"\"\"\n  a\n  ", {"s 1 \n  a\n  "}},
    {"MultiLineCrLfLinesCounted", "\"\"\"\r\n  a\r\n  \"\"\"\r\nb", {"s 1 a", "i 4 b"}},
    {"BlockCommentLinesCounted", "/*\n\n*/a\n/** doc\n more */\nb", {"i 3 a", "d 4 doc more", "i 6 b"}},
    {"InvalidUtf8IsPunctuation",
     "a\xFF"
     "b",
     {"i 1 a", "p 1 \xFF", "i 1 b"}},
    {"QuoteWithCombiningMarkIsNotAQuote", "\"\xCC\x81", {"p 1 \"\xCC\x81"}},
};

// Uses the row's name in place of a running number, so a single row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Rules, SwiftLexerTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SwiftLexer, LongRunsStayLinear)
{
    // Long runs of one construct are where rescanning would show; each must still tokenize.
    const std::string hashes(200000, '#');
    // No quote follows the run, so it can't open a raw string and each hash becomes a token of its
    // own.
    EXPECT_EQ(tokenize(hashes).size(), 200000u);
    const std::string nested = std::string(100000, '(') + "x";
    // The interpolation opens 100,001 parentheses and closes none, yet the whole rest is taken as
    // the text of one unfinished string.
    EXPECT_EQ(tokenize("\"\\(" + nested).size(), 1u);
    // Four or more slashes start a plain comment, not a documentation comment, so the run yields
    // no token. The star at its end must not be taken for the start of a block comment.
    EXPECT_TRUE(tokenize(std::string(100000, '/') + "*").empty());
}

}  // namespace
