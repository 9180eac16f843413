#pragma once
// Model-server JSON read with a bound on nesting. A reply that nests one value thousands of levels
// deep parses fine, but copying or writing out such a tree recurses once per level and overflows
// the stack; it is refused before the tree is built.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace lumisk::llm::detail {

inline constexpr int kMaxJsonDepth = 256;

// The most values one list or object of a reply holds. The library frees a tree by moving each
// container's values onto a list of its own, in a destructor, where a failed allocation ends the
// program: freeing a container of millions (a reply of 32 MiB holds up to 16 million) after reading
// ran out of memory would need more than the reserve held back for it (keepMemoryReserve), and one of
// this size fits in it. No reply of the API holds more than a few thousand values in one container
// (an embedding's numbers); a larger one is refused as it is read.
inline constexpr std::size_t kMaxJsonContainerValues = std::size_t{1} << 18;

// The parsed value; a discarded one when the text isn't JSON, nests deeper than kMaxJsonDepth (then
// *tooDeep is set), holds a container of more than kMaxJsonContainerValues values (then *tooMany is
// set) or holds a number past a double's range, which JSON allows and the library can't hold (then
// *tooLarge receives that number, its first 40 characters): a caller can then say why rather than call
// valid JSON malformed. A failed allocation is thrown on: the tree read so far is freed first.
template <class J>
J parseBoundedJson(std::string_view text, bool* tooDeep = nullptr, std::string* tooLarge = nullptr,
                   bool* tooMany = nullptr)
{
    struct TooDeep {};
    struct TooMany {};
    if (tooDeep) *tooDeep = false;
    if (tooLarge) tooLarge->clear();
    if (tooMany) *tooMany = false;
    // The values met in each open container, by depth.
    std::size_t counts[kMaxJsonDepth + 2] = {};
    try {
        return J::parse(
            text,
            [&counts](int depth, typename J::parse_event_t event, J&) {
                const bool opens =
                    event == J::parse_event_t::object_start || event == J::parse_event_t::array_start;
                if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
                if (opens || event == J::parse_event_t::value) {
                    if (depth > 0 && ++counts[depth] > kMaxJsonContainerValues) throw TooMany{};
                    if (opens) counts[depth + 1] = 0;
                }
                return true;
            },
            true);
    } catch (const TooDeep&) {
        if (tooDeep) *tooDeep = true;
    } catch (const TooMany&) {
        if (tooMany) *tooMany = true;
    } catch (const typename J::out_of_range& overflow) {
        // "… number overflow parsing '<the number>'" (406) is the one this parser throws.
        const std::string_view what = overflow.what();
        const std::size_t open = what.find('\'');
        if (tooLarge && overflow.id == 406 && open != std::string_view::npos) {
            const std::string_view number = what.substr(open + 1, what.size() - open - 2);
            *tooLarge = number.size() > 40 ? std::string(number.substr(0, 40)) + "…" : std::string(number);
        }
    } catch (const typename J::exception&) {
    }
    return J(J::value_t::discarded);
}

// Why a text for which parseBoundedJson gave `tooLarge` couldn't be read; `subject` names the text.
inline std::string numberPastDoubles(const std::string& subject, const std::string& tooLarge)
{
    return subject + " holds a number too large for a double (" + tooLarge + ")";
}

// Why a text for which parseBoundedJson set `tooMany` couldn't be read; `subject` names the text.
inline std::string tooManyValues(const std::string& subject)
{
    return subject + " holds a list or object of more than " + std::to_string(kMaxJsonContainerValues) +
           " values, more than any reply of the API";
}

}  // namespace lumisk::llm::detail
