// Scalar-level helpers: UTF-8 decoding and validation, character sets, trims and term runs.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

#include "lumisk/text/Text.hpp"
#include "text/GraphemeCursor.hpp"

namespace lumisk::text {
namespace {

// Stands in for ill-formed input in nextScalar, so callers get a real scalar and need no error
// path of their own.
constexpr char32_t kReplacement = 0xFFFD;

// Both ends are included.
bool inRange(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// The length of the well-formed sequence at i, or 0 when it is ill-formed (Unicode table 3-7).
std::size_t wellFormedLength(std::string_view s, std::size_t i)
{
    // Reads without a bounds check, so i must lie inside s, and k may go past 0 only once the
    // length has been compared with left.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead; later bytes take the full 80..BF. E0 80 80
    // fails because 80 is below A0, and ED A0 80, which would be U+D800, fails because A0 is above
    // 9F.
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
    // The length test has to come first: it keeps at(1) and the loop below from reading past the
    // end of a cut-off sequence.
    if (left < length || !inRange(at(1), low, high)) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (!inRange(at(k), 0x80, 0xBF)) return 0;
    return length;
}

// Marks count as well as letters and numbers, so a combining accent survives next to its letter.
// This set differs from isTermCharacter's.
bool isAlphanumeric(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Walks whole scalars in from both ends until drop refuses one. The result is a view into s, not a
// copy; it is empty when everything is dropped.
template <class Predicate>
std::string_view trim(std::string_view s, Predicate drop)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        // next is committed to begin only after drop accepts, so the refused scalar stays in the
        // result.
        if (!drop(nextScalar(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c;
        // Passing begin as the lower limit keeps the backward step from reaching into what the
        // first loop has already dropped.
        U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), i, c);
        if (!drop(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(i);
    }
    return s.substr(begin, end - begin);
}

}  // namespace

// The offset must be below s.size() on entry. It moves forward by at least one byte even on
// ill-formed input, which is what lets the loops built on it end. For C3 A9 at offset 0 it gives
// U+00E9 and leaves the offset at 2.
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

// Gives the offset where the ill-formed sequence starts, not that of the byte that breaks it: for
// 61 62 E2 82 the answer is 2, since E2 needs three bytes and only two are left. Empty input is
// valid.
std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Eight ASCII bytes at a time: most source text is ASCII.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, as i need not be aligned. The mask
            // tests the top bit of each byte, so byte order makes no difference.
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        // Gets past a tail of fewer than eight bytes, or the ASCII bytes that come before the
        // non-ASCII one in a refused word.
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
    // substr clamps its length, so input shorter than three bytes compares unequal and comes back
    // whole. A second mark in a row would stay.
    return s.substr(0, bom.size()) == bom ? s.substr(bom.size()) : s;
}

// Besides letters, any scalar with a numeric type counts, so ½ is a term character. Underscore and
// other ASCII punctuation are not, and so they split runs.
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
    // U+0085 is a control character by category, so the separator mask alone would miss it.
    return c == 0x85 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

// Unlike isWhitespace, leaves line breaks out, so trimSpaces stops at a newline.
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

// Splits s into its stretches of term characters: "a+b1" gives "a" and "b1". The runs are views,
// so the text behind s must outlive them.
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
        // Steps by the cursor, not to scalarEnd: only the first scalar of each step is tested. An
        // accent such as U+0301 is no term character itself, and would end the run if it were
        // tested alone.
        pos = cursor.next(pos);
    }
    // A run that reaches the end of the text meets no closing character in the loop.
    if (inRun) runs.push_back(s.substr(runStart));
    return runs;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Empty parts keep their separators: "a", "" and "b" joined by a comma give "a,,b".
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string keepAlphanumerics(std::string_view s)
{
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        // Copies the original bytes instead of encoding again. Ill-formed bytes are dropped,
        // because U+FFFD is a symbol and not a letter, mark or number.
        if (isAlphanumeric(nextScalar(s, pos))) out.append(s.substr(start, pos - start));
    }
    return out;
}

// Takes c to be a Unicode scalar value and doesn't check it. U+20AC falls in the three-byte branch
// and gives E2 82 AC: the top 4 bits, then 6, then 6.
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
