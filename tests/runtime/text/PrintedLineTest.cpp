#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lumisk/text/PrintedLine.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::text {
namespace {

using namespace std::string_view_literals;

// A quoted value shows what a control character or a broken sequence hides, on one line; the rest of
// the text, other scripts and emoji included, stands as written.
TEST(PrintedText, QuotedValuesShowControlCharactersEscaped)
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
TEST(PrintedText, QuotedValuesShowBidiAndInvisibleCharactersEscaped)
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
        // A flag's tags are drawn as the flag; tags without their emoji, or without the cancel tag, aren't.
        {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         "\"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\""},
        {"\U0001F3F4\U000E0067\U000E0062", "\"\U0001F3F4\\U000E0067\\U000E0062\""},
    };
    for (const auto& row : rows) EXPECT_EQ(quotedValue(row.text), row.quoted) << row.quoted;
}

// Curly marks are for alerts that name a file as the studio's other texts do: the value's own curly
// marks are escaped then, and a straight one stands.
TEST(PrintedText, QuotedValuesTakeCurlyMarksWithTheirOwnEscaped)
{
    EXPECT_EQ(quotedValue("Field \"Guide\".lumisk", QuoteMarks::curly), "\u201CField \"Guide\".lumisk\u201D");
    EXPECT_EQ(quotedValue("a\u201Db\u201Cc\\", QuoteMarks::curly), "\u201Ca\\u201Db\\u201Cc\\\\\u201D");
    EXPECT_EQ(quotedValue("two\nlines\u202E", QuoteMarks::curly), "\u201Ctwo\\nlines\\u202E\u201D");
}

// A long value is cut to what a message shows, escapes counted as written, where a character ends, and
// ends in "…"; a value of exactly that length is whole.
TEST(PrintedText, QuotedValuesAreCutToAMessagesLength)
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

    // A flag is shown whole or cut whole: never its tags without their end.
    const std::string flag = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
    EXPECT_EQ(quotedValue(std::string(limit - 7, 'k') + flag),
              "\"" + std::string(limit - 7, 'k') + flag + "\"");
    EXPECT_EQ(quotedValue(std::string(limit - 5, 'k') + flag),
              "\"" + std::string(limit - 5, 'k') + "\u2026\"");

    // One character longer than a message shows is cut where it must be.
    std::string marks = "e";
    for (std::size_t i = 0; i < 2 * limit; ++i) marks += "\u0301";
    EXPECT_EQ(quotedValue(marks), "\"" + marks.substr(0, 1 + (limit - 1) * 2) + "\u2026\"");
}

TEST(PrintedText, PrintedLinesEscapeWhatATerminalWouldObeyHideOrReorder)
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
        {"\uFEFFmark zero\u200Bwidth", "\\uFEFFmark zero\\u200Bwidth"},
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        EXPECT_EQ(printedLine(row.text), row.printed);
    }

    // A line is never cut.
    const std::string longLine(100000, 'k');
    EXPECT_EQ(printedLine(longLine + "\u202E"), longLine + "\\u202E");
}

TEST(PrintedText, PrintedJsonLinesReadBackAsTheTextTheyHeld)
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

