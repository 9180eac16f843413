#include "lumisk/wire/Equality.hpp"

#include "lumisk/text/Text.hpp"

namespace lumisk::wire {

bool sameText(const std::string& a, const std::string& b)
{
    return text::canonicallyEqual(a, b);
}

bool sameMap(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    if (a.size() != b.size()) return false;
    // Keys compare by canonical equivalence too, so compare the normalised forms.
    std::map<std::string, std::string> x;
    std::map<std::string, std::string> y;
    for (const auto& [k, v] : a) x.emplace(text::toNFC(k), text::toNFC(v));
    for (const auto& [k, v] : b) y.emplace(text::toNFC(k), text::toNFC(v));
    return x == y;
}

}  // namespace lumisk::wire
