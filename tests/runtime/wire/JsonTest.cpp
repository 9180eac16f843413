#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lumisk/wire/Coding.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::wire {
namespace {

using namespace std::string_literals;

Value parsed(std::string_view text)
{
    auto result = parseJson(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message());
    return result.ok() ? *result : Value();
}

TEST(JsonPrint, WritesEachValueTypeCompactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(0), "0"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Value(2.5), "2.5"},
        {Value(0.1), "0.1"},
        {Value(-1e300), "-1e+300"},
        {Value(nan), "null"},
        {Value(-inf), "null"},
        {Value(Date{86400.5}), "86400.5"},
        {Value(""), R"("")"},
        {Value("say \"hi\"\\ /"), R"("say \"hi\"\\ /")"},
        {Value("a\nb\r\t\b\f"), R"("a\nb\r\t\b\f")"},
        {Value("\x01\x1f"s), R"("\u0001\u001f")"},
        {Value("\0"s), R"("\u0000")"},
        {Value("caf\u00e9 \U0001F600"), "\"caf\u00e9 \U0001F600\""},  // non-ASCII stays as UTF-8
        {Value(Array{}), "[]"},
        {Value(Object{}), "{}"},
        {Value(Array{Value(1), Value("x"), Value(Array{Value()})}), R"([1,"x",[null]])"},
        {Value(Object{{"b", Value(1)}, {"a", Value(Object{{"c", Value(false)}})}}),
         R"({"b":1,"a":{"c":false}})"},
        {Value(makeRealArray(std::vector<double>{0.25, -3})), "[0.25,-3]"},
        {Value(RealArray()), "[]"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(toJson(value), text);
}

// Request files are read back by a strict reader: a stray byte in a name or a text must not make the
// whole file unreadable.
TEST(JsonPrint, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xE9", "caf\uFFFD"},                    // a Latin-1 byte
        {"\xE2\x82", "\uFFFD"},                      // a sequence cut short at the end
        {"\xE2\x82 x", "\uFFFD x"},                  // ... and in the middle
        {"\xC0\xAF", "\uFFFD\uFFFD"},                // an overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // a surrogate
        {"\uFFFD kept", "\uFFFD kept"},              // a real replacement character stays one
        {"\u20AC \U0001F600", "\u20AC \U0001F600"},  // valid text is untouched
    };
    for (const auto& [bytes, text] : cases) {
        const Value tree(Object{{bytes, Value(bytes)}});
        const std::string json = toJson(tree);
        EXPECT_EQ(json, "{\"" + text + "\":\"" + text + "\"}");
        const auto back = parseJson(json);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, Value(Object{{text, Value(text)}}));
    }
}

TEST(JsonPrint, WritesDataAsBase64)
{
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{0x00, 0xFF, 0xFE}, "AP/+"},
        {{0xFB, 0xFF}, "+/8="},
    };
    for (const auto& [bytes, base64] : cases) {
        EXPECT_EQ(toJson(Value(bytes)), "\"" + base64 + "\"") << base64;
        EXPECT_EQ(decodeBase64(base64), bytes) << base64;
        // A record reading data from a request file finds base64 text in its place.
        auto read = decodeRoot<Bytes>(parsed(toJson(Value(bytes))),
                                      [](const Node& n, Bytes& out) { out = n.data(); });
        ASSERT_TRUE(read.ok()) << base64;
        EXPECT_EQ(*read, bytes);
    }
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "====", "Zg==Zm9v", "Zm9v!A==", "Zm 9"})
        EXPECT_EQ(decodeBase64(bad), std::nullopt) << bad;
    auto corrupt = decodeRoot<Bytes>(Value("Zg="), [](const Node& n, Bytes& out) { out = n.data(); });
    ASSERT_FALSE(corrupt.ok());
    EXPECT_NE(corrupt.error().message().find("Data corrupted"), std::string::npos);
}

TEST(JsonParse, KeepsIntegersAndRealsApart)
{
    const std::vector<std::pair<std::string, Value>> cases = {
        {"0", Value(0)},
        {"-12", Value(-12)},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", Value(9223372036854775808.0)},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"1.0", Value(1.0)},
        {"1e2", Value(100.0)},
        {"-0.5", Value(-0.5)},
        {"[1,1.5]", Value(Array{Value(1), Value(1.5)})},
    };
    for (const auto& [text, value] : cases) {
        const Value v = parsed(text);
        EXPECT_EQ(v.type(), value.type()) << text;
        EXPECT_EQ(v, value) << text;
    }
}

