#pragma once
// Splits a server-sent-events byte stream into the data of each event, as chat-completion streams send
// it ("data: {...}\n\n" … "data: [DONE]\n\n"). Comment lines and other fields are skipped. Not thread-safe;
// one parser per stream.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumisk/core/Error.hpp"

namespace lumisk::llm::detail {

class SseParser {
public:
    // Receives the data of one event (several data lines joined by '\n'); an Error stops the stream.
    using EventHandler = std::function<std::optional<Error>(std::string_view data)>;

    explicit SseParser(EventHandler onEvent) : onEvent_(std::move(onEvent)) {}

    // Feeds the next bytes; pieces may split lines anywhere.
    std::optional<Error> feed(std::string_view bytes);

    // Ends the stream: an event without its closing blank line is still delivered.
    std::optional<Error> finish();

private:
    std::optional<Error> line(std::string_view text);
    std::optional<Error> dispatch();

    EventHandler onEvent_;
    std::string pending_;  // an unfinished line
    std::string data_;
    bool hasData_ = false;
};

}  // namespace lumisk::llm::detail
