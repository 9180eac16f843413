#include "lumisk/text/NumberText.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumisk::text {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr int kMaxPower = 22;  // 10^22 is the largest power of ten a double holds exactly

constexpr auto kPowersOfTen = [] {
    std::array<double, kMaxPower + 1> powers{};
    powers[0] = 1;
    for (int i = 1; i <= kMaxPower; ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();

// 10^k for k from kFirstDecade to 15, near enough to tell a magnitude's decade in one comparison.
constexpr int kFirstDecade = -kMaxPower;
constexpr auto kDecadeStarts = [] {
    std::array<double, 15 - kFirstDecade + 1> starts{};
    for (int k = kFirstDecade; k <= 15; ++k)
        starts[k - kFirstDecade] = k < 0 ? 1 / kPowersOfTen[-k] : kPowersOfTen[k];
    return starts;
}();

constexpr std::uint64_t kTenToFourteen = 100'000'000'000'000;
constexpr std::uint64_t kTenToFifteen = 1'000'000'000'000'000;

// Digits are gathered in registers and stored whole, the first digit at the lowest address.
static_assert(std::endian::native == std::endian::little);

// The eight decimal digits of `value` (below 10^8) as bytes 0–9, the first digit in the lowest byte:
// each step halves the width of the numbers in every lane at once.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint64_t value)
{
    const std::uint64_t halves = value / 10'000 | (value % 10'000) << 32;
    const std::uint64_t hundreds = ((halves * 10'486) >> 20) & 0x0000'007F'0000'007F;  // / 100 below 10^4
    const std::uint64_t quarters = (halves - 100 * hundreds) << 16 | hundreds;
    const std::uint64_t tens = ((quarters * 103) >> 10) & 0x000F'000F'000F'000F;  // / 10 below 100
    return (quarters - 10 * tens) << 8 | tens;
}

// A value's decimal of at most 15 significant digits: digits · 10^(scientific − 14), the digits from
// 10^14 to 10^15. No digits (0) where the value has no such decimal.
struct ShortDecimal {
    std::uint64_t digits = 0;
    int scientific = 0;
};

// The decimal of at most 15 significant digits that a positive `magnitude` reads back from, if any.
// Decimals of at most 15 digits read as distinct doubles, so the one found is the only one that short,
// hence the shortest.
ShortDecimal findShortDecimal(double magnitude)
{
    // floor(log10(2^e)) is floor(log10(magnitude)) or one less. Zero, subnormals, the infinities and
    // not-a-number fall outside the range taken here.
    const auto biased = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52);
    int decade = ((biased - 1023) * 315653) >> 20;
    if (decade < kFirstDecade || decade >= 15) return {};
    decade += magnitude >= kDecadeStarts[decade + 1 - kFirstDecade] ? 1 : 0;
    const int power = 14 - decade;  // magnitude · 10^power has 15 digits before the point
    if (power < 0 || power > kMaxPower) return {};

    // The nearest integer to magnitude · 10^power. The product may be half a unit in its last place
    // off, which turns the rounding only for values that lie far from any short decimal; the check
    // below refuses those. Adding 2^52 rounds to a whole number (the product is below 2^50).
    constexpr double kTwoToFiftyTwo = 4503599627370496.0;
    const double whole = (magnitude * kPowersOfTen[power] + kTwoToFiftyTwo) - kTwoToFiftyTwo;
    const auto rounded = static_cast<std::uint64_t>(whole);
    if (rounded < kTenToFourteen || rounded > kTenToFifteen) return {};  // decade misjudged
    // It is the decimal when it reads back as `magnitude`: both operands are exact, so the division
    // rounds as reading the decimal does.
    if (whole / kPowersOfTen[power] != magnitude) return {};
    // A carry to 10^15 is 1 and zeros alike.
    if (rounded == kTenToFifteen) return {kTenToFourteen, decade + 1};
    return {rounded, decade};
}

// Writes a decimal found above in the form std::to_chars gives it. Writes up to 32 bytes, some past
// the returned end.
char* writeShortDecimal(char* out, ShortDecimal decimal)
{
    // The 15 digits, their count without trailing zeros, and where the point goes:
    // value = d.ddd × 10^scientific.
    const std::uint64_t rounded = decimal.digits;
    const int scientific = decimal.scientific;
    const std::uint64_t low = eightDigits(rounded % 100'000'000);
    const std::uint64_t high = eightDigits(rounded / 100'000'000);  // below 10^7: a leading 0
    // Trailing zeros, from the top bytes down; 64 bits when the last eight digits are all 0.
    const int lowZeros = std::countl_zero(low);
    const int zeros = (lowZeros + (lowZeros >> 6) * std::countl_zero(high)) / 8;
    const int count = 15 - zeros;
    // The 15 digits as text in memory order and a 16th '0'; digits past `count` are '0' too.
    constexpr Wide kZeros = Wide{0x3030'3030'3030'3030} << 64 | 0x3030'3030'3030'3030;
    const Wide digits = (Wide{low} << 56 | high >> 8) | kZeros;

    // std::to_chars takes the shorter of the fixed and exponent forms, the fixed one on a tie.
    const int absolute = scientific < 0 ? -scientific : scientific;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 4;  // two exponent digits here
    const int fixedLength = scientific < 0 ? 1 - scientific + count : std::max(scientific + 1, count + 1);
    char* p = out;
    if (fixedLength <= scientificLength) {
        if (scientific < 0) {
            std::memcpy(p, "0.00000000", 10);
            p += 1 - scientific;
            std::memcpy(p, &digits, 16);
            return p + count;
        }
        std::memcpy(p, &digits, 16);
        if (count <= scientific + 1) return p + scientific + 1;  // its trailing zeros are in `digits`
        p += scientific + 1;
        *p++ = '.';
        const Wide rest = digits >> (8 * (scientific + 1)) | kZeros << (8 * (15 - scientific));
        std::memcpy(p, &rest, 16);
        return p + count - scientific - 1;
    }
    p[0] = static_cast<char>(digits);
    p[1] = '.';
    const Wide rest = digits >> 8 | Wide{'0'} << 120;
    std::memcpy(p + 2, &rest, 16);
    p += count > 1 ? count + 1 : 1;
    p[0] = 'e';
    p[1] = scientific < 0 ? '-' : '+';
    p[2] = static_cast<char>('0' + absolute / 10);
    p[3] = static_cast<char>('0' + absolute % 10);
    return p + 4;
}

}  // namespace

char* writeShortest(char* out, double value)
{
    *out = '-';
    char* const p = out + (std::signbit(value) ? 1 : 0);
    const ShortDecimal decimal = findShortDecimal(std::fabs(value));
    return decimal.digits != 0 ? writeShortDecimal(p, decimal) : std::to_chars(out, out + 24, value).ptr;
}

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
