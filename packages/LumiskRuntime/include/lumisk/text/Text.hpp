#pragma once
// The Unicode text kit: the one place where text is counted, cut, compared, case-mapped and
// validated. Everything else measures text through these functions so that every count agrees.
//
// Units. Text is UTF-8 in std::string / std::string_view. A "character" is a user-perceived
// character, an extended grapheme cluster (so CR LF, "e" + combining acute, a flag, an emoji ZWJ
// sequence each count once). A "scalar" is one Unicode code point. Sizes and offsets in bytes are
// UTF-8 byte offsets, always on scalar boundaries.
//
// Threads. Every function is pure and may be called from any number of threads at once; the
// grapheme functions keep one break iterator per thread.
//
// Bad input. Functions other than the validators expect valid UTF-8 (see isValidUtf8). Given
// invalid bytes they never crash or read out of bounds: each ill-formed sequence behaves like
// U+FFFD, and the byte-preserving functions (cuts, trims) keep the bytes as they are.
// REQUIRES (all functions): the text is shorter than 2 GiB (ICU indexes with 32-bit offsets).
//
// Results typed std::string_view point into the argument: they stay valid only as long as the
// argument's bytes do (beware of passing a temporary std::string and keeping the view).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/text/PrintedLine.hpp"

namespace lumisk::text {

// ---- Grapheme clusters -------------------------------------------------------------------------

// The number of extended grapheme clusters in s; 0 for an empty text.
std::size_t graphemeCount(std::string_view s);

// The byte offsets of every grapheme boundary of s, in increasing order: starts with 0 and ends
// with s.size(); an empty text gives {0}. Cluster i is s[b[i], b[i+1]), so windows over
// characters can be cut in O(n) after one pass.
std::vector<std::size_t> graphemeBoundaries(std::string_view s);

// The first / last n clusters of s; the whole of s when it has n or fewer. Never cuts a cluster.
std::string_view graphemePrefix(std::string_view s, std::size_t n);
std::string_view graphemeSuffix(std::string_view s, std::size_t n);

// The clusters [start, start + count) of s, clipped to the text; empty when start is past the end.
std::string_view graphemeSlice(std::string_view s, std::size_t start, std::size_t count);

// The token estimate used wherever tokens are counted: grapheme clusters divided by 4, rounded
// down, and at least 1 (an empty text estimates 1).
std::int64_t estimateTokens(std::string_view s);

// ---- Normalisation and case --------------------------------------------------------------------

// s in Normalization Form C.
std::string toNFC(std::string_view s);

// True when a and b are canonically equivalent (equal NFC forms). Case-sensitive.
bool canonicallyEqual(std::string_view a, std::string_view b);

// s lower-cased with the Unicode default full case mapping, the same for every locale:
// "İ" (U+0130) becomes "i" + U+0307, a word-final capital sigma becomes "ς".
std::string lowercased(std::string_view s);

// ---- Scalar properties -------------------------------------------------------------------------

// A term character: the scalar has the Alphabetic property or a Numeric_Type other than None
// (decimal, digit or numeric: "²", "½", "Ⅻ" and Arabic-Indic digits all qualify).
bool isTermCharacter(char32_t c);

// White space: every separator (general categories Zs, Zl, Zp), U+0009 to U+000D and U+0085.
// This is also the set meant by "white space and line breaks".
bool isWhitespace(char32_t c);

// Spaces: space separators (category Zs) and U+0009. This is the set meant by "spaces and tabs".
bool isSpace(char32_t c);

// Line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029; each one ends a line on its own.
bool isLineBreak(char32_t c);

// Calls f with every line of s, split at each line break, a CR LF pair being one break (as files
// written on Windows mean it); a text without breaks is one line. Lines hold no line break. Bytes
// are scanned directly: it runs on whole source files.
template <typename F>
void forEachLine(std::string_view s, F&& f)
{
    std::size_t start = 0;
    const std::size_t size = s.size();
    for (std::size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t breakLength = 0;
        if (c == '\r' && i + 1 < size && s[i + 1] == '\n') {
            breakLength = 2;
        } else if (c >= 0x0A && c <= 0x0D) {
            breakLength = 1;
        } else if (c == 0xC2) {  // U+0085
            if (i + 1 < size && static_cast<unsigned char>(s[i + 1]) == 0x85) breakLength = 2;
        } else if (c == 0xE2) {  // U+2028, U+2029
            if (i + 2 < size && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                 static_cast<unsigned char>(s[i + 2]) == 0xA9))
                breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        f(s.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    f(s.substr(start));
}

// ---- Whole-text helpers ------------------------------------------------------------------------

// s without the white space (isWhitespace) / spaces (isSpace) at both ends, scalar by scalar.
std::string_view trimWhitespace(std::string_view s);
std::string_view trimSpaces(std::string_view s);

// The maximal runs of clusters whose first scalar is a term character, in text order; every other
// cluster separates runs. No case mapping or normalisation happens here: the keyword tokeniser
// lower-cases first and normalises each run. "don't" gives "don" and "t".
std::vector<std::string_view> termRuns(std::string_view s);

// The scalars of s, in order, whose general category is a letter (L*), a mark (M*) or a number
// (N*), of any script; spaces, punctuation, symbols and emoji are dropped.
std::string keepAlphanumerics(std::string_view s);

// The parts with the separator between each two: joined({"a", "b"}, " > ") is "a > b".
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// ---- UTF-8 ------------------------------------------------------------------------------------

// The size of s in UTF-8 bytes.
inline std::size_t utf8ByteCount(std::string_view s)
{
    return s.size();
}

// The byte offset of the first ill-formed sequence of s, or nothing when s is valid UTF-8.
// Strict: overlong forms, surrogates (U+D800..U+DFFF), values above U+10FFFF, stray continuation
// bytes and truncated sequences are ill-formed. NUL bytes are valid.
std::optional<std::size_t> firstInvalidUtf8(std::string_view bytes);

inline bool isValidUtf8(std::string_view bytes)
{
    return !firstInvalidUtf8(bytes).has_value();
}

// bytes as text when they are valid UTF-8 (see firstInvalidUtf8); otherwise Error::badInput
// with the message "invalid UTF-8 at byte <offset>" (offset from 0).
Result<std::string> decodeUtf8Strict(std::string_view bytes);

// s without one leading byte-order mark (U+FEFF, bytes EF BB BF); a second one stays.
std::string_view dropLeadingByteOrderMark(std::string_view s);

// Decodes the scalar that starts at offset and moves offset past it. An ill-formed sequence gives
// U+FFFD and advances over its maximal ill-formed subpart (at least one byte).
// REQUIRES: offset < s.size().
char32_t nextScalar(std::string_view s, std::size_t& offset);

// Appends the UTF-8 bytes of one scalar value. REQUIRES: c is a scalar value (no surrogate, at most
// U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

}  // namespace lumisk::text
