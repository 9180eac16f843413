/*
 * Estimates turns' token cost, keeps the newest turns that fit a budget, and renders turns as
 * labelled text.
 */
#include "lumisk/flow/ConversationHistory.hpp"

#include "lumisk/text/Text.hpp"

namespace lumisk::flow {
namespace {

std::int64_t turnTokens(const ConversationTurn& turn)
{
    return text::estimateTokens(turn.message) + text::estimateTokens(turn.reply);
}

}  // namespace

std::int64_t historyTokens(std::span<const ConversationTurn> turns)
{
    std::int64_t total = 0;
    for (const ConversationTurn& turn : turns) total += turnTokens(turn);
    return total;
}

std::span<const ConversationTurn> trimmedHistory(std::span<const ConversationTurn> earlier,
                                                 std::int64_t maxTokens)
{
    // Newest first, so each turn is estimated once.
    std::int64_t total = 0;
    std::size_t kept = 0;
    while (kept < earlier.size()) {
        const std::int64_t tokens = turnTokens(earlier[earlier.size() - 1 - kept]);
        // Stops at the first turn that doesn't fit, so no gap opens: costs 5, 10, 40 (oldest
        // first) under 45 keep only the 40.
        if (total + tokens > maxTokens) break;
        total += tokens;
        ++kept;
    }
    // Still oldest first, and a view: the caller's turns must outlive it.
    return earlier.subspan(earlier.size() - kept);
}

std::string transcript(std::span<const ConversationTurn> turns)
{
    std::string out;
    for (const ConversationTurn& turn : turns) {
        // The labels make `out` non-empty after one turn, even a blank one.
        if (!out.empty()) out += '\n';
        out += "User: " + turn.message + "\nAssistant: " + turn.reply;
    }
    return out;
}

}  // namespace lumisk::flow
