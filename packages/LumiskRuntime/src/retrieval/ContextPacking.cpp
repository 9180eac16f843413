/*
 * Chooses which retrieved pieces fit a token budget and assembles the prompt text from them. The
 * budget is what the instructions, the question and a reserve for the answer leave over. Packing
 * turns the pieces that fit into numbered blocks, which are then joined under a context heading,
 * before the question or after the instructions.
 */
#include "lumisk/retrieval/ContextPacking.hpp"

#include <algorithm>

#include "lumisk/text/Text.hpp"

namespace lumisk::retrieval {
namespace {

std::string joinedBlocks(std::span<const std::string> blocks)
{
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += blocks[i];
    }
    return out;
}

}  // namespace

std::string joinedBreadcrumb(std::span<const std::string_view> breadcrumb)
{
    std::string out;
    joinBreadcrumbInto(out, breadcrumb);
    return out;
}

std::string contextBlock(std::int64_t number, std::string_view breadcrumb, std::string_view text)
{
    std::string block = "[";
    block += std::to_string(number);
    block += "] ";
    block += breadcrumb;
    block += ": ";
    block += text;
    return block;
}

std::string_view contextText(std::string_view text, const std::optional<std::string_view>& parentText)
{
    // A parent text replaces the chunk's own even when it is empty.
    return parentText ? *parentText : text;
}

std::int64_t packTokens(const std::optional<std::string_view>& parentText, std::int64_t tokenCount)
{
    // Counts the text contextText would choose. A negative stored count becomes 0, so it can't add
    // to the budget.
    return parentText ? text::estimateTokens(*parentText) : std::max<std::int64_t>(tokenCount, 0);
}

std::int64_t availableContextTokens(std::int64_t contextBudget, std::string_view question)
{
    const std::int64_t left = contextBudget - text::estimateTokens(answerInstructions) -
                              text::estimateTokens(question) - kAnswerReserveTokens;
    return std::max<std::int64_t>(left, 0);
}

Packing packContext(std::span<const ContextPiece> pieces, std::int64_t available)
{
    Packing packing;
    packing.packed.reserve(pieces.size());
    // A piece that doesn't fit is passed over and later ones are still tried. With 100 available
    // and pieces of 60, 50 and 40 tokens, the first and third are packed, numbered [1] and [3]:
    // numbers follow the position in `pieces`, not in `blocks`.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Compared as available − packed so that a huge stored count cannot overflow the sum.
        const bool fits = pieces[i].tokens <= available - packing.packedTokens;
        if (fits) {
            packing.blocks.push_back(
                contextBlock(static_cast<std::int64_t>(i + 1), pieces[i].breadcrumb, pieces[i].text));
            packing.packedTokens += pieces[i].tokens;
        }
        packing.packed.push_back(fits);
    }
    return packing;
}

std::string answerPrompt(std::span<const std::string> blocks, std::string_view question)
{
    std::string prompt = "Context:\n" + joinedBlocks(blocks) + "\n\nQuestion: ";
    prompt += question;
    return prompt;
}

std::string instructionsWithContext(const std::string& instructions, std::span<const std::string> blocks)
{
    // Without blocks the instructions stay unchanged, with no empty context heading.
    if (blocks.empty()) return instructions;
    return instructions + "\n\nContext:\n" + joinedBlocks(blocks);
}

}  // namespace lumisk::retrieval
