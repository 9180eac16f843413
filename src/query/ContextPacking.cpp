#include "query/ContextPacking.hpp"

#include <algorithm>

#include "lumisk/text/Text.hpp"

namespace lumisk::query {

std::string contextBlock(std::int64_t number, const std::vector<std::string>& breadcrumb,
                         std::string_view text)
{
    std::string block = "[" + std::to_string(number) + "] " + text::joined(breadcrumb, " > ") + ": ";
    block += text;
    return block;
}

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

std::int64_t availableContextTokens(std::int64_t contextBudget, std::string_view question)
{
    const std::int64_t left = contextBudget - text::estimateTokens(answerInstructions) -
                              text::estimateTokens(question) - kAnswerReserveTokens;
    return std::max<std::int64_t>(left, 0);
}

PackedContext packContext(const std::vector<knowledge::SearchHit>& hits, std::int64_t available)
{
    PackedContext packed;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const model::DocumentChunk& chunk = hits[i].chunk;
        const std::string& text = chunk.parentText ? *chunk.parentText : chunk.text;
        // A stored count below 0 (a hand-made file) counts as 0.
        const std::int64_t tokens =
            chunk.parentText ? text::estimateTokens(text) : std::max<std::int64_t>(chunk.tokenCount, 0);
        const auto rank = static_cast<std::int64_t>(i + 1);
        // Compared as available − packed so that a huge stored tokenCount cannot overflow the sum.
        const bool fits = tokens <= available - packed.packedTokens;
        if (fits) {
            packed.blocks.push_back(contextBlock(rank, chunk.breadcrumb, text));
            packed.packedTokens += tokens;
        }
        packed.retrieved.push_back(retrievedChunk(hits[i], rank, fits));
    }
    return packed;
}

std::string answerPrompt(const std::vector<std::string>& blocks, std::string_view question)
{
    std::string prompt = "Context:\n" + text::joined(blocks, "\n\n") + "\n\nQuestion: ";
    prompt += question;
    return prompt;
}

}  // namespace lumisk::query
