#pragma once
// One earlier exchange of a conversation, sent to the model before the new prompt as a user message
// followed by an assistant message. A plain value.

#include <string>

namespace lumisk::llm {

struct ChatTurn {
    std::string user;       // what the user said
    std::string assistant;  // what was answered

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

}  // namespace lumisk::llm
