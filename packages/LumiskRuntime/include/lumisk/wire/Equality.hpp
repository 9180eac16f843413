#pragma once
// Field-by-field equality for records: texts compare by Unicode canonical equivalence, reals
// numerically (a NaN equals nothing), lists element by element, optionals when both are absent or
// both present and equal, text maps as sets of pairs.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumisk::wire {

bool sameText(const std::string& a, const std::string& b);
bool sameMap(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

inline bool same(const std::string& a, const std::string& b)
{
    return sameText(a, b);
}
inline bool same(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    return sameMap(a, b);
}
inline bool same(double a, double b)
{
    return a == b;
}

template <class T>
bool same(const T& a, const T& b)
{
    return a == b;
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || same(*a, *b);
}

}  // namespace lumisk::wire
