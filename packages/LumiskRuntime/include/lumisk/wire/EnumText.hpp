#pragma once
// Enumerations stored as their text. Specialise EnumTexts<E> with a constexpr `table` of
// {value, text} pairs in declaration order; textOf, parseText and allCases then work for E.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace lumisk::wire {

template <class E>
struct EnumTexts;  // static constexpr std::array<std::pair<E, std::string_view>, N> table;

template <class E>
constexpr std::string_view textOf(E value)
{
    for (const auto& [v, text] : EnumTexts<E>::table)
        if (v == value) return text;
    return {};
}

// The value whose text is exactly `text` (case-sensitive), or nothing.
template <class E>
constexpr std::optional<E> parseText(std::string_view text)
{
    for (const auto& [v, t] : EnumTexts<E>::table)
        if (t == text) return v;
    return std::nullopt;
}

// Every value in declaration order.
template <class E>
constexpr auto allCases()
{
    std::array<E, EnumTexts<E>::table.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = EnumTexts<E>::table[i].first;
    return values;
}

}  // namespace lumisk::wire
