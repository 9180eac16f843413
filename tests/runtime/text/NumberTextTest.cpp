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
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Calls `use` on each value of a sweep meant to find where the writer's quick path goes wrong.
template <typename Use>
void sweep(Use&& use)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 random(7);
    // Floats as a model server sends them, read as doubles, and the same values at full precision.
    std::normal_distribution<float> component(0.0f, 0.05f);
    for (int i = 0; i < 300'000; ++i) {
        const float f = component(random);
        char text[32];
        const double sent = read({text, std::to_chars(text, text + sizeof text, f).ptr});
        use(sent);
        use(static_cast<double>(f));
        use(std::nextafter(sent, 1.0));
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
        for (const double v : {value, -value, std::nextafter(value, 0.0), std::nextafter(value, inf)}) use(v);
    }
    for (int e = -30; e <= 24; ++e) {
        const double power = read("1e" + std::to_string(e));
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, inf)}) use(v);
    }
    // Any bits at all, and the whole exponent range with short mantissas.
    for (int i = 0; i < 300'000; ++i) {
        use(std::bit_cast<double>(random()));
        use(std::bit_cast<double>(random() & 0xFFF0'0000'0000'0000));
    }
}

TEST(WriteShortest, MatchesToCharsOnEmbeddingsDecimalsAndEveryBitPattern)
{
    char ours[kShortestRoom];
    char theirs[32];
    int mismatches = 0;
    sweep([&](double value) {
        if (shortest(ours, value) == library(theirs, value) || ++mismatches > 10) return;
        ADD_FAILURE() << "for " << library(theirs, value) << " wrote " << shortest(ours, value);
    });
    EXPECT_EQ(mismatches, 0);
}

// The list writer must give the texts writeShortest gives, joined by commas, on every path this
// processor can run: lanes of a vector path that its quick check refuses go another way, and a list's
// tail fills only part of a vector.
std::vector<detail::ListPath> listPaths()
{
    std::vector<detail::ListPath> paths;
    for (const auto path : {detail::ListPath::automatic, detail::ListPath::scalar, detail::ListPath::avx2,
                            detail::ListPath::avx512})
        if (detail::listPathAvailable(path)) paths.push_back(path);
    return paths;
}

std::string joined(std::span<const double> values)
{
    std::string text;
    char buffer[kShortestRoom];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ',';
        text += shortest(buffer, values[i]);
    }
    return text;
}

// Writes the list `offset` characters into a buffer of just the room it asks for, filled beforehand so
// that characters written past the end can't pass for the text.
std::string listed(detail::ListPath path, std::span<const double> values, std::size_t offset)
{
    std::vector<char> buffer(offset + values.size() * 25 + kShortestRoom, '#');
    char* const out = buffer.data() + offset;
    const char* const end = detail::writeShortestList(path, out, values.data(), values.size());
    EXPECT_GE(end, out);
    EXPECT_LE(end, buffer.data() + buffer.size());
    return std::string(static_cast<const char*>(out), end);
}

const char* pathName(detail::ListPath path)
{
    switch (path) {
        case detail::ListPath::automatic:
            return "automatic";
        case detail::ListPath::scalar:
            return "scalar";
        case detail::ListPath::avx2:
            return "avx2";
        case detail::ListPath::avx512:
            return "avx512";
    }
    return "?";
}

TEST(WriteShortestList, JoinsTheSweepsTextsWithCommasOnEveryPath)
{
    std::vector<double> values;
    sweep([&](double value) { values.push_back(value); });
    // Lists of lengths around the vector width, starting at every alignment of the values.
    constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 2, 15, 16, 17, 3, 1000};
    for (const auto path : listPaths()) {
        SCOPED_TRACE(pathName(path));
        int mismatches = 0;
        std::size_t at = 0;
        for (std::size_t n = 0; at < values.size() && mismatches <= 10; ++n) {
            const std::size_t length = std::min(kLengths[n % std::size(kLengths)], values.size() - at);
            const std::span<const double> list(values.data() + at, length);
            at += length;
            const std::string expected = joined(list);
            const std::string written = listed(path, list, n % 7);
            if (written != expected && ++mismatches <= 10)
                ADD_FAILURE() << "wrote " << written << "\nfor   " << expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(WriteShortestList, WritesEveryKindOfValueInEveryLane)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double smallest = std::numeric_limits<double>::min();
    constexpr double largest = std::numeric_limits<double>::max();
    // Zeros, subnormals, the infinities and not-a-number, the ends of the quick path's range and their
    // neighbours, 17-digit doubles, and values where the fixed and exponent forms tie.
    const double specials[] = {0.0,
                               -0.0,
                               tiny,
                               -tiny,
                               std::nextafter(smallest, 0.0),
                               smallest,
                               -smallest,
                               largest,
                               -largest,
                               inf,
                               -inf,
                               nan,
                               -nan,
                               1e15,
                               -1e15,
                               9.999999999999999e14,
                               999999999999999.9,
                               std::nextafter(1e15, inf),
                               1e16,
                               1e14,
                               99999999999999.98,
                               1e-8,
                               std::nextafter(1e-8, 0.0),
                               std::nextafter(1e-8, inf),
                               9.99999999999999e-9,
                               1.00000000000001e-8,
                               1e-9,
                               1e-7,
                               1e-5,
                               1.5e-5,
                               0.0001,
                               0.00012,
                               0.001,
                               0.0123,
                               1e4,
                               1e5,
                               1234500,
                               123456789012345.0,
                               0.30000000000000004,
                               1.0 / 3.0,
                               static_cast<double>(0.1f),
                               1e22,
                               1e23,
                               1e-22,
                               2.5,
                               -0.05};
    std::mt19937_64 random(11);
    std::normal_distribution<double> component(0.0, 0.05);
    auto serverNumber = [&] {
        char text[32];
        return read(
            {text, std::to_chars(text, text + sizeof text, static_cast<float>(component(random))).ptr});
    };
    for (const auto path : listPaths()) {
        SCOPED_TRACE(pathName(path));
        EXPECT_EQ(listed(path, std::vector{0.1, -0.0, inf, 1e-5, nan, -2.0}, 0), "0.1,-0,inf,1e-05,nan,-2");
        EXPECT_EQ(listed(path, {}, 3), "");
        // Each special value alone and in each lane of lists of server floats.
        for (const double special : specials) {
            SCOPED_TRACE(special);
            for (const std::size_t length : {1, 2, 7, 8, 9, 16, 17}) {
                for (std::size_t lane = 0; lane < length; ++lane) {
                    std::vector<double> list(length);
                    for (double& x : list) x = serverNumber();
                    list[lane] = special;
                    EXPECT_EQ(listed(path, list, lane % 3), joined(list));
                }
            }
        }
        // Lists of nothing but special values, every run of them and from every start.
        for (std::size_t first = 0; first < std::size(specials); ++first) {
            for (const std::size_t length : {1, 8, 9, 24}) {
                std::vector<double> list;
                for (std::size_t i = 0; i < length; ++i)
                    list.push_back(specials[(first + i) % std::size(specials)]);
                EXPECT_EQ(listed(path, list, first % 5), joined(list));
            }
        }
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