// JSON sets numbers no bound: one past a double's range is read by every reader, as an infinity of its
// sign that keeps its text, and written back as it came.
TEST(JsonParse, NumbersPastADoubleReadInEveryReaderAndKeepTheirText)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::string digits400 = "1" + std::string(400, '0');
    const std::vector<std::pair<std::string, double>> numbers = {
        {"1e400", inf},   {"-1e400", -inf},        {"1E+400", inf},  {"1e99999999999999999999999", inf},
        {digits400, inf}, {"-" + digits400, -inf}, {"1.5e309", inf},
    };
    const std::vector<std::pair<const char*, std::function<Result<Value>(std::string_view)>>> readers = {
        {"plain", [](std::string_view t) { return parseJson(t); }},
        {"packed", [](std::string_view t) { return parseJson(t, RealArrays::packed); }},
        {"last repeat", [](std::string_view t) { return parseJsonKeepingLastRepeat(t); }},
        {"as written", [](std::string_view t) { return parseJsonAsWritten(t, RepeatedKeys::refused); }},
    };
    for (const auto& [name, read] : readers) {
        for (const auto& [text, value] : numbers) {
            SCOPED_TRACE(std::string(name) + " " + text.substr(0, 40));
            auto alone = read(text);
            ASSERT_TRUE(alone.ok()) << alone.error().message();
            EXPECT_EQ(alone->type(), Value::Type::real);
            EXPECT_EQ(alone->toReal(), value);
            EXPECT_EQ(toJson(*alone), text);
            // Among reals (which pack), among integers, and inside an object.
            for (const std::string& document :
                 {"[0.5," + text + ",-2.5]", "[1," + text + ",2]", R"({"n":)" + text + "}"}) {
                auto inside = read(document);
                ASSERT_TRUE(inside.ok()) << inside.error().message();
                EXPECT_EQ(toJson(*inside), document);
            }
        }
    }
}

// Packed reals: only arrays of numbers with a fraction pack; anything else keeps each element's exact
// type and value, wherever the other element arrives (first, last, a nested container).
TEST(JsonParse, PacksArraysOfRealsOnlyWhenAskedAndOnlyWholeNumberArrays)
{
    auto packed = [](std::vector<double> reals) { return Value(wire::makeRealArray(reals)); };
    const Value big(std::numeric_limits<std::int64_t>::max());
    const std::vector<std::pair<std::string, Value>> cases = {
        {"[0.5,-1.25,1e-3]", packed({0.5, -1.25, 1e-3})},
        {"[0,0.5,2]", packed({0.0, 0.5, 2.0})},
        {"[1,2,3]", Value(Array{Value(1), Value(2), Value(3)})},
        {"[]", Value(Array{})},
        {"[0.5,\"x\"]", Value(Array{Value(0.5), Value("x")})},
        {"[9223372036854775807,0.5,null]", Value(Array{big, Value(0.5), Value()})},
        {"[true,0.5]", Value(Array{Value(true), Value(0.5)})},
        {"[0.5,[1.5],2]", Value(Array{Value(0.5), packed({1.5}), Value(2)})},
        {"[[0.25,0.75],{\"a\":[3,0.5]}]",
         Value(Array{packed({0.25, 0.75}), Value(Object{{"a", packed({3.0, 0.5})}})})},
        {"{\"e\":[0.5,1]}", Value(Object{{"e", packed({0.5, 1.0})}})},
    };
    for (const auto& [text, expected] : cases) {
        auto result = parseJson(text, RealArrays::packed);
        ASSERT_TRUE(result.ok()) << text;
        EXPECT_EQ(toJson(*result), toJson(expected)) << text;
        EXPECT_EQ(*result, expected) << text;
        const auto& top = result->isObject() ? result->asObject().front().second : *result;
        const auto& want = expected.isObject() ? expected.asObject().front().second : expected;
        EXPECT_EQ(top.type(), want.type()) << text;
        if (top.type() == Value::Type::array) {
            for (std::size_t i = 0; i < top.asArray().size(); ++i) {
                EXPECT_EQ(top.asArray()[i].type(), want.asArray()[i].type()) << text << " [" << i << "]";
            }
        }
        // Without the option nothing packs.
        auto plain = parseJson(text);
        ASSERT_TRUE(plain.ok()) << text;
        EXPECT_EQ(toJson(*plain), toJson(expected)) << text;
        EXPECT_FALSE(plain->type() == Value::Type::realArray) << text;
    }
    // Malformed text is refused; deep text is read.
    EXPECT_FALSE(parseJson("[0.5,1", RealArrays::packed).ok());
    EXPECT_TRUE(parseJson(std::string(2000, '[') + std::string(2000, ']'), RealArrays::packed).ok());
}

