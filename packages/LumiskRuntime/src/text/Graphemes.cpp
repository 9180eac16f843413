// Grapheme counting and cutting, all on byte offsets of the UTF-8 text.

#include <algorithm>

#include "lumisk/text/Text.hpp"
#include "text/GraphemeCursor.hpp"

namespace lumisk::text {

using detail::GraphemeCursor;

namespace {

// The byte offset after the first n clusters of s (s.size() when it has fewer).
std::size_t offsetAfter(GraphemeCursor& cursor, std::string_view s, std::size_t n)
{
    std::size_t pos = 0;
    // Checking pos against the size before each step keeps next()'s precondition and ends the walk
    // early when n exceeds the cluster count.
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos = cursor.next(pos);
    return pos;
}

std::size_t asciiPrefixLength(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::size_t graphemeCount(std::string_view s)
{
    if (asciiPrefixLength(s) == s.size()) {
        // In ASCII only CR LF is a cluster of two scalars.
        std::size_t pairs = 0;
        // Starts at 1 so that s[i - 1] exists. "a\r\nb" has 4 bytes and one pair, giving 3
        // clusters.
        for (std::size_t i = 1; i < s.size(); ++i)
            if (s[i] == '\n' && s[i - 1] == '\r') ++pairs;
        return s.size() - pairs;
    }
    GraphemeCursor cursor(s);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < s.size(); pos = cursor.next(pos)) ++count;
    return count;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view s)
{
    std::vector<std::size_t> boundaries;
    // ASCII text has at most one boundary per byte plus the leading 0; for other text half the
    // size is only a guess, and the vector grows if it falls short.
    boundaries.reserve(asciiPrefixLength(s) == s.size() ? s.size() + 1 : s.size() / 2 + 1);
    GraphemeCursor cursor(s);
    std::size_t pos = 0;
    // Both ends are included, so an empty text gives just {0}.
    boundaries.push_back(0);
    while (pos < s.size()) {
        pos = cursor.next(pos);
        boundaries.push_back(pos);
    }
    return boundaries;
}

// The result is a view into s, valid only while the bytes of s are.
std::string_view graphemePrefix(std::string_view s, std::size_t n)
{
    GraphemeCursor cursor(s);
    return s.substr(0, offsetAfter(cursor, s, n));
}

std::string_view graphemeSuffix(std::string_view s, std::size_t n)
{
    GraphemeCursor cursor(s);
    std::size_t pos = s.size();
    // Walks back from the end, so the cost follows n, not the text's length.
    for (std::size_t i = 0; i < n && pos > 0; ++i) pos = cursor.previous(pos);
    return s.substr(pos);
}

std::string_view graphemeSlice(std::string_view s, std::size_t start, std::size_t count)
{
    GraphemeCursor cursor(s);
    const std::size_t begin = offsetAfter(cursor, s, start);
    std::size_t end = begin;
    // Counts on from begin instead of adding start and count, which could overflow; a start past
    // the end gives an empty view.
    for (std::size_t i = 0; i < count && end < s.size(); ++i) end = cursor.next(end);
    return s.substr(begin, end - begin);
}

std::int64_t estimateTokens(std::string_view s)
{
    // The division rounds down and the minimum is 1: 0 to 7 clusters give 1, 8 give 2.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(graphemeCount(s) / 4));
}

}  // namespace lumisk::text
