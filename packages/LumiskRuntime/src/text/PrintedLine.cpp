// Quoted values and printed lines: the one escaping every text our programs print goes through.

#include "lumisk/text/PrintedLine.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "lumisk/text/Text.hpp"
#include "text/GraphemeCursor.hpp"

namespace lumisk::text {
namespace {

constexpr char32_t kPrintedReplacement = 0xFFFD;

bool isControlScalar(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A quoted value shows every character that is drawn as nothing or changes the order of what
// follows, so that it can show where a value differs.
bool escapedInQuotedValue(char32_t c)
{
    if (isControlScalar(c) || c == 0x2028 || c == 0x2029) return true;
    if (c < 0xA0) return false;
    const auto scalar = static_cast<UChar32>(c);
    return u_charType(scalar) == U_FORMAT_CHAR ||
           u_hasBinaryProperty(scalar, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Drawn as nothing on its own, but part of how a script spells a word: Persian needs its ZWNJ,
// Devanagari its ZWJ, mixed Hebrew or Arabic text its marks, Japanese names their ideographic variants.
bool spelledWith(char32_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x200C && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Whether c, shown as it is, starts or carries on an emoji sequence that a joiner, a presentation
// selector or a tag may follow. A digit, "#" and "*" have the Emoji property too, but only as keycaps.
bool carriesEmoji(char32_t c)
{
    const auto scalar = static_cast<UChar32>(c);
    return c >= 0x80 && (u_hasBinaryProperty(scalar, UCHAR_EMOJI) ||
                         u_hasBinaryProperty(scalar, UCHAR_EXTENDED_PICTOGRAPHIC));
}

// Inside an emoji sequence a joiner and the emoji presentation selectors are part of what is drawn:
// "👩‍💻" and "🏳️‍🌈" stay as they are. `inEmoji`: what came right before was shown as part of
// one.
bool joinsEmoji(bool inEmoji, char32_t previous, char32_t c, char32_t next)
{
    if (c == 0x200D)
        return inEmoji && u_hasBinaryProperty(static_cast<UChar32>(next), UCHAR_EXTENDED_PICTOGRAPHIC);
    // "1" + U+FE0F alone looks like "1": a selector after a digit, "#" or "*" stays only in a keycap.
    const bool keycapBase = (previous >= '0' && previous <= '9') || previous == '#' || previous == '*';
    if (c == 0xFE0E || c == 0xFE0F) return inEmoji || (keycapBase && next == 0x20E3);
    return false;
}

bool isTagSpec(char32_t c)
{
    return c >= 0xE0020 && c <= 0xE007E;
}

constexpr char32_t kCancelTag = 0xE007F;

// Where the emoji tag sequence whose tags begin at `pos` ends (past its cancel tag): one or more
// tags from U+E0020 to U+E007E and then U+E007F, as a subdivision flag spells "gbsct". `pos` when
// the tags there are no such sequence. `tags`: how many scalars the sequence holds.
std::size_t emojiTagsEnd(std::string_view text, std::size_t pos, std::size_t& tags)
{
    std::size_t at = pos;
    tags = 0;
    while (at < text.size()) {
        std::size_t after = at;
        const char32_t c = nextScalar(text, after);
        ++tags;
        if (c == kCancelTag) return tags > 1 ? after : pos;
        if (!isTagSpec(c)) return pos;
        at = after;
    }
    return pos;
}

void appendHex(std::string& out, char32_t c, int digits)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

// \uXXXX, and above U+FFFF \UXXXXXXXX, or in a printed line (which may be JSON) the UTF-16 pair that
// a JSON reader reads back as the same character.
void appendEscape(std::string& out, char32_t c, bool jsonPair = false)
{
    if (c <= 0xFFFF || jsonPair) {
        const bool pair = c > 0xFFFF;
        const char32_t high = pair ? 0xD800 + ((c - 0x10000) >> 10) : c;
        out += "\\u";
        appendHex(out, high, 4);
        if (pair) {
            out += "\\u";
            appendHex(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 4);
        }
        return;
    }
    out += "\\U";
    appendHex(out, c, 8);
}

// What a printed line keeps as it is without a look: printable ASCII and tabs.
bool plainInLine(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7F) || c == '\t';
}

enum class Style { value, line };

std::string escaped(std::string_view text, Style style, QuoteMarks marks, std::size_t limit)
{
    const bool line = style == Style::line;
    if (line) {
        if (std::all_of(text.begin(), text.end(), plainInLine)) return std::string(text);
        marks = QuoteMarks::none;
        limit = std::numeric_limits<std::size_t>::max();
    }
    const bool curly = marks == QuoteMarks::curly;
    const std::string_view open = curly ? "\u201C" : marks == QuoteMarks::straight ? "\"" : "";
    const std::string_view close = curly ? "\u201D" : marks == QuoteMarks::straight ? "\"" : "";
    // Only the first characters can be shown: boundaries are looked for among them alone, so a long
    // value costs no more than a short one. One scalar more than fits tells where the last one ends.
    // A line is never cut, and needs none.
    std::size_t window = 0;
    for (std::size_t scalars = 0; !line && window < text.size() && scalars <= limit; ++scalars)
        nextScalar(text, window);
    const std::string_view shown = text.substr(0, window);
    // A flag's tags are looked for among what is shown too.
    const std::string_view tagged = line ? text : shown;
    detail::GraphemeCursor cursor(shown);

    std::string out(open);
    if (line) out.reserve(text.size() + 16);
    std::size_t width = 0;                // characters written since the opening mark
    std::size_t atBoundary = out.size();  // out's size at the last character boundary
    std::size_t nextBoundary = 0;
    std::size_t tagsEnd = 0;  // the end of the emoji tag sequence being shown as it is
    char32_t previous = 0;
    bool inEmoji = false;
    for (std::size_t pos = 0; pos < text.size();) {
        if (pos == nextBoundary) atBoundary = out.size();
        while (nextBoundary <= pos && nextBoundary < shown.size()) nextBoundary = cursor.next(nextBoundary);
        if (line && plainInLine(text[pos])) {
            // A run of plain characters goes in at once: a trace line may carry a whole prompt.
            std::size_t end = pos + 1;
            while (end < text.size() && plainInLine(text[end])) ++end;
            out.append(text.substr(pos, end - pos));
            previous = static_cast<unsigned char>(text[end - 1]);
            inEmoji = false;
            pos = end;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = nextScalar(text, pos);
        std::size_t after = pos;
        const char32_t next = pos < text.size() ? nextScalar(text, after) : 0;

        std::string piece;
        std::size_t pieceWidth = 1;
        const bool ownMark = curly ? (c == 0x201C || c == 0x201D) : marks == QuoteMarks::straight && c == '"';
        const bool hidden = line ? escapedInPrintedLine(c) : escapedInQuotedValue(c);
        if (start < tagsEnd) {
            piece.assign(text.substr(start, pos - start));  // a flag's tags, drawn as the flag
        } else if (line && (c == '\\' || c == '\t')) {
            // A line's values are quoted already, and JSON's escapes must keep their meaning.
            piece = static_cast<char>(c);
        } else if (line && (c == '\n' || c == '\r')) {
            // One line stays one line: a break within it is drawn as one, CR LF included.
            if (c == '\r' && next == '\n') pos = after;
            piece = "\u2028";
        } else if (ownMark || c == '\\') {
            if (ownMark && curly) {
                appendEscape(piece, c);
                pieceWidth = 6;
            } else {
                piece = {'\\', static_cast<char>(c)};
                pieceWidth = 2;
            }
        } else if (c == '\n' || c == '\t' || c == '\r') {
            piece = c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            pieceWidth = 2;
        } else if (hidden && (line || !joinsEmoji(inEmoji, previous, c, next))) {
            appendEscape(piece, c, line);
            pieceWidth = piece.size();
        } else if (c == kPrintedReplacement) {
            appendUtf8(piece, c);  // the scalar itself, or what stands for an ill-formed sequence
        } else {
            piece.assign(text.substr(start, pos - start));
        }
        if (width + pieceWidth > limit) {
            // Cut where a character ends, unless one character alone is longer than a message shows.
            if (atBoundary > open.size()) out.resize(atBoundary);
            out += "\u2026";
            break;
        }
        out += piece;
        width += pieceWidth;
        // Only what is shown as it is carries an emoji sequence on; and only a joiner, a selector or a
        // tag next asks whether it does, so the property lookups are made for those alone.
        const bool asItIs = pieceWidth == 1 && c != kPrintedReplacement;
        if (asItIs && start >= tagsEnd && isTagSpec(next) &&
            (carriesEmoji(c) || (c == 0xFE0F && carriesEmoji(previous)))) {
            // A flag is shown whole or not at all: a cut never leaves its tags without their end.
            std::size_t tags = 0;
            const std::size_t end = emojiTagsEnd(tagged, pos, tags);
            if (width + tags <= limit) tagsEnd = end;
        }
        const bool joinerNext = next == 0x200D || next == 0xFE0E || next == 0xFE0F;
        inEmoji = joinerNext && asItIs &&
                  (carriesEmoji(c) || c == kCancelTag || (inEmoji && (c == 0xFE0F || c == 0x200D)));
        previous = c;
    }
    out += close;
    return out;
}

// The four hexadecimal digits printedLine writes (upper case) at s[at], or nothing.
std::optional<char32_t> printedHex(std::string_view s, std::size_t at)
{
    if (at + 4 > s.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char ch = s[i];
        const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// The scalar an escape printedLine writes stands for at s[at] ("\uXXXX", or a pair of them above
// U+FFFF), and the escape's length; nothing where the backslash is the text's own.
std::optional<std::pair<char32_t, std::size_t>> printedEscapeAt(std::string_view s, std::size_t at)
{
    if (s.substr(at, 2) != "\\u") return std::nullopt;
    const std::optional<char32_t> unit = printedHex(s, at + 2);
    if (!unit) return std::nullopt;
    char32_t c = *unit;
    std::size_t length = 6;
    if (c >= 0xD800 && c <= 0xDBFF) {
        const std::optional<char32_t> low =
            s.substr(at + 6, 2) == "\\u" ? printedHex(s, at + 8) : std::optional<char32_t>();
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
        length = 12;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
        return std::nullopt;
    }
    if (!escapedInPrintedLine(c)) return std::nullopt;
    return std::pair{c, length};
}

}  // namespace

bool escapedInPrintedLine(char32_t c)
{
    if (c == '\t' || c == '\n' || c == '\r') return false;  // kept, or drawn as U+2028
    if (isControlScalar(c) || c == 0x2028 || c == 0x2029) return true;
    if (c < 0xA0 || spelledWith(c)) return false;
    if (c >= 0xFFF9 && c <= 0xFFFB) return true;  // interlinear annotations hide what they annotate
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string quotedValue(std::string_view text, QuoteMarks marks, std::size_t limit)
{
    return escaped(text, Style::value, marks, limit);
}

std::string printedLine(std::string_view text)
{
    return escaped(text, Style::line, QuoteMarks::none, 0);
}

std::string readPrintedLine(std::string_view line)
{
    static constexpr std::string_view kLineSeparator = "\u2028";
    std::string text;
    text.reserve(line.size());
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t special = line.find_first_of("\\\xE2", pos);
        if (special == std::string_view::npos) break;
        text.append(line.substr(pos, special - pos));
        pos = special;
        if (line.substr(pos, kLineSeparator.size()) == kLineSeparator) {
            text += '\n';
            pos += kLineSeparator.size();
        } else if (const auto escape = printedEscapeAt(line, pos)) {
            appendUtf8(text, escape->first);
            pos += escape->second;
        } else {
            text += line[pos++];
        }
    }
    text.append(line.substr(pos));
    return text;
}

}  // namespace lumisk::text
