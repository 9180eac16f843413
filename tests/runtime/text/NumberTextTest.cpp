// The one written form of a double: shortest round trip, no exponent from 1e-4 to below 1e16, ".0" on
// whole numbers. The one reading of a text as a number: strtod's in the C locale, over the whole text.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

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
