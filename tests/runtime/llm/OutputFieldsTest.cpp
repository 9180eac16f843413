// Reading a guided reply back into the output type: shape check, text forms and typed fields.
#include <gtest/gtest.h>

#include <limits>

#include "lumisk/llm/OutputFields.hpp"

namespace lumisk::llm {
namespace {

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

AgentProperty property(std::string name, PropertyKind kind)
{
    AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    return p;
}

AgentEnumCase enumCase(std::string name, std::optional<std::string> description = std::nullopt)
{
    AgentEnumCase c;
    c.name = std::move(name);
    c.description = std::move(description);
    return c;
}

// Cases A (description ""), B ("Second").
const PropertyKind choice = PropertyKind::enumeration({enumCase("A", ""), enumCase("B", "Second")});
const PropertyKind point = PropertyKind::object({property("x", PropertyKind::int_()), property("y", PropertyKind::int_())});

TEST(OutputFieldsTest, DisplayTextByKind)
{
    struct Case {
        const char* content;
        PropertyKind kind;
        std::string expected;
    };
    const Case cases[] = {
        {R"("hi")", PropertyKind::string(), "hi"},
        {"3", PropertyKind::string(), "3"},
        {"null", PropertyKind::string(), "—"},
        {"7", PropertyKind::int_(), "7"},
        {"2.5", PropertyKind::int_(), "3"},
        {"-2.5", PropertyKind::int_(), "-3"},
        {"2.4", PropertyKind::int_(), "2"},
        {"1e300", PropertyKind::int_(), "1e+300"},
        {"18446744073709551615", PropertyKind::int_(), "18446744073709551615"},
        {R"("7")", PropertyKind::int_(), R"("7")"},
        {"3", PropertyKind::double_(), "3.0"},
        {"0.1", PropertyKind::double_(), "0.1"},
        {"-2.5", PropertyKind::double_(), "-2.5"},
        {"1e21", PropertyKind::double_(), "1e+21"},
        {"2e6", PropertyKind::double_(), "2000000.0"},
        {"1000000000000000.5", PropertyKind::double_(), "1000000000000000.5"},
        {"1e-7", PropertyKind::double_(), "1e-07"},
        {"2e6", PropertyKind::string(), "2000000.0"},
        {R"({"x":2e6,"y":[1e15,0.5]})", PropertyKind::string(),
         R"({"x":2000000.0,"y":[1000000000000000.0,0.5]})"},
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
        EXPECT_EQ(displayText(Json::parse(c.content), c.kind), c.expected) << c.content << " as " << c.kind.typeLabel();
}

TEST(OutputFieldsTest, FieldValueDistinguishesMissingCasesAndPlainText)
{
    const Json b = "B", a = "A", z = "Z", five = 5, half = 2.5, null = nullptr;
    struct Case {
        const char* name;
        const Json* content;
        PropertyKind kind;
        AgentOutputFieldValue expected;
    };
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
    const std::vector<AgentProperty> declared = {property("name", PropertyKind::string()),
                                                 property("tags", PropertyKind::array(PropertyKind::string())),
                                                 property("mood", choice), property("age", PropertyKind::int_())};
    const auto fields = objectFields(Json::parse(R"({"extra":1,"age":null,"tags":["x"],"name":"Ada","mood":"B"})"), declared);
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
    EXPECT_NE(fields[0].id, fields[1].id);

    EXPECT_TRUE(objectFields(Json::parse("[1,2]"), declared).empty());
    EXPECT_TRUE(objectFields(Json::parse(R"("text")"), declared).empty());
}

TEST(OutputFieldsTest, ReplyMustHaveTheOutputsShape)
{
    const auto cases2 = AgentOutputKind::enumeration({enumCase("question"), enumCase("complaint")});
    const auto object = AgentOutputKind::object({property("a", PropertyKind::string())});
    struct Case {
        const char* content;
        AgentOutputKind output;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {R"("complaint")", cases2, std::nullopt},
        {R"("Complaint")", cases2, R"(The model's reply isn't one of the output's cases: "Complaint")"},
        {R"("question or complaint")", cases2, R"(The model's reply isn't one of the output's cases: "question or complaint")"},
        {R"({"case":"question"})", cases2, R"(The model's reply isn't one of the output's cases: {"case":"question"})"},
        {"{}", object, std::nullopt},
        {R"({"a":5,"b":null})", object, std::nullopt},
        {"[1]", object, "The model's reply isn't an object: [1]"},
        {R"("a")", object, R"(The model's reply isn't an object: "a")"},
        {"null", object, "The model's reply isn't an object: null"},
        {"[1]", AgentOutputKind::text(), std::nullopt},
    };
    for (const Case& c : cases) {
        const Status status = checkGeneratedContent(Json::parse(c.content), c.output);
        if (!c.error) {
            EXPECT_TRUE(status) << c.content;
            continue;
        }
        ASSERT_FALSE(status) << c.content;
        EXPECT_EQ(status.error().message(), *c.error);
        EXPECT_EQ(status.error().category(), Error::Category::badInput);
    }
}

TEST(OutputFieldsTest, LongRepliesAreCutInTheMessage)
{
    const Json huge = std::string(5000, 'x');
    const Status status = checkGeneratedContent(huge, AgentOutputKind::object({}));
    ASSERT_FALSE(status);
    EXPECT_LT(status.error().message().size(), 400u);
    EXPECT_EQ(status.error().message().substr(status.error().message().size() - 3), "…");
}

TEST(OutputFieldsTest, RenderingOddContentNeverThrows)
{
    // Bytes that aren't UTF-8, and nesting far beyond what rendering can recurse through.
    Json bad = std::string("ab\xFF\xFE");
    EXPECT_EQ(debugDescription(bad), "\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(debugDescription(Json::object({{std::string("k\xFF"), bad}})),
              "{\"k\xEF\xBF\xBD\":\"ab\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    EXPECT_EQ(debugDescription(Json::array({std::numeric_limits<double>::infinity(), 1.5})), "[null,1.5]");
    const Json deep = Json::parse(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(debugDescription(deep), "(a value nested deeper than 512 levels)");
    EXPECT_EQ(displayText(deep, PropertyKind::string()), "(a value nested deeper than 512 levels)");
    EXPECT_FALSE(checkGeneratedContent(deep, AgentOutputKind::object({})));
}

TEST(OutputFieldsTest, GeneratedTextShowsACaseAsItsNameAndAnythingElseAsJson)
{
    EXPECT_EQ(generatedText(Json("complaint")), "complaint");
    EXPECT_EQ(generatedText(Json::parse(R"({"name":"Ada","age":36})")), R"({"name":"Ada","age":36})");
}

}  // namespace
}  // namespace lumisk::llm