TEST(JsonParse, DecodesEscapesAndKeepsKeyOrder)
{
    const std::vector<std::pair<std::string, Value>> cases = {
        {R"("\u00e9")", Value("\u00e9")},
        {R"("\u00E9t\u00e9")", Value("\u00e9t\u00e9")},
        {R"("\ud83d\ude00")", Value("\U0001F600")},
        {R"("\u0000")", Value("\0"s)},
        {R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
        {"\"\u00e9\U0001F600\"", Value("\u00e9\U0001F600")},
        {R"( { "z" : 1 , "a" : [ ] } )", Value(Object{{"z", Value(1)}, {"a", Value(Array{})}})},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parsed(text), value) << text;
}

TEST(JsonParse, RoundTripsThroughPrinting)
{
    const Value tree(Object{
        {"name", Value("Gr\u00fc\u00dfe \"quoted\"\n\U0001F600\x01")},
        {"count", Value(std::int64_t{-42})},
        {"ratio", Value(1.0 / 3.0)},
        {"tiny", Value(5e-324)},
        {"flags", Value(Array{Value(true), Value(false), Value()})},
        {"nested", Value(Object{{"", Value(Array{Value(Object{})})}})},
    });
    EXPECT_EQ(parsed(toJson(tree)), tree) << toJson(tree);

    // A whole real prints without a fraction and so reads back as an integer of the same value.
    EXPECT_EQ(parsed(toJson(Value(2.0))), Value(2));
}

TEST(JsonParse, RefusesMalformedText)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"only spaces", "   "},
        {"unclosed object", "{"},
        {"trailing comma", "[1,]"},
        {"key without value", R"({"a"})"},
        {"single quotes", "{'a':1}"},
        {"bare word", "tru"},
        {"two values", "1 2"},
        {"unterminated string", R"("abc)"},
        {"raw line feed in string", "\"a\nb\""},
        {"bad escape", R"("\x41")"},
        {"lone high surrogate", R"("\ud800")"},
        {"lone low surrogate", R"("\udc00x")"},
        {"leading zero", "012"},
        {"nan", "NaN"},
        {"invalid byte", "\"\xff\""},
        {"truncated sequence", "\"\xc3\""},
        {"overlong slash", "\"\xc0\xaf\""},
        {"encoded surrogate", "\"\xed\xa0\x80\""},
        {"invalid byte in key", "{\"\xfe\":1}"},
        {"byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
    };
    for (const auto& [name, text] : cases) {
        auto result = parseJson(text);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().category(), Error::Category::badInput) << name;
        EXPECT_EQ(result.error().message().rfind("Malformed JSON", 0), 0u)
            << name << ": " << result.error().message();
    }
    EXPECT_EQ(parseJson("\xEF\xBB\xBF{}").error().message(),
              "Malformed JSON at byte 0: the text starts with a UTF-8 byte order mark, which JSON doesn't "
              "allow; save it as UTF-8 without one");
}

