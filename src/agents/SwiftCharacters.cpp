/*
 * Works directly on UTF-8 bytes, with all positions given as byte offsets. decodeSlow turns bytes
 * into scalars, atSlow gathers scalars into one character using ICU's break classes, and the
 * functions that read from the end step backwards through scalarBefore, which decodes forward
 * again to check itself. The inline functions of the header take the plain ASCII cases and come
 * here for the rest.
 */
#include "agents/SwiftCharacters.hpp"

#include <unicode/uchar.h>

namespace lumisk::agents::swiftchar {

char32_t decodeSlow(std::string_view s, std::size_t p, std::size_t& next)
{
    const auto b0 = static_cast<unsigned char>(s[p]);
    int length = 0;
    char32_t c = 0;
    // These bounds are narrowed for the second byte alone and go back to 80..BF after it. That is
    // enough to refuse overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they fall
    // to the last branch with stray continuation bytes, which consumes one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        next = p + 1;
        return 0xFFFD;
    }
    std::size_t q = p + 1;
    for (int i = 1; i < length; ++i) {
        if (q >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[q]);
        // The offending byte isn't consumed. For E2 82 41, q stops at 41, so the first two bytes
        // become one U+FFFD and the "A" is read on its own.
        if (b < low || b > high) break;
        // C3 A9 starts with c = 3, and (3 << 6) | 0x29 gives U+00E9.
        c = (c << 6) | (b & 0x3F);
        ++q;
        low = 0x80;
        high = 0xBF;
        if (i == length - 1) {
            next = q;
            return c;
        }
    }
    next = q;
    return 0xFFFD;
}

