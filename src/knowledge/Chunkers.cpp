// The token estimate, heading detection, overlap tails and the three chunkers. Lines inside fenced
// code blocks are text to the heading-aware chunker: a "# comment" in a code sample is no heading.
//
// Counting stays linear. The fixed chunker moves both ends of its window forward. The paragraph
// and heading-aware chunkers keep a running cluster count of their buffer: pieces are joined by "\n",
// around which a cluster always breaks unless a carriage return comes before it, and a buffer never
// ends in one (paragraphs and tails end in non-white space, lines hold no line break). Only a flush
// counts anything again, and then only the ends that trimming cut off.

#include <algorithm>
#include <array>
#include <limits>

#include "knowledge/DocumentIngestion.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::knowledge::DocumentIngestion {
namespace {

using text::graphemeCount;
using Breadcrumb = std::vector<std::string>;

bool isAscii(char c)
{
    return static_cast<unsigned char>(c) < 0x80;
}

std::int64_t tokensFor(std::size_t characters)
{
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(characters / 4));
}

// The cluster count of `trimmed`, a trim of `whole` whose count is known. The cut-off ends are counted
// on their own, which is exact when the cuts are cluster boundaries: always so beside an ASCII
// character (white space never extends a cluster, and no ASCII character is a prepended mark).
// Otherwise the trimmed text is counted anew.
std::size_t countAfterTrim(std::string_view whole, std::size_t wholeCount, std::string_view trimmed)
{
    if (trimmed.size() == whole.size()) return wholeCount;
    if (trimmed.empty()) return 0;
    const auto lead = static_cast<std::size_t>(trimmed.data() - whole.data());
    const std::size_t trailStart = lead + trimmed.size();
    const bool leadCut = lead > 0, trailCut = trailStart < whole.size();
    if ((leadCut && !isAscii(trimmed.front())) || (trailCut && !isAscii(trimmed.back())))
        return graphemeCount(trimmed);
    return wholeCount - graphemeCount(whole.substr(0, lead)) - graphemeCount(whole.substr(trailStart));
}

DocumentChunk makeChunk(std::string_view text, std::size_t characters, const Breadcrumb& breadcrumb,
                        std::int64_t index)
{
    DocumentChunk chunk;
    chunk.index = index;
    chunk.breadcrumb = breadcrumb;
    chunk.tokenCount = tokensFor(characters);
    chunk.text = std::string(text);
    return chunk;
}

// targetTokens × 4, at least 1; a target too large for that product means "the whole text".
std::size_t windowFor(std::int64_t targetTokens)
{
    constexpr std::int64_t kLargestTarget = std::numeric_limits<std::int64_t>::max() / 4;
    if (targetTokens < 1) return 1;
    return static_cast<std::size_t>(std::min(targetTokens, kLargestTarget) * 4);
}

// percent × count ÷ 100 in floating point, truncated, within [0, count].
std::size_t percentOf(std::int64_t percent, std::size_t count)
{
    const double n = static_cast<double>(percent) * static_cast<double>(count) / 100.0;
    if (!(n > 0)) return 0;
    if (n >= static_cast<double>(count)) return count;
    return static_cast<std::size_t>(n);
}

// The byte offset `clusters` characters after `from`, a boundary of s (the end of s at most).
// Segmenting from a boundary on gives the same boundaries as segmenting the whole text.
std::size_t offsetAfter(std::string_view s, std::size_t from, std::size_t clusters)
{
    return from + text::graphemePrefix(s.substr(from), clusters).size();
}

// A CR LF pair is one line break: chunk texts end their lines with a line feed alone, so a file saved
// with CR LF cuts exactly as the same file with LF (a pair and a line feed are each one character).
// The text itself when it holds no pair, else the copy made in `storage`.
std::string_view withLineFeeds(std::string_view text, std::string& storage)
{
    std::size_t pair = text.find("\r\n");
    if (pair == std::string_view::npos) return text;
    storage.reserve(text.size());
    std::size_t from = 0;
    for (; pair != std::string_view::npos; pair = text.find("\r\n", from)) {
        storage.append(text.substr(from, pair - from));
        from = pair + 1;  // the line feed stays
    }
    storage.append(text.substr(from));
    return storage;
}

// A code fence line in Markdown: up to three spaces, then three or more backticks or tildes; a
// backtick fence's info string holds no backtick (such a line is inline code).
struct Fence {
    char mark = '`';
    std::size_t length = 0;
    std::string_view rest;  // what follows the fence characters
};

