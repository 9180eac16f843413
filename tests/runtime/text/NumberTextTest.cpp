// The one written form of a double: shortest round trip, no exponent from 1e-4 to below 1e16, ".0" on
// whole numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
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

}  // namespace
}  // namespace lumisk::text
