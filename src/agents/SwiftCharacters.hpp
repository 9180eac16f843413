#pragma once
// Character-level helpers for reading Swift source: user-perceived characters (grapheme clusters)
// over UTF-8 bytes, and the Unicode classes the declaration lexer and parser test.
//
// Characters are found directly on the bytes, so a whole text is walked in one pass without
// building a character array: ASCII followed by ASCII (the common case) costs a byte compare, and
// only non-ASCII scalars look up Unicode properties. Ill-formed UTF-8 never crashes or reads out of
// bounds: each ill-formed sequence is one U+FFFD scalar (its maximal subpart, at least one byte).
// Line breaks are always characters of their own (CR LF is one), since a cluster never joins a
// control character. Pure functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "lumisk/text/Text.hpp"

namespace lumisk::agents::swiftchar {

// Decodes the scalar at p and sets next past it. REQUIRES: p < s.size().
char32_t decodeSlow(std::string_view s, std::size_t p, std::size_t& next);
inline char32_t decode(std::string_view s, std::size_t p, std::size_t& next)
{
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) {
        next = p + 1;
        return b;
    }
    return decodeSlow(s, p, next);
}

// One character: its first scalar, where it ends, and whether it is that scalar alone (so that
// it equals an ASCII character; a quote followed by a combining mark is not a quote).
struct Char {
    char32_t first = 0;
    std::size_t end = 0;
    bool single = true;
};

Char atSlow(std::string_view s, std::size_t p);
// The character starting at p. REQUIRES: p < s.size().
inline Char at(std::string_view s, std::size_t p)
{
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) {
        const bool last = p + 1 >= s.size();
        if (last || static_cast<unsigned char>(s[p + 1]) < 0x80) {
            if (b == '\r' && !last && s[p + 1] == '\n') return {'\r', p + 2, false};
            return {b, p + 1, true};
        }
    }
    return atSlow(s, p);
}

inline bool is(const Char& c, char ascii)
{
    return c.single && c.first == static_cast<char32_t>(ascii);
}

// U+000A..U+000D, U+0085, U+2028, U+2029.
inline bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
// The White_Space property.
bool isWhiteSpace(char32_t c);
// The Alphabetic property.
bool isLetter(char32_t c);
// Any Numeric_Type other than None.
bool isNumeric(char32_t c);
// Space separators (Zs) and the tab: what "spaces and tabs" means when trimming.
bool isSpaceOrTab(char32_t c);

// The offset of the first line-break scalar at or after p, or s.size().
std::size_t findLineBreak(std::string_view s, std::size_t p);

// s without spaces and tabs at both ends.
std::string_view trimSpacesAndTabs(std::string_view s);

// The first scalar of the last character of s (0 for an empty text).
char32_t lastCharacterFirstScalar(std::string_view s);

using text::appendUtf8;

}  // namespace lumisk::agents::swiftchar