// A printed line shows a reply in its own script as it was written: the joiners, marks, variation
// selectors and soft hyphens words are spelled with, and every kind of emoji sequence, stay; and the
// line reads back as the text it was made from.
TEST(PrintedText, PrintedLinesKeepWhatAScriptSpellsWith)
{
    const struct {
        std::string_view what;
        std::string_view text;
    } rows[] = {
        {"Persian with a ZWNJ", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},  // می‌خواهم
        {"Hindi with a ZWJ", "\u0915\u094D\u200D\u0937"},                             // क्‍ष
        {"Hindi with a ZWNJ", "\u0915\u094D\u200C\u0937"},
        {"Hebrew with a right-to-left mark", "\u05D0\u05E0\u05D9 \u05DB\u05D5\u05EA\u05D1 C++\u200F."},
        {"Arabic with an Arabic letter mark", "\u0627\u0644\u0633\u0639\u0631 \u061C-\u0661\u0660"},
        {"a left-to-right mark", "\u05E9\u05DC\u05D5\u05DD\u200E (Shalom)"},
        {"Thai", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22"},  // ภาษาไทย
        {"Japanese with an ideographic variation selector", "\u845B\U000E0100\u98FE\u533A"},  // 葛󠄀飾区
        {"a standardized variation selector", "\u8FBB\uFE00"},
        {"a soft hyphen", "Silben\u00ADtrennung"},
        {"Mongolian with its vowel separator and a variation selector",
         "\u182A\u1820\u180E\u1820 \u1828\u180B"},
        {"a combining grapheme joiner", "\u05D1\u05B8\u034F\u05B7"},
        {"Scotland's flag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"},
        {"two flags with a ZWJ emoji after them",
         "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F\U0001F3F4\U000E0067"
         "\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F \U0001F469\u200D\U0001F4BB"},
        {"a family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
        {"a rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308"},
        {"keycaps", "1\uFE0F\u20E3 #\uFE0F\u20E3 *\u20E3"},
        {"skin tones", "\U0001F44B\U0001F3FD \U0001F469\U0001F3FF\u200D\U0001F373"},
        {"text and emoji presentation", "\u263A\uFE0E \u263A\uFE0F"},
        {"an Arabic number sign and an end of ayah", "\u0600\u0661\u0662 \u06DD\u0663"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string printed = printedLine(row.text);
        EXPECT_EQ(printed, row.text);
        EXPECT_EQ(readPrintedLine(printed), row.text);
    }
}

// What breaks a line, drives a terminal, or reorders or hides text is an escape; and the escape reads
// back as the character it stands for.
TEST(PrintedText, PrintedLinesEscapeWhatSpoofsOrHides)
{
    const struct {
        std::string_view what;
        std::string text;
        std::string_view printed;
    } rows[] = {
        {"a right-to-left override", "invoice\u202Efdp.exe", R"(invoice\u202Efdp.exe)"},
        {"embeddings and a pop", "\u202Aa\u202Bb\u202C\u202D", R"(\u202Aa\u202Bb\u202C\u202D)"},
        {"isolates", "\u2066left\u2069 \u2067right\u2069 \u2068first\u2069",
         R"(\u2066left\u2069 \u2067right\u2069 \u2068first\u2069)"},
        {"an override inside a Persian word", "\u0645\u06CC\u202E\u200C\u062E",
         "\u0645\u06CC\\u202E\u200C\u062E"},
        {"tags without an emoji", "plain\U000E0067\U000E0062\U000E007F",
         R"(plain\uDB40\uDC67\uDB40\uDC62\uDB40\uDC7F)"},
        {"an emoji's tags without a cancel tag", "\U0001F3F4\U000E0067\U000E0062x",
         "\U0001F3F4\\uDB40\\uDC67\\uDB40\\uDC62x"},
        {"a lone cancel tag after an emoji", "\U0001F3F4\U000E007F", "\U0001F3F4\\uDB40\\uDC7F"},
        {"a lone cancel tag", "end\U000E007F", R"(end\uDB40\uDC7F)"},
        {"a language tag", "\U000E0001\U000E0065\U000E006E", R"(\uDB40\uDC01\uDB40\uDC65\uDB40\uDC6E)"},
        {"a digit's tags", "1\U000E0067\U000E007F", R"(1\uDB40\uDC67\uDB40\uDC7F)"},
        {"an escape sequence, a NUL and DEL", std::string("\x1B[2Jcleared\0end\x7F", 16),
         R"(\u001B[2Jcleared\u0000end\u007F)"},
        {"a bell and a backspace", "ding\x07\x08", R"(ding\u0007\u0008)"},
        {"C1 controls", "\u009B1m \u0085 \u0080", R"(\u009B1m \u0085 \u0080)"},
        {"the text's own line and paragraph separators", "own\u2028line\u2029para",
         R"(own\u2028line\u2029para)"},
        {"a vertical tab and a form feed", "line\vtab\ffeed", R"(line\u000Btab\u000Cfeed)"},
        {"the word joiner and the invisible operators", "\u2060a\u2061b\u2062c\u2063d\u2064",
         R"(\u2060a\u2061b\u2062c\u2063d\u2064)"},
        {"a zero width space and a byte order mark", "pay\u200Bpal \uFEFFhi", R"(pay\u200Bpal \uFEFFhi)"},
        {"Hangul fillers", "\u3164\uFFA0\u115F", R"(\u3164\uFFA0\u115F)"},
        {"an interlinear annotation", "a\uFFF9hidden\uFFFAb\uFFFB", R"(a\uFFF9hidden\uFFFAb\uFFFB)"},
        {"the deprecated shaping controls", "\u206A\u206F", R"(\u206A\u206F)"},
        {"an unassigned ignorable", "\u2065\U000E0FFF", R"(\u2065\uDB43\uDFFF)"},
        {"a musical format control", "\U0001D173", R"(\uD834\uDD73)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string printed = printedLine(row.text);
        EXPECT_EQ(printed, row.printed);
        EXPECT_EQ(readPrintedLine(printed), row.text);
    }
}

// What a printed line can't tell apart reads back as near as it can: a line break in any form as a
// line feed; and a backslash printedLine didn't write stays the text's own.
TEST(PrintedText, PrintedLinesReadBackAsTheirText)
{
    const struct {
        std::string_view line;
        std::string_view text;
    } rows[] = {
        {"a\u2028b", "a\nb"},
        {R"(C:\new \"q\" \\ \u0041 \u200C \u000A \t)", R"(C:\new \"q\" \\ \u0041 \u200C \u000A \t)"},
        {R"(\u202e lower case \u202)", R"(\u202e lower case \u202)"},
        {R"(\uDB40 \uDC67 \uDB40\u0041)", R"(\uDB40 \uDC67 \uDB40\u0041)"},
        {"\\", "\\"},
        {"\xE2\x80", "\xE2\x80"},
        {"\u2029 \u2027", "\u2029 \u2027"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(readPrintedLine(row.line), row.text);
    }
    EXPECT_EQ(readPrintedLine(printedLine("one\r\ntwo\rthree\n")), "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace lumisk::text