namespace {

int breakClass(char32_t c)
{
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

bool isPictographic(char32_t c)
{
    return c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool isExtender(int g)
{
    return g == U_GCB_EXTEND || g == U_GCB_ZWJ || g == U_GCB_SPACING_MARK;
}

bool isControl(int g)
{
    return g == U_GCB_CONTROL || g == U_GCB_CR || g == U_GCB_LF;
}

// Hangul syllable sequences (L V T jamo and precomposed syllables) stay together.
bool joinsHangul(int prev, int g)
{
    // U+1100 (L), U+1161 (V) and U+11A8 (T) join into one syllable; an L after them starts a new
    // character.
    if (prev == U_GCB_L) return g == U_GCB_L || g == U_GCB_V || g == U_GCB_LV || g == U_GCB_LVT;
    if (prev == U_GCB_LV || prev == U_GCB_V) return g == U_GCB_V || g == U_GCB_T;
    if (prev == U_GCB_LVT || prev == U_GCB_T) return g == U_GCB_T;
    return false;
}

}  // namespace

// Extended grapheme clusters by the default rules (CR LF, controls, Hangul, extenders, prepend,
// emoji ZWJ sequences, regional-indicator pairs); only Indic conjunct joining is left out.
Char atSlow(std::string_view s, std::size_t p)
{
    std::size_t q = 0;
    const char32_t first = decode(s, p, q);
    const std::size_t firstEnd = q;
    if (first == '\r' && q < s.size() && s[q] == '\n') return {first, q + 1, false};
    int prev = first < 0x80 ? U_GCB_OTHER : breakClass(first);
    // ASCII gets its class without an ICU lookup, so the control characters have to be marked by
    // hand.
    if (first < 0x80 && (first < 0x20 || first == 0x7F)) prev = U_GCB_CONTROL;
    if (isControl(prev)) return {first, q, true};
    int pictographicState = isPictographic(first) ? 1 : 0;  // 1: pictograph Extend*, 2: then ZWJ
    // Regional indicators join in pairs: the second joins at count 1, the third finds count 2 and
    // starts a new character. Four in a row are thus two flags.
    int regionalCount = prev == U_GCB_REGIONAL_INDICATOR ? 1 : 0;
    while (q < s.size()) {
        const auto b = static_cast<unsigned char>(s[q]);
        if (b < 0x80) {
            // Only a prepended mark joins an ASCII character to the cluster.
            if (prev == U_GCB_PREPEND && b >= 0x20 && b != 0x7F) {
                // With the class reset to OTHER, a further ASCII character ends the cluster, while
                // an extender may still join it.
                prev = U_GCB_OTHER;
                pictographicState = 0;
                regionalCount = 0;
                ++q;
                continue;
            }
            break;
        }
        std::size_t r = 0;
        const char32_t c = decode(s, q, r);
        const int g = breakClass(c);
        // Must come before the join test, where a prepended mark would otherwise take in a control
        // character.
        if (isControl(g)) break;
        const bool pictographic = isPictographic(c);
        const bool join =
            isExtender(g) || prev == U_GCB_PREPEND || joinsHangul(prev, g) ||
            (pictographicState == 2 && pictographic) ||
            (g == U_GCB_REGIONAL_INDICATOR && prev == U_GCB_REGIONAL_INDICATOR && regionalCount % 2 == 1);
        if (!join) break;
        // Pictograph, ZWJ, pictograph runs through states 1, 2 and 1, so longer chains go on
        // joining. An Extend scalar such as a skin tone leaves the state as it is.
        if (pictographic)
            pictographicState = 1;
        else if (g == U_GCB_ZWJ && pictographicState == 1)
            pictographicState = 2;
        else if (g != U_GCB_EXTEND)
            pictographicState = 0;
        regionalCount = g == U_GCB_REGIONAL_INDICATOR ? regionalCount + 1 : 0;
        prev = g;
        q = r;
    }
    // The character is single only if nothing joined after the first scalar.
    return {first, q, q == firstEnd};
}

bool isWhiteSpace(char32_t c)
{
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLetter(char32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t c)
{
    if (c < 0x80) return c >= '0' && c <= '9';
    // Wider than decimal digits: a fraction such as U+00BD counts too.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isSpaceOrTab(char32_t c)
{
    if (c < 0x80) return c == ' ' || c == '\t';
    // Takes in the no-break space U+00A0, but not U+2028 and U+2029, which have separator
    // categories of their own.
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::size_t findLineBreak(std::string_view s, std::size_t p)
{
    // Byte scan: a lead byte is never part of another scalar, so these patterns can't straddle.
    const std::size_t n = s.size();
    // The patterns are the bytes 0A to 0D, C2 85 (U+0085), and E2 80 A8 or A9 (U+2028, U+2029).
    // For CR LF the offset is that of the CR.
    for (std::size_t i = p; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x0A && b <= 0x0D) return i;
        if (b == 0xC2 && i + 1 < n && static_cast<unsigned char>(s[i + 1]) == 0x85) return i;
        if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            const auto b2 = static_cast<unsigned char>(s[i + 2]);
            if (b2 == 0xA8 || b2 == 0xA9) return i;
        }
    }
    return n;
}

namespace {

// The start of the scalar that ends at end (end > 0), and that scalar.
char32_t scalarBefore(std::string_view s, std::size_t end, std::size_t& start)
{
    // Steps back over at most three continuation bytes, as a scalar has at most four bytes. For 41
    // 82 it lands on 41, whose decoding ends before end, so 82 alone is taken as U+FFFD. At least
    // one byte is consumed either way, which lets the callers' loops finish.
    std::size_t p = end - 1;
    for (int i = 0; i < 3 && p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80; ++i) --p;
    std::size_t next = 0;
    char32_t c = decode(s, p, next);
    if (next != end) {  // ill-formed: the last byte alone
        p = end - 1;
        c = 0xFFFD;
    }
    start = p;
    return c;
}

}  // namespace

std::string_view trimSpacesAndTabs(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = 0;
        if (!isSpaceOrTab(decode(s, begin, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    // A text of spaces alone has begin at its end by now, so this loop doesn't run and the result
    // is empty.
    while (end > begin) {
        std::size_t start = 0;
        if (!isSpaceOrTab(scalarBefore(s, end, start))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Walks back over extenders to the scalar they sit on: "e" followed by U+0301 gives "e". A text
// made of extenders alone gives its first scalar.
char32_t lastCharacterFirstScalar(std::string_view s)
{
    std::size_t end = s.size();
    char32_t c = 0;
    while (end > 0) {
        std::size_t start = 0;
        c = scalarBefore(s, end, start);
        if (c < 0x80 || !isExtender(breakClass(c))) return c;
        end = start;
    }
    return c;
}

}  // namespace lumisk::agents::swiftchar
