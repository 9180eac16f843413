// Reading a guided reply back into the output type: shape check, text forms and typed fields.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string_view>

#include "lumisk/llm/OutputFields.hpp"
#include "runtime/WireValues.hpp"

namespace lumisk::llm {
namespace {

using wire::testing::enumCase;
using wire::testing::property;

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;
using wire::Value;

// A reply's text as the model client reads it.
Value content(std::string_view json)
{
    // A reply that doesn't parse fails the test here but doesn't stop it; the caller goes on with
    // an empty Value. The streamed message is evaluated just when the check fails, so error()
    // isn't asked of a good result.
    auto value = parseGeneratedContent(json);
    EXPECT_TRUE(value) << json << ": " << value.error().message();
    return value ? *value : Value();
}

// Arrays nested `depth` levels deep, built without recursion.
Value nested(std::size_t depth)
{
    // The empty array is level 1 and the loop adds the rest, so nested(3) is [[[]]]. A depth of 0
    // gives [] as well.
    Value value = wire::Array{};
    for (std::size_t i = 1; i < depth; ++i) {
        wire::Array outer;
        // Moved both ways, so building 100000 levels doesn't copy the tree at each step.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Takes a nested value apart level by level: a Value's destructor recurses once per level.
void dismantle(Value& value)
{
    // Follows the first element alone, which is enough for what nested() builds, and stops at the
    // innermost empty array.
    while (value.type() == Value::Type::array && !value.asArray().empty()) {
        // The local is needed: assigning the element straight to value would overwrite the array
        // that still holds it. Each turn then frees one array whose element has been emptied, so
        // no destructor goes deep.
        Value inner = std::move(value.asArray().front());
        value = std::move(inner);
    }
}

// Cases A (description ""), B ("Second").
const PropertyKind choice = PropertyKind::enumeration({enumCase("A", ""), enumCase("B", "Second")});
const PropertyKind point =
    PropertyKind::object({property("x", PropertyKind::int_()), property("y", PropertyKind::int_())});

TEST(OutputFieldsTest, DisplayTextByKind)
{
    // Each row is a reply's JSON, the kind it is shown as and the text expected. Content that
    // doesn't fit its kind isn't an error: it falls back to its JSON, so the text "7" shown as an
    // int keeps its quotes.
    struct Case {
        const char* content;
        PropertyKind kind;
        std::string expected;
    };
    // Ints round halves away from zero: 2.5 gives 3, -2.5 gives -3, 2.4 gives 2. Doubles keep a
    // point or an exponent, so 3 becomes 3.0 and 1e21 becomes 1e+21. Array elements follow the
    // element kind, so [1,null,2.5] as ints gives [1, —, 3]. Objects show their declared
    // properties in declared order and skip absent ones: {"y":null,"x":1} gives { x: 1, y: — },
    // and {"z":1} leaves just the braces.
    const Case cases[] = {
        {R"("hi")", PropertyKind::string(), "hi"},
        {"3", PropertyKind::string(), "3"},
        {"null", PropertyKind::string(), "—"},
        {"7", PropertyKind::int_(), "7"},
        {"2.5", PropertyKind::int_(), "3"},
        {"-2.5", PropertyKind::int_(), "-3"},
        {"2.4", PropertyKind::int_(), "2"},
        {"1e300", PropertyKind::int_(), "1e300"},
        {"18446744073709551615", PropertyKind::int_(), "18446744073709551615"},
        // Past what an int holds, an id shows the digits the model wrote, not a double's.
        {"123456789012345678901234567890", PropertyKind::int_(), "123456789012345678901234567890"},
        {R"("7")", PropertyKind::int_(), R"("7")"},
        {"3", PropertyKind::double_(), "3.0"},
        {"0.1", PropertyKind::double_(), "0.1"},
        {"-2.5", PropertyKind::double_(), "-2.5"},
        {"1e21", PropertyKind::double_(), "1e+21"},
        {"2e6", PropertyKind::double_(), "2000000.0"},
        {"1000000000000000.5", PropertyKind::double_(), "1000000000000000.5"},
        {"1e-7", PropertyKind::double_(), "1e-07"},
        {"19.90", PropertyKind::double_(), "19.9"},
        // A fallback is the reply's JSON, each number as written.
        {"2e6", PropertyKind::string(), "2e6"},
        {"19.90", PropertyKind::string(), "19.90"},
        {R"({"x":2e+06,"y":[1e15,0.5,100.0,-0]})", PropertyKind::string(),
         R"({"x":2e+06,"y":[1e15,0.5,100.0,-0]})"},
        {"[2e6]", PropertyKind::array(PropertyKind::double_()), "[2000000.0]"},
        {"true", PropertyKind::bool_(), "true"},
        {"false", PropertyKind::bool_(), "false"},
        {R"("true")", PropertyKind::bool_(), R"("true")"},
        {R"(["a","b"])", PropertyKind::array(PropertyKind::string()), "[a, b]"},
        {"[1,null,2.5]", PropertyKind::array(PropertyKind::int_()), "[1, —, 3]"},
        {"[]", PropertyKind::array(PropertyKind::string()), "[]"},
        {"[[1,2],[3]]", PropertyKind::array(PropertyKind::array(PropertyKind::int_())), "[[1, 2], [3]]"},
        {R"("a")", PropertyKind::array(PropertyKind::string()), R"("a")"},
        {R"({"x":1,"z":2})", point, "{ x: 1 }"},
        {R"({"y":null,"x":1})", point, "{ x: 1, y: — }"},
        {R"({"z":1})", point, "{  }"},
        {R"(["B","A","C"])", PropertyKind::array(choice), "[B — Second, A, C]"},
        {"5", choice, "5"},
        {"null", choice, "—"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayText(content(c.content), c.kind), c.expected)
            << c.content << " as " << c.kind.typeLabel();
}

TEST(OutputFieldsTest, FieldValueDistinguishesMissingCasesAndPlainText)
{
    // Named variables, because fieldValue takes a pointer and the table below keeps their
    // addresses.
    const Value b = "B", a = "A", z = "Z", five = 5, half = 2.5, null = nullptr;
    struct Case {
        const char* name;
        // A null pointer stands for a property the reply left out, as opposed to a pointer to a
        // JSON null. Both must come out as missing.
        const Value* content;
        PropertyKind kind;
        AgentOutputFieldValue expected;
    };
    // An empty description counts as none, so case A carries just its name. Text outside the
    // declared cases is still shown as a case, Z, without a description, while the number 5 can't
    // be a case name and becomes plain text.
    const Case cases[] = {
        {"absent", nullptr, PropertyKind::string(), AgentOutputFieldValue::missing()},
        {"null", &null, choice, AgentOutputFieldValue::missing()},
        {"described case", &b, choice, AgentOutputFieldValue::enumCase("B", std::string("Second"))},
        {"empty description", &a, choice, AgentOutputFieldValue::enumCase("A")},
        {"outside the cases", &z, choice, AgentOutputFieldValue::enumCase("Z")},
        {"number for a case", &five, choice, AgentOutputFieldValue::plain("5")},
        {"int rounded", &half, PropertyKind::int_(), AgentOutputFieldValue::plain("3")},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldValue(c.content, c.kind), c.expected) << c.name;
    // Equality: a present description differs from an absent one.
    EXPECT_NE(AgentOutputFieldValue::enumCase("A", std::string("")), AgentOutputFieldValue::enumCase("A"));
}

TEST(OutputFieldsTest, ObjectFieldsFollowTheDeclaredProperties)
{
    // Declared in another order than the reply below gives them, so the checks by index prove that
    // the declaration sets the order.
    const std::vector<AgentProperty> declared = {
        property("name", PropertyKind::string()),
        property("tags", PropertyKind::array(PropertyKind::string())), property("mood", choice),
        property("age", PropertyKind::int_())};
    const auto fields =
        objectFields(content(R"({"extra":1,"age":null,"tags":["x"],"name":"Ada","mood":"B"})"), declared);
    // The undeclared "extra" adds no field, and "age" keeps its field although its value is null.
    // Asserted, since the loop and the checks below index into the list.
    ASSERT_EQ(fields.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"name", "String"}, {"tags", "[String]"}, {"mood", "Enum"}, {"age", "Int"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].name, labels[i].first);
        EXPECT_EQ(fields[i].typeLabel, labels[i].second);
    }
    EXPECT_EQ(fields[0].value, AgentOutputFieldValue::plain("Ada"));
    EXPECT_EQ(fields[1].value, AgentOutputFieldValue::plain("[x]"));
    EXPECT_EQ(fields[2].value, AgentOutputFieldValue::enumCase("B", std::string("Second")));
    EXPECT_EQ(fields[3].value, AgentOutputFieldValue::missing());
    // Two fields of one object must be told apart by their ids.
    EXPECT_NE(fields[0].id, fields[1].id);

    // A reply that isn't an object gives no fields at all, rather than four missing ones.
    EXPECT_TRUE(objectFields(content("[1,2]"), declared).empty());
    EXPECT_TRUE(objectFields(content(R"("text")"), declared).empty());
}

TEST(OutputFieldsTest, ReplyMustHaveTheOutputsShape)
{
    const auto cases2 = AgentOutputKind::enumeration({enumCase("question"), enumCase("complaint")});
    const auto object = AgentOutputKind::object({property("a", PropertyKind::string())});
    struct Case {
        const char* content;
        AgentOutputKind output;
        // Empty when the reply is accepted, else the exact message.
        std::optional<std::string> error;
    };
    // A case must match exactly: "Complaint" is refused for its capital letter, and a case wrapped
    // in an object isn't unwrapped. For an object the check stops at the outer shape: {} passes
    // although "a" is declared, and so does a number where "a" is text. A text output takes any of
    // these shapes, here an array.
    const Case cases[] = {
        {R"("complaint")", cases2, std::nullopt},
        {R"("Complaint")", cases2, R"(The model's reply isn't one of the output's cases: "Complaint")"},
        {R"("question or complaint")", cases2,
         R"(The model's reply isn't one of the output's cases: "question or complaint")"},
        {R"({"case":"question"})", cases2,
         R"(The model's reply isn't one of the output's cases: {"case":"question"})"},
        {"{}", object, std::nullopt},
        {R"({"a":5,"b":null})", object, std::nullopt},
        {"[1]", object, "The model's reply isn't an object: [1]"},
        {R"("a")", object, R"(The model's reply isn't an object: "a")"},
        {"null", object, "The model's reply isn't an object: null"},
        {"[1]", AgentOutputKind::text(), std::nullopt},
    };
    for (const Case& c : cases) {
        const Status status = checkGeneratedContent(content(c.content), c.output);
        if (!c.error) {
            EXPECT_TRUE(status) << c.content;
            continue;
        }
        // Asserted so that error() is read just from a failed status.
        ASSERT_FALSE(status) << c.content;
        EXPECT_EQ(status.error().message(), *c.error);
        EXPECT_EQ(status.error().category(), Error::Category::badInput);
    }
}

TEST(OutputFieldsTest, LongRepliesAreCutInTheMessage)
{
    // A string is refused where an object is expected, and the message quotes it. The limit of 400
    // bytes proves that the 5000 characters were cut.
    const Value huge = std::string(5000, 'x');
    const Status status = checkGeneratedContent(huge, AgentOutputKind::object({}));
    ASSERT_FALSE(status);
    EXPECT_LT(status.error().message().size(), 400u);
    // Cut as every message cuts a value: "…" inside its quote marks.
    EXPECT_TRUE(status.error().message().ends_with("x\u2026\"")) << status.error().message();
}

TEST(OutputFieldsTest, RenderingOddContentNeverThrows)
{
    // Bytes that aren't UTF-8, and nesting far beyond what rendering can recurse through.
    Value bad = std::string("ab\xFF\xFE");
    // FF and FE are replaced one by one, each with U+FFFD, which is EF BF BD in UTF-8. Object keys
    // get the same treatment as values, as the next check shows.
    EXPECT_EQ(debugDescription(bad), "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(debugDescription(wire::Object{{std::string("k\xFF"), bad}}),
              "{\"k\xEF\xBF\xBD\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    // JSON can't write infinity, so it becomes null and its neighbour is left as it is.
    EXPECT_EQ(debugDescription(wire::Array{std::numeric_limits<double>::infinity(), 1.5}), "[null,1.5]");
    Value deep = nested(100000);
    EXPECT_EQ(debugDescription(deep), "(a value nested deeper than 512 levels)");
    EXPECT_EQ(displayText(deep, PropertyKind::string()), "(a value nested deeper than 512 levels)");
    // Refused for being an array, but the refusal has to build its message from the same deep
    // value without recursing through it.
    EXPECT_FALSE(checkGeneratedContent(deep, AgentOutputKind::object({})));
    // Must run before deep goes out of scope, or its destructor would recurse through 100000
    // levels. The checks above are all EXPECT, so a failing one doesn't return early and skip
    // this.
    dismantle(deep);
}

TEST(OutputFieldsTest, ReadersTakeEveryFormOfTheValueTree)
{
    // Forms a reply never has but a value tree may: packed reals, dates, data, a key given twice,
    // numbers made in code.
    const Value reals = wire::RealArray(wire::makeRealArray(std::vector<double>{1.0, 2.5}));
    const Value noReals = wire::RealArray();
    // The object keeps both entries: its JSON below shows x twice, while readers by name take the
    // first.
    const Value twice = wire::Object{{"x", 1}, {"x", 2}};
    struct Case {
        const char* name;
        Value content;
        PropertyKind kind;
        std::string display;
        // Also what generatedText must return. The two functions differ for a plain string, which
        // generatedText shows without quotes, and no row here holds one.
        std::string debug;
    };
    // Packed reals are read like an ordinary array, element by element. Data is shown as base64:
    // the bytes 1 and 2 give AQI=. 9223372036854775808 is one more than an int64 holds, yet as an
    // int it keeps all its digits, while as a double it takes the shortest form. A real made in
    // code has no written form to keep, so 1.0 as text is 1. Negative zero loses its sign as an
    // int but not as a double or in JSON.
    const Case cases[] = {
        {"packed reals as doubles", reals, PropertyKind::array(PropertyKind::double_()), "[1.0, 2.5]",
         "[1,2.5]"},
        {"packed reals as ints", reals, PropertyKind::array(PropertyKind::int_()), "[1, 3]", "[1,2.5]"},
        {"packed reals as text", reals, PropertyKind::string(), "[1,2.5]", "[1,2.5]"},
        {"empty packed reals", noReals, PropertyKind::array(PropertyKind::double_()), "[]", "[]"},
        {"date", wire::Date{1.5}, PropertyKind::double_(), "1.5", "1.5"},
        {"data", wire::Bytes{1, 2}, PropertyKind::string(), R"("AQI=")", R"("AQI=")"},
        {"key twice: the first is read", twice, point, "{ x: 1 }", R"({"x":1,"x":2})"},
        {"past int64 as int", std::uint64_t{9223372036854775808u}, PropertyKind::int_(),
         "9223372036854775808", "9223372036854775808"},
        {"past int64 as double", std::uint64_t{9223372036854775808u}, PropertyKind::double_(),
         "9.223372036854776e+18", "9223372036854775808"},
        {"integer one", 1, PropertyKind::string(), "1", "1"},
        {"real one", 1.0, PropertyKind::string(), "1", "1"},
        {"negative zero as int", -0.0, PropertyKind::int_(), "0", "-0"},
        {"negative zero as double", -0.0, PropertyKind::double_(), "-0.0", "-0"},
        {"not finite as text", std::numeric_limits<double>::quiet_NaN(), PropertyKind::string(), "null",
         "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayText(c.content, c.kind), c.display) << c.name;
        EXPECT_EQ(debugDescription(c.content), c.debug) << c.name;
        EXPECT_EQ(generatedText(c.content), c.debug) << c.name;
    }

    const auto fields = objectFields(twice, {property("x", PropertyKind::int_())});
    // The repeated key still makes a single field, holding the first value.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].value, AgentOutputFieldValue::plain("1"));
    // An array can't name a case, so it falls back to its JSON as plain text.
    EXPECT_EQ(fieldValue(&reals, choice), AgentOutputFieldValue::plain("[1,2.5]"));
    // A repeated key doesn't make an object unacceptable, whereas packed reals are refused as any
    // array is where an object is expected.
    EXPECT_TRUE(checkGeneratedContent(twice, AgentOutputKind::object({})));
    EXPECT_FALSE(checkGeneratedContent(reals, AgentOutputKind::object({})));
}

TEST(OutputFieldsTest, RenderingStopsPast512Levels)
{
    // The last depth that is written out: 512 opening and 512 closing brackets, with the innermost
    // empty array counted as a level. One level more and the fixed text replaces the whole value,
    // not just its inner part.
    Value deepest = nested(512);
    EXPECT_EQ(debugDescription(deepest), std::string(512, '[') + std::string(512, ']'));
    Value tooDeep = nested(513);
    EXPECT_EQ(debugDescription(tooDeep), "(a value nested deeper than 512 levels)");
    dismantle(deepest);
    dismantle(tooDeep);
}

TEST(OutputFieldsTest, GeneratedTextShowsACaseAsItsNameAndAnythingElseAsJson)
{
    // A bare string loses its quotes here, where debugDescription would keep them.
    EXPECT_EQ(generatedText(Value("complaint")), "complaint");
    EXPECT_EQ(generatedText(content(R"({"name":"Ada","age":36})")), R"({"name":"Ada","age":36})");
}

TEST(OutputFieldsTest, GeneratedTextKeepsEveryNumberAsTheReplyWroteIt)
{
    // Each reply must come back character for character, which fails if a number passes through a
    // double: 19.90 would lose its zero, 1e-400 would become 0 and the long id its last digits.
    // The replies have no spaces because the output has none.
    for (const char* reply : {
             R"({"price":19.90,"orderId":123456789012345678901234567890})",
             R"({"a":[0.10,1.0,-0,-0.0,100000.0,2e6,2e+06,1E3,1e-400,18446744073709551615,0.5]})",
             R"([1e15,1000000000000000,3.14159265358979323846,1.5])",
         })
        EXPECT_EQ(generatedText(content(reply)), reply);
    // Spaces between the parts go; the numbers stay.
    EXPECT_EQ(generatedText(content("{ \"price\": 19.90 }")), R"({"price":19.90})");
}

}  // namespace
}  // namespace lumisk::llm
