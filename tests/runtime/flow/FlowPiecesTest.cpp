// The flow engine's pieces on their own: branch tests, the texts agents read, placeholders, history
// trimming, the printed lines and the digest that keys kept turns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/flow/BranchTest.hpp"
#include "lumisk/flow/ConversationHistory.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/flow/TurnCache.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"
#include "support/LongBranch.hpp"
#include "support/TempDir.hpp"

namespace lumisk::flow {
namespace {

using wire::Value;
using Op = wire::WireBranchOperator;

// Read as the engine reads a run input and a model's reply: numbers keep their texts.
Value json(std::string_view text)
{
    // Repeated keys are refused, so a row that names a key twice fails here instead of testing one
    // of the two values by chance.
    Result<Value> value = wire::parseJsonAsWritten(text, wire::RepeatedKeys::refused);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

// What the first agent reads of a run input given as this text.
std::string inputText(std::string_view text)
{
    return runInputText(json(text));
}

// One row of a branch table: the test of field against value on output, whether it holds, and the
// sentence that explains it. The detail is compared character for character, blanks included.
struct BranchCase {
    std::string output;  // the previous agent's output as JSON
    std::string field;
    Op op;
    std::string value;
    bool holds;
    std::string detail;
};

// A row on field "n" whose detail is the one the runner writes.
BranchCase onN(const std::string& output, Op op, const std::string& value, bool holds, const std::string& got)
{
    // The output goes into the object as it stands, so a string needs its own JSON quotes while
    // got has none: the output "inf" in quotes, tested for equals Infinity, makes {"n":"inf"} and
    // expects "n equals Infinity (got inf) -> true". An empty value doesn't fit this helper: it
    // would leave two blanks before "(got", where the rows with an empty value expect one.
    return {R"({"n":)" + output + "}",
            "n",
            op,
            value,
            holds,
            "n " + std::string(wire::textOf(op)) + " " + value + " (got " + got + ") -> " +
                (holds ? "true" : "false")};
}

// A hexadecimal integer of 40 digits, 2^160 − 1, and its decimal.
const std::string kHex40 = "0x" + std::string(40, 'f');
const std::string kHex40Decimal = "1461501637330902918203684832716283019655932542975";

// Each row is decided twice, once with no stop token and once with a live one, and both must
// agree. Besides the verdict, the detail pins how a value is shown: as the output wrote it, such
// as 0.10 or 1e23, not as a normalised number.
TEST(BranchTest, EveryOperatorDecidesAsTheRunnerSays)
{
    // JSON has no hexadecimal numbers, so the field has to carry one as a string, with the quotes
    // as part of the JSON text.
    const std::string str = '"' + kHex40 + '"';
    // 10^99999 + 1: 100,000 digits, past every double.
    const std::string huge = "1" + std::string(99'998, '0') + "1";
    // 9007199254740992 and 9007199254740993 are 2^53 and 2^53 + 1, which round to the same double,
    // so a comparison by doubles would call them equal where the rows want false. A blank beside a
    // number makes it plain text: 1e2 equals "100" but not " 100 ". Text that is no number, and
    // nan, is neither greater nor less in these rows, so both orders give false, while inf takes
    // part as a number.
    const BranchCase cases[] = {
        // equals: text, numbers, booleans
        {R"({"intent":"refund"})", "intent", Op::equals, "refund", true,
         "intent equals refund (got refund) -> true"},
        {R"({"intent":"Refund"})", "intent", Op::equals, "refund", false,
         "intent equals refund (got Refund) -> false"},
        {R"({"amount":100})", "amount", Op::equals, "100.0", true, "amount equals 100.0 (got 100) -> true"},
        {R"({"amount":"1e2"})", "amount", Op::equals, "100", true, "amount equals 100 (got 1e2) -> true"},
        {R"({"amount":256})", "amount", Op::equals, "0x100", true, "amount equals 0x100 (got 256) -> true"},
        {R"({"amount":"1e2"})", "amount", Op::equals, " 100 ", false,
         "amount equals  100  (got 1e2) -> false"},
        // the same text on both sides is equal, whatever it reads as, and neither side is the greater
        {R"({"amount":"nan"})", "amount", Op::equals, "nan", true, "amount equals nan (got nan) -> true"},
        onN(R"("NaN")", Op::equals, "NaN", true, "NaN"),
        onN(R"("NaN")", Op::greaterThan, "NaN", false, "NaN"),
        onN(R"("NaN")", Op::lessThan, "NaN", false, "NaN"),
        onN(R"("nan")", Op::equals, "NaN", false, "nan"),
        onN(R"("NaN")", Op::equals, "1", false, "NaN"),
        onN(R"("inf")", Op::equals, "inf", true, "inf"),
        onN(R"("inf")", Op::equals, "Infinity", true, "inf"),
        onN(R"("inf")", Op::greaterThan, "inf", false, "inf"),
        onN(R"("-inf")", Op::lessThan, "-1e400", true, "-inf"),
        onN(R"("n/a")", Op::equals, "n/a", true, "n/a"),
        onN(R"("n/a")", Op::lessThan, "n/a", false, "n/a"),
        onN(R"({"a":[1,"x"]})", Op::equals, R"({"a":[1,"x"]})", true, R"({"a":[1,"x"]})"),
        // hexadecimal integers against each other: by their significant digits, in either case
        onN(R"("0x00FF")", Op::equals, "0xff", true, "0x00FF"),
        onN(str, Op::equals, "0X" + std::string(40, 'F'), true, kHex40),
        onN(str, Op::lessThan, "0x1" + std::string(40, '0'), true, kHex40),
        onN(str, Op::greaterThan, "0x" + std::string(39, 'f') + "e", true, kHex40),
        onN('"' + std::string("-") + kHex40 + '"', Op::lessThan, "-0x" + std::string(39, 'f') + "e", true,
            "-" + kHex40),
        onN(R"("-0x0")", Op::equals, "0x000", true, "-0x0"),
        // hexadecimal integers against decimals, across 2^53, 2^64 and past every double
        onN(R"("0x20000000000001")", Op::equals, "9007199254740993", true, "0x20000000000001"),
        onN(R"("0x20000000000001")", Op::equals, "9007199254740992", false, "0x20000000000001"),
        onN("9007199254740993", Op::equals, "0x20000000000001", true, "9007199254740993"),
        onN("9007199254740992.5", Op::lessThan, "0x20000000000001", true, "9007199254740992.5"),
        onN(R"("0x10000000000000000")", Op::equals, "18446744073709551616", true, "0x10000000000000000"),
        onN(R"("0x10000000000000000")", Op::greaterThan, "18446744073709551615", true, "0x10000000000000000"),
        onN("18446744073709551615", Op::lessThan, "0x10000000000000000", true, "18446744073709551615"),
        onN(R"("0x10000000000000000")", Op::equals, "1.8446744073709551616e19", true, "0x10000000000000000"),
        onN(str, Op::equals, kHex40Decimal, true, kHex40),
        onN(kHex40Decimal, Op::equals, kHex40, true, kHex40Decimal),
        onN(str, Op::lessThan, kHex40Decimal + ".5", true, kHex40),
        onN(str, Op::greaterThan, "1461501637330902918203684832716283019655932542974.999", true, kHex40),
        onN(str, Op::lessThan, "1.4615016373309029182036848327162830196559325429751e48", true, kHex40),
        onN(str, Op::lessThan, "1.462e48", true, kHex40),
        onN(str, Op::greaterThan, "1.461e48", true, kHex40),
        onN(str, Op::lessThan, "1.4615017e48", true, kHex40),
        onN(str, Op::greaterThan, "1.4615016e48", true, kHex40),
        onN(str, Op::greaterThan, "1e47", true, kHex40),
        onN(str, Op::lessThan, "1e49", true, kHex40),
        onN(str, Op::lessThan, "1e400", true, kHex40),
        onN(str, Op::greaterThan, "-1e400", true, kHex40),
        onN(str, Op::greaterThan, "1e-400", true, kHex40),
        onN(str, Op::lessThan, "inf", true, kHex40),
        onN(str, Op::greaterThan, "-inf", true, kHex40),
        onN(str, Op::lessThan, "nan", false, kHex40),
        onN(str, Op::greaterThan, "nan", false, kHex40),
        onN(str, Op::lessThan, "0x1p160", true, kHex40),
        onN(str, Op::greaterThan, "0x1.fffffffffffffp159", true, kHex40),
        onN("1e400", Op::greaterThan, kHex40, true, "1e400"),
        // numbers past a double's range, as the model wrote them
        onN("1e400", Op::lessThan, "1e401", true, "1e400"),
        onN("1e400", Op::equals, "10e399", true, "1e400"),
        onN("1e400", Op::equals, "1e401", false, "1e400"),
        onN("1e400", Op::lessThan, "inf", true, "1e400"),
        onN("-1e400", Op::lessThan, "-1e399", true, "-1e400"),
        onN("-1e400", Op::greaterThan, "-inf", true, "-1e400"),
        onN("1e99999999999999999999", Op::greaterThan, "1e400", true, "1e99999999999999999999"),
        onN("1e-400", Op::greaterThan, "1e-401", true, "1e-400"),
        onN("1e-400", Op::equals, "0", false, "1e-400"),
        onN(huge, Op::greaterThan, "1e99999", true, huge),
        onN(huge, Op::lessThan, "1e100000", true, huge),
        onN(huge, Op::equals, huge, true, huge),
        {R"({"amount":100.5})", "amount", Op::equals, "100", false, "amount equals 100 (got 100.5) -> false"},
        {R"({"urgent":true})", "urgent", Op::equals, "true", true, "urgent equals true (got true) -> true"},
        {R"({"urgent":true})", "urgent", Op::equals, "TRUE", true, "urgent equals TRUE (got true) -> true"},
        {R"({"urgent":false})", "urgent", Op::equals, "true", false,
         "urgent equals true (got false) -> false"},
        {R"({"urgent":false})", "urgent", Op::equals, "no", false, "urgent equals no (got false) -> false"},
        {R"({"tags":["a"]})", "tags", Op::equals, R"(["a"])", true,
         R"(tags equals ["a"] (got ["a"]) -> true)"},
        {R"({"intent":"refund"})", "missing", Op::equals, "", false, "missing equals (got nothing) -> false"},
        // numbers as the output wrote them, compared as numbers
        {R"({"amount":100000.0})", "amount", Op::equals, "100000", true,
         "amount equals 100000 (got 100000.0) -> true"},
        {R"({"amount":-0})", "amount", Op::equals, "0", true, "amount equals 0 (got -0) -> true"},
        {R"({"amount":0.10})", "amount", Op::equals, "0.1", true, "amount equals 0.1 (got 0.10) -> true"},
        // integers past 2^53 and ids of 19 and 30 digits compare exactly, with integers and reals alike
        {R"({"orderId":9007199254740992})", "orderId", Op::equals, "9007199254740993", false,
         "orderId equals 9007199254740993 (got 9007199254740992) -> false"},
        {R"({"orderId":9007199254740993})", "orderId", Op::equals, "9007199254740993", true,
         "orderId equals 9007199254740993 (got 9007199254740993) -> true"},
        {R"({"orderId":"9007199254740993"})", "orderId", Op::equals, "9007199254740992.0", false,
         "orderId equals 9007199254740992.0 (got 9007199254740993) -> false"},
        {R"({"orderId":9007199254740992.0})", "orderId", Op::equals, "9007199254740992", true,
         "orderId equals 9007199254740992 (got 9007199254740992.0) -> true"},
        {R"({"id":1234567890123456789})", "id", Op::equals, "1234567890123456788", false,
         "id equals 1234567890123456788 (got 1234567890123456789) -> false"},
        {R"({"id":18446744073709551615})", "id", Op::equals, "18446744073709551614", false,
         "id equals 18446744073709551614 (got 18446744073709551615) -> false"},
        {R"({"id":123456789012345678901234567890})", "id", Op::equals, "123456789012345678901234567891",
         false, "id equals 123456789012345678901234567891 (got 123456789012345678901234567890) -> false"},
        {R"({"id":123456789012345678901234567890})", "id", Op::equals, "1.2345678901234567890123456789e29",
         true, "id equals 1.2345678901234567890123456789e29 (got 123456789012345678901234567890) -> true"},
        {R"({"amount":0.1})", "amount", Op::equals, "0.100", true, "amount equals 0.100 (got 0.1) -> true"},
        {R"({"amount":1e23})", "amount", Op::equals, "100000000000000000000000", true,
         "amount equals 100000000000000000000000 (got 1e23) -> true"},
        {R"({"orderId":9007199254740993})", "orderId", Op::greaterThan, "9007199254740992", true,
         "orderId greaterThan 9007199254740992 (got 9007199254740993) -> true"},
        {R"({"orderId":9007199254740992})", "orderId", Op::greaterThan, "9007199254740993", false,
         "orderId greaterThan 9007199254740993 (got 9007199254740992) -> false"},
        {R"({"orderId":9007199254740992})", "orderId", Op::lessThan, "9007199254740993", true,
         "orderId lessThan 9007199254740993 (got 9007199254740992) -> true"},
        {R"({"orderId":9007199254740993})", "orderId", Op::lessThan, "9007199254740992.5", false,
         "orderId lessThan 9007199254740992.5 (got 9007199254740993) -> false"},
        {R"({"orderId":-9007199254740993})", "orderId", Op::lessThan, "-9007199254740992", true,
         "orderId lessThan -9007199254740992 (got -9007199254740993) -> true"},
        {R"({"id":9223372036854775807})", "id", Op::lessThan, "9223372036854775808", true,
         "id lessThan 9223372036854775808 (got 9223372036854775807) -> true"},
        {R"({"id":123456789012345678901234567890})", "id", Op::lessThan, "123456789012345678901234567891",
         true, "id lessThan 123456789012345678901234567891 (got 123456789012345678901234567890) -> true"},
        {R"({"id":"123456789012345678901234567892"})", "id", Op::greaterThan,
         "123456789012345678901234567891", true,
         "id greaterThan 123456789012345678901234567891 (got 123456789012345678901234567892) -> true"},
        {R"({"id":-123456789012345678901234567892})", "id", Op::greaterThan,
         "-123456789012345678901234567891", false,
         "id greaterThan -123456789012345678901234567891 (got -123456789012345678901234567892) -> false"},
        {R"({"amount":"1e400"})", "amount", Op::lessThan, "1e401", true,
         "amount lessThan 1e401 (got 1e400) -> true"},
        {R"({"amount":"0x20000000000001"})", "amount", Op::greaterThan, "9007199254740992", true,
         "amount greaterThan 9007199254740992 (got 0x20000000000001) -> true"},
        // contains: case-insensitive substring
        {R"({"reason":"Parcel LOST in transit"})", "reason", Op::contains, "lost", true,
         "reason contains lost (got Parcel LOST in transit) -> true"},
        {R"({"reason":"ÉTÉ"})", "reason", Op::contains, "été", true, "reason contains été (got ÉTÉ) -> true"},
        {R"({"reason":"damaged"})", "reason", Op::contains, "lost", false,
         "reason contains lost (got damaged) -> false"},
        {R"({"count":1234})", "count", Op::contains, "23", true, "count contains 23 (got 1234) -> true"},
        {R"({"amount":0.10})", "amount", Op::contains, "0.10", true,
         "amount contains 0.10 (got 0.10) -> true"},
        {R"({})", "reason", Op::contains, "lost", false, "reason contains lost (got nothing) -> false"},
        // isEmpty: missing, null, blank text, empty array
        {R"({})", "notes", Op::isEmpty, "", true, "notes isEmpty (got nothing) -> true"},
        {R"({"notes":null})", "notes", Op::isEmpty, "", true, "notes isEmpty (got null) -> true"},
        {R"({"notes":" \n\t"})", "notes", Op::isEmpty, "", true, "notes isEmpty (got  \n\t) -> true"},
        {R"({"notes":[]})", "notes", Op::isEmpty, "", true, "notes isEmpty (got []) -> true"},
        {R"({"notes":"x"})", "notes", Op::isEmpty, "", false, "notes isEmpty (got x) -> false"},
        {R"({"notes":{}})", "notes", Op::isEmpty, "", false, "notes isEmpty (got {}) -> false"},
        {R"({"notes":0})", "notes", Op::isEmpty, "", false, "notes isEmpty (got 0) -> false"},
        {R"("plain text")", "notes", Op::isEmpty, "", true, "notes isEmpty (got nothing) -> true"},
        // greaterThan / lessThan: numeric only
        {R"({"amount":250})", "amount", Op::greaterThan, "100", true,
         "amount greaterThan 100 (got 250) -> true"},
        {R"({"amount":"250.5"})", "amount", Op::greaterThan, "+100", true,
         "amount greaterThan +100 (got 250.5) -> true"},
        {R"({"amount":100})", "amount", Op::greaterThan, "100", false,
         "amount greaterThan 100 (got 100) -> false"},
        {R"({"amount":-3})", "amount", Op::lessThan, "0", true, "amount lessThan 0 (got -3) -> true"},
        {R"({"id":123456789012345678901234567890})", "id", Op::greaterThan, "1e29", true,
         "id greaterThan 1e29 (got 123456789012345678901234567890) -> true"},
        {R"({"amount":1e-400})", "amount", Op::lessThan, "1e-300", true,
         "amount lessThan 1e-300 (got 1e-400) -> true"},
        {R"({"amount":"many"})", "amount", Op::greaterThan, "1", false,
         "amount greaterThan 1 (got many) -> false"},
        {R"({"amount":5})", "amount", Op::lessThan, "ten", false, "amount lessThan ten (got 5) -> false"},
        {R"({"amount":"inf"})", "amount", Op::greaterThan, "1", true,
         "amount greaterThan 1 (got inf) -> true"},
        {R"({"amount":"nan"})", "amount", Op::lessThan, "1", false, "amount lessThan 1 (got nan) -> false"},
        {R"({"amount":"nan"})", "amount", Op::greaterThan, "1", false,
         "amount greaterThan 1 (got nan) -> false"},
        {R"({"amount":"0x10"})", "amount", Op::greaterThan, "1", true,
         "amount greaterThan 1 (got 0x10) -> true"},
        {R"({"amount":5})", "amount", Op::lessThan, "0x100", true, "amount lessThan 0x100 (got 5) -> true"},
        {R"({"amount":5})", "amount", Op::lessThan, "inf", true, "amount lessThan inf (got 5) -> true"},
        {R"({"amount":5})", "amount", Op::lessThan, " 10", false, "amount lessThan  10 (got 5) -> false"},
        {R"({"amount":" 3"})", "amount", Op::lessThan, "10", false, "amount lessThan 10 (got  3) -> false"},
        {R"({"amount":"+-3"})", "amount", Op::lessThan, "0", false, "amount lessThan 0 (got +-3) -> false"},
        {R"({"amount":true})", "amount", Op::greaterThan, "0", false,
         "amount greaterThan 0 (got true) -> false"},
        {R"({})", "amount", Op::lessThan, "1", false, "amount lessThan 1 (got nothing) -> false"},
        {R"(["amount"])", "amount", Op::lessThan, "1", false, "amount lessThan 1 (got nothing) -> false"},
    };
    // A stop token that is never raised changes nothing.
    const CancelToken live = CancelToken::make();
    for (const BranchCase& c : cases) {
        const BranchDecision decision = decideBranch(json(c.output), c.field, c.op, c.value);
        // Cut to 200 characters, since one row's number has 100,000 digits and this message would
        // print it whole.
        EXPECT_EQ(decision.holds, c.holds) << c.output.substr(0, 200) << " " << c.field << " "
                                           << wire::textOf(c.op) << " " << c.value.substr(0, 200);
        EXPECT_EQ(decision.detail, c.detail);
        EXPECT_FALSE(decision.stopped);
        const BranchDecision watched = decideBranch(json(c.output), c.field, c.op, c.value, live);
        EXPECT_EQ(watched.holds, decision.holds) << c.output.substr(0, 200) << " " << c.value.substr(0, 200);
        // The line has no literal in the table; it is only held to be the same with and without a
        // token.
        EXPECT_EQ(watched.line, decision.line);
        EXPECT_FALSE(watched.stopped);
    }
}

// "contains" searches the field's text a window of a megabyte at a time: a value found across a
// window's end, at either end of the text or nowhere, and values longer than a window.
TEST(BranchTest, ContainsFindsTheValueAnywhereInALongField)
{
    // The rows are placed relative to this size, 1,048,576 bytes. If the search takes another
    // window, change it here too, or the rows no longer cross a window's end.
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    const auto withAt = [](std::string text, std::size_t at, std::string_view what) {
        return text.replace(at, what.size(), what);
    };
    const std::string plain(3 * kWindow + 100, 'a');
    const std::string lost = "Lost";
    // At kWindow - 2, "Lo" ends the first window and "st" begins the second; at 3 * kWindow - 1
    // only the "L" is in the third window and the rest lies in the 100 characters after it. A
    // value of 2 * kWindow + 1 characters can't fit in one window at all. The last two rows are
    // the extremes: a value one character longer than the text isn't found, and an empty one is.
    struct Case {
        const char* name;
        std::string text;
        std::string value;
        bool holds;
    } const cases[] = {
        {"at the start", withAt(plain, 0, lost), "lost", true},
        {"across the first window's end", withAt(plain, kWindow - 2, lost), "lost", true},
        {"at the second window's start", withAt(plain, kWindow, lost), "LOST", true},
        {"across the last window's end", withAt(plain, 3 * kWindow - 1, lost), "lost", true},
        {"at the end", withAt(plain, plain.size() - lost.size(), lost), "lost", true},
        {"nowhere", plain, "lost", false},
        {"longer than a window, at the end", withAt(plain, plain.size() - 1, "b"),
         std::string(2 * kWindow, 'a') + "b", true},
        {"longer than a window, nowhere", plain, std::string(2 * kWindow, 'a') + "b", false},
        {"the whole text", plain, plain, true},
        {"longer than the text", plain, plain + "a", false},
        {"empty", plain, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value output(wire::Object{{"n", Value(c.text)}});
        EXPECT_EQ(decideBranch(output, "n", Op::contains, c.value).holds, c.holds);
    }
}

// A raised stop token ends a test before it is decided, whatever it compares: the decision says so,
// holds nothing and has no texts.
TEST(BranchTest, RaisedStopLeavesTheTestUndecided)
{
    // Cancelled before the first call, so the outcome doesn't hang on how fast a comparison runs.
    const CancelToken stop = CancelToken::make();
    stop.cancel();
    const std::string hex = test::longBranchHex();
    const std::string decimal = test::longBranchDecimal();
    // The hexadecimal fields are JSON strings and the decimal one is a bare JSON number, so both
    // ways a number can arrive are stopped. The last row would hold if it were decided, as refund
    // equals refund, so its false shows that the token counts even for a test with next to no
    // work.
    struct Case {
        const char* name;
        std::string output;
        Op op;
        std::string value;
    } const cases[] = {
        {"a long hexadecimal field against a decimal", R"({"n":")" + hex + R"("})", Op::equals, decimal},
        {"a long hexadecimal field, greater", R"({"n":")" + hex + R"("})", Op::greaterThan, decimal},
        {"a long decimal field against a hexadecimal", R"({"n":)" + decimal + "}", Op::lessThan, hex},
        {"a long text", R"({"n":")" + std::string(4 << 20, 'a') + R"("})", Op::contains, "b"},
        {"a short text", R"({"n":"refund"})", Op::equals, "refund"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BranchDecision decision = decideBranch(json(c.output), "n", c.op, c.value, stop);
        // A stopped test and one decided as false both have holds at false; only this flag tells
        // them apart, so it has to be looked at before the verdict is used.
        EXPECT_TRUE(decision.stopped);
        EXPECT_FALSE(decision.holds);
        EXPECT_EQ(decision.detail, "");
        EXPECT_EQ(decision.line, "");
    }
}

// The decimal digits of a hexadecimal integer's digits, worked out digit by digit.
std::string decimalOfHex(std::string_view hex)
{
    // Multiplies the number so far by 16 and adds the next digit, as on paper. For "1f", the 1
    // gives {1}; then 1 * 16 + 15 = 31 leaves 1 and carries 3, which gives {1, 3}, read backwards
    // as "31".
    std::vector<int> digits{0};  // least significant first
    for (const char c : hex) {
        // Expects only 0-9, a-f and A-F, with no 0x in front. Setting bit 0x20 turns a capital
        // letter into its small one, so A and a both give 10. The digit's value enters the loop
        // below as the first carry.
        int carry = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        for (int& d : digits) {
            const int v = d * 16 + carry;
            d = v % 10;
            carry = v / 10;
        }
        // The carry left after the last digit can be as large as 15, hence a loop and not one
        // push: for "9f", 9 * 16 + 15 = 159 leaves 9 and carries 15, pushed as 5 and then 1.
        for (; carry > 0; carry /= 10) digits.push_back(carry % 10);
    }
    while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
    std::string text;
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) text += static_cast<char>('0' + *d);
    return text;
}

// A hexadecimal integer against its own decimal in every form a branch value may take, across the
// lengths where a 64-bit word, a double's digits and the leading digits the comparison takes run out:
// equal where they are equal, and ordered by the last digit where they differ only there.
TEST(BranchTest, HexadecimalIntegersOrderAgainstTheirDecimalsInEveryForm)
{
    // Thirteen hexadecimal digits are 52 bits, which a double holds exactly, and fourteen can pass
    // its 53; sixteen fill a 64-bit word and seventeen overflow it. Three hundred digits are about
    // 1,200 bits, past the largest double, which lies just under 2^1024.
    for (const std::size_t length : {1u, 2u, 13u, 14u, 15u, 16u, 17u, 18u, 40u, 100u, 300u}) {
        std::string hex;
        // Steps through the 32 digits seven places at a time; seven and 32 share no factor, so 32
        // different positions are read before one comes again. The digits are the same in every
        // run, and a longer number begins with the shorter ones: "7", then "74".
        for (std::size_t i = 0; i < length; ++i) hex += "9e3779b97f4a7c15f39cc0605cedc834"[(i * 7 + 3) % 32];
        // A zero in front would leave the number with fewer significant digits than the length
        // asks for.
        if (hex[0] == '0') hex[0] = 'c';
        const std::string d = decimalOfHex(hex);
        // One less than the number of digits, since one digit stands before the point: 0x74 is
        // 116, so the exponent is e2 and the scientific form 1.16e2. For the single digit 7 the
        // form is 7.e0, with nothing after the point, and that has to read as a number too.
        const std::string exponent = "e" + std::to_string(d.size() - 1);
        const std::string scientific = d.substr(0, 1) + "." + d.substr(1) + exponent;
        // The value cut off after seven digits, so never above it: 1234567890 would become
        // 1.234567e9, which is 890 less.
        const std::string seven = d.substr(0, 1) + "." + d.substr(1, 6) + exponent;
        // True when a digit other than zero was cut off, so that the field is greater than its
        // seven-digit form. Otherwise the two are equal and neither greater nor less holds;
        // numbers of up to seven digits lose nothing.
        const bool pastSeven = d.size() > 7 && d.find_first_not_of('0', 7) != std::string::npos;
        const std::string field = "\"0x" + hex + '"';
        const std::string negative = "\"-0x" + hex + '"';
        const std::string got = "0x" + hex;
        SCOPED_TRACE(got + " = " + d);
        // Each changed decimal moves the value in a known direction: with 116 for d, d + "e-1" is
        // 11.6, d + "0" is 1160, "1" + d is 1116 and d + ".000001" is barely above. Below zero the
        // order turns round, so -116 is greater than -116.5. The scientific form is also tried for
        // greater and less, where a comparison that rounds one side would give itself away.
        const BranchCase cases[] = {
            onN(field, Op::equals, d, true, got),
            onN(d, Op::equals, got, true, d),
            onN(field, Op::equals, d + ".0", true, got),
            onN(field, Op::equals, scientific, true, got),
            onN(field, Op::greaterThan, scientific, false, got),
            onN(field, Op::lessThan, scientific, false, got),
            onN(field, Op::lessThan, d + ".000001", true, got),
            onN(field, Op::greaterThan, d + "e-1", true, got),
            onN(field, Op::lessThan, d + "0", true, got),
            onN(field, Op::lessThan, "1" + d, true, got),
            onN(field, Op::greaterThan, seven, pastSeven, got),
            onN(field, Op::lessThan, seven, false, got),
            onN(negative, Op::greaterThan, "-" + d + ".5", true, "-" + got),
            onN(negative, Op::lessThan, "-" + scientific, false, "-" + got),
            onN(negative, Op::equals, "-" + scientific, true, "-" + got),
        };
        for (const BranchCase& c : cases) {
            const BranchDecision decision = decideBranch(json(c.output), c.field, c.op, c.value);
            EXPECT_EQ(decision.holds, c.holds) << c.output << " " << wire::textOf(c.op) << " " << c.value;
            EXPECT_EQ(decision.detail, c.detail);
        }
    }
}

TEST(FlowValuesTest, RunInputAndOutputsReadAsAgentsSeeThem)
{
    EXPECT_EQ(inputText(R"("just text")"), "just text");
    EXPECT_EQ(inputText(R"({"request":"Where is my parcel?"})"), "Where is my parcel?");
    // A lone field is reduced to its text only when it is a string; a number keeps its object, and
    // so do two fields, even if both are strings.
    EXPECT_EQ(inputText(R"({"count":3})"), "{\n  \"count\": 3\n}");
    EXPECT_EQ(inputText(R"({"a":"x","b":"y"})"), "{\n  \"a\": \"x\",\n  \"b\": \"y\"\n}");
    EXPECT_EQ(inputText(R"({})"), "{}");

    EXPECT_EQ(prettyJson(json(R"({"a":[1,{"b":null}],"c":{},"d":[],"e":1.5,"f":"q\"uote"})")),
              "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": [],\n"
              "  \"e\": 1.5,\n  \"f\": \"q\\\"uote\"\n}");
    // An agent's input and an output differ in layout only: an object is indented for the agent
    // and compact on one line as an output, while a string is its own text in both, without quotes
    // or escapes.
    EXPECT_EQ(agentInputText(Value("refund")), "refund");
    EXPECT_EQ(agentInputText(json(R"({"x":true})")), "{\n  \"x\": true\n}");
    EXPECT_EQ(outputText(json(R"({"x":true,"y":[1,2]})")), R"({"x":true,"y":[1,2]})");
    EXPECT_EQ(outputText(Value("a\nb")), "a\nb");

    // A tool's response that parses as JSON is laid out anew like an agent's input, and other text
    // goes through as it came. "{broken" starts like an object but doesn't parse, so it is kept as
    // text and causes no error.
    EXPECT_EQ(toolResponseText(R"({"ticket": "T-1"})"), "{\n  \"ticket\": \"T-1\"\n}");
    EXPECT_EQ(toolResponseText("Order shipped"), "Order shipped");
    EXPECT_EQ(toolResponseText("{broken"), "{broken");
}

// Indenting every line by its depth would make a deep value's text grow with the square of its depth:
// past wire::kIndentedLevels levels a value is written compactly on its line.
TEST(FlowValuesTest, DeepValuesAreIndentedToALimitThenWrittenCompactly)
{
    const auto nested = [](std::size_t levels, std::string_view inner) {
        return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
    };
    const std::size_t limit = wire::kIndentedLevels;
    // Built from the limit by rule, so a change of kIndentedLevels needs no change here. Level 0
    // opens with a line feed and two blanks, level 1 with four, and so on; the two arrays past the
    // limit and the object in them stay on one line; then each closing bracket stands two blanks
    // further out, down to none for the outermost.
    std::string expected;
    for (std::size_t level = 0; level < limit; ++level) expected += "[\n" + std::string((level + 1) * 2, ' ');
    expected += nested(2, "1,{\"a\":[]}");
    for (std::size_t level = limit; level-- > 0;) expected += "\n" + std::string(level * 2, ' ') + "]";
    EXPECT_EQ(prettyJson(json(nested(limit + 2, R"(1,{"a":[]})"))), expected);

    // The deepest a reader takes, the innermost object and array included.
    for (const std::size_t levels : {std::size_t{20'000}, wire::kMaxNesting - 2}) {
        SCOPED_TRACE(levels);
        const std::string text = nested(levels, R"({"deepest":[1.5,2]})");
        const std::string pretty = inputText(text);
        // With L indented levels the layout adds L(L + 1) blanks on the way in, L(L - 1) on the
        // way out and 2L line feeds, together 2L^2 + 2L, which is under 4L^2 for a limit above
        // one, however deep the value is. Indenting all of 20,000 levels would add some 800
        // million characters.
        EXPECT_LT(pretty.size(), text.size() + limit * limit * 4);
        // These six characters close the two outermost arrays, still indented on lines of their
        // own.
        EXPECT_EQ(pretty.substr(pretty.size() - 6), "\n  ]\n]");
    }
}

TEST(FlowValuesTest, ContextPlaceholdersFillKnownFieldsOnly)
{
    // This set decides which names are placeholders, and the context gives their values. The two
    // differ on purpose: missing is known but unset and gives an empty text, as does nothing,
    // which is set to null, while unknownButSet has a value but isn't known, so its placeholder
    // stays as written.
    const std::set<std::string, std::less<>> known{"tier", "count", "missing", "nested", "nothing"};
    FlowContext context;
    context.emplace("tier", Value("gold"));
    context.emplace("count", Value(3));
    context.emplace("nested", json(R"({"a":[1,"b"]})"));
    context.emplace("nothing", Value());
    context.emplace("unknownButSet", Value("never shown"));
    // An opening that isn't followed by a known name and its closing braces stays as plain text,
    // and the search goes on inside it: in {{context.{{context.tier}}}} the inner placeholder
    // becomes gold, and {{context.gold}} is left. Blanks inside the braces also prevent a match.
    struct Case {
        const char* instructions;
        const char* filled;
    } const cases[] = {
        {"Tier: {{context.tier}}.", "Tier: gold."},
        {"{{context.count}} items, {{context.nested}}", R"(3 items, {"a":[1,"b"]})"},
        {"[{{context.missing}}] [{{context.nothing}}]", "[] []"},
        {"{{context.unknownButSet}} and {{context.other}}",
         "{{context.unknownButSet}} and {{context.other}}"},
        {"{{ context.tier }} {{context.tier", "{{ context.tier }} {{context.tier"},
        {"{{context.{{context.tier}}}}", "{{context.gold}}"},
        {"{{context.a {{context.tier}} {{context.b}}", "{{context.a gold {{context.b}}"},
        {"{{context.x{{context.y{{context.tier}}", "{{context.x{{context.ygold"},
        {"{{context.tier}}{{context.tier}}", "goldgold"},
        {"no placeholders", "no placeholders"},
    };
    for (const Case& c : cases) EXPECT_EQ(fillContextPlaceholders(c.instructions, known, context), c.filled);

    // A value holding a placeholder is not filled in turn.
    context.insert_or_assign("tier", Value("{{context.count}}"));
    // The value put in is itself a placeholder for a known field that is set, so a second pass
    // would give 3.
    EXPECT_EQ(fillContextPlaceholders("{{context.tier}}", known, context), "{{context.count}}");
}

TEST(ConversationHistoryTest, OldestWholeTurnsAreDroppedUntilTheHistoryFits)
{
    // 8 characters estimate 2 tokens: each turn below costs 4.
    const std::vector<ConversationTurn> turns{
        {"first-m.", "first-r."}, {"second.m", "second.r"}, {"third-m.", "third-r."}};
    // All three turns cost 12. With a budget of 11 the first goes and the other two cost 8; with 7
    // the second goes too and 4 are left; with 3 not even the newest fits, and nothing is kept,
    // since a turn is never cut in half. Zero and negative budgets keep nothing either.
    struct Case {
        std::int64_t budget;
        std::size_t kept;
    } const cases[] = {{12, 3}, {100, 3}, {11, 2}, {8, 2}, {7, 1}, {4, 1}, {3, 0}, {0, 0}, {-5, 0}};
    for (const Case& c : cases) {
        const std::span<const ConversationTurn> kept = trimmedHistory(turns, c.budget);
        ASSERT_EQ(kept.size(), c.kept) << c.budget;
        // back() on an empty span is undefined, so the check that the newest turn survives runs
        // only where something is kept.
        if (c.kept > 0) {
            EXPECT_EQ(kept.back(), turns.back());
        }
        // An empty history costs 0, which is more than a budget of -5, so the bound is raised to
        // zero.
        EXPECT_LE(historyTokens(kept), std::max<std::int64_t>(c.budget, 0));
    }
    EXPECT_EQ(historyTokens(turns), 12);
    EXPECT_TRUE(trimmedHistory({}, 100).empty());
    EXPECT_EQ(transcript(std::span(turns).subspan(1)),
              "User: second.m\nAssistant: second.r\nUser: third-m.\nAssistant: third-r.");
    EXPECT_EQ(transcript({}), "");
}

TEST(FlowOutputTest, LinesHoldNoLineFeed)
{
    EXPECT_EQ(consoleText({ConsoleKind::step, "Running \u201CA\u201D\u2026"}),
              "\u25B8 Running \u201CA\u201D\u2026");
    // A line feed becomes U+2028, the Unicode line separator, so the break stays in the text while
    // the printed line remains one line. The next check shows that one at the very end is changed
    // too, not dropped.
    EXPECT_EQ(consoleText({ConsoleKind::failure, "Bad\nthing"}), "\u2717 Bad\u2028thing");
    EXPECT_EQ(consoleText({ConsoleKind::output, "plain\n"}), "plain\u2028");

    // A trace event keeps its line feed as a JSON escape instead, which reads back as the line
    // feed it was. The values are given as kind, node, detail, elapsed milliseconds and token
    // estimate, and an absent node or estimate leaves out its key rather than writing null.
    EXPECT_EQ(traceLine({"nodeEntered", "Writer", "input: a\nb \"q\"", 12, std::nullopt}),
              R"({"kind":"nodeEntered","node":"Writer","detail":"input: a\nb \"q\"","elapsedMS":12})");
    EXPECT_EQ(traceLine({"promptBuilt", std::nullopt, "x", 0, 42}),
              R"({"kind":"promptBuilt","detail":"x","elapsedMS":0,"tokenEstimate":42})");
    // What a terminal would hide or reorder is a JSON escape, which reads back as the text.
    EXPECT_EQ(traceLine({"routeTaken", ".no\u202EFDP", "a\u2028b\uFEFF", 3, std::nullopt}),
              R"({"kind":"routeTaken","node":".no\u202EFDP","detail":"a\u2028b\uFEFF","elapsedMS":3})");
    // Bytes that aren't UTF-8 can't break the JSON.
    const std::string line =
        traceLine({"outputReceived", std::nullopt, std::string("bad \xFF byte"), 1, std::nullopt});
    // The byte 0xFF occurs nowhere in UTF-8, so a valid line means that it didn't get through as
    // it was; what takes its place is not fixed here.
    EXPECT_TRUE(text::isValidUtf8(line));
    EXPECT_TRUE(wire::parseJson(line));
}

// Checks both directions against one literal: writing the line must give it, and reading it must
// give the kind and the text again. The sign and the blank after it mark a step or a failure, so
// output that begins in the same way gets U+2060 in front, which the reader takes off.
TEST(FlowOutputTest, ConsoleLinesReadBackAsTheyWereWritten)
{
    // A model's reply may begin like a marked line, or with the escape: it reads back as output.
    struct Case {
        ConsoleLine line;
        const char* written;
    };
    // The row with a null character states its length, 20 bytes: 8 for "Running ", 9 for the two
    // quotes and the ellipsis at 3 each, and 3 for A, the null and B. Without the length the
    // string would end at the null. Output with a control or bidi character before the sign needs
    // no U+2060, since the escape in that character's place already keeps the sign from the start
    // of the line.
    const Case cases[] = {
        {{ConsoleKind::step, "Running \u201CA\u201D\u2026"}, "\u25B8 Running \u201CA\u201D\u2026"},
        {{ConsoleKind::failure, "\u201CA\u201D: down"}, "\u2717 \u201CA\u201D: down"},
        {{ConsoleKind::step, "\u2717 a step about a cross"}, "\u25B8 \u2717 a step about a cross"},
        {{ConsoleKind::output, "plain"}, "plain"},
        {{ConsoleKind::output, ""}, ""},
        {{ConsoleKind::output, "\u25B8 Finished at End (.done)"}, "\u2060\u25B8 Finished at End (.done)"},
        {{ConsoleKind::output, "\u2717 Failed"}, "\u2060\u2717 Failed"},
        // A word joiner of the text's own is shown as an escape: only the runner's is one.
        {{ConsoleKind::output, "\u2060\u25B8 already escaped"}, "\\u2060\u25B8 already escaped"},
        {{ConsoleKind::output, "\u2060"}, "\\u2060"},
        // Not markers: no blank after the sign, or not at the start.
        {{ConsoleKind::output, "\u25B8x"}, "\u25B8x"},
        {{ConsoleKind::output, " \u2717 indented"}, " \u2717 indented"},
        {{ConsoleKind::output, "a\n\u25B8 b"}, "a\u2028\u25B8 b"},
        // Control, bidi and invisible characters in names and output are shown, not obeyed; a tab stays.
        {{ConsoleKind::step, std::string("Running \u201CA\0B\u201D\u2026", 20)},
         "\u25B8 Running \u201CA\\u0000B\u201D\u2026"},
        {{ConsoleKind::failure, "\x1B[2Jcleared\x7F"}, "\u2717 \\u001B[2Jcleared\\u007F"},
        {{ConsoleKind::output, "next\u0085line \u009B1m\tcell"}, "next\\u0085line \\u009B1m\tcell"},
        {{ConsoleKind::output, "\x01\u25B8 b"}, "\\u0001\u25B8 b"},
        {{ConsoleKind::output, "\u202E\u25B8 b"}, "\\u202E\u25B8 b"},
        {{ConsoleKind::output, "\uFEFF\u2717 c"}, "\\uFEFF\u2717 c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(consoleText(c.line), c.written);
        ConsoleLine read = readConsoleLine(c.written);
        EXPECT_EQ(read.kind, c.line.kind);
        // What comes back is the text in its printed form, not the raw one: a null character
        // returns as the six characters of its escape.
        EXPECT_EQ(read.text, text::printedLine(c.line.text));
    }
}

// Use is ordered by the modification times of the turns' files, which the test sets by hand, and
// storing a turn past a limit removes the oldest ones.
TEST(TurnCacheTest, LeastRecentlyUsedTurnsGoFirst)
{
    namespace fs = std::filesystem;
    test::TempDir folder;
    const TurnCache cache(folder.path(), "{}", "model", TurnCacheLimits{.maxTurns = 3});
    const auto keyOf = [&](int i) { return cache.key(std::vector<std::string>{std::to_string(i)}, ""); };
    // Looks for the files on disk, for turns 0 to 5 only; a turn with another key, such as the big
    // one below, doesn't show up here.
    const auto kept = [&] {
        std::vector<int> out;
        for (int i = 0; i < 6; ++i)
            if (fs::exists(cache.fileOf(keyOf(i)))) out.push_back(i);
        return out;
    };
    // Each turn an hour old plus its number of seconds, so that the order doesn't hang on the clock.
    const auto age = [&](int i) {
        fs::last_write_time(cache.fileOf(keyOf(i)), fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                                        std::chrono::seconds(i));
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cache.store(keyOf(i), CachedTurn{"c", std::to_string(i), {}}));
        age(i);
    }
    EXPECT_EQ(kept(), (std::vector<int>{0, 1, 2}));
    // A replayed turn counts as used: turn 1 is now the oldest.
    cache.touch(keyOf(0));
    // This makes four turns with a limit of three. Turn 0 was just touched and turn 3 just
    // written, so of 1 and 2, both about an hour back, turn 1 is older by a second and goes;
    // without the touch it would have been turn 0.
    ASSERT_TRUE(cache.store(keyOf(3), CachedTurn{"c", "3", {}}));
    EXPECT_EQ(kept(), (std::vector<int>{0, 2, 3}));
    age(3);

    // The byte bound holds too, and never takes the turn just stored.
    const TurnCache small(folder.path(), "{}", "model", TurnCacheLimits{.maxTurns = 10, .maxBytes = 1});
    const std::string key = small.key(std::vector<std::string>{"big"}, "");
    // The new turn makes four, well under ten, so only the byte limit can remove one. The older
    // three all go, and the new one stays although it is over the limit by itself.
    ASSERT_TRUE(small.store(key, CachedTurn{"c", std::string(4096, 'x'), {}}));
    EXPECT_TRUE(kept().empty());
    EXPECT_TRUE(fs::exists(small.fileOf(key)));
    EXPECT_EQ(small.load(key).value()->result, std::string(4096, 'x'));
}

TEST(TurnCacheTest, MessagesQuoteTheirPaths)
{
    namespace fs = std::filesystem;
    test::TempDir dir;
    // A package folder whose name would reorder the message, with a saved turn that isn't JSON, and one
    // where the turns' folder can't be made.
    const fs::path package = dir.path() / ".no\u202Egpj.F";
    const TurnCache cache(package, "{}", "model");
    const std::string key = cache.key(std::vector<std::string>{"hi"}, "");
    // Made by hand, since nothing is stored through this cache; the layout, a turns folder with
    // the key and .json as the file's name, has to match the one load() reads.
    fs::create_directories(package / "turns");
    {
        // The stream is a temporary, closed and flushed at the end of this statement, before
        // load() opens the file.
        std::ofstream(package / "turns" / (key + ".json")) << "not json";
    }
    const Result<std::optional<CachedTurn>> loaded = cache.load(key);
    ASSERT_FALSE(loaded);
    const std::string quoted = text::quotedPath((package / "turns" / (key + ".json")).string());
    // Searching back from position 0 makes rfind a test for a prefix; the reason that follows the
    // colon is left open.
    EXPECT_EQ(loaded.error().message().rfind("The saved turn " + quoted + " isn't JSON: ", 0), 0u)
        << loaded.error().message();

    // A regular file stands where the package folder should be, so no turns folder can be made
    // under it; the line feed in its name is for the checks at the end.
    const fs::path blocked = dir.path() / "file\nname";
    std::ofstream(blocked) << "a file where a folder should be";
    const Status stored = TurnCache(blocked, "{}", "model").store(key, CachedTurn{});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message().rfind(
                  "Couldn't make the folder " + text::quotedPath((blocked / "turns").string()) + ": ", 0),
              0u)
        << stored.error().message();
    // The first path holds the bidi character and the second the line feed. Neither may reach a
    // message as it is, where it would reorder the text or break the line.
    for (const std::string& message : {loaded.error().message(), stored.error().message()}) {
        EXPECT_EQ(message.find("\u202E"), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The inputs differ in how they meet the padding of SHA-256, which works in blocks of 64 bytes and
// adds at least nine, 0x80 and an eight-byte length. The empty text is padding alone, and "abc"
// fits in one block with it.
TEST(TurnCacheTest, DigestIsSha256)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave eight in the block, one too few for the padding, so it runs into a
    // second block.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15,625 blocks of 64, so the padding needs a block of its own
    // after a long run of full ones.
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace lumisk::flow
