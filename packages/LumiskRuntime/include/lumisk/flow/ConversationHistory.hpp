#pragma once
// The history a conversational turn carries: the earlier turns, each a message and the reply the
// flow gave, trimmed to the flow's token budget by dropping the oldest whole turns. Tokens are
// estimated as everywhere else (text::estimateTokens).
//
// Pure functions; thread-safe.

#include <cstdint>
#include <span>
#include <string>

namespace lumisk::flow {

struct ConversationTurn {
    std::string message;  // what the user sent
    std::string reply;    // the turn's result

    friend bool operator==(const ConversationTurn&, const ConversationTurn&) = default;
};

// The estimate of the turns: the message's and the reply's estimates, summed over the turns.
std::int64_t historyTokens(std::span<const ConversationTurn> turns);

// The newest turns of `earlier` whose estimate fits `maxTokens`: the oldest whole turns are dropped
// until it fits (all of them when even the newest alone doesn't, or maxTokens is 0 or less).
std::span<const ConversationTurn> trimmedHistory(std::span<const ConversationTurn> earlier,
                                                 std::int64_t maxTokens);

// The turns as agents read them in the "history" context field: "User: " + message and
// "Assistant: " + reply, one line each, joined by line feeds; empty for no turns.
std::string transcript(std::span<const ConversationTurn> turns);

}  // namespace lumisk::flow
