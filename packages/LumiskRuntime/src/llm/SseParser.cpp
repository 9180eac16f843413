/*
 * Cuts the incoming bytes into lines, gathers an event's data lines and hands them to the handler
 * once a blank line or the end of the stream closes the event. An error from the handler travels
 * back out through feed or finish.
 */
#include "llm/SseParser.hpp"

namespace lumisk::llm::detail {

std::optional<Error> SseParser::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            pending_.append(bytes);
            return std::nullopt;
        }
        pending_.append(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
        std::string text = std::move(pending_);
        pending_.clear();
        // Lines may end in "\r\n"; with the '\r' left on, a blank line would not look empty and
        // its event would not be dispatched.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (auto error = line(text)) return error;
    }
    return std::nullopt;
}

std::optional<Error> SseParser::finish()
{
    if (!pending_.empty()) {
        std::string text = std::move(pending_);
        pending_.clear();
        if (auto error = line(text)) return error;
    }
    return dispatch();
}

std::optional<Error> SseParser::line(std::string_view text)
{
    if (text.empty()) return dispatch();
    if (text.front() == ':') return std::nullopt;  // a comment, e.g. a keep-alive
    const auto colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return std::nullopt;
    // Tests the flag, not `data_`, so an empty data line counts too: two of them give "\n".
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
    return std::nullopt;
}

std::optional<Error> SseParser::dispatch()
{
    if (!hasData_) return std::nullopt;
    std::string data = std::move(data_);
    data_.clear();
    hasData_ = false;
    return onEvent_(data);
}

}  // namespace lumisk::llm::detail