// Text that isn't JSON for a reason a person can act on says which: the encoding, a NUL byte, a
// comment; a key twice in one object is refused where it comes the second time.
TEST(JsonParse, NamesTheCauseOfCommonMistakes)
{
    using namespace std::string_literals;
    std::string manyKeys = "{";
    for (int i = 0; i < 40; ++i) manyKeys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::size_t repeatAt = manyKeys.size();
    manyKeys += "\"k7\":0}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xFF\xFE{\0}\0"s,
         "at byte 0: the text starts with a UTF-16 byte order mark: it was saved as UTF-16, "
         "and JSON text is UTF-8; save it as UTF-8"},
        {"\xFE\xFF\0{\0}"s,
         "at byte 0: the text starts with a UTF-16 byte order mark: it was saved as UTF-16, "
         "and JSON text is UTF-8; save it as UTF-8"},
        {"\xFF\xFE\0\0{\0\0\0}\0\0\0"s,
         "at byte 0: the text starts with a UTF-32 byte order mark: it was saved as UTF-32, "
         "and JSON text is UTF-8; save it as UTF-8"},
        {"\0\0\xFE\xFF\0\0\0{\0\0\0}"s,
         "at byte 0: the text starts with a UTF-32 byte order mark: it was saved as UTF-32, "
         "and JSON text is UTF-8; save it as UTF-8"},
        {"\xFF\xFE\0"s,
         "at byte 0: the text starts with a UTF-16 byte order mark: it was saved as UTF-16, "
         "and JSON text is UTF-8; save it as UTF-8"},
        {"\0{}"s,
         "at byte 0: a NUL byte, which JSON text can't hold (a file saved as UTF-16 has one in every "
         "other byte; save it as UTF-8)"},
        {"{\0\"\0a\0\"\0"s,
         "at byte 1: a NUL byte, which JSON text can't hold (a file saved as UTF-16 has one "
         "in every other byte; save it as UTF-8)"},
        {"{\"a\":\"x\0y\"}"s,
         "at byte 7: a NUL byte, which JSON text can't hold (a file saved as UTF-16 has "
         "one in every other byte; save it as UTF-8)"},
        {"{\"a\":1}\0"s,
         "at byte 7: a NUL byte, which JSON text can't hold (a file saved as UTF-16 has one "
         "in every other byte; save it as UTF-8)"},
        {"// settings\n{}", "at byte 0: a comment, which JSON doesn't allow; remove it"},
        {"{\"a\":1, // one\n\"b\":2}", "at byte 8: a comment, which JSON doesn't allow; remove it"},
        {"{\"a\":1 /* one */}", "at byte 7: a comment, which JSON doesn't allow; remove it"},
        {"[1, /* two */ 2]", "at byte 4: a comment, which JSON doesn't allow; remove it"},
        {R"({"name":"a","name":"b"})",
         "at byte 12: the key \"name\" comes twice in one object (first at byte 1); remove one of them"},
        {R"({"a":{"x":1,"y":[{"x":2}],"x":3}})",
         "at byte 26: the key \"x\" comes twice in one object (first at byte 6); remove one of them"},
        {manyKeys, "at byte " + std::to_string(repeatAt) +
                       ": the key \"k7\" comes twice in one object (first at byte " +
                       std::to_string(manyKeys.find("\"k7\"")) + "); remove one of them"},
    };
    for (const auto& [text, message] : cases) {
        auto result = parseJson(text);
        ASSERT_FALSE(result.ok()) << message;
        EXPECT_EQ(result.error().message(), "Malformed JSON " + message);
    }
    // The same key in two objects is no repeat.
    EXPECT_TRUE(parseJson(R"([{"a":1},{"a":2}])").ok());
}

