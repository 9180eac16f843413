#pragma once
// How a text goes into a line a program of ours prints (a console line, a result line, a trace event)
// and into a message (a value, a name, a path quoted): one line of plain text that a terminal can't be
// told to do anything with, where nothing is hidden and nothing turns the rest around.
//
// Two strengths. A quoted value shows a value exactly, so a message can show where it differs from
// what was expected: every invisible character is an escape, a script's joiners and marks included.
// A printed line shows a text as it was written: it escapes only what breaks a line, drives a terminal,
// or reorders or hides text, and keeps what a script spells with (joiners, the direction marks,
// variation selectors, a soft hyphen, emoji sequences).
//
// Threads: pure; may be called from any number of threads at once. Invalid UTF-8: each ill-formed
// sequence is written as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumisk::text {

// The quote marks around a quoted value: straight ones in the runtime's and the reader's messages,
// curly ones where a message names a flow, an agent or a tool, and where a window's alert names a file
// as the rest of the studio does; none where the text stands on its own after a colon (a server's
// message) or is the whole of what an alert says (a path).
enum class QuoteMarks { straight, curly, none };

// How many characters of a value a message shows at most, escapes counted as written: a longer value
// is cut at a character boundary and ends in "…" inside its quotes.
inline constexpr std::size_t kQuotedValueLimit = 100;
// The same for a file's name: as many as a name can have (255 bytes), so that a name is named whole
// unless its escapes make it longer.
inline constexpr std::size_t kQuotedFileNameLimit = 255;
// And for a whole path: as long as a path can be (PATH_MAX).
inline constexpr std::size_t kQuotedPathLimit = 4096;

// A value read from a file or a server, or given by the user (a value, a key, a name, a file name, a
// path), between quote marks, as every message the studio, its runner and its export tool show quotes it:
// each control character (C0, DEL, C1), U+2028, U+2029, each invisible format character (bidi controls,
// U+200B, U+FEFF, the other characters of category Cf) and each other default ignorable character written as
// an escape (\n, \t, \r, else \u and four hexadecimal digits: "Conversation\u0013l", "evil\u202Egpj.lumisk";
// \U and eight above U+FFFF), the value's own quote marks and a backslash with a backslash before them, and
// each ill-formed UTF-8 sequence as U+FFFD. Inside an emoji sequence a zero width joiner, a variation
// selector and the tag characters of a flag ("🏴" + tags + U+E007F) stay; after a digit, "#" or "*" only a
// keycap's selector does. Cut to `limit` characters with "…". The message stays one line of plain text,
// whatever the value holds, with nothing hidden or reordered, and shows where the value differs from what
// was expected.
std::string quotedValue(std::string_view text, QuoteMarks marks = QuoteMarks::straight,
                        std::size_t limit = kQuotedValueLimit);

// Whether a printed line writes the scalar c as an escape wherever it stands: the C0 controls (a tab
// and a line break aside, which a line keeps or draws as U+2028), DEL, the C1 controls, U+2028 and
// U+2029 of the text's own, the bidi embeddings, overrides and isolates, the interlinear annotation
// characters, and every other default ignorable character but those a script spells with: ZWJ, ZWNJ,
// the marks U+200E, U+200F and U+061C, the variation selectors (U+FE00-FE0F, U+E0100-E01EF, the
// Mongolian ones and its vowel separator), the combining grapheme joiner and the soft hyphen. So the
// word joiner and U+2061-2064, U+200B, U+FEFF, the Hangul fillers and the unassigned ignorables are
// escaped: each is drawn as nothing and would hide a difference. A tag character (U+E0000-E007F) is
// escaped too, except inside an emoji tag sequence, which printedLine looks at as a whole.
bool escapedInPrintedLine(char32_t c);

// A whole line as a program of ours prints it to a terminal or a pipe (a console line, a result line, a
// trace event), its names and values quoted already: each scalar escapedInPrintedLine writes as \u and
// four hexadecimal digits, above U+FFFF as its UTF-16 pair (\uD834\uDD73), and each line break (CR LF,
// LF, CR) becomes U+2028 LINE SEPARATOR; everything else stays as written, backslashes, quote marks and
// tabs included, and nothing is cut. Every escape is one JSON reads back as the same character, so a
// JSON line means what it meant. One line stays one line, with nothing hidden or reordered, and a
// Persian, Hindi, Hebrew or Arabic word, an emoji sequence, reads as it was written.
std::string printedLine(std::string_view text);

// The text a printed line was made from, as near as the line tells: each U+2028 as a line feed, and
// each escape printedLine writes (of a scalar escapedInPrintedLine, a pair above U+FFFF) as its
// scalar. Any other backslash is the text's own and stays, so "\u0041" and "\n" are read as written.
// A text that held an escape printedLine writes, as six characters, can't be told from the character:
// where the text itself is at hand (a trace event's JSON), take it from there.
std::string readPrintedLine(std::string_view line);

// A name the user gave (a flow, an agent, a tool, a case) as a line of the runner or the export tool
// names it: between curly marks, “Writer”, escaped and cut as quotedValue does.
inline std::string quotedName(std::string_view name)
{
    return quotedValue(name, QuoteMarks::curly);
}

// A file's name quoted as quotedValue quotes a value, cut only past kQuotedFileNameLimit.
inline std::string quotedFileName(std::string_view name, QuoteMarks marks = QuoteMarks::straight)
{
    return quotedValue(name, marks, kQuotedFileNameLimit);
}

// A whole path quoted the same way, so a message says which folder the file is in.
inline std::string quotedPath(std::string_view path, QuoteMarks marks = QuoteMarks::straight)
{
    return quotedValue(path, marks, kQuotedPathLimit);
}

}  // namespace lumisk::text
