/*
 * Gives the records their comparisons, labels and derived values, and converts between file paths
 * and the text a source stores for them. Equality is spelled out field by field, with texts and
 * text lists going through `same`. fileURLForPath and pathOfFileURL are a pair: what the first
 * writes for an absolute path, the second turns back into the same bytes. A chunk's search text
 * comes from one visitor, run once to measure and once to write.
 */
#include "model/RagRecords.hpp"

#include <algorithm>
#include <cmath>

#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Equality.hpp"

namespace lumisk::model {

using wire::same;

std::string SourceStatus::label() const
{
    switch (kind) {
        case Case::ready:
            return "Ready";
        case Case::oversized:
            return std::to_string(count) + " oversized";
        case Case::emptyPage:
            // Only a count of 1 takes the singular, so 0 gives "0 empty pages".
            return std::to_string(count) + " empty page" + (count == 1 ? "" : "s");
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return {};
}

namespace {

// A text shared by both is equal without reading it; others compare as the other texts do.
bool same(const std::optional<Shared<std::string>>& a, const std::optional<Shared<std::string>>& b)
{
    // Presence is settled first, because the next line dereferences `b` whenever `a` holds a text.
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sharesWith(*b) || wire::same(a->get(), b->get());
}

}  // namespace

bool operator==(const SourceDocument& a, const SourceDocument& b)
{
    // The chain stops at the first difference, so the pasted text, possibly the largest field, is
    // compared last. A field added to the record is ignored here until it is listed.
    return a.id == b.id && same(a.name, b.name) && a.type == b.type && a.pageCount == b.pageCount &&
           a.chunkCount == b.chunkCount && a.tokenCount == b.tokenCount && a.status == b.status &&
           a.fileURL == b.fileURL && same(a.pastedText, b.pastedText);
}

namespace {

constexpr std::string_view kFileScheme = "file://";

bool keptInFileURL(unsigned char c)
{
    // "/" stays so that the separators survive. "%" is not in the set and becomes "%25", which
    // keeps decoding unambiguous.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int hexValue(char c)
{
    // Takes lower-case digits too, although fileURLForPath writes upper case. -1 marks anything
    // else.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string fileURLForPath(std::string_view absolutePath)
{
    // Returned unescaped, even with a "%" or a space in it. An absolute path starts with "/", so
    // pathOfFileURL can't take it for a URL and decode it.
    if (text::isValidUtf8(absolutePath)) return std::string(absolutePath);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(kFileScheme);
    for (const char c : absolutePath) {
        // Plain char may be signed, and a negative value would index outside kHex. Byte 0xE9 gives
        // digits 14 and 9, written "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if (keptInFileURL(byte)) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0xF];
        }
    }
    return url;
}

std::optional<std::string> pathOfFileURL(std::string_view fileURL)
{
    std::string path;
    if (fileURL.starts_with(kFileScheme)) {
        const std::string_view encoded = fileURL.substr(kFileScheme.size());
        // Decoding never lengthens the text, so this is enough room.
        path.reserve(encoded.size());
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] != '%') {
                path += encoded[i];
                continue;
            }
            // Both digits must lie inside the text: in "/a%4" the "%" is at 2 and the size is 4,
            // so the escape is refused. `low` is read only after `high` proved valid, which covers
            // its bounds too.
            const int high = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(encoded[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            // "%E9" gives 14 * 16 + 9 = 233, the byte 0xE9.
            path += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        }
    } else {
        path = fileURL;
    }
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::string DocumentChunk::searchText() const
{
    std::string result;
    searchTextInto(result);
    return result;
}

// `out` must not be one of this chunk's own strings, since it is cleared before the parts are
// written.
void DocumentChunk::searchTextInto(std::string& out) const
{
    // Sized once: doubling growth would leave half unused.
    std::size_t size = 0, parts = 0;
    // Counts one line feed before each part but the first. Text "ab", an empty note and one
    // question "c" give 2 + 1 + 2 = 5, the length of "ab\n\nc".
    forEachSearchTextPart([&](std::string_view part) { size += (parts++ > 0 ? 1 : 0) + part.size(); });
    out.clear();
    out.reserve(size);
    // A flag rather than a test for an empty `out`, so that an empty text is still followed by its
    // line feed.
    bool first = true;
    forEachSearchTextPart([&](std::string_view part) {
        if (!first) out += '\n';
        first = false;
        out += part;
    });
}

bool operator==(const DocumentChunk& a, const DocumentChunk& b)
{
    // Embeddings compare by value, so a chunk whose embedding holds a NaN differs even from its
    // own copy.
    return a.id == b.id && a.index == b.index && same(a.breadcrumb, b.breadcrumb) &&
           a.tokenCount == b.tokenCount && same(a.contextualNote, b.contextualNote) && same(a.text, b.text) &&
           same(a.generatedQuestions, b.generatedQuestions) && same(a.parentText, b.parentText) &&
           a.embedding == b.embedding;
}

bool BuildSettings::sameIndexBuild(const BuildSettings& other) const
{
    // Leaves out transform, rerank, topK and contextBudget: variants that differ only in those
    // count as the same build.
    return chunking == other.chunking && targetChunkSize == other.targetChunkSize &&
           overlapPercent == other.overlapPercent && index == other.index &&
           enrichments == other.enrichments && generatedQuestionsPerChunk == other.generatedQuestionsPerChunk;
}

std::string Variant::label() const
{
    return std::string(wire::textOf(settings.index)) + " \u00B7 " + name;
}

std::optional<double> Variant::medianLatency() const
{
    if (recordedLatencies.empty()) return std::nullopt;
    // Selection reorders the elements, and the recorded order counts in Variant's equality, so it
    // works on a copy.
    std::vector<double> sorted = recordedLatencies;
    // For 40, 10, 30, 20 this is position 2, where nth_element puts 30, with no full sort needed.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

bool operator==(const Variant& a, const Variant& b)
{
    // Latencies must match in order as well as in value.
    return a.id == b.id && same(a.name, b.name) && a.settings == b.settings && a.recallAt5 == b.recallAt5 &&
           a.mrr == b.mrr && a.recordedLatencies == b.recordedLatencies;
}

bool operator==(const TestQuestion& a, const TestQuestion& b)
{
    return a.id == b.id && same(a.question, b.question) && same(a.expectedBreadcrumb, b.expectedBreadcrumb) &&
           same(a.lastGotBreadcrumb, b.lastGotBreadcrumb) && a.lastRank == b.lastRank &&
           a.status == b.status && a.isDrafted == b.isDrafted;
}

bool operator==(const RetrievedChunk& a, const RetrievedChunk& b)
{
    return a.id == b.id && a.rank == b.rank && same(a.breadcrumb, b.breadcrumb) &&
           same(a.snippet, b.snippet) && a.keywordScore == b.keywordScore && a.vectorScore == b.vectorScore &&
           a.fusedScore == b.fusedScore && a.inPrompt == b.inPrompt && a.usedParent == b.usedParent;
}

bool operator==(const PlaygroundResult& a, const PlaygroundResult& b)
{
    // Covers timings and token counts too, so two runs with the same answer can still differ.
    return same(a.question, b.question) && same(a.rewrittenQuery, b.rewrittenQuery) &&
           same(a.fullPrompt, b.fullPrompt) && a.retrieved == b.retrieved && same(a.answer, b.answer) &&
           a.rewriteMS == b.rewriteMS && a.searchMS == b.searchMS && a.packMS == b.packMS &&
           a.answerSeconds == b.answerSeconds && a.instructionsTokens == b.instructionsTokens &&
           a.contextTokens == b.contextTokens && a.questionTokens == b.questionTokens &&
           a.answerReserveTokens == b.answerReserveTokens && a.isLive == b.isLive &&
           a.answerBreakdown == b.answerBreakdown && a.embeddingFailure == b.embeddingFailure;
}

std::int64_t truncatedSetting(double value, std::int64_t lowest, std::int64_t highest)
{
    // The bounds are tested before the cast, because converting a double outside the integer's
    // range is undefined. NaN needs its own test, as it fails every ordered comparison.
    if (std::isnan(value) || value <= static_cast<double>(lowest)) return lowest;
    if (value >= static_cast<double>(highest)) return highest;
    // The cast drops the fraction: 7.9 within [1, 50] gives 7. `lowest` must not exceed `highest`,
    // as std::clamp requires.
    return std::clamp(static_cast<std::int64_t>(value), lowest, highest);
}

std::optional<std::string> queryTransformDisabledReason(IndexKind index, QueryTransform transform)
{
    // Hybrid passes as well as Vector; the other transforms are accepted on every kind.
    if (transform == QueryTransform::hyde && (index == IndexKind::spotlight || index == IndexKind::keyword))
        return "Needs a vector-only index";
    return std::nullopt;
}

}  // namespace lumisk::model
