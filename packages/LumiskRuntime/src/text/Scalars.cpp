// Scalar-level helpers: UTF-8 decoding and validation, character sets, trims and term runs.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "lumisk/text/Text.hpp"
#include "text/GraphemeCursor.hpp"

namespace lumisk::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool inRange(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// The length of the well-formed sequence at i, or 0 when it is ill-formed (Unicode table 3-7).
std::size_t wellFormedLength(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // stray continuation byte, C0, C1 or F5..FF
    }
    if (left < length || !inRange(at(1), low, high)) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!inRange(at(k), 0x80, 0xBF)) return 0;
    return length;
}

bool isAlphanumeric(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

template <class Predicate>
std::string_view trim(std::string_view s, Predicate drop)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!drop(nextScalar(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), i, c);
        if (!drop(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(i);
    }
    return s.substr(begin, end - begin);
}

}  // namespace

char32_t nextScalar(std::string_view s, std::size_t& offset)
{
    const auto lead = static_cast<unsigned char>(s[offset]);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    offset = static_cast<std::size_t>(i);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Eight ASCII bytes at a time: most source text is ASCII.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = wellFormedLength(bytes, i);
        if (length == 0) return i;
        i += length;
    }
    return std::nullopt;
}

Result<std::string> decodeUtf8Strict(std::string_view bytes)
{
    if (const auto bad = firstInvalidUtf8(bytes))
        return Error::badInput("invalid UTF-8 at byte " + std::to_string(*bad));
    return std::string(bytes);
}

std::string_view dropLeadingByteOrderMark(std::string_view s)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    return s.substr(0, bom.size()) == bom ? s.substr(bom.size()) : s;
}

bool isTermCharacter(char32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(char32_t c)
{
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

bool isSpace(char32_t c)
{
    if (c < 0x80) return c == ' ' || c == '\t';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view trimWhitespace(std::string_view s)
{
    return trim(s, isWhitespace);
}

std::string_view trimSpaces(std::string_view s)
{
    return trim(s, isSpace);
}

std::vector<std::string_view> termRuns(std::string_view s)
{
    std::vector<std::string_view> runs;
    detail::GraphemeCursor cursor(s);
    std::size_t runStart = 0;
    bool inRun = false;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t scalarEnd = pos;
        const bool term = isTermCharacter(nextScalar(s, scalarEnd));
        if (term && !inRun) runStart = pos;
        if (!term && inRun) runs.push_back(s.substr(runStart, pos - runStart));
        inRun = term;
        pos = cursor.next(pos);
    }
    if (inRun) runs.push_back(s.substr(runStart));
    return runs;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {

// A character a message shows as an escape: what would break its line, and what is drawn as nothing or
// changes the order of what follows (bidi controls, zero width spaces, a byte order mark).
bool shownEscaped(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    if (c < 0xA0) return false;
    const auto scalar = static_cast<UChar32>(c);
    return u_charType(scalar) == U_FORMAT_CHAR ||
           u_hasBinaryProperty(scalar, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// Whether c, shown as it is, starts or carries on an emoji sequence that a joiner or a presentation
// selector may follow. A digit, "#" and "*" have the Emoji property too, but only as keycaps.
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

// The one escaping every printed text goes through (quotedValue, printedLine).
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
    detail::GraphemeCursor cursor(shown);

    std::string out(open);
    if (line) out.reserve(text.size() + 16);
    std::size_t width = 0;                // characters written since the opening mark
    std::size_t atBoundary = out.size();  // out's size at the last character boundary
    std::size_t nextBoundary = 0;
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
        if (line && (c == '\\' || c == '\t')) {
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
        } else if (shownEscaped(c) && !joinsEmoji(inEmoji, previous, c, next)) {
            appendEscape(piece, c, line);
            pieceWidth = piece.size();
        } else if (c == kReplacement) {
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
        // Only what is shown as it is carries an emoji sequence on; and only a joiner or a selector
        // next asks whether it does, so the property lookups are made for those alone.
        const bool asItIs = pieceWidth == 1 && c != kReplacement;
        const bool joinerNext = next == 0x200D || next == 0xFE0E || next == 0xFE0F;
        inEmoji = joinerNext && asItIs && (carriesEmoji(c) || (inEmoji && (c == 0xFE0F || c == 0x200D)));
        previous = c;
    }
    out += close;
    return out;
}

}  // namespace

std::string quotedValue(std::string_view text, QuoteMarks marks, std::size_t limit)
{
    return escaped(text, Style::value, marks, limit);
}

std::string printedLine(std::string_view text)
{
    return escaped(text, Style::line, QuoteMarks::none, 0);
}

std::string keepAlphanumerics(std::string_view s)
{
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        if (isAlphanumeric(nextScalar(s, pos))) out.append(s.substr(start, pos - start));
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace lumisk::text