std::optional<Fence> fenceOf(std::string_view line)
{
    std::size_t indent = 0;
    while (indent < line.size() && indent < 4 && line[indent] == ' ') ++indent;
    if (indent > 3 || indent == line.size() || (line[indent] != '`' && line[indent] != '~'))
        return std::nullopt;
    const char mark = line[indent];
    std::size_t end = indent;
    while (end < line.size() && line[end] == mark) ++end;
    if (end - indent < 3) return std::nullopt;
    const std::string_view rest = line.substr(end);
    if (mark == '`' && rest.find('`') != std::string_view::npos) return std::nullopt;
    return Fence{mark, end - indent, rest};
}

// A fence closes an open one when it has the same character, is at least as long and is followed by
// spaces and tabs only.
bool closes(const Fence& open, std::string_view line)
{
    const auto fence = fenceOf(line);
    return fence && fence->mark == open.mark && fence->length >= open.length &&
           fence->rest.find_first_not_of(" \t") == std::string_view::npos;
}

// The text being gathered into a chunk, with its cluster count.
struct Gathering {
    std::string text;
    std::size_t count = 0;
    bool tailOnly = false;  // holds nothing but the tail carried from the chunk before

    void append(std::string_view separator, std::string_view piece, std::size_t pieceCount)
    {
        if (!text.empty()) {
            text.append(separator);
            count += separator.size();  // ASCII line feeds, each a cluster of its own here
        }
        text.append(piece);
        count += pieceCount;
        tailOnly = false;
    }

    bool reached(std::int64_t targetTokens) const { return tokensFor(count) >= targetTokens; }

    void clear()
    {
        text.clear();
        count = 0;
        tailOnly = false;
    }

    // Makes a chunk of the trimmed text unless it is empty, then keeps only the carried tail:
    // overlapPercent of the chunk's characters, when that is at least 1 %.
    void flush(const Breadcrumb& breadcrumb, std::int64_t overlapPercent, std::int64_t& number,
               ChunkList& chunks)
    {
        const std::string_view trimmed = text::trimWhitespace(text);
        if (trimmed.empty()) return clear();
        const std::size_t characters = countAfterTrim(text, count, trimmed);
        chunks.push_back(makeChunk(trimmed, characters, breadcrumb, ++number));
        const std::size_t keep = overlapPercent >= 1 ? percentOf(overlapPercent, characters) : 0;
        if (keep == 0) return clear();
        const std::string_view tail = text::graphemeSuffix(trimmed, keep);
        const auto offset = static_cast<std::size_t>(tail.data() - text.data());
        const std::size_t length = tail.size();
        text.erase(0, offset);
        text.resize(length);
        count = keep;
        tailOnly = true;
    }

    void finish(const Breadcrumb& breadcrumb, std::int64_t& number, ChunkList& chunks) const
    {
        const std::string_view trimmed = text::trimWhitespace(text);
        if (!trimmed.empty())
            chunks.push_back(makeChunk(trimmed, countAfterTrim(text, count, trimmed), breadcrumb, ++number));
    }
};

}  // namespace

std::int64_t estimateTokens(std::string_view text)
{
    return text::estimateTokens(text);
}

std::optional<Heading> parseHeading(std::string_view line)
{
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes == 0 || hashes == line.size() || hashes > 6 || line[hashes] != ' ') return std::nullopt;
    // A mark after the space would make "space + mark" one character, which is not a space.
    if (hashes + 1 < line.size() && !isAscii(line[hashes + 1]) &&
        text::graphemePrefix(line, hashes + 1).size() != hashes + 1)
        return std::nullopt;
    return Heading{static_cast<int>(hashes), std::string(text::trimSpaces(line.substr(hashes)))};
}

std::string_view overlapTail(std::string_view text, std::size_t characters)
{
    return text::graphemeSuffix(text, characters);
}

