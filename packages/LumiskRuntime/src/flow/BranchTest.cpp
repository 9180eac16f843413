#include "lumisk/flow/BranchTest.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::flow {
namespace {

// Thrown where a raised stop ends a test before it is decided; decideBranch catches it. The work
// between two checks is bounded (a tenth of a millisecond or so), whatever the texts' length.
struct BranchStopped {};

void checkStop(const CancelToken& cancel)
{
    if (cancel.isCancelled()) throw BranchStopped{};
}

// A number held exactly: ±0.d₁d₂…dₙ × 10^exponent, its digits without leading or trailing zeros (none
// for zero), or an infinity, or not a number. Two integers past 2^53, ids of 19 or 30 digits and an
// integer beside a real all compare by value, never through a double, which would call
// 9007199254740993 and 9007199254740992 equal.
struct ExactNumber {
    enum class Kind { finite, infinite, notANumber };
    Kind kind = Kind::finite;
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal text, as strtod reads it: an optional sign, digits with an optional point (a digit on at least
// one side), an optional exponent. Nothing for any other text (hexadecimal, "inf", "nan").
std::optional<ExactNumber> exactDecimal(std::string_view text)
{
    ExactNumber n;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    // Each run of digits is copied at once: a megabyte of them in a millisecond.
    const auto digitRun = [&] {
        const std::size_t from = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return text.substr(from, i - from);
    };
    const std::string_view whole = digitRun();
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digitRun();
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;
    std::string digits;
    digits.reserve(whole.size() + fraction.size());
    digits.append(whole).append(fraction);
    const std::int64_t point = static_cast<std::int64_t>(whole.size());  // digits before the point
    // Exponents past any number's reach are held at a bound: such numbers still order by their sign.
    constexpr std::int64_t kExponentBound = std::int64_t{1} << 53;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && isDigit(text[i]); ++i)
            exponent = std::min(kExponentBound, exponent * 10 + (text[i] - '0'));
        if (negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return ExactNumber{};  // zero, whatever its sign
    const std::size_t last = digits.find_last_not_of('0');
    n.digits = digits.substr(first, last + 1 - first);
    n.exponent = point - static_cast<std::int64_t>(first) + exponent;
    return n;
}

enum class DoubleDigits { exact, shortest };

// A double as a decimal: `exact`, every digit of its binary value (at most 767 significant ones, which
// the C library writes exactly), for a value given in binary (hexadecimal text); `shortest`, the
// shortest text that reads as it, for a real read from decimal text without keeping that text: it was
// read from that very text (a real keeps its text wherever it differs), so that 0.1 equals "0.1".
ExactNumber decimalOf(double value, DoubleDigits digits)
{
    ExactNumber n;
    if (std::isnan(value)) {
        n.kind = ExactNumber::Kind::notANumber;
    } else if (std::isinf(value)) {
        n.kind = ExactNumber::Kind::infinite;
        n.negative = value < 0;
    } else if (digits == DoubleDigits::exact) {
        char text[1100];
        std::snprintf(text, sizeof text, "%.800e", value);
        n = *exactDecimal(text);
    } else {
        char text[text::kShortestRoom];
        n = *exactDecimal(std::string_view(text, text::writeShortest(text, value)));
    }
    return n;
}

// A hexadecimal integer ("0x" and digits, an optional sign before), as its digits: lower case, without
// leading zeros (none for zero). Held so, not as a decimal: writing 100,000 hex digits in decimal costs
// time with the square of their count, and two such integers order by their digits alone.
struct HexInteger {
    bool negative = false;
    std::string digits;
};

int hexDigitValue(char c)
{
    if (isDigit(c)) return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::optional<HexInteger> hexInteger(std::string_view text)
{
    HexInteger n;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        n.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    text.remove_prefix(2);
    if (!std::all_of(text.begin(), text.end(), [](char c) { return hexDigitValue(c) >= 0; }))
        return std::nullopt;
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return n;
    n.digits.assign(text.substr(first));
    for (char& c : n.digits) c = static_cast<char>(c | 0x20);  // digits stay, letters turn lower case
    return n;
}

// Limbs worked between two checks of the stop: about a tenth of a millisecond of the conversion.
constexpr std::size_t kLimbsBetweenChecks = std::size_t{1} << 16;

// A hexadecimal integer as an exact decimal: 32 bits at a time into limbs of nine decimal digits. The
// work grows with the square of the digits (tens of seconds for a million); it is done only for a
// decimal that agrees with the integer in its count of digits and its first six or so (see compare),
// and checks the stop every kLimbsBetweenChecks limbs.
ExactNumber decimalOf(const HexInteger& hex, const CancelToken& cancel)
{
    constexpr std::uint64_t kLimb = 1'000'000'000;
    std::vector<std::uint32_t> limbs;  // least significant first
    limbs.reserve(hex.digits.size() * 4 / 29 + 2);
    const std::size_t head = hex.digits.size() % 8;
    for (std::size_t at = 0; at < hex.digits.size();) {
        const std::size_t take = at == 0 && head != 0 ? head : 8;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < take; ++i) carry = carry * 16 + hexDigitValue(hex.digits[at + i]);
        at += take;
        const std::uint64_t scale = std::uint64_t{1} << (4 * take);
        for (std::size_t from = 0; from < limbs.size(); from += kLimbsBetweenChecks) {
            checkStop(cancel);
            const std::size_t to = std::min(limbs.size(), from + kLimbsBetweenChecks);
            for (std::size_t k = from; k < to; ++k) {
                const std::uint64_t v = limbs[k] * scale + carry;
                limbs[k] = static_cast<std::uint32_t>(v % kLimb);
                carry = v / kLimb;
            }
        }
        for (; carry > 0; carry /= kLimb) limbs.push_back(static_cast<std::uint32_t>(carry % kLimb));
    }
    std::string decimal = hex.negative ? "-0" : "0";
    decimal.reserve(decimal.size() + limbs.size() * 9);
    for (std::size_t k = limbs.size(); k-- > 0;) {
        if (k % kLimbsBetweenChecks == 0) checkStop(cancel);
        char text[16];
        std::snprintf(text, sizeof text, "%09u", static_cast<unsigned>(limbs[k]));
        decimal += text;
    }
    return *exactDecimal(decimal);
}

// A number held exactly, in the form its text gives.
using Number = std::variant<ExactNumber, HexInteger>;

// A text that text::readNumber reads, held exactly: from its digits when it is a decimal or a
// hexadecimal integer; else (a hexadecimal fraction, an infinity, not a number) as it reads. The
// digits are read first: a decimal or hexadecimal text of a megabyte is never handed to strtod.
std::optional<Number> numberInText(std::string_view text)
{
    if (std::optional<ExactNumber> decimal = exactDecimal(text)) return *decimal;
    if (std::optional<HexInteger> hex = hexInteger(text)) return *hex;
    const std::optional<double> read = text::readNumber(text);
    if (!read) return std::nullopt;
    return decimalOf(*read, DoubleDigits::exact);
}

std::optional<Number> numberOf(const wire::Value& value)
{
    if (const std::string* written = value.numberText()) {
        if (std::optional<ExactNumber> decimal = exactDecimal(*written)) return *decimal;
        return std::nullopt;
    }
    switch (value.type()) {
        case wire::Value::Type::integer:
            return *exactDecimal(std::to_string(value.asInteger()));
        case wire::Value::Type::unsignedInteger:
            return *exactDecimal(std::to_string(value.asUnsigned()));
        case wire::Value::Type::real:
            return decimalOf(value.asReal(), DoubleDigits::shortest);
        case wire::Value::Type::string:
            return numberInText(value.asString());
        default:
            return std::nullopt;
    }
}

int signOf(const ExactNumber& n)
{
    if (n.kind == ExactNumber::Kind::finite && n.digits.empty()) return 0;
    return n.negative ? -1 : 1;
}

int signOf(const HexInteger& n)
{
    if (n.digits.empty()) return 0;
    return n.negative ? -1 : 1;
}

// The order of two magnitudes turned round for negative numbers (`sign` is both numbers' sign).
std::partial_ordering oriented(int sign, std::strong_ordering magnitude)
{
    return sign < 0 ? 0 <=> magnitude : magnitude <=> 0;
}

// Their order by value; unordered when either is not a number.
std::partial_ordering compare(const ExactNumber& a, const ExactNumber& b)
{
    using Kind = ExactNumber::Kind;
    if (a.kind == Kind::notANumber || b.kind == Kind::notANumber) return std::partial_ordering::unordered;
    const int sign = signOf(a);
    if (sign != signOf(b)) return sign <=> signOf(b);
    if (sign == 0) return std::partial_ordering::equivalent;
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.kind == Kind::infinite || b.kind == Kind::infinite)
        magnitude = (a.kind == Kind::infinite) <=> (b.kind == Kind::infinite);
    else if (a.exponent != b.exponent)
        magnitude = a.exponent <=> b.exponent;
    else
        magnitude = a.digits.compare(b.digits) <=> 0;  // no trailing zeros: a prefix is the smaller
    return oriented(sign, magnitude);
}

// Without leading zeros the longer integer is the larger; of the same length, the digits decide.
std::partial_ordering compare(const HexInteger& a, const HexInteger& b)
{
    const int sign = signOf(a);
    if (sign != signOf(b)) return sign <=> signOf(b);
    if (sign == 0) return std::partial_ordering::equivalent;
    const std::strong_ordering magnitude = a.digits.size() != b.digits.size()
                                               ? a.digits.size() <=> b.digits.size()
                                               : a.digits.compare(b.digits) <=> 0;
    return oriented(sign, magnitude);
}

// The bounds of log10 of a magnitude whose leading digits (at most `most` of them, in `base`) are taken
// and whose other digits count only by their number: the rest adds less than one unit of the last one.
struct LogBounds {
    long double low;
    long double high;
};

template <class DigitValue>
LogBounds logBounds(std::string_view digits, std::size_t most, unsigned base, std::int64_t scale,
                    DigitValue digitValue)
{
    const std::size_t taken = std::min(digits.size(), most);
    std::uint64_t leading = 0;
    for (std::size_t i = 0; i < taken; ++i)
        leading = leading * base + static_cast<unsigned>(digitValue(digits[i]));
    const long double rest = static_cast<long double>(scale);
    const bool more = taken < digits.size();
    return {std::log10(static_cast<long double>(leading)) + rest,
            std::log10(static_cast<long double>(leading + (more ? 1 : 0))) + rest};
}

// A hexadecimal integer of n digits lies in [16^(n-1), 16^n), a decimal 0.d… × 10^e in [10^(e-1), 10^e):
// their magnitudes decide unless those ranges come within a digit of each other. Then their logarithms
// from their leading digits decide, unless the two agree to about six significant digits, and only
// then is the integer written in decimal.
std::partial_ordering compare(const HexInteger& a, const ExactNumber& b, const CancelToken& cancel)
{
    if (b.kind == ExactNumber::Kind::notANumber) return std::partial_ordering::unordered;
    const int sign = signOf(a);
    if (sign != signOf(b)) return sign <=> signOf(b);
    if (sign == 0) return std::partial_ordering::equivalent;
    if (b.kind == ExactNumber::Kind::infinite) return oriented(sign, std::strong_ordering::less);
    constexpr double kDecimalDigitsPerHexDigit = 1.2041199826559248;  // log10(16)
    const double n = static_cast<double>(a.digits.size());
    const double e = static_cast<double>(b.exponent);
    if (e + 1 < (n - 1) * kDecimalDigitsPerHexDigit) return oriented(sign, std::strong_ordering::greater);
    if (e - 2 > n * kDecimalDigitsPerHexDigit) return oriented(sign, std::strong_ordering::less);

    // Here e is within a few digits of 1.2 n, so both logarithms are about as large as the texts are
    // long, and a long double holds each to far better than kMargin.
    constexpr long double kMargin = 1e-6L;
    const std::int64_t hexDigits = static_cast<std::int64_t>(a.digits.size());
    const std::int64_t hexTaken = std::min<std::int64_t>(hexDigits, 15);
    LogBounds hex = logBounds(a.digits, 15, 16, 0, hexDigitValue);
    const long double hexScale = static_cast<long double>(hexDigits - hexTaken) * std::log10(16.0L);
    hex.low += hexScale;
    hex.high += hexScale;
    const std::int64_t decimalTaken = std::min<std::int64_t>(static_cast<std::int64_t>(b.digits.size()), 18);
    const LogBounds decimal =
        logBounds(b.digits, 18, 10, b.exponent - decimalTaken, [](char c) { return c - '0'; });
    if (hex.low > decimal.high + kMargin) return oriented(sign, std::strong_ordering::greater);
    if (hex.high < decimal.low - kMargin) return oriented(sign, std::strong_ordering::less);
    return compare(decimalOf(a, cancel), b);
}

std::partial_ordering compare(const Number& a, const Number& b, const CancelToken& cancel)
{
    return std::visit(
        [&cancel](const auto& x, const auto& y) -> std::partial_ordering {
            using X = std::decay_t<decltype(x)>;
            using Y = std::decay_t<decltype(y)>;
            // Only a hexadecimal integer against a decimal may take long.
            if constexpr (std::is_same_v<X, ExactNumber> && std::is_same_v<Y, HexInteger>)
                return 0 <=> compare(y, x, cancel);
            else if constexpr (std::is_same_v<X, HexInteger> && std::is_same_v<Y, ExactNumber>)
                return compare(x, y, cancel);
            else
                return compare(x, y);
        },
        a, b);
}

// The order of a field's value and a branch's value when both read as numbers.
std::optional<std::partial_ordering> numericOrder(const wire::Value& field, const std::string& value,
                                                  const CancelToken& cancel)
{
    const std::optional<Number> left = numberOf(field);
    if (!left) return std::nullopt;
    const std::optional<Number> right = numberInText(value);
    if (!right) return std::nullopt;
    return compare(*left, *right, cancel);
}

// Bytes of a text searched between two checks of the stop.
constexpr std::size_t kSearchWindow = std::size_t{1} << 20;

// Whether `needle` occurs in `text`, as text.find(needle) != npos says. memmem's search takes time in
// proportion to the text whatever the needle (find's grows with the product of their lengths: seconds
// for a needle of kilobytes in a field of megabytes); it runs a window at a time, the stop checked
// between.
bool occursIn(std::string_view text, std::string_view needle, const CancelToken& cancel)
{
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    const std::size_t window = std::max(kSearchWindow, needle.size());
    // Each window holds the matches that start in it.
    for (std::size_t from = 0; from <= text.size() - needle.size(); from += window) {
        checkStop(cancel);
        const std::size_t length = std::min(text.size() - from, window + needle.size() - 1);
        if (memmem(text.data() + from, length, needle.data(), needle.size())) return true;
    }
    return false;
}

std::optional<bool> booleanInText(std::string_view text)
{
    const std::string lower = text::lowercased(text::trimWhitespace(text));
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

bool isEmptyValue(const wire::Value* field)
{
    if (!field || field->isNull()) return true;
    if (field->isString()) return text::trimWhitespace(field->asString()).empty();
    if (field->isArray()) return field->arraySize() == 0;
    return false;
}

bool equalsValue(const wire::Value& field, const std::string& value, const CancelToken& cancel)
{
    // The same text is the same value, whatever it reads as: "NaN" equals "NaN", though as numbers
    // they are unordered. The ordering operators agree: neither side is greater than the other.
    if (outputText(field) == value) return true;
    if (const std::optional<std::partial_ordering> order = numericOrder(field, value, cancel))
        return *order == std::partial_ordering::equivalent;
    if (field.isBoolean()) {
        const std::optional<bool> expected = booleanInText(value);
        return expected && *expected == field.asBool();
    }
    return outputText(field) == value;
}

bool holds(const wire::Value* field, wire::WireBranchOperator op, const std::string& value,
           const CancelToken& cancel)
{
    using Op = wire::WireBranchOperator;
    if (op == Op::isEmpty) return isEmptyValue(field);
    if (!field) return false;
    switch (op) {
        case Op::equals:
            return equalsValue(*field, value, cancel);
        case Op::contains: {
            const std::string text = text::lowercased(outputText(*field));
            checkStop(cancel);
            return occursIn(text, text::lowercased(value), cancel);
        }
        case Op::greaterThan:
        case Op::lessThan: {
            const std::optional<std::partial_ordering> order = numericOrder(*field, value, cancel);
            if (!order) return false;
            return op == Op::greaterThan ? *order > 0 : *order < 0;
        }
        case Op::isEmpty:
            break;
    }
    return false;
}

}  // namespace

BranchDecision decideBranch(const wire::Value& output, const std::string& field, wire::WireBranchOperator op,
                            const std::string& value, const CancelToken& cancel)
{
    const wire::Value* actual = output.find(field);
    BranchDecision decision;
    try {
        checkStop(cancel);
        decision.holds = holds(actual, op, value, cancel);
    } catch (const BranchStopped&) {
        decision.stopped = true;
        return decision;
    }
    // Appended piece by piece: a field or a value may be a megabyte, copied once.
    const std::string got = actual ? outputText(*actual) : std::string("nothing");
    std::string& detail = decision.detail;
    detail.reserve(field.size() + value.size() + got.size() + 40);
    detail.append(field).append(" ").append(wire::textOf(op));
    if (!value.empty()) detail.append(" ").append(value);
    detail.append(" (got ").append(got).append(") -> ").append(decision.holds ? "true" : "false");
    // The console line shows each value escaped and cut.
    const auto shown = [](const std::string& text) {
        return text::quotedValue(text, text::QuoteMarks::none);
    };
    decision.line = shown(field) + " " + std::string(wire::textOf(op));
    if (!value.empty()) decision.line += " " + shown(value);
    decision.line += " (got " + (actual ? shown(got) : got) + ") -> " + (decision.holds ? "true" : "false");
    return decision;
}

}  // namespace lumisk::flow
