#include "lumisk/flow/BranchTest.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::flow {
namespace {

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
    std::string digits;
    std::int64_t point = 0;  // digits before the point
    bool any = false;
    for (; i < text.size() && isDigit(text[i]); ++i, any = true) {
        digits += text[i];
        ++point;
    }
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i, any = true) digits += text[i];
    if (!any) return std::nullopt;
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

// A hexadecimal integer ("0x" and digits, an optional sign before), held exactly.
std::optional<ExactNumber> exactHexInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    std::string decimal = "0";  // most significant digit last
    for (const char c : text.substr(2)) {
        const int value = isDigit(c)                               ? c - '0'
                          : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                   : -1;
        if (value < 0) return std::nullopt;
        int carry = value;
        for (char& d : decimal) {
            const int v = (d - '0') * 16 + carry;
            d = static_cast<char>('0' + v % 10);
            carry = v / 10;
        }
        for (; carry > 0; carry /= 10) decimal += static_cast<char>('0' + carry % 10);
    }
    std::reverse(decimal.begin(), decimal.end());
    return exactDecimal((negative ? "-" : "") + decimal);
}

// A text that text::readNumber reads, held exactly: from its digits when it is a decimal or a
// hexadecimal integer; else (a hexadecimal fraction, an infinity, not a number) as it reads.
std::optional<ExactNumber> numberInText(std::string_view text)
{
    const std::optional<double> read = text::readNumber(text);
    if (!read) return std::nullopt;
    if (std::optional<ExactNumber> decimal = exactDecimal(text)) return decimal;
    if (std::optional<ExactNumber> hex = exactHexInteger(text)) return hex;
    return decimalOf(*read, DoubleDigits::exact);
}

std::optional<ExactNumber> numberOf(const wire::Value& value)
{
    if (const std::string* written = value.numberText()) return exactDecimal(*written);
    switch (value.type()) {
        case wire::Value::Type::integer:
            return exactDecimal(std::to_string(value.asInteger()));
        case wire::Value::Type::unsignedInteger:
            return exactDecimal(std::to_string(value.asUnsigned()));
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

// Their order by value; unordered when either is not a number.
std::partial_ordering compare(const ExactNumber& a, const ExactNumber& b)
{
    using Kind = ExactNumber::Kind;
    if (a.kind == Kind::notANumber || b.kind == Kind::notANumber) return std::partial_ordering::unordered;
    const int sign = signOf(a);
    if (sign != signOf(b)) return sign <=> signOf(b);
    if (sign == 0) return std::partial_ordering::equivalent;
    // Same sign: compare magnitudes, then turn the order round for negative numbers.
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a.kind == Kind::infinite || b.kind == Kind::infinite)
        magnitude = (a.kind == Kind::infinite) <=> (b.kind == Kind::infinite);
    else if (a.exponent != b.exponent)
        magnitude = a.exponent <=> b.exponent;
    else
        magnitude = a.digits.compare(b.digits) <=> 0;  // no trailing zeros: a prefix is the smaller
    return sign < 0 ? 0 <=> magnitude : magnitude <=> 0;
}

// The order of a field's value and a branch's value when both read as numbers.
std::optional<std::partial_ordering> numericOrder(const wire::Value& field, const std::string& value)
{
    const std::optional<ExactNumber> left = numberOf(field);
    if (!left) return std::nullopt;
    const std::optional<ExactNumber> right = numberInText(value);
    if (!right) return std::nullopt;
    return compare(*left, *right);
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

bool equalsValue(const wire::Value& field, const std::string& value)
{
    if (const std::optional<std::partial_ordering> order = numericOrder(field, value))
        return *order == std::partial_ordering::equivalent;
    if (field.isBoolean()) {
        const std::optional<bool> expected = booleanInText(value);
        return expected && *expected == field.asBool();
    }
    return outputText(field) == value;
}

bool holds(const wire::Value* field, wire::WireBranchOperator op, const std::string& value)
{
    using Op = wire::WireBranchOperator;
    if (op == Op::isEmpty) return isEmptyValue(field);
    if (!field) return false;
    switch (op) {
        case Op::equals:
            return equalsValue(*field, value);
        case Op::contains:
            return text::lowercased(outputText(*field)).find(text::lowercased(value)) != std::string::npos;
        case Op::greaterThan:
        case Op::lessThan: {
            const std::optional<std::partial_ordering> order = numericOrder(*field, value);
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
                            const std::string& value)
{
    const wire::Value* actual = output.find(field);
    BranchDecision decision;
    decision.holds = holds(actual, op, value);
    const auto describe = [&](const auto& show) {
        std::string text = show(field) + " " + std::string(wire::textOf(op));
        if (!value.empty()) text += " " + show(value);
        text += " (got " + (actual ? show(outputText(*actual)) : std::string("nothing")) + ") -> ";
        return text + (decision.holds ? "true" : "false");
    };
    decision.detail = describe([](const std::string& text) { return text; });
    decision.line =
        describe([](const std::string& text) { return text::quotedValue(text, text::QuoteMarks::none); });
    return decision;
}

}  // namespace lumisk::flow