NumberedChunks fixedChunks(std::string_view text, const std::vector<std::string>& breadcrumb,
                           std::int64_t targetTokens, std::int64_t overlapPercent, std::int64_t startIndex)
{
    NumberedChunks result{{}, startIndex};
    std::string storage;
    const std::string_view body = text::trimWhitespace(withLineFeeds(text, storage));
    if (body.empty()) return result;
    const std::size_t window = windowFor(targetTokens);
    const std::size_t overlap = percentOf(overlapPercent, window);
    const std::size_t step = std::max<std::size_t>(1, window - overlap);

    // Every window but the last holds exactly `window` characters, and both of its ends move on by
    // `step` characters, so the walk is linear whatever the overlap (at most 2 steps per window).
    std::size_t begin = 0;
    std::size_t end = offsetAfter(body, 0, window);
    for (;;) {
        const std::string_view span = body.substr(begin, end - begin);
        const std::string_view piece = text::trimWhitespace(span);
        if (!piece.empty()) {
            const std::size_t characters =
                end == body.size() ? graphemeCount(piece) : countAfterTrim(span, window, piece);
            result.chunks.push_back(makeChunk(piece, characters, breadcrumb, ++result.lastIndex));
        }
        if (end == body.size()) break;
        // The next start lies inside this window: reach it from whichever end is nearer.
        begin = step <= window - step ? offsetAfter(body, begin, step)
                                      : end - text::graphemeSuffix(span, window - step).size();
        end = offsetAfter(body, end, step);
        if (begin >= body.size()) break;
    }
    return result;
}

NumberedChunks paragraphChunks(std::string_view text, const std::vector<std::string>& breadcrumb,
                               std::int64_t targetTokens, std::int64_t overlapPercent,
                               std::int64_t startIndex)
{
    NumberedChunks result{{}, startIndex};
    std::string storage;
    text = withLineFeeds(text, storage);
    Gathering buffer;
    constexpr std::string_view kSeparator = "\n\n";
    for (std::size_t pos = 0; pos <= text.size();) {
        const std::size_t next = std::min(text.find(kSeparator, pos), text.size());
        const std::string_view paragraph = text::trimWhitespace(text.substr(pos, next - pos));
        pos = next + kSeparator.size();
        if (paragraph.empty()) continue;
        buffer.append(kSeparator, paragraph, graphemeCount(paragraph));
        if (buffer.reached(targetTokens))
            buffer.flush(breadcrumb, overlapPercent, result.lastIndex, result.chunks);
    }
    buffer.finish(breadcrumb, result.lastIndex, result.chunks);
    return result;
}

ChunkList headingAwareChunks(std::string_view text, const std::string& documentTitle,
                             std::int64_t targetTokens, std::int64_t overlapPercent)
{
    ChunkList chunks;
    std::int64_t number = 0;
    std::string rootTitle = documentTitle;
    std::array<std::optional<std::string>, 7> headingStack;  // by level; 0 and 1 unused
    Breadcrumb headingPath{documentTitle};
    Breadcrumb chunkBreadcrumb{documentTitle};
    Gathering buffer;
    std::optional<Fence> openFence;  // inside a fenced code block every line is text

    // The line splitter takes a CR LF pair as one break, and lines are joined with a line feed.
    text::forEachLine(text, [&](std::string_view line) {
        if (openFence) {
            if (closes(*openFence, line)) openFence.reset();
        } else if (auto fence = fenceOf(line)) {
            openFence = fence;
        } else if (!line.empty() && line.front() == '#') {
            if (auto heading = parseHeading(line)) {
                if (buffer.reached(targetTokens))
                    buffer.flush(chunkBreadcrumb, overlapPercent, number, chunks);
                if (heading->level == 1) {
                    rootTitle = std::move(heading->title);
                    for (auto& entry : headingStack) entry.reset();
                } else {
                    for (int level = heading->level; level <= 6; ++level) headingStack[level].reset();
                    headingStack[heading->level] = std::move(heading->title);
                }
                headingPath.assign(1, rootTitle);
                for (const auto& entry : headingStack)
                    if (entry) headingPath.push_back(*entry);
                return;
            }
        }
        // A chunk that starts with the tail of the one before is named after the section its new
        // content comes from: the path in force when its first new line with text arrives (blank lines
        // between a paragraph and the next heading carry no content of their own).
        const bool carriedOnly = buffer.tailOnly;
        if (buffer.text.empty() || carriedOnly) chunkBreadcrumb = headingPath;
        buffer.append("\n", line, graphemeCount(line));
        if (carriedOnly && text::trimWhitespace(line).empty()) buffer.tailOnly = true;
        if (buffer.reached(targetTokens)) buffer.flush(chunkBreadcrumb, overlapPercent, number, chunks);
    });
    buffer.finish(chunkBreadcrumb, number, chunks);
    return chunks;
}

}  // namespace lumisk::knowledge::DocumentIngestion
