#pragma once
// A branch test that takes tens of seconds of one core unless it is stopped: a field holding the
// hexadecimal integer 16^999,999 (1,000,000 digits) against a decimal written out in full that agrees
// with it in its first seven digits. Neither their magnitudes nor their leading digits decide, so the
// integer is written in decimal, with the square of its length.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace lumisk::test {

inline constexpr std::size_t kLongBranchHexDigits = 1'000'000;

// The field's text: "0x1" and 999,999 zeros.
inline std::string longBranchHex()
{
    return "0x1" + std::string(kLongBranchHexDigits - 1, '0');
}

// The agent's output that holds it as "n".
inline std::string longBranchOutput()
{
    return R"({"n":")" + longBranchHex() + R"("})";
}

// The decimal: the seven leading digits of 16^999,999 and zeros, 1,204,119 digits in all, not equal to it.
inline std::string longBranchDecimal()
{
    const long double exponent = static_cast<long double>(kLongBranchHexDigits - 1) * 4 * std::log10(2.0L);
    const long double whole = std::floor(exponent);
    char leading[32];
    std::snprintf(leading, sizeof leading, "%.0Lf", std::pow(10.0L, exponent - whole) * 1e6L);
    std::string decimal = leading;
    decimal.resize(static_cast<std::size_t>(whole) + 1, '0');
    return decimal;
}

}  // namespace lumisk::test
