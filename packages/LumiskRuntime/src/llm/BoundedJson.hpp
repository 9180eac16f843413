#pragma once
// Model-server JSON read with a bound on nesting. A reply that nests one value thousands of levels
// deep parses fine, but copying or writing out such a tree recurses once per level and overflows
// the stack; it is refused before the tree is built.

#include <nlohmann/json.hpp>
#include <string_view>

namespace lumisk::llm::detail {

inline constexpr int kMaxJsonDepth = 256;

// The parsed value; a discarded one when the text isn't JSON or nests deeper than kMaxJsonDepth
// (then *tooDeep is set).
template <class J>
J parseBoundedJson(std::string_view text, bool* tooDeep = nullptr)
{
    struct TooDeep {};
    if (tooDeep) *tooDeep = false;
    try {
        return J::parse(
            text,
            [](int depth, typename J::parse_event_t event, J&) {
                const bool opens =
                    event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
                if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        if (tooDeep) *tooDeep = true;
        return J(J::value_t::discarded);
    }
}

}  // namespace lumisk::llm::detail
