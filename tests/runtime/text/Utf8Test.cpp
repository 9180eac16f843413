/*
 * Checks UTF-8 handling from whole texts down to single scalars. Validation, the search for the
 * first bad byte and strict decoding are run on the same ill-formed inputs and have to agree,
 * while nextScalar carries on past bad bytes with a replacement character. Inputs are mostly
 * string views with explicit lengths, since the bytes need not form proper text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumisk/text/Text.hpp"

namespace lumisk::text {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsWellFormedText)
{
    // The sv suffix keeps the length: "a\0b"sv has three bytes, whereas a plain C string would end
    // at the NUL.
    for (std::string_view s : {""sv, "plain"sv, "a\0b"sv, "\u00E9"sv, "\u20AC"sv, "\U0001F600"sv,
                               "\xF4\x8F\xBF\xBF"sv /* U+10FFFF */, "\xEF\xBB\xBF"sv}) {
        EXPECT_TRUE(isValidUtf8(s)) << s;
        const Result<std::string> decoded = decodeUtf8Strict(s);
        ASSERT_TRUE(decoded.ok()) << s;
        EXPECT_EQ(*decoded, s);
    }
}

TEST(Utf8, RejectsIllFormedSequencesAtTheirOffset)
{
    struct Case {
        const char* name;
        std::string_view bytes;
        std::size_t offset;
    };
    // An offset names the first byte of the bad sequence, not the byte that breaks it. In the last
    // row 8 digits, 2 bytes for U+00E9 and 6 digits put the cut-off sequence at 16.
    const std::vector<Case> cases = {
        {"lone continuation byte", "\x80"sv, 0},
        {"continuation after ascii", "ab\xBF"sv, 2},
        {"overlong two-byte", "\xC0\xAF"sv, 0},
        {"overlong three-byte", "\xE0\x80\xAF"sv, 0},
        {"overlong four-byte", "\xF0\x80\x80\xAF"sv, 0},
        {"surrogate", "x\xED\xA0\x80"sv, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80"sv, 0},
        {"lead byte F5", "\xF5\x80\x80\x80"sv, 0},
        {"byte FF", "\xFF"sv, 0},
        {"truncated three-byte", "\xE2\x82"sv, 0},
        {"truncated at end", "ok\xE2\x82"sv, 2},
        {"truncated four-byte", "\xF0\x9F\x98"sv, 0},
        {"lead without continuation", "\u00E9\xC3("sv, 2},
        {"after a long ascii run", "0123456789abcdef\xFF"sv, 16},
        {"inside an eight-byte block",
         "0123456789a\xFF"
         "cdefghij"sv,
         11},
        {"truncated after ascii blocks", "01234567\u00E9012345\xE2\x82"sv, 16},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(isValidUtf8(c.bytes)) << c.name;
        EXPECT_EQ(firstInvalidUtf8(c.bytes), c.offset) << c.name;
        const Result<std::string> decoded = decodeUtf8Strict(c.bytes);
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.error().category(), Error::Category::badInput) << c.name;
        EXPECT_EQ(decoded.error().message(), "invalid UTF-8 at byte " + std::to_string(c.offset)) << c.name;
    }
}

TEST(Utf8, DropsOneLeadingByteOrderMark)
{
    EXPECT_EQ(dropLeadingByteOrderMark("\xEF\xBB\xBF"
                                       "abc"),
              "abc");
    // Only the first mark goes; a second one is content and stays.
    EXPECT_EQ(dropLeadingByteOrderMark("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
    EXPECT_EQ(dropLeadingByteOrderMark("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
    EXPECT_EQ(dropLeadingByteOrderMark("\xEF\xBB"), "\xEF\xBB");
    EXPECT_EQ(dropLeadingByteOrderMark(""), "");
}

TEST(Utf8, NextScalarDecodesAndReplacesBadSequences)
{
    const std::string_view text = "a\u00E9\U0001F600\xE2\x82x"sv;
    std::size_t offset = 0;
    std::vector<std::pair<char32_t, std::size_t>> seen;
    while (offset < text.size()) {
        // nextScalar moves offset past what it read, so each pair holds the scalar and the offset
        // after it. It has to advance on bad input too, or this loop would not end. The cut-off E2
        // 82 gives one U+FFFD for both bytes, taking the offset from 7 to 9.
        const char32_t c = nextScalar(text, offset);
        seen.emplace_back(c, offset);
    }
    const std::vector<std::pair<char32_t, std::size_t>> expected = {
        {U'a', 1}, {U'\u00E9', 3}, {U'\U0001F600', 7}, {U'\uFFFD', 9}, {U'x', 10}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace lumisk::text
