#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::text {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsWellFormedText)
{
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
        const char32_t c = nextScalar(text, offset);
        seen.emplace_back(c, offset);
    }
    const std::vector<std::pair<char32_t, std::size_t>> expected = {
        {U'a', 1}, {U'\u00E9', 3}, {U'\U0001F600', 7}, {U'\uFFFD', 9}, {U'x', 10}};
    EXPECT_EQ(seen, expected);
}

// A quoted value shows what a control character or a broken sequence hides, on one line; the rest of
// the text, other scripts and emoji included, stands as written.
TEST(Utf8, QuotedValuesShowControlCharactersEscaped)
{
    const struct {
        std::string_view text;
        std::string_view quoted;
    } rows[] = {
        {"Conversational", R"("Conversational")"},
        {"Conversation\x13l", R"("Conversation\u0013l")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {"\0\x1F\x7F"sv, R"("\u0000\u001F\u007F")"},
        {"\u0080\u009F\u2028\u2029", R"("\u0080\u009F\u2028\u2029")"},
        {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
        {"caf\xC3", "\"caf\uFFFD\""},
        {"\xFF\xFE", "\"\uFFFD\uFFFD\""},
        {"\u00E9t\u00E9 \u4E2D \U0001F600 \u00A0\uFFFD", "\"\u00E9t\u00E9 \u4E2D \U0001F600 \u00A0\uFFFD\""},
        {"", R"("")"},
    };
    for (const auto& row : rows) EXPECT_EQ(quotedValue(row.text), row.quoted) << row.quoted;
}

// What is drawn as nothing or turns the rest of the line around is escaped too, so that a value can't
// hide a difference or mirror the message ("evil" + U+202E + "gpj.lumisk" reads as "evilsimul.jpg");
// inside an emoji sequence a joiner and a presentation selector stay.
TEST(Utf8, QuotedValuesShowBidiAndInvisibleCharactersEscaped)
{
    const struct {
        std::string_view text;
        std::string_view quoted;
    } rows[] = {
        {"evil\u202Egpj.lumisk", R"("evil\u202Egpj.lumisk")"},
        {"\u202A\u202B\u202C\u202D", R"("\u202A\u202B\u202C\u202D")"},
        {"\u2066a\u2067b\u2068c\u2069", R"("\u2066a\u2067b\u2068c\u2069")"},
        {"\u200E\u200F\u061C", R"("\u200E\u200F\u061C")"},
        {"Semantic\u200B", R"("Semantic\u200B")"},
        {"\uFEFFSemantic", R"("\uFEFFSemantic")"},
        {"soft\u00ADhyphen \u2060joiner \u034Fgrapheme", R"("soft\u00ADhyphen \u2060joiner \u034Fgrapheme")"},
        {"zero\u200Cnon\u200Djoiner", R"("zero\u200Cnon\u200Djoiner")"},
        {"a\uFE0F 1\uFE0F \u3164", R"("a\uFE0F 1\uFE0F \u3164")"},
        {"tag\U000E0041", R"("tag\U000E0041")"},
        {"\U0001F469\u200D\U0001F4BB \u2764\uFE0F 1\uFE0F\u20E3 \U0001F1EB\U0001F1F7",
         "\"\U0001F469\u200D\U0001F4BB \u2764\uFE0F 1\uFE0F\u20E3 \U0001F1EB\U0001F1F7\""},
        {"\U0001F469\u200Dx", "\"\U0001F469\\u200Dx\""},
        // A digit, "#" and "*" are emoji only as keycaps: a joiner after one hides between two characters.
        {"1\u200D\U0001F4BB #\u200D\u2764 *\u200D\u2764",
         "\"1\\u200D\U0001F4BB #\\u200D\u2764 *\\u200D\u2764\""},
        {"1\uFE0F\u200D\u2764", "\"1\\uFE0F\\u200D\u2764\""},
        {"\U0001F3F3\uFE0F\u200D\U0001F308", "\"\U0001F3F3\uFE0F\u200D\U0001F308\""},
        {"\u05E9\u05DC\u05D5\u05DD", "\"\u05E9\u05DC\u05D5\u05DD\""},
    };
    for (const auto& row : rows) EXPECT_EQ(quotedValue(row.text), row.quoted) << row.quoted;
}

// Curly marks are for alerts that name a file as the studio's other texts do: the value's own curly
// marks are escaped then, and a straight one stands.
TEST(Utf8, QuotedValuesTakeCurlyMarksWithTheirOwnEscaped)
{
    EXPECT_EQ(quotedValue("Field \"Guide\".lumisk", QuoteMarks::curly), "\u201CField \"Guide\".lumisk\u201D");
    EXPECT_EQ(quotedValue("a\u201Db\u201Cc\\", QuoteMarks::curly), "\u201Ca\\u201Db\\u201Cc\\\\\u201D");
    EXPECT_EQ(quotedValue("two\nlines\u202E", QuoteMarks::curly), "\u201Ctwo\\nlines\\u202E\u201D");
}

// A long value is cut to what a message shows, escapes counted as written, where a character ends, and
// ends in "…"; a value of exactly that length is whole.
TEST(Utf8, QuotedValuesAreCutToAMessagesLength)
{
    const std::size_t limit = kQuotedValueLimit;
    const std::string exact(limit, 'k');
    EXPECT_EQ(quotedValue(exact), "\"" + exact + "\"");
    EXPECT_EQ(quotedValue(exact + "k"), "\"" + exact + "\u2026\"");
    EXPECT_EQ(quotedValue(std::string(5000, 'k')), "\"" + exact + "\u2026\"");
    EXPECT_EQ(quotedValue(std::string(1u << 20, 'k')), "\"" + exact + "\u2026\"");

    // Escapes count as what they take in the message: 16 of six characters fill 96.
    std::string escapes;
    for (int i = 0; i < 20; ++i) escapes += "\u202E";
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "\\u202E";
    EXPECT_EQ(quotedValue(escapes), "\"" + sixteen + "\u2026\"");
    EXPECT_EQ(quotedValue(std::string(limit - 1, 'k') + "\n"),
              "\"" + std::string(limit - 1, 'k') + "\u2026\"");

    // "e" + a combining acute is one character: never cut between the two.
    std::string accents;
    for (std::size_t i = 0; i < limit; ++i) accents += "e\u0301";
    EXPECT_EQ(quotedValue(accents), "\"" + accents.substr(0, (limit / 2) * 3) + "\u2026\"");
    EXPECT_EQ(quotedValue("k" + accents), "\"k" + accents.substr(0, ((limit - 1) / 2) * 3) + "\u2026\"");
    // A file's name is cut only past the longest a name can be.
    const std::string longestName(kQuotedFileNameLimit, 'n');
    EXPECT_EQ(quotedFileName(longestName), "\"" + longestName + "\"");
    EXPECT_EQ(quotedFileName(longestName + "n"), "\"" + longestName + "\u2026\"");
    EXPECT_EQ(quotedFileName(longestName, QuoteMarks::curly), "\u201C" + longestName + "\u201D");

    // One character longer than a message shows is cut where it must be.
    std::string marks = "e";
    for (std::size_t i = 0; i < 2 * limit; ++i) marks += "\u0301";
    EXPECT_EQ(quotedValue(marks), "\"" + marks.substr(0, 1 + (limit - 1) * 2) + "\u2026\"");
}

TEST(Utf8, PrintedLinesEscapeWhatATerminalWouldObeyHideOrReorder)
{
    struct Row {
        std::string text;
        std::string printed;
    };
    const Row rows[] = {
        // Plain lines and what a line's own quoting wrote stay as they are.
        {"Running \u201CWriter\u201D\u2026", "Running \u201CWriter\u201D\u2026"},
        {"path C:\\new \"q\"\tcell", "path C:\\new \"q\"\tcell"},
        {"", ""},
        // Each line break is drawn as one; a separator the text held itself is shown.
        {"a\nb\r\nc\rd", "a\u2028b\u2028c\u2028d"},
        {"\r\n\n", "\u2028\u2028"},
        {"own\u2028line\u2029para", "own\\u2028line\\u2029para"},
        {"next\u0085line\vtab\ffeed", "next\\u0085line\\u000Btab\\u000Cfeed"},
        // Bidi controls, invisible characters and a byte order mark.
        {".no\u202EFDP.exe", ".no\\u202EFDP.exe"},
        {"\u2066left\u2069 \u2067right\u2069 \u2068first\u2069",
         "\\u2066left\\u2069 \\u2067right\\u2069 \\u2068first\\u2069"},
        {"\uFEFFmark zero\u200Bwidth soft\u00ADhyphen", "\\uFEFFmark zero\\u200Bwidth soft\\u00ADhyphen"},
        {"\u2060joined", "\\u2060joined"},
        // What a terminal obeys: escape sequences, a NUL, DEL, a C1 control sequence introducer.
        {std::string("\x1B[2Jcleared\0end\x7F", 16), "\\u001B[2Jcleared\\u0000end\\u007F"},
        {"\u009B1m", "\\u009B1m"},
        // Above U+FFFF an escape is the UTF-16 pair a JSON reader decodes back.
        {"tag\U000E0041 \U0001D173", "tag\\uDB40\\uDC41 \\uD834\\uDD73"},
        // Emoji sequences are drawn as one character and stay.
        {"\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308",
         "\U0001F469\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308"},
        // Bytes that aren't UTF-8.
        {"bad \xFF\xC3 byte", "bad \uFFFD\uFFFD byte"},
    };
    for (const Row& row : rows) EXPECT_EQ(printedLine(row.text), row.printed) << row.printed;

    // A line is never cut.
    const std::string longLine(100000, 'k');
    EXPECT_EQ(printedLine(longLine + "\u202E"), longLine + "\\u202E");
}

TEST(Utf8, PrintedJsonLinesReadBackAsTheTextTheyHeld)
{
    for (const std::string text :
         {"a\u202Eb", "\u2066\u2069\uFEFF\u200B\u2028\u2029\u0085", "q\"\\\n\t\x01",
          "tag\U000E0041\U0001D173", "\U0001F469\u200D\U0001F4BB", "\\u202E as written"}) {
        std::string json = "{\"detail\":";
        wire::appendJsonString(json, text);
        json += '}';
        const std::string line = printedLine(json);
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
        const Result<wire::Value> read = wire::parseJson(line);
        ASSERT_TRUE(read) << line;
        ASSERT_TRUE(read->isObject());
        const wire::Value* detail = read->find("detail");
        ASSERT_TRUE(detail && detail->isString());
        EXPECT_EQ(detail->asString(), text) << line;
    }
}

}  // namespace
}  // namespace lumisk::text
