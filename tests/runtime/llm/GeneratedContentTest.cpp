// A model's JSON becomes a value tree at the client's boundary: what each kind of JSON text reads as.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ModelFixture.hpp"
#include "lumisk/llm/JsonSchema.hpp"
#include "lumisk/llm/OutputFields.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::test {
namespace {

using llm::parseGeneratedContent;
using wire::Value;

// For example, nestedArrays(2) gives "[[]]".
std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Follows the first element down in a loop, so measuring a deep tree takes no stack. An empty
// array counts as a level: for "[[]]" the outer array makes depth 1 and the empty inner one
// returns 2. A value that isn't an array has depth 0.
std::size_t depthOf(const Value& value)
{
    std::size_t depth = 0;
    for (const Value* v = &value; v->type() == Value::Type::array; ++depth) {
        if (v->asArray().empty()) return depth + 1;
        v = &v->asArray().front();
    }
    return depth;
}

TEST(GeneratedContentTest, JsonTextReadsAsTheValueItSays)
{
    // The C++ type of the third member picks the expected kind of value: int64_t for an integer,
    // uint64_t for an unsigned one, double for a real.
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    };
    // The integer cases sit on both sides of each limit. 9223372036854775807 is the last int64,
    // one more becomes a uint64, and 18446744073709551616 (2^64) becomes a real. Below zero there
    // is no unsigned step, so one less than the smallest int64 is a real at once.
    const Case cases[] = {
        {"small integer", "7", std::int64_t{7}},
        {"negative zero integer", "-0", std::int64_t{0}},
        {"largest int64", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"smallest int64", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"just past int64", "9223372036854775808", std::uint64_t{9223372036854775808u}},
        {"largest uint64", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"past uint64 is a real", "18446744073709551616", 18446744073709551616.0},
        {"below int64 is a real", "-9223372036854775809", -9223372036854775808.0},
        {"whole real stays real", "1.0", 1.0},
        {"id past a double's digits", "123456789012345678901234567890", 123456789012345678901234567890.0},
        {"trailing zero", "0.10", 0.1},
        {"below a double's range", "1e-400", 0.0},
        {"negative below a double's range", "-1e-400", -0.0},
        {"past a double's range", "1e400", std::numeric_limits<double>::infinity()},
        {"negative past a double's range", "-1e400", -std::numeric_limits<double>::infinity()},
        {"exponent past every integer", "1e99999999999999999999999", std::numeric_limits<double>::infinity()},
        {"exponent below every integer", "-1.5E-99999999999999999999999", -0.0},
        {"integer of 100,000 digits", "9" + std::string(99'999, '1'),
         std::numeric_limits<double>::infinity()},
        {"negative integer of 100,000 digits", "-1" + std::string(99'999, '0'),
         -std::numeric_limits<double>::infinity()},
        {"fixed form of a large real", "100000.0", 100000.0},
        {"exponent is a real", "1e2", 100.0},
        {"real", "2.5", 2.5},
        {"true", "true", true},
        {"false", "false", false},
        {"null", "null", nullptr},
        {"escaped NUL kept", R"("a\u0000b")", std::string("a\0b", 3)},
        {"escapes decoded to UTF-8", R"("\u00e9\ud83d\ude00")", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"key order kept", R"({"b":1,"a":[true,null]})",
         wire::Object{{"b", 1}, {"a", wire::Array{true, nullptr}}}},
        {"duplicate key: first place, last value", R"({"x":1,"x":2,"y":3})",
         wire::Object{{"x", 2}, {"y", 3}}},
        {"duplicate key after another", R"({"y":1,"x":5,"y":2.5})", wire::Object{{"y", 2.5}, {"x", 5}}},
        {"empty key", R"({"":1})", wire::Object{{"", 1}}},
        {"fenced", "```json\n{\"a\":1}\n```", wire::Object{{"a", 1}}},
    };
    // The loop stops at the first text that isn't read, since the value is used right after; a
    // wrong value is recorded and the later cases still run.
    for (const Case& c : cases) {
        const auto value = parseGeneratedContent(c.text);
        ASSERT_TRUE(value) << c.name << ": " << value.error().message();
        EXPECT_EQ(*value, c.expected) << c.name << ": got " << wire::toJson(*value);
        // Checked apart from equality, so that "1.0" read as the integer 1 fails here whatever
        // equality makes of numbers of different types.
        EXPECT_EQ(value->type(), c.expected.type()) << c.name;
        // A number goes on to the next agent, a tool and the result as the model wrote it.
        if (value->isNumber()) {
            // Value and spelling have to survive together: "0.10" equals 0.1 but must be written
            // back with its last zero, and "1e400" equals infinity, which JSON has no way to
            // write, yet must come out as "1e400".
            EXPECT_EQ(wire::toJson(*value), c.text) << c.name;
        }
    }

    // Equality can't tell -0.0 from 0.0.
    const auto negativeZero = parseGeneratedContent("-0.0");
    ASSERT_TRUE(negativeZero);
    // asReal is called next, so the test stops unless the value is a real.
    ASSERT_EQ(negativeZero->type(), Value::Type::real);
    EXPECT_TRUE(std::signbit(negativeZero->asReal()));
}

TEST(GeneratedContentTest, NestingIsBoundedAt256Levels)
{
    // 256 levels are the last that must still be read; the table below starts at 257.
    auto deepest = parseGeneratedContent(nestedArrays(256));
    ASSERT_TRUE(deepest) << deepest.error().message();
    // Shows that the whole tree arrived and wasn't cut at some lower level.
    EXPECT_EQ(depthOf(*deepest), 256u);
    // The reading stops at level 257: what follows (never closed, or no JSON at all) is not read.
    const std::string eightMillion = nestedArrays(8'000'000);
    // Each step adds five bytes and opens one object, 40 million bytes in all and none of them
    // closed. A reader that recursed once per level without a bound would run out of stack.
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < 8'000'000; ++i) text += R"({"a":)";
        return text;
    }();
    // The last case tells the two refusals apart: its 300 brackets pass the bound before the words
    // that are no JSON, so the nesting must be reported and not a syntax error.
    const std::pair<const char*, std::string> cases[] = {
        {"257 levels", nestedArrays(257)},
        {"100,000 levels", nestedArrays(100'000)},
        {"8,000,000 levels", eightMillion},
        {"8,000,000 levels never closed", eightMillion.substr(0, eightMillion.size() / 2)},
        {"8,000,000 objects never closed", objects},
        {"deep, then no JSON", std::string(300, '[') + "not JSON"},
    };
    // Names are bound with the texts so that a failure prints the short name, not megabytes of
    // brackets.
    for (const auto& [name, text] : cases) {
        const auto tooDeep = parseGeneratedContent(text);
        ASSERT_FALSE(tooDeep) << name;
        EXPECT_EQ(tooDeep.error().category(), Error::Category::badInput) << name;
        EXPECT_EQ(tooDeep.error().message(),
                  "The model's reply is nested too deeply: it nests values more than 256 levels deep, the "
                  "most that is read")
            << name;
    }
}

TEST(GeneratedContentTest, TextThatIsNotJsonIsRefused)
{
    // NaN and the infinities can't be written in JSON (a number past a double's range can: it reads).
    const std::string cases[] = {
        "",         "NaN",  "Infinity",        "-Infinity", "\"ab\xFF\"", R"("\ud800")",
        "{\"a\":1", "[1,]", "{\"a\":1} extra", "'single'",  "1e",         "-"};
    // Among these are a byte that isn't UTF-8, a lone surrogate, a trailing comma, text after a
    // complete value, and numbers that stop after the exponent sign or the minus.
    for (const std::string& text : cases) {
        const auto value = parseGeneratedContent(text);
        ASSERT_FALSE(value) << text << " read as " << wire::toJson(*value);
        EXPECT_EQ(value.error().category(), Error::Category::badInput) << text;
        // rfind with position 0 only looks at the start, so the message must begin with these
        // words. They differ from those for deep nesting, which keeps the two causes apart.
        EXPECT_EQ(value.error().message().rfind("The model's reply isn't valid JSON: ", 0), 0u) << text;
    }
}

class GeneratedContentClientTest : public ModelFixture {};

// The same reading rules are checked through the client's two ways in: the content of a
// schema-guided reply and the arguments of a tool call.
TEST_F(GeneratedContentClientTest, GuidedRepliesAndToolArgumentsArriveAsValues)
{
    // "big" comes twice. It keeps its first place and takes the last value, 9223372036854775808,
    // which is one past int64 and so must arrive as an unsigned integer.
    server.enqueue(ScriptedReply::text(
        R"({"big":18446744073709551615,"whole":1,"real":1.0,"big":9223372036854775808})"));
    auto reply = client().respondWithSchema("", "x", "Output", llm::schema::object({}));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply,
              (wire::Object{{"big", std::uint64_t{9223372036854775808u}}, {"whole", 1}, {"real", 1.0}}));
    EXPECT_EQ(reply->find("big")->type(), Value::Type::unsignedInteger);

    server.enqueue(ScriptedReply::tools({{"c1", "look", R"({"query":"a","n":-0.0,"query":"b"})"}}));
    server.enqueue(ScriptedReply::text("done"));
    // The tool's handler appends here by reference, so the vector must outlive the calls below. It
    // isn't cleared between them: the second call's arguments are at index 1.
    std::vector<Value> seen;
    const llm::ModelTool tool{"look", "", llm::schema::object({}),
                              [&](const Value& arguments) -> Result<std::string> {
                                  seen.push_back(arguments);
                                  return std::string("ok");
                              }};
    // Uses up both queued replies: the first asks for the tool, and after the handler has returned
    // its text the second, "done", ends the exchange.
    ASSERT_TRUE(client().respondWithTools("", "x", {tool}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (wire::Object{{"query", "b"}, {"n", -0.0}}));
    EXPECT_TRUE(std::signbit(seen[0].find("n")->asReal()));

    // Numbers past a double's range are read, in a reply and in a tool's arguments, and go on as written.
    const std::string far = R"({"far":1e400,"id":-1)" + std::string(400, '0') + R"(,"tiny":1e-400})";
    // The id is -1 followed by 400 zeros, far below the smallest double of about -1.8e308, and
    // 1e-400 lies under the smallest above zero. The text must still come back character for
    // character.
    server.enqueue(ScriptedReply::text(far));
    reply = client().respondWithSchema("", "x", "Output", llm::schema::object({}));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(wire::toJson(*reply), far);
    EXPECT_EQ(reply->find("far")->toReal(), std::numeric_limits<double>::infinity());
    server.enqueue(ScriptedReply::tools({{"c2", "look", far}}));
    server.enqueue(ScriptedReply::text("done"));
    ASSERT_TRUE(client().respondWithTools("", "x", {tool}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(wire::toJson(seen[1]), far);
}

}  // namespace
}  // namespace lumisk::test
