// The one written form of a double: shortest round trip, no exponent from 1e-4 to below 1e16, ".0" on
// whole numbers. The one reading of a text as a number: strtod's in the C locale, over the whole text.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "lumisk/text/NumberText.hpp"

namespace lumisk::text {
namespace {

TEST(DecimalText, WritesTheShortestFormThatReadsBack)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2e6, "2000000.0"},
        {-2e6, "-2000000.0"},
        {3.0, "3.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {19.99, "19.99"},
        {1e15, "1000000000000000.0"},
        {1e15 + 0.5, "1000000000000000.5"},
        {9007199254740993.0, "9007199254740992.0"},  // 2^53 + 1 is not a double: its neighbour
        {9999999999999998.0, "9999999999999998.0"},  // the largest double below 1e16
        {1e16, "1e+16"},
        {-1e16, "-1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {1e-4, "0.0001"},
        {-1.5e-4, "-0.00015"},
        {9.999999999999999e-05, "9.999999999999999e-05"},  // just below 1e-4
        {1e-5, "1e-05"},
        {1e-7, "1e-07"},
        {2.5e-7, "2.5e-07"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases) {
        const std::string text = decimalText(c.value);
        EXPECT_EQ(text, c.text);
        if (!std::isfinite(c.value)) continue;
        // Reads back as the same double, sign of zero included, and never as a whole-number literal.
        const double back = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(back, c.value) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

// The faster writer must give std::to_chars's text exactly: request files are compared byte for byte.
std::string_view shortest(char (&buffer)[kShortestRoom], double value)
{
    // Filled beforehand so that characters written past the end can't pass for the text.
    std::memset(buffer, '#', sizeof buffer);
    return {buffer, writeShortest(buffer, value)};
}

std::string_view library(char (&buffer)[32], double value)
{
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr};
}

double read(std::string_view text)
{
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TEST(WriteShortest, WritesWhatToCharsWrites)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {-0.0123, "-0.0123"},
        {0.001, "0.001"},      // fixed and exponent forms as long: fixed
        {0.0001, "1e-04"},     // the exponent form is shorter
        {0.00012, "0.00012"},  // a tie again
        {1.5e-5, "1.5e-05"},
        {1234500, "1234500"},
        {1e4, "10000"},  // a tie
        {1e5, "1e+05"},
        {1e6, "1e+06"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.9, "999999999999999.9"},  // 16 digits: the library's part
        {0.30000000000000004, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1e-8, "1e-08"},
        {9.99999999999999e-9, "9.99999999999999e-09"},
        {1e22, "1e+22"},
        {0.0, "0"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    char buffer[kShortestRoom];
    for (const Case& c : cases) EXPECT_EQ(shortest(buffer, c.value), c.text) << c.text;
}

TEST(WriteShortest, MatchesToCharsOnEmbeddingsDecimalsAndEveryBitPattern)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(7);
    char ours[kShortestRoom];
    char theirs[32];
    int mismatches = 0;
    auto check = [&](double value) {
        if (shortest(ours, value) == library(theirs, value) || ++mismatches > 10) return;
        ADD_FAILURE() << "for " << library(theirs, value) << " wrote " << shortest(ours, value);
    };
    // Floats as a model server sends them, read as doubles, and the same values at full precision.
    std::normal_distribution<float> component(0.0f, 0.05f);
    for (int i = 0; i < 300'000; ++i) {
        const float f = component(random);
        char text[32];
        const double sent = read({text, std::to_chars(text, text + sizeof text, f).ptr});
        check(sent);
        check(static_cast<double>(f));
        check(std::nextafter(sent, 1.0));
    }
    // Decimals of 1 to 17 digits over the range the quick path takes and past both of its ends, with
    // their neighbours; powers of ten with theirs.
    std::uniform_int_distribution<int> digitCount(1, 17);
    std::uniform_int_distribution<int> exponent(-30, 24);
    for (int i = 0; i < 300'000; ++i) {
        const int digits = digitCount(random);
        std::uint64_t mantissa = random() % 100'000'000'000'000'000;
        for (int d = digits; d < 17; ++d) mantissa /= 10;
        const double value = read(std::to_string(mantissa) + "e" + std::to_string(exponent(random)));
        for (const double v : {value, -value, std::nextafter(value, 0.0), std::nextafter(value, inf)})
            check(v);
    }
    for (int e = -30; e <= 24; ++e) {
        const double power = read("1e" + std::to_string(e));
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, inf)}) check(v);
    }
    // Any bits at all, and the whole exponent range with short mantissas.
    for (int i = 0; i < 300'000; ++i) {
        check(std::bit_cast<double>(random()));
        check(std::bit_cast<double>(random() & 0xFFF0'0000'0000'0000));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ReadNumber, ReadsTheWholeTextAsStrtodDoesInTheCLocale)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"3", 3.0},
        {"-2.5", -2.5},
        {"+4", 4.0},
        {"1e3", 1000.0},
        {"1E-2", 0.01},
        {".5", 0.5},
        {"5.", 5.0},
        {"0x100", 256.0},
        {"-0X1p-2", -0.25},
        {"0x.8", 0.5},
        {"inf", inf},
        {"-Infinity", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {" 3", std::nullopt},
        {"\f3", std::nullopt},
        {"\r3", std::nullopt},
        {"\v3", std::nullopt},
        {"3 ", std::nullopt},
        {"3,5", std::nullopt},
        {"0x", std::nullopt},
        {"0xg", std::nullopt},
        {"1e+", std::nullopt},
        {"++3", std::nullopt},
        {"in", std::nullopt},
        {"nan(", std::nullopt},
        {std::string("3\0", 2), std::nullopt},
    };
    // A process locale with a decimal comma changes nothing (when one is installed).
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (!std::setlocale(LC_NUMERIC, locale)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " \"" + c.text + "\"");
            EXPECT_EQ(readNumber(c.text), c.number);
        }
    }
    std::setlocale(LC_NUMERIC, before.c_str());
    for (const char* text : {"nan", "NAN", "-nan", "nan(0x1)"}) {
        const std::optional<double> number = readNumber(text);
        ASSERT_TRUE(number.has_value()) << text;
        EXPECT_TRUE(std::isnan(*number)) << text;
    }
}

}  // namespace
}  // namespace lumisk::text