// A long chain of steps nests tens of thousands of levels: the reader takes up to kMaxNesting without
// recursing, and refuses deeper text as it gets there.
TEST(JsonParse, ReadsAnyNesting)
{
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
        text += "0.5";
        return text + std::string(depth, '}');
    };
    for (const std::string& text :
         {arrays(1), arrays(1025), objects(1025), arrays(100'000), objects(100'000)}) {
        std::size_t depth = 0;
        auto result = parseJson(text, RealArrays::packed, &depth);
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(depth, text.front() == '[' ? text.size() / 2 : std::count(text.begin(), text.end(), '{'));
        EXPECT_EQ(toJson(*result), text);
        const Value copy = *result;
        EXPECT_EQ(copy, *result);
    }
    // Past the bound the reading stops at once: the text after it is never looked at.
    for (const std::string& text : {arrays(kMaxNesting + 1), std::string(8'000'000, '[') + "not JSON"}) {
        std::size_t depth = 0;
        auto tooDeep = parseJson(text, RealArrays::packed, &depth);
        ASSERT_FALSE(tooDeep.ok());
        EXPECT_EQ(depth, kMaxNesting + 1);
        EXPECT_EQ(tooDeep.error().message(),
                  "The JSON nests values more than 100000 levels deep (at byte 100000), "
                  "the most that is read");
    }
    // Unbalanced deep text is refused, naming where it ends.
    auto unbalanced = parseJson(std::string(100'000, '['));
    ASSERT_FALSE(unbalanced.ok());
    EXPECT_EQ(unbalanced.error().message().rfind("Malformed JSON at byte 100000: ", 0), 0u)
        << unbalanced.error().message();
}

// Large documents leave their arrays of numbers to the work pool; what they read must not differ from
// what a small document reads, and an array that only starts like one of numbers is read as it is.
// A raised stop ends the reading of a run's input, and of the request around its chunk lists, within a
// few thousand values; a flag that is never raised reads as no flag does.
TEST(JsonParse, RaisedStopEndsTheReadingOfManyValues)
{
    std::string many = "[";
    for (int i = 0; i < 20'000; ++i) many += (i ? R"(,{"a":")" : R"({"a":")") + std::to_string(i) + R"("})";
    many += "]";
    const std::atomic<bool> live{false};
    auto expected = parseJsonAsWritten(many, RepeatedKeys::refused);
    ASSERT_TRUE(expected.ok()) << expected.error().message();
    auto watched = parseJsonAsWritten(many, RepeatedKeys::refused, nullptr, kMaxNesting, &live);
    ASSERT_TRUE(watched.ok()) << watched.error().message();
    EXPECT_EQ(*watched, *expected);

    const std::atomic<bool> stop{true};
    auto stopped = parseJsonAsWritten(many, RepeatedKeys::refused, nullptr, kMaxNesting, &stop);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().category(), Error::Category::cancelled);
    // A small document is read before the first check.
    EXPECT_TRUE(
        parseJsonAsWritten(R"({"a":[1,2]})", RepeatedKeys::refused, nullptr, kMaxNesting, &stop).ok());

    const std::string request = R"({"chunks":[0.5],"flow":)" + many + "}";
    JsonLeftOut leftOut{"chunks", [](const char* open) { return open + 4; }, {}};
    auto around = parseJsonLeavingOut(request, leftOut, nullptr, &live);
    ASSERT_TRUE(around.ok()) << around.error().message();
    EXPECT_EQ(leftOut.ranges.size(), 1u);
    EXPECT_THROW((void)parseJsonLeavingOut(request, leftOut, nullptr, &stop), JsonReadStopped);
}

TEST(JsonParse, LargeDocumentsReadAsSmallOnes)
{
    const std::string padding(std::size_t{1} << 20, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"reals", "[0.5,-1.25,1e-3,2]"},
        {"wholes", "[1, 2 ,3]"},
        {"huge whole", "[18446744073709551616,9223372036854775807]"},
        {"past a double", "[1e400,0.5,-1e400]"},
        {"a whole past a double", "[1" + std::string(400, '0') + ",2]"},
        {"a string after numbers", R"([1,0.5,"x]"])"},
        {"a nested array", "[1,[0.5],2]"},
        {"spaces", "[ 0.25 ,\n 0.75 ]"},
        {"many", "[" +
                     [] {
                         std::string many;
                         for (int i = 0; i < 200; ++i) many += (i ? "," : "") + std::to_string(i) + ".5";
                         return many;
                     }() +
                     "]"},
    };
    for (const auto& [name, array] : cases) {
        SCOPED_TRACE(name);
        const std::string small = R"({"v":)" + array + "}";
        auto expected = parseJson(small, RealArrays::packed);
        ASSERT_TRUE(expected.ok()) << expected.error().message();
        std::string large = R"({"pad":")" + padding + R"(","list":[)";
        // More arrays than the reader converts as one part.
        for (int i = 0; i < 1100; ++i) large += (i ? "," : "") + array;
        large += R"(],"v":)" + array + "}";
        auto read = parseJson(large, RealArrays::packed);
        ASSERT_TRUE(read.ok()) << read.error().message();
        const Value& list = read->asObject()[1].second;
        ASSERT_EQ(list.arraySize(), 1100u);
        for (const Value& element : list.asArray()) ASSERT_EQ(element, expected->asObject()[0].second);
        EXPECT_EQ(toJson(read->asObject()[2].second), toJson(expected->asObject()[0].second));
        EXPECT_EQ(read->asObject()[2].second.type(), expected->asObject()[0].second.type());

        // A request file's reading gives its text back as it goes, and reads the same.
        std::string buffer = large;
        int reloads = 0;
        auto released = parseJsonReleasing(buffer, nullptr, [&] {
            ++reloads;
            return Result<std::string>(large);
        });
        ASSERT_TRUE(released.ok()) << released.error().message();
        EXPECT_EQ(*released, *read);
        EXPECT_EQ(reloads, 0);
    }
    // A malformed number in a large document is named where it stands.
    const std::string bad = R"({"pad":")" + padding + R"(","v":[0.5,1.-2]})";
    auto refused = parseJson(bad, RealArrays::packed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Malformed JSON at byte " + std::to_string(bad.find("1.-2")) + ": invalid number");
    // ... also when part of the text was given back: it is read again whole.
    std::string buffer = bad;
    int reloads = 0;
    auto releasedRefusal = parseJsonReleasing(buffer, nullptr, [&] {
        ++reloads;
        return Result<std::string>(bad);
    });
    ASSERT_FALSE(releasedRefusal.ok());
    EXPECT_EQ(releasedRefusal.error().message(), refused.error().message());
    EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace lumisk::wire
