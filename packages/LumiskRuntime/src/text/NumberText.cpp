#include "lumisk/text/NumberText.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>

namespace lumisk::text {

std::string decimalText(double value)
{
    // Fixed notation below 1e16 has at most 17 significant digits plus up to 4 leading zeros after
    // the point; the exponent form at most 24 characters. 64 leaves room for either.
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool plain = std::isfinite(value) && (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16));
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (plain && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<double> readNumber(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return std::nullopt;
        default:
            break;
    }
    // strtod needs a terminated string; a zero byte inside the text is then left over.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string terminated(text);
    char* end = nullptr;
    const double number = strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return number;
}

}  // namespace lumisk::text
