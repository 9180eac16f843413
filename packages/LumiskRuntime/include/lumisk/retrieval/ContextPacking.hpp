#pragma once
// How retrieved chunks become the context a model reads: the numbered block of each chunk, the
// packing of blocks under a token budget, the answering prompt, and the context section appended to
// an agent's instructions. The studio's playground and agent runs, the flow runner and exported
// packages all build their prompts here. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::retrieval {

// Instructions of every answering session (and of the warm-up's): 108 characters, 27 tokens.
inline constexpr std::string_view answerInstructions =
    "Answer the question using only the provided context. If the answer isn't in the context, say you "
    "don't know.";

inline constexpr std::int64_t kAnswerReserveTokens = 800;  // kept free for the answer

// A breadcrumb as shown: its parts joined with " > ".
std::string joinedBreadcrumb(std::span<const std::string_view> breadcrumb);
// The same written into `out`, whose storage is reused.
template <class Parts>
void joinBreadcrumbInto(std::string& out, const Parts& breadcrumb)
{
    out.clear();
    bool first = true;
    for (const auto& part : breadcrumb) {
        if (!first) out += " > ";
        first = false;
        out += part;
    }
}

// "[" number "] " breadcrumb ": " text. An empty breadcrumb leaves "[n] : text".
std::string contextBlock(std::int64_t number, std::string_view breadcrumb, std::string_view text);

// What a chunk puts into a context: its parent section when it has one (even empty), else its text.
std::string_view contextText(std::string_view text, const std::optional<std::string_view>& parentText);

// The tokens packing counts for a chunk: the parent section's estimate when it has one, else the
// stored count (below 0, from a hand-made file, counts as 0).
std::int64_t packTokens(const std::optional<std::string_view>& parentText, std::int64_t tokenCount);

// Tokens left for context: budget − 27 − the question's estimate − 800, at least 0.
// REQUIRES: 0 ≤ contextBudget ≤ 10^15.
std::int64_t availableContextTokens(std::int64_t contextBudget, std::string_view question);

// One hit offered to packing, in rank order.
struct ContextPiece {
    std::string breadcrumb;   // joined
    std::string_view text;    // contextText of the chunk
    std::int64_t tokens = 0;  // packTokens of the chunk
};

struct Packing {
    std::vector<std::string> blocks;  // numbered by hit rank: a skipped hit leaves a gap
    std::vector<bool> packed;         // per piece, in order
    std::int64_t packedTokens = 0;    // the sum over the packed pieces
};

// Packs pieces in order while they fit in `available` tokens; one that does not fit is skipped and
// the loop goes on (a later, smaller one may still fit).
Packing packContext(std::span<const ContextPiece> pieces, std::int64_t available);

// "Context:\n" + the blocks joined with "\n\n" + "\n\nQuestion: " + the question.
std::string answerPrompt(std::span<const std::string> blocks, std::string_view question);

// The instructions unchanged without blocks; else + "\n\nContext:\n" + the blocks joined by "\n\n".
std::string instructionsWithContext(const std::string& instructions, std::span<const std::string> blocks);

}  // namespace lumisk::retrieval
