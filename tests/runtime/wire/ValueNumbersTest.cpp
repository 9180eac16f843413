// Numbers in the value tree: whole numbers past the signed 64-bit range, the number predicates, and
// how the JSON writer and the decoders take them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lumisk/wire/Coding.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::wire {
namespace {

// One past the largest signed 64-bit integer (2^63 - 1), so the smallest number the tree has to
// keep as unsignedInteger. A power of two has an exact double, which lets the comparisons with
// 9223372036854775808.0 below do without a tolerance.
constexpr std::uint64_t kTwoTo63 = 9223372036854775808u;

TEST(ValueNumbers, AnUnsignedWholeNumberIsAnIntegerWhereOneFits)
{
    struct Case {
        std::uint64_t number;
        Value::Type type;
        std::string json;
    };
    // The middle rows sit on either side of the switch: 2^63 - 1 is still an integer, and the next
    // number up is not.
    const Case cases[] = {
        {0, Value::Type::integer, "0"},
        {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), Value::Type::integer,
         "9223372036854775807"},
        {kTwoTo63, Value::Type::unsignedInteger, "9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), Value::Type::unsignedInteger, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        const Value value(c.number);
        EXPECT_EQ(value.type(), c.type) << c.json;
        EXPECT_TRUE(value.isNumber()) << c.json;
        EXPECT_EQ(toJson(value), c.json);
        // 2^64 - 1 has no exact double and rounds to 2^64. The expected side goes through the same
        // rounding cast, so strict equality still holds.
        EXPECT_EQ(value.toReal(), static_cast<double>(c.number)) << c.json;
        EXPECT_EQ(describe(value.type()), "an integer");
    }
    // A small unsigned number is stored as a plain integer, so it equals the same number built
    // from a signed one.
    EXPECT_EQ(Value(std::uint64_t{7}), Value(7));
    EXPECT_EQ(Value(kTwoTo63).asUnsigned(), kTwoTo63);
    // The same magnitude as a real is another value.
    EXPECT_NE(Value(kTwoTo63), Value(9223372036854775808.0));
}

TEST(ValueNumbers, PredicatesNameEachScalar)
{
    EXPECT_TRUE(Value(-3).isNumber());
    EXPECT_TRUE(Value(2.5).isNumber());
    EXPECT_EQ(Value(-3).toReal(), -3.0);
    EXPECT_EQ(Value(2.5).toReal(), 2.5);
    // The text "3" and Date{3} both carry a 3, yet neither counts as a number.
    for (const Value& other :
         {Value(), Value(true), Value("3"), Value(Date{3}), Value(Array{}), Value(Object{})})
        EXPECT_FALSE(other.isNumber()) << toJson(other);
    EXPECT_TRUE(Value(false).isBoolean());
    EXPECT_FALSE(Value(0).isBoolean());
    EXPECT_TRUE(Value("x").isString());
    EXPECT_FALSE(Value(Bytes{}).isString());
}

TEST(ValueNumbers, DecodersReadAnUnsignedWholeNumberAsARealOnly)
{
    auto real = decodeValue<double>(Value(kTwoTo63));
    ASSERT_TRUE(real.ok()) << real.error().message();
    EXPECT_EQ(*real, 9223372036854775808.0);

    // The decoder has to report an error here: a plain cast to int64 would turn 2^63 into a
    // negative number.
    auto integer = decodeValue<std::int64_t>(Value(kTwoTo63));
    ASSERT_FALSE(integer.ok());
    EXPECT_NE(integer.error().message().find("The number 9223372036854775808 does not fit an integer."),
              std::string::npos)
        << integer.error().message();
}

}  // namespace
}  // namespace lumisk::wire
