// The schema an agent's output type is generated with.
#include <gtest/gtest.h>

#include "lumisk/llm/OutputSchema.hpp"
#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Coding.hpp"
#include "lumisk/wire/Json.hpp"
#include "runtime/WireValues.hpp"

namespace lumisk::llm {
namespace {

using wire::testing::enumCase;
using wire::testing::property;

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

// Unwraps two layers: the call may fail, and a successful call may still have no schema. Both
// return nullopt, but a failure is also recorded by the EXPECT, so a test that expects no schema
// can't pass because of an error.
std::optional<wire::Value> built(const AgentOutputKind& output)
{
    auto schema = outputSchema(output);
    EXPECT_TRUE(schema) << schema.error().message();
    return schema ? *schema : std::nullopt;
}

TEST(OutputSchemaTest, TextAndEnumerationWithoutCasesHaveNoSchema)
{
    EXPECT_EQ(built(AgentOutputKind::text()), std::nullopt);
    // An "enum" list without entries would accept no value at all, so an enumeration without cases
    // gets no schema.
    EXPECT_EQ(built(AgentOutputKind::enumeration({})), std::nullopt);
}

TEST(OutputSchemaTest, EnumerationIsARootOfCaseNamesWithoutDescriptions)
{
    const auto schema = built(AgentOutputKind::enumeration({enumCase("A", "First"), enumCase("B")}));
    ASSERT_TRUE(schema);
    // Compared as text, which also fixes the order of the keys. The description "First" must not
    // appear in it.
    EXPECT_EQ(wire::toJson(*schema), R"({"title":"Output","type":"string","enum":["A","B"]})");
}

TEST(OutputSchemaTest, ObjectWithoutPropertiesIsStillAnObject)
{
    const auto schema = built(AgentOutputKind::object({}));
    ASSERT_TRUE(schema);
    // The empty "properties" and "required" are written out rather than dropped, and further
    // properties are still forbidden.
    EXPECT_EQ(
        wire::toJson(*schema),
        R"({"title":"Output","type":"object","properties":{},"required":[],"additionalProperties":false})");
}

TEST(OutputSchemaTest, ObjectNestsObjectsArraysEnumerationsAndOptionalsInline)
{
    // The last argument marks zip as optional, and the nullopt before it leaves out a description.
    // An optional property stays in "properties" and is missing just from "required".
    const auto address = PropertyKind::object({property("street", PropertyKind::string()),
                                               property("zip", PropertyKind::int_(), std::nullopt, true)});
    // Each property covers a different rule: mood has an empty description, which is kept, while
    // its case description "Relaxed" is dropped; status has no cases and becomes a plain string;
    // scores is optional and nests one array in another.
    const auto schema = built(AgentOutputKind::object({
        property("tags", PropertyKind::array(PropertyKind::string()), std::string("Keywords")),
        property("address", address),
        property("mood", PropertyKind::enumeration({enumCase("calm", "Relaxed"), enumCase("tense")}),
                 std::string("")),
        property("status", PropertyKind::enumeration({})),
        property("scores", PropertyKind::array(PropertyKind::array(PropertyKind::double_())), std::nullopt,
                 true),
        property("done", PropertyKind::bool_()),
    }));
    ASSERT_TRUE(schema);
    const wire::Value expected = *wire::parseJson(R"({
      "title": "Output", "type": "object",
      "properties": {
        "tags": {"type": "array", "description": "Keywords", "items": {"type": "string"}},
        "address": {"title": "address", "type": "object",
                    "properties": {"street": {"type": "string"}, "zip": {"type": "integer"}},
                    "required": ["street"], "additionalProperties": false},
        "mood": {"title": "mood", "type": "string", "description": "", "enum": ["calm", "tense"]},
        "status": {"type": "string"},
        "scores": {"type": "array", "items": {"type": "array", "items": {"type": "number"}}},
        "done": {"type": "boolean"}
      },
      "required": ["tags", "address", "mood", "status", "done"],
      "additionalProperties": false
    })");
    // Compared as parsed values, so the layout of the expected text doesn't matter.
    EXPECT_EQ(*schema, expected) << wire::toJson(*schema);
    // Servers fill properties in schema order.
    EXPECT_LT(wire::toJson(*schema).find("\"tags\""), wire::toJson(*schema).find("\"done\""));
}

TEST(OutputSchemaTest, AmbiguousOrEndlessDefinitionsAreRefused)
{
    PropertyKind deep = PropertyKind::string();
    // 200 levels are well past the limit of 64 that the message names.
    for (int i = 0; i < 200; ++i) deep = PropertyKind::array(std::move(deep));

    struct Case {
        const char* name;
        AgentOutputKind output;
        std::string message;
    };
    // The root goes by the name Output and a nested shape by the name of its property, so each
    // message tells where the clash is. Two properties with the same name are refused even when
    // their kinds agree, as with x, and two empty case names clash like any others.
    const Case cases[] = {
        {"property twice",
         AgentOutputKind::object(
             {property("a", PropertyKind::string()), property("a", PropertyKind::int_())}),
         "The object `Output` has two properties named `a`"},
        {"nested property twice",
         AgentOutputKind::object(
             {property("inner", PropertyKind::object({property("x", PropertyKind::string()),
                                                      property("x", PropertyKind::string())}))}),
         "The object `inner` has two properties named `x`"},
        {"case twice", AgentOutputKind::enumeration({enumCase("A"), enumCase("A")}),
         "The enumeration `Output` has two cases named `A`"},
        {"nested case twice",
         AgentOutputKind::object({property("pick", PropertyKind::enumeration({enumCase(""), enumCase("")}))}),
         "The enumeration `pick` has two cases named ``"},
        {"too deep", AgentOutputKind::object({property("deep", deep)}),
         "The output type nests deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        auto schema = outputSchema(c.output);
        // Asserted with the case's name, since the lines below read the error.
        ASSERT_FALSE(schema) << c.name;
        EXPECT_EQ(schema.error().category(), Error::Category::badInput) << c.name;
        EXPECT_EQ(schema.error().message(), c.message) << c.name;
    }
}

TEST(OutputSchemaTest, TypesNestAsDeepAsTheStoredFormsAllow)
{
    // The output's own properties are level 1, as the request files count: the deepest type they
    // decode is the deepest the schema takes, whether arrays or objects make the levels.
    const std::size_t limit = wire::kMaxPropertyKindDepth;
    for (const bool viaObjects : {false, true})
        for (const std::size_t levels : {std::size_t{1}, limit - 1, limit, limit + 1, limit + 6}) {
            SCOPED_TRACE((viaObjects ? "objects, " : "arrays, ") + std::to_string(levels) + " levels");
            PropertyKind kind = PropertyKind::int_();
            // Starts at 1 because the int is itself a level: levels = 3 wraps it twice, and levels
            // = 1 leaves it bare under "root".
            for (std::size_t level = 1; level < levels; ++level)
                kind = viaObjects ? PropertyKind::object({property("next", std::move(kind))})
                                  : PropertyKind::array(std::move(kind));
            const AgentOutputKind output = AgentOutputKind::object({property("root", std::move(kind))});
            const bool within = levels <= limit;

            const auto schema = outputSchema(output);
            EXPECT_EQ(schema.ok(), within) << (schema ? "" : schema.error().message());
            if (!schema) {
                // The number is spelled out here, while the depths tried above follow the
                // constant.
                EXPECT_EQ(schema.error().message(), "The output type nests deeper than 64 levels");
            }
            // Encoding is done for the types past the limit too, and the refusal is expected from
            // the decoder. Both sides must agree at every depth, or a type could be stored and
            // read back that then has no schema, or the other way round.
            const auto decoded = wire::decodeValue<AgentOutputKind>(wire::encode(output));
            EXPECT_EQ(decoded.ok(), within) << (decoded ? "" : decoded.error().message());
        }
}

TEST(OutputSchemaTest, ModerateNestingIsFine)
{
    PropertyKind kind = PropertyKind::int_();
    // 30 objects around an int make 31 levels, about half the limit.
    for (int i = 0; i < 30; ++i) kind = PropertyKind::object({property("next", std::move(kind))});
    EXPECT_TRUE(built(AgentOutputKind::object({property("root", kind)})));
}

TEST(OutputSchemaTest, PropertySchemaNamesNestedShapesAfterTheProperty)
{
    // The array passes its property's name down to its elements: it has no title of its own, and
    // the enumeration inside is titled "labels".
    auto items = propertySchema(PropertyKind::array(PropertyKind::enumeration({enumCase("x")})), "labels");
    ASSERT_TRUE(items);
    EXPECT_EQ(wire::toJson(*items),
              R"({"type":"array","items":{"title":"labels","type":"string","enum":["x"]}})");
}

}  // namespace
}  // namespace lumisk::llm
