#include "lumisk/text/NumberText.hpp"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LUMISK_NUMBER_X86 1
#endif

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

// Sixteen '0' characters: ORed onto digits 0–9 they give their text.
constexpr Wide kZeroDigits = Wide{0x3030'3030'3030'3030} << 64 | 0x3030'3030'3030'3030;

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

// A decimal's 15 digits as text, the first digit at the lowest address, with a 16th '0', and how
// many of them are left without trailing zeros.
struct DigitText {
    Wide text;
    int count;
};

DigitText digitTextOf(std::uint64_t digits)
{
    const std::uint64_t low = eightDigits(digits % 100'000'000);
    const std::uint64_t high = eightDigits(digits / 100'000'000);  // below 10^7: a leading 0
    // Trailing zeros, from the top bytes down; 64 bits when the last eight digits are all 0.
    const int lowZeros = std::countl_zero(low);
    const int zeros = (lowZeros + (lowZeros >> 6) * std::countl_zero(high)) / 8;
    return {(Wide{low} << 56 | high >> 8) | kZeroDigits, 15 - zeros};
}

// Writes a decimal, value = d.ddd × 10^scientific with `count` digits of `digits` (the text above), in
// the form std::to_chars gives it. Writes up to 32 bytes, some past the returned end.
[[gnu::always_inline]] inline char* writeDigits(char* out, Wide digits, int count, int scientific)
{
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
        const Wide rest = digits >> (8 * (scientific + 1)) | kZeroDigits << (8 * (15 - scientific));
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

// A list one value after another, each followed by a comma; the last comma is dropped.
char* scalarList(char* out, const double* values, std::size_t count)
{
    char* p = out;
    for (std::size_t i = 0; i < count; ++i) {
        p = writeShortest(p, values[i]);
        *p++ = ',';
    }
    return count == 0 ? out : p - 1;
}

#ifdef LUMISK_NUMBER_X86

// Several values at a time: findShortDecimal and digitTextOf in every lane at once, the same steps and
// checks, so that a lane either holds the very decimal the scalar code finds or is refused.
#define LUMISK_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512cd")))
#define LUMISK_AVX2 __attribute__((target("avx2")))

// GCC 12's AVX-512 intrinsics start from an undefined vector, which its uninitialized-use checks
// report once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// What a vector path found for up to eight values.
struct LaneDecimals {
    alignas(64) Wide text[8];
    alignas(64) std::int64_t count[8];
    alignas(64) std::int64_t scientific[8];
    unsigned found = 0;  // bit j: lane j has a short decimal
};
using FindLanes = void (*)(const double* values, std::size_t n, LaneDecimals& out);

// Lanes without a short decimal are the ones writeShortest leaves to std::to_chars.
template <std::size_t kLanes, FindLanes find>
char* vectorList(char* out, const double* values, std::size_t count)
{
    char* p = out;
    LaneDecimals lanes;
    for (std::size_t i = 0; i < count; i += kLanes) {
        const std::size_t n = std::min(kLanes, count - i);
        find(values + i, n, lanes);
        for (std::size_t j = 0; j < n; ++j) {
            const double value = values[i + j];
            if (lanes.found >> j & 1) {
                *p = '-';
                p += std::signbit(value) ? 1 : 0;
                p = writeDigits(p, lanes.text[j], static_cast<int>(lanes.count[j]),
                                static_cast<int>(lanes.scientific[j]));
            } else {
                p = std::to_chars(p, p + 24, value).ptr;
            }
            *p++ = ',';
        }
    }
    return count == 0 ? out : p - 1;
}

// eightDigits in each 64-bit lane, the halving steps in 32- and then 16-bit lanes.
LUMISK_AVX512 inline __m512i eightDigitsEach(__m512i value)
{
    const __m512i high =
        _mm512_srli_epi64(_mm512_mul_epu32(value, _mm512_set1_epi64(109'951'163)), 40);  // / 10^4
    const __m512i low = _mm512_sub_epi64(value, _mm512_mul_epu32(high, _mm512_set1_epi64(10'000)));
    const __m512i halves = _mm512_or_si512(high, _mm512_slli_epi64(low, 32));
    const __m512i hundreds = _mm512_srli_epi32(_mm512_mullo_epi32(halves, _mm512_set1_epi32(10'486)), 20);
    const __m512i quarters = _mm512_or_si512(
        _mm512_slli_epi32(_mm512_sub_epi32(halves, _mm512_mullo_epi32(hundreds, _mm512_set1_epi32(100))), 16),
        hundreds);
    const __m512i tens = _mm512_srli_epi16(_mm512_mullo_epi16(quarters, _mm512_set1_epi16(103)), 10);
    return _mm512_or_si512(
        _mm512_slli_epi16(_mm512_sub_epi16(quarters, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10))), 8),
        tens);
}

LUMISK_AVX512 void findEight(const double* values, std::size_t n, LaneDecimals& out)
{
    const auto lanes = static_cast<__mmask8>((1u << n) - 1);
    const __m512i bits = _mm512_maskz_loadu_epi64(lanes, values);
    const __m512d magnitude =
        _mm512_castsi512_pd(_mm512_and_si512(bits, _mm512_set1_epi64(0x7FFF'FFFF'FFFF'FFFF)));
    const __m512d one = _mm512_set1_pd(1);

    // The decade as findShortDecimal judges it; only 10^-8 to 10^15 have their power of ten exact, and
    // the estimate may be one below.
    const __m512i biased = _mm512_srli_epi64(_mm512_castpd_si512(magnitude), 52);
    __m512i decade = _mm512_srai_epi64(
        _mm512_mul_epi32(_mm512_sub_epi64(biased, _mm512_set1_epi64(1023)), _mm512_set1_epi64(315'653)), 20);
    __mmask8 found = lanes & _mm512_cmpge_epi64_mask(decade, _mm512_set1_epi64(14 - kMaxPower - 1)) &
                     _mm512_cmple_epi64_mask(decade, _mm512_set1_epi64(14));
    const __m512d start = _mm512_mask_i64gather_pd(
        one, found, _mm512_add_epi64(decade, _mm512_set1_epi64(1 - kFirstDecade)), kDecadeStarts.data(), 8);
    decade = _mm512_mask_add_epi64(decade, _mm512_mask_cmp_pd_mask(found, magnitude, start, _CMP_GE_OQ),
                                   decade, _mm512_set1_epi64(1));
    found &= _mm512_cmpge_epi64_mask(decade, _mm512_set1_epi64(14 - kMaxPower)) &
             _mm512_cmple_epi64_mask(decade, _mm512_set1_epi64(14));
    const __m512d power = _mm512_mask_i64gather_pd(
        one, found, _mm512_sub_epi64(_mm512_set1_epi64(14), decade), kPowersOfTen.data(), 8);

    // Rounded by adding 2^52, whose bits then hold the whole number below it. Fused into one rounding
    // or not, the check below decides.
    const __m512d twoToFiftyTwo = _mm512_set1_pd(4503599627370496.0);
    const __m512d shifted = _mm512_add_pd(_mm512_mul_pd(magnitude, power), twoToFiftyTwo);
    const __m512d whole = _mm512_sub_pd(shifted, twoToFiftyTwo);
    const __m512i rounded =
        _mm512_sub_epi64(_mm512_castpd_si512(shifted), _mm512_castpd_si512(twoToFiftyTwo));
    // A carry to 10^15 would read back as 10^(decade + 1), the decade start `magnitude` lies below, so
    // it never passes the check: refused here with the rest.
    found &= _mm512_cmpge_epu64_mask(rounded, _mm512_set1_epi64(kTenToFourteen)) &
             _mm512_cmplt_epu64_mask(rounded, _mm512_set1_epi64(kTenToFifteen));
    found &= _mm512_mask_cmp_pd_mask(found, _mm512_div_pd(whole, power), magnitude, _CMP_EQ_OQ);

    // The digits split at 10^8 in doubles: every quantity here is a whole number below 2^53, and the
    // quotient's rounding can't reach the next whole number.
    const __m512d highDigits = _mm512_roundscale_pd(_mm512_div_pd(whole, _mm512_set1_pd(1e8)),
                                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d lowDigits = _mm512_sub_pd(whole, _mm512_mul_pd(highDigits, _mm512_set1_pd(1e8)));
    const __m512i high = eightDigitsEach(_mm512_cvttpd_epu64(highDigits));
    const __m512i low = eightDigitsEach(_mm512_cvttpd_epu64(lowDigits));

    // Trailing zeros as in digitTextOf, and the text: bytes 0–7 then 8–15 of each lane's 16.
    const __m512i lowZeros = _mm512_lzcnt_epi64(low);
    const __m512i zeros =
        _mm512_mask_add_epi64(lowZeros, _mm512_cmpeq_epi64_mask(lowZeros, _mm512_set1_epi64(64)), lowZeros,
                              _mm512_lzcnt_epi64(high));
    const __m512i count = _mm512_sub_epi64(_mm512_set1_epi64(15), _mm512_srli_epi64(zeros, 3));
    const __m512i zeroDigits = _mm512_set1_epi8('0');
    const __m512i first =
        _mm512_or_si512(_mm512_or_si512(_mm512_srli_epi64(high, 8), _mm512_slli_epi64(low, 56)), zeroDigits);
    const __m512i second = _mm512_or_si512(_mm512_srli_epi64(low, 8), zeroDigits);
    auto* text = reinterpret_cast<char*>(out.text);
    _mm512_store_si512(text,
                       _mm512_permutex2var_epi64(first, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), second));
    _mm512_store_si512(
        text + 64, _mm512_permutex2var_epi64(first, _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), second));
    _mm512_store_si512(out.count, count);
    _mm512_store_si512(out.scientific, decade);
    out.found = found;
}

// eightDigits in each 64-bit lane, as eightDigitsEach.
LUMISK_AVX2 inline __m256i eightDigitsEach(__m256i value)
{
    const __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(value, _mm256_set1_epi64x(109'951'163)), 40);
    const __m256i low = _mm256_sub_epi64(value, _mm256_mul_epu32(high, _mm256_set1_epi64x(10'000)));
    const __m256i halves = _mm256_or_si256(high, _mm256_slli_epi64(low, 32));
    const __m256i hundreds = _mm256_srli_epi32(_mm256_mullo_epi32(halves, _mm256_set1_epi32(10'486)), 20);
    const __m256i quarters = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_sub_epi32(halves, _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(100))), 16),
        hundreds);
    const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(quarters, _mm256_set1_epi16(103)), 10);
    return _mm256_or_si256(
        _mm256_slli_epi16(_mm256_sub_epi16(quarters, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))), 8),
        tens);
}

LUMISK_AVX2 inline __m256i all(std::int64_t x)
{
    return _mm256_set1_epi64x(x);
}

// All ones in the lanes from `low` to `high`.
LUMISK_AVX2 inline __m256i within(__m256i x, std::int64_t low, std::int64_t high)
{
    return _mm256_and_si256(_mm256_cmpgt_epi64(x, all(low - 1)), _mm256_cmpgt_epi64(all(high + 1), x));
}

// The whole number below 2^52 that `shifted` − 2^52 is.
LUMISK_AVX2 inline __m256i wholeBelow(__m256d shifted)
{
    return _mm256_sub_epi64(_mm256_castpd_si256(shifted),
                            _mm256_castpd_si256(_mm256_set1_pd(4503599627370496.0)));
}

// findEight's steps four lanes at a time, with what AVX2 lacks done otherwise: lane masks are vectors,
// whole numbers leave doubles by the 2^52 addition, and trailing zeros are counted per lane.
LUMISK_AVX2 void findFour(const double* values, std::size_t n, LaneDecimals& out)
{
    const __m256i lanes =
        _mm256_cmpgt_epi64(all(static_cast<std::int64_t>(n)), _mm256_set_epi64x(3, 2, 1, 0));
    const __m256i bits = _mm256_maskload_epi64(reinterpret_cast<const long long*>(values), lanes);
    const __m256i magnitudeBits = _mm256_and_si256(bits, all(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d magnitude = _mm256_castsi256_pd(magnitudeBits);
    const __m256d one = _mm256_set1_pd(1);

    // The product fits 32 bits, its upper half all sign: a 32-bit arithmetic shift shifts all 64.
    __m256i decade = _mm256_srai_epi32(
        _mm256_mul_epi32(_mm256_sub_epi64(_mm256_srli_epi64(magnitudeBits, 52), all(1023)), all(315'653)),
        20);
    __m256i found = _mm256_and_si256(lanes, within(decade, 14 - kMaxPower - 1, 14));
    const __m256d start =
        _mm256_mask_i64gather_pd(one, kDecadeStarts.data(), _mm256_add_epi64(decade, all(1 - kFirstDecade)),
                                 _mm256_castsi256_pd(found), 8);
    const __m256d next =
        _mm256_and_pd(_mm256_castsi256_pd(found), _mm256_cmp_pd(magnitude, start, _CMP_GE_OQ));
    decade = _mm256_sub_epi64(decade, _mm256_castpd_si256(next));  // a true lane is -1
    found = _mm256_and_si256(found, within(decade, 14 - kMaxPower, 14));
    const __m256d power = _mm256_mask_i64gather_pd(
        one, kPowersOfTen.data(), _mm256_sub_epi64(all(14), decade), _mm256_castsi256_pd(found), 8);

    const __m256d twoToFiftyTwo = _mm256_set1_pd(4503599627370496.0);
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(magnitude, power), twoToFiftyTwo);
    const __m256d whole = _mm256_sub_pd(shifted, twoToFiftyTwo);
    const __m256i rounded = wholeBelow(shifted);
    found = _mm256_and_si256(found, within(rounded, kTenToFourteen, kTenToFifteen - 1));
    found = _mm256_and_si256(
        found, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_div_pd(whole, power), magnitude, _CMP_EQ_OQ)));

    const __m256d highDigits = _mm256_floor_pd(_mm256_div_pd(whole, _mm256_set1_pd(1e8)));
    const __m256d lowDigits = _mm256_sub_pd(whole, _mm256_mul_pd(highDigits, _mm256_set1_pd(1e8)));
    const __m256i high = eightDigitsEach(wholeBelow(_mm256_add_pd(highDigits, twoToFiftyTwo)));
    const __m256i low = eightDigitsEach(wholeBelow(_mm256_add_pd(lowDigits, twoToFiftyTwo)));

    const __m256i zeroDigits = _mm256_set1_epi8('0');
    const __m256i first =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi64(high, 8), _mm256_slli_epi64(low, 56)), zeroDigits);
    const __m256i second = _mm256_or_si256(_mm256_srli_epi64(low, 8), zeroDigits);
    const __m256i even = _mm256_unpacklo_epi64(first, second);  // lanes 0 and 2
    const __m256i odd = _mm256_unpackhi_epi64(first, second);   // lanes 1 and 3
    auto* text = reinterpret_cast<char*>(out.text);
    _mm256_store_si256(reinterpret_cast<__m256i*>(text), _mm256_permute2x128_si256(even, odd, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(text + 32), _mm256_permute2x128_si256(even, odd, 0x31));
    alignas(32) std::uint64_t lowWords[4], highWords[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lowWords), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highWords), high);
    for (int j = 0; j < 4; ++j) {
        const int lowZeros = std::countl_zero(lowWords[j]);
        out.count[j] = 15 - (lowZeros + (lowZeros >> 6) * std::countl_zero(highWords[j])) / 8;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.scientific), decade);
    out.found = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(found)));
}

bool hasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512cd");
    return has;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#undef LUMISK_AVX512
#undef LUMISK_AVX2

#endif

}  // namespace

char* writeShortest(char* out, double value)
{
    *out = '-';
    char* const p = out + (std::signbit(value) ? 1 : 0);
    const ShortDecimal decimal = findShortDecimal(std::fabs(value));
    if (decimal.digits == 0) return std::to_chars(out, out + 24, value).ptr;
    const DigitText text = digitTextOf(decimal.digits);
    return writeDigits(p, text.text, text.count, decimal.scientific);
}

char* writeShortestList(char* out, const double* values, std::size_t count)
{
    return detail::writeShortestList(detail::ListPath::automatic, out, values, count);
}

namespace detail {

bool listPathAvailable(ListPath path)
{
    switch (path) {
        case ListPath::automatic:
        case ListPath::scalar:
            return true;
        case ListPath::avx512:
#ifdef LUMISK_NUMBER_X86
            return hasAvx512();
#else
            return false;
#endif
        case ListPath::avx2:
#ifdef LUMISK_NUMBER_X86
            return hasAvx2();
#else
            return false;
#endif
    }
    return false;
}

char* writeShortestList(ListPath path, char* out, const double* values, std::size_t count)
{
    if (!listPathAvailable(path)) path = ListPath::automatic;
#ifdef LUMISK_NUMBER_X86
    // AVX2 writes the floats model servers send about a third faster than the scalar path, and
    // full-precision doubles (which embeddings don't hold) about a fifth slower.
    if (path == ListPath::automatic)
        path = hasAvx512() ? ListPath::avx512 : hasAvx2() ? ListPath::avx2 : ListPath::scalar;
    if (path == ListPath::avx512) return vectorList<8, findEight>(out, values, count);
    if (path == ListPath::avx2) return vectorList<4, findFour>(out, values, count);
#endif
    return scalarList(out, values, count);
}

}  // namespace detail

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

// The sources compiled after this one in a batch see none of its macros.
#undef LUMISK_NUMBER_X86
