/*
 * Turns ranked hits into numbered context blocks and display rows, leaving token counting, fitting
 * and prompt wording to the runtime's retrieval functions. Data flows from a budget through
 * availableContextTokens to packContext, whose blocks then go to answerPrompt. Nothing is kept
 * between calls.
 */
#include "query/ContextPacking.hpp"

#include "lumisk/text/Text.hpp"

namespace lumisk::query {
namespace {

// The view points into the chunk's own string, so the chunk must outlive it. A parent that is
// present but empty still counts as one.
std::optional<std::string_view> parentOf(const model::DocumentChunk& chunk)
{
    if (!chunk.parentText) return std::nullopt;
    return std::string_view(*chunk.parentText);
}

}  // namespace

std::string contextBlock(std::int64_t number, const std::vector<std::string>& breadcrumb,
                         std::string_view text)
{
    return retrieval::contextBlock(number, text::joined(breadcrumb, " > "), text);
}

// Cuts on grapheme boundaries, so an accented letter or emoji is never split.
std::string snippet(const model::DocumentChunk& chunk)
{
    return std::string(text::graphemePrefix(chunk.text, kSnippetLength));
}

model::RetrievedChunk retrievedChunk(const knowledge::SearchHit& hit, std::int64_t rank, bool inPrompt)
{
    model::RetrievedChunk row;  // a fresh id of its own, not the chunk's
    row.rank = rank;
    row.breadcrumb = hit.chunk.breadcrumb;
    row.snippet = snippet(hit.chunk);
    row.keywordScore = hit.keywordScore;
    row.vectorScore = hit.vectorScore;
    row.fusedScore = hit.fusedScore;
    row.inPrompt = inPrompt;
    row.usedParent = hit.chunk.parentText.has_value();
    return row;
}

// A budget of 4000 and a question estimated at 10 tokens leave 4000 − 27 − 10 − 800 = 3163.
std::int64_t availableContextTokens(std::int64_t contextBudget, std::string_view question)
{
    return retrieval::availableContextTokens(contextBudget, question);
}

PackedContext packContext(const std::vector<knowledge::SearchHit>& hits, std::int64_t available)
{
    std::vector<retrieval::ContextPiece> pieces;
    pieces.reserve(hits.size());
    for (const knowledge::SearchHit& hit : hits) {
        const std::optional<std::string_view> parent = parentOf(hit.chunk);
        // The same parent goes to both calls, so the tokens counted belong to the text packed.
        pieces.push_back({text::joined(hit.chunk.breadcrumb, " > "),
                          retrieval::contextText(hit.chunk.text, parent),
                          retrieval::packTokens(parent, hit.chunk.tokenCount)});
    }
    retrieval::Packing packing = retrieval::packContext(pieces, available);
    PackedContext packed;
    packed.blocks = std::move(packing.blocks);
    packed.packedTokens = packing.packedTokens;
    // Pieces, flags and hits share one index, so no hit may be dropped earlier. If the second of
    // three doesn't fit, the rows rank 1, 2, 3 and the blocks read [1], [3].
    for (std::size_t i = 0; i < hits.size(); ++i)
        packed.retrieved.push_back(
            retrievedChunk(hits[i], static_cast<std::int64_t>(i + 1), packing.packed[i]));
    return packed;
}

std::string answerPrompt(const std::vector<std::string>& blocks, std::string_view question)
{
    return retrieval::answerPrompt(blocks, question);
}

}  // namespace lumisk::query
