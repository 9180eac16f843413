// Embeddings as text: every double comes back to the bit, in the shortest form, and a table read on
// the work pool gives the rows that reading one text at a time gives.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lumisk/retrieval/EmbeddingText.hpp"

namespace lumisk::retrieval {
namespace {

using Limits = std::numeric_limits<double>;

std::vector<std::uint64_t> bitsOf(std::span<const double> values)
{
    std::vector<std::uint64_t> bits;
    for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

// Values a decimal reader gets wrong when it rounds twice or loses the sign or the subnormal range.
const std::vector<double>& hardValues()
{
    static const std::vector<double> values = {
        0.1,
        1.0 / 3.0,
        -0.25,
        1e-07,
        3.0,
        0.0,
        -0.0,
        1e-300,
        -1e-300,
        1e300,
        1e23,  // halfway-looking decimal
        Limits::max(),
        -Limits::max(),
        Limits::min(),                         // the smallest normal
        Limits::min() - Limits::denorm_min(),  // the largest subnormal
        Limits::denorm_min(),
        -Limits::denorm_min(),
        1.2345678901234567e-310,
        9007199254740993.0,     // 2^53 + 1, as the double nearest it
        9223372036854775808.0,  // 2^63
        static_cast<double>(0.1f),
        static_cast<double>(-3.4028235e38f),
        123456789012345678901234567890.0,
    };
    return values;
}

TEST(EmbeddingTextTest, EveryValueReadsBackToTheBitInTheShortestForm)
{
    std::string text;
    appendEmbeddingText(text, hardValues());
    // The text is the shortest form of each value, joined by ", ".
    std::string expected;
    for (const double v : hardValues()) {
        char number[32];
        if (!expected.empty()) expected += ", ";
        expected.append(number, std::to_chars(number, number + sizeof number, v).ptr);
    }
    EXPECT_EQ(text, expected);

    const auto read = readEmbeddingText(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(bitsOf(*read), bitsOf(hardValues()));

    // Random bit patterns: every finite double there is, not only the ones picked above.
    std::mt19937_64 random(11);
    std::vector<double> any;
    while (any.size() < 20'000) {
        const double v = std::bit_cast<double>(random());
        if (std::isfinite(v)) any.push_back(v);
    }
    text.clear();
    appendEmbeddingText(text, any);
    const auto readAny = readEmbeddingText(text);
    ASSERT_TRUE(readAny);
    EXPECT_EQ(bitsOf(*readAny), bitsOf(any));
}

TEST(EmbeddingTextTest, TextsByCase)
{
    struct Case {
        std::string text;
        std::optional<std::vector<double>> values;
    };
    const double inf = Limits::infinity();
    const Case cases[] = {
        {"", std::vector<double>{}},
        {"0.5, -0.25, 1, 1e-07, -0", std::vector<double>{0.5, -0.25, 1, 1e-07, -0.0}},
        {"1e+300, 5e-324", std::vector<double>{1e300, Limits::denorm_min()}},
        // Beyond the range of a double: read as strtod reads it.
        {"1e400, -1e400, 1e-400, -1e-400", std::vector<double>{inf, -inf, 0.0, -0.0}},
        {"2.4703282292062328e-324", std::vector<double>{Limits::denorm_min()}},  // rounds up to it
        // Anything but decimals separated by ", " exactly.
        {"1,2", std::nullopt},
        {"1,  2", std::nullopt},
        {"1 , 2", std::nullopt},
        {"1, ", std::nullopt},
        {"1, 2, ", std::nullopt},
        {", 1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"1, , 2", std::nullopt},
        {"1, x", std::nullopt},
        {"1e", std::nullopt},
        {"1e400x", std::nullopt},
        {"0.5;0.25", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = readEmbeddingText(c.text);
        ASSERT_EQ(read.has_value(), c.values.has_value());
        if (read) {
            EXPECT_EQ(bitsOf(*read), bitsOf(*c.values));
        }
    }
}

TEST(EmbeddingTextTest, TableRowsAreThoseOfOneTextAtATime)
{
    // Enough texts for many parts on the work pool, of varied lengths, with empty and unreadable ones.
    std::mt19937_64 random(3);
    std::normal_distribution<double> component;
    std::vector<std::string> texts;
    for (int i = 0; i < 3'000; ++i) {
        std::vector<double> values(static_cast<std::size_t>(i % 7 == 0 ? 0 : 1 + i % 97));
        for (double& v : values) v = component(random);
        if (i % 11 == 0 && !values.empty()) values.front() = hardValues()[i % hardValues().size()];
        std::string text;
        appendEmbeddingText(text, values);
        if (i % 13 == 5) text += ",";  // no longer a list
        // More separators than values could fill: the table must not give such a text the room its
        // commas ask for (rows after it would lie past the block).
        if (i % 17 == 3) text = std::string(64, ',');
        if (i % 19 == 4) text = ", , , , , , , ,";
        texts.push_back(std::move(text));
    }
    std::vector<std::string_view> views(texts.begin(), texts.end());
    const EmbeddingTable table = readEmbeddingTexts(views);
    ASSERT_EQ(table.size(), texts.size());
    std::size_t unreadable = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto one = readEmbeddingText(texts[i]);
        if (!one) ++unreadable;
        EXPECT_EQ(bitsOf(table[i]), bitsOf(one.value_or(std::vector<double>())));
    }
    EXPECT_GT(unreadable, 0u);
    EXPECT_EQ(readEmbeddingTexts({}).size(), 0u);
}

}  // namespace
}  // namespace lumisk::retrieval
