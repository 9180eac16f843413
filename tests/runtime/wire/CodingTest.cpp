/*
 * Checks how agent types turn into JSON-like values and back: their written form, the errors for
 * malformed input, the limit on nesting, their display texts and their equality. Expected forms
 * are given as JSON text and compared as trees with sorted keys, while decoding tests go through
 * parsed text or hand-built values and match the error message with its path. The nesting tests
 * tie several functions together, because counting levels, checking a fit, noting a refusal during
 * encoding and refusing on decoding have to agree on one bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Coding.hpp"
#include "lumisk/wire/Json.hpp"
#include "runtime/WireValues.hpp"

namespace lumisk::wire {
namespace {

using wire::testing::enumCase;
using wire::testing::json;
using wire::testing::property;

// Object keys carry no meaning in their order, so trees are compared with keys sorted.
Value sortedKeys(const Value& v)
{
    // Elements are sorted by the recursive call before they are stored, so objects at any depth
    // end up in key order.
    if (v.isObject()) {
        Object object;
        for (const auto& [key, element] : v.asObject()) object.emplace_back(key, sortedKeys(element));
        std::sort(object.begin(), object.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return Value(std::move(object));
    }
    // The order of array elements does carry meaning, so they keep their places and only objects
    // inside them are reordered.
    if (v.type() == Value::Type::array) {
        Array array;
        for (const auto& element : v.asArray()) array.push_back(sortedKeys(element));
        return Value(std::move(array));
    }
    // Whatever is neither an object nor of the array type is returned as a copy.
    return v;
}

// Starts from JSON text, so decoding is tried on what the parser yields and not on a hand-built
// tree. The returned result carries the decoding error for a test to inspect.
template <class T>
Result<T> decodeJson(const std::string& text)
{
    return decodeValue<T>(json(text));
}

// Fixed ids for tests that compare written text. They are in upper case because that is how an
// encoded id is expected to look, and the comparison of strings is exact.
const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kOtherId = "0C9D1B7E-4B0A-4F43-9B53-6C2C1D3A9F10";

// The innermost integer counts as a level, so the loop starts at 1: levels = 1 gives Int and
// levels = 3 gives [[Int]].
PropertyKind nestedArrays(std::size_t levels)
{
    PropertyKind kind = PropertyKind::int_();
    for (std::size_t i = 1; i < levels; ++i) kind = PropertyKind::array(std::move(kind));
    return kind;
}

// --- the two written examples ------------------------------------------------------------------

TEST(AgentCoding, DefaultStartInputPropertyIsWrittenAsDocumented)
{
    AgentProperty request;
    request.id = *Uuid::parse(kId);
    request.name = "request";
    request.kind = PropertyKind::string();
    request.description = "The flow's input";
    request.isOptional = false;

    // The raw string is broken around kId so that the id in the expected text and the one set
    // above come from the same constant.
    const Value expected = json(
        R"({"id":")" + kId +
        R"(","name":"request","kind":{"string":{}},"description":"The flow's input","isOptional":false})");
    EXPECT_EQ(sortedKeys(encode(request)), sortedKeys(expected)) << toJson(encode(request));
}

TEST(AgentCoding, ListOfListsOfIntegersIsWrittenAsNestedArrays)
{
    // The list type has no fields of its own in the written form: its element sits under "_0"
    // inside "array", once for each level of nesting.
    const AgentProperty p = property("grid", PropertyKind::array(PropertyKind::array(PropertyKind::int_())));
    const Value encoded = encode(p);
    const Value* kind = encoded.find("kind");
    ASSERT_NE(kind, nullptr);
    // Exact text can be compared without sorting, since no object in this tree has more than one
    // key.
    EXPECT_EQ(toJson(*kind), R"({"array":{"_0":{"array":{"_0":{"int":{}}}}}})");
}

// --- written forms and round trips -------------------------------------------------------------

TEST(AgentCoding, PropertyKindCasesHaveTheirWrittenFormsAndRoundTrip)
{
    // The helper-made case and property get known ids, because their ids appear in the expected
    // text below.
    AgentEnumCase red = enumCase("red", "warm");
    red.id = *Uuid::parse(kId);
    AgentProperty inner = property("x", PropertyKind::double_());
    inner.id = *Uuid::parse(kOtherId);

    struct Case {
        PropertyKind kind;
        std::string written;
    };
    const std::vector<Case> cases = {
        {PropertyKind::string(), R"({"string":{}})"},
        {PropertyKind::int_(), R"({"int":{}})"},
        {PropertyKind::double_(), R"({"double":{}})"},
        {PropertyKind::bool_(), R"({"bool":{}})"},
        {PropertyKind::object({}), R"({"object":{"_0":[]}})"},
        {PropertyKind::object({inner}), R"({"object":{"_0":[{"id":")" + kOtherId +
                                            R"(","name":"x","kind":{"double":{}},"isOptional":false}]}})"},
        {PropertyKind::array(PropertyKind::bool_()), R"({"array":{"_0":{"bool":{}}}})"},
        {PropertyKind::enumeration({red}),
         R"({"enumeration":{"_0":[{"id":")" + kId + R"(","name":"red","description":"warm"}]}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sortedKeys(encode(c.kind)), sortedKeys(json(c.written))) << c.written;
        // Decodes the encoder's own output, so the round trip covers the writing of JSON text too.
        // The test of output kinds below reads the hand-written form instead.
        auto back = decodeJson<PropertyKind>(toJson(encode(c.kind)));
        // A failed result holds no value, so the test has to stop here before *back is read.
        ASSERT_TRUE(back.ok()) << c.written << ": " << back.error().message();
        EXPECT_EQ(*back, c.kind) << c.written;
    }
}

TEST(AgentCoding, OutputKindCasesHaveTheirWrittenFormsAndRoundTrip)
{
    AgentEnumCase yes = enumCase("yes");
    yes.id = *Uuid::parse(kId);
    struct Case {
        AgentOutputKind kind;
        std::string written;
    };
    // The enumeration case was made without a description, and its written form has no such key at
    // all, not a null.
    const std::vector<Case> cases = {
        {AgentOutputKind::text(), R"({"text":{}})"},
        {AgentOutputKind::enumeration({yes}),
         R"({"enumeration":{"_0":[{"id":")" + kId + R"(","name":"yes"}]}})"},
        {AgentOutputKind::object({}), R"({"object":{"_0":[]}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sortedKeys(encode(c.kind)), sortedKeys(json(c.written))) << c.written;
        auto back = decodeJson<AgentOutputKind>(c.written);
        ASSERT_TRUE(back.ok()) << c.written << ": " << back.error().message();
        EXPECT_EQ(*back, c.kind) << c.written;
    }
    // A rich object output survives the trip through JSON text.
    const AgentOutputKind rich = AgentOutputKind::object(
        {property("tags", PropertyKind::array(PropertyKind::enumeration({enumCase("a"), enumCase("b", "")}))),
         property("meta", PropertyKind::object({property("score", PropertyKind::double_())}))});
    // Equality takes ids into account, so this also shows that the ids of nested properties and
    // cases come back unchanged. One case has an empty description, which has to survive as empty.
    auto back = decodeJson<AgentOutputKind>(toJson(encode(rich)));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, rich);
}

TEST(AgentCoding, OptionalDescriptionsKeepPresenceThroughCoding)
{
    // Absent, empty and filled are three different states. An encoder that left out the key
    // whenever the text was empty would turn the second into the first, and the two do not compare
    // equal.
    for (const auto& description :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("text")}) {
        AgentProperty p = property("p", PropertyKind::string());
        p.description = description;
        AgentEnumCase e = enumCase("e", description);
        const Value encodedProperty = encode(p);
        const Value encodedCase = encode(e);
        EXPECT_EQ(encodedProperty.find("description") != nullptr, description.has_value());
        EXPECT_EQ(encodedCase.find("description") != nullptr, description.has_value());

        auto decodedProperty = decodeValue<AgentProperty>(encodedProperty);
        auto enumerationCase = decodeValue<AgentEnumCase>(encodedCase);
        // Both results are checked before the arrow operators below reach into them.
        ASSERT_TRUE(decodedProperty.ok() && enumerationCase.ok());
        EXPECT_EQ(decodedProperty->description, description);
        EXPECT_EQ(enumerationCase->description, description);
    }
}

// --- decoding rules ----------------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    std::string json;
    std::optional<std::string> error;  // a part of the message; nothing when decoding succeeds
};

// A tagged union needs exactly one known case key, and keys it doesn't know are left out of the
// count. "string" beside "colour" counts as one and decodes, "string" beside "int" counts as two,
// and "String" counts as none because case matters.
TEST(AgentCoding, TaggedUnionDecodingRules)
{
    const std::string invalidKeys = "Type mismatch: " + std::string(kInvalidNumberOfKeys);
    // Paths lead to the value at fault. For a missing key that is the object that lacks it, so the
    // array without "_0" is reported at "array"; an empty object as the inner element is reported
    // at array._0.array._0.
    const std::vector<DecodeCase> cases = {
        {"the one case key", R"({"string":{}})", std::nullopt},
        {"unknown extra key is ignored", R"({"string":{},"colour":1})", std::nullopt},
        {"payload with other keys", R"({"string":{"_0":1,"x":true}})", std::nullopt},
        {"empty object", "{}", invalidKeys},
        {"two case keys", R"({"string":{},"int":{}})", invalidKeys},
        {"only unknown keys", R"({"String":{}})", invalidKeys},
        {"not an object", R"("string")", "Type mismatch: Expected an object but found a string instead."},
        {"payload not an object", R"({"string":true})",
         "Type mismatch at string: Expected an object but found a boolean instead."},
        {"array without _0", R"({"array":{}})",
         "Key not found at array: No value associated with key \"_0\"."},
        {"object payload not an array", R"({"object":{"_0":{}}})",
         "Type mismatch at object._0: Expected an array"},
        {"bad element deep inside", R"({"array":{"_0":{"array":{"_0":{}}}}})",
         "Type mismatch at array._0.array._0: " + std::string(kInvalidNumberOfKeys)},
    };
    for (const auto& c : cases) {
        auto result = decodeJson<PropertyKind>(c.json);
        // Rows without an error all expect the string kind, so another successful row has to
        // describe that kind or the check below needs to change.
        if (!c.error) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
            EXPECT_EQ(*result, PropertyKind::string()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().category(), Error::Category::badInput) << c.name;
        // Only a part of the message is looked for, which lets a row give just the start of a
        // longer text.
        EXPECT_NE(result.error().message().find(*c.error), std::string::npos)
            << c.name << ": " << result.error().message();
    }
}

TEST(AgentCoding, RecordDecodingErrorsNameTheKeyAndPath)
{
    // Leaves the object open after a comma; a row that uses it has to add at least one more key
    // and the closing brace.
    const std::string head = R"({"id":")" + kId + R"(","name":"p",)";
    // Plain fields are named by key, list elements by index in brackets. The last row fails in the
    // first case of an enumeration inside an array, hence kind.array._0.enumeration._0[0], and the
    // missing "name" is reported at the case that lacks it.
    const std::vector<DecodeCase> cases = {
        {"complete", head + R"("kind":{"int":{}},"isOptional":true})", std::nullopt},
        {"lower-case id",
         R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"p","kind":{"int":{}},"isOptional":true})",
         std::nullopt},
        {"missing isOptional", head + R"("kind":{"int":{}}})",
         "Key not found: No value associated with key \"isOptional\"."},
        {"missing kind", head + R"("isOptional":true})",
         "Key not found: No value associated with key \"kind\"."},
        {"isOptional as text", head + R"("kind":{"int":{}},"isOptional":"no"})",
         "Type mismatch at isOptional: Expected a boolean but found a string instead."},
        {"id that is no UUID", R"({"id":"E621E1F8","name":"p","kind":{"int":{}},"isOptional":true})",
         "Data corrupted at id: Attempted to decode UUID from invalid UUID string."},
        {"no case key in kind", head + R"("kind":{},"isOptional":true})",
         "Type mismatch at kind: " + std::string(kInvalidNumberOfKeys)},
        {"bad enumeration case deep inside",
         head + R"("kind":{"array":{"_0":{"enumeration":{"_0":[{"id":")" + kId +
             R"("}]}}}},"isOptional":true})",
         "Key not found at kind.array._0.enumeration._0[0]: No value associated with key \"name\"."},
    };
    for (const auto& c : cases) {
        auto result = decodeJson<AgentProperty>(c.json);
        if (!c.error) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message();
            // The lower-case row passes through here too, so parsing an id must ignore letter
            // case: both spellings give the same Uuid.
            EXPECT_EQ(result->id, *Uuid::parse(kId)) << c.name;
            EXPECT_EQ(result->kind, PropertyKind::int_()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error().message().find(*c.error), std::string::npos)
            << c.name << ": " << result.error().message();
    }
}

TEST(AgentCoding, PropertyKindNestingIsBounded)
{
    // Written as text so the refusal does not depend on how deep the encoder would go.
    auto nestedText = [](std::size_t levels) {
        std::string text;
        // One pass opens two braces, for the case object and its payload, so the loop after the
        // innermost type closes two. With levels = 2 the text is {"array":{"_0":{"int":{}}}}.
        for (std::size_t i = 1; i < levels; ++i) text += R"({"array":{"_0":)";
        text += R"({"int":{}})";
        for (std::size_t i = 1; i < levels; ++i) text += "}}";
        return text;
    };
    // One level past the bound is the smallest input that must be refused, and the bound itself is
    // decoded further down, so the pair catches a limit that is off by one.
    auto tooDeep = decodeJson<PropertyKind>(nestedText(kMaxPropertyKindDepth + 1));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_NE(tooDeep.error().message().find("Property types are nested deeper than 64 levels."),
              std::string::npos)
        << tooDeep.error().message();
    // The refusal names the outermost type (here the root, which has no path), never the long way down.
    EXPECT_EQ(tooDeep.error().message(), "Data corrupted: Property types are nested deeper than 64 levels.");

    // After a refusal the depth count starts afresh: the deepest allowed type still decodes.
    auto deepest = decodeJson<PropertyKind>(nestedText(kMaxPropertyKindDepth));
    ASSERT_TRUE(deepest.ok()) << deepest.error().message();
    // Compared with a kind built directly, so levels dropped on the way would show even though
    // decoding succeeded.
    EXPECT_EQ(*deepest, nestedArrays(kMaxPropertyKindDepth));

    // Objects count as levels too.
    PropertyKind viaObjects = PropertyKind::string();
    // The string already is level 1 and the loop wraps it 64 times, which makes 65. Running to <=
    // and not < is what takes it past the bound.
    for (std::size_t i = 1; i <= kMaxPropertyKindDepth; ++i)
        viaObjects = PropertyKind::object({property("p", std::move(viaObjects))});
    // Encoding alone goes through at this depth; the refusal comes from decoding.
    EXPECT_FALSE(decodeValue<PropertyKind>(encode(viaObjects)).ok());
}

// A kind `levels` deep through arrays, or through objects of one property each.
PropertyKind kindSpanning(std::size_t levels, bool throughArrays)
{
    // As with nestedArrays, the integer is the first level. With levels = 3 and objects the result
    // is an object whose property "p" is an object whose property "p" is an integer. Later tests
    // expect that name in refusal messages.
    PropertyKind kind = PropertyKind::int_();
    for (std::size_t i = 1; i < levels; ++i)
        kind = throughArrays ? PropertyKind::array(std::move(kind))
                             : PropertyKind::object({property("p", std::move(kind))});
    return kind;
}

TEST(AgentCoding, ANestingRefusalNamesTheOutermostType)
{
    // Built through objects because each level then passes through a property with its own "kind"
    // key, which gives the error path many places where it could wrongly end.
    const std::string deep = toJson(encode(kindSpanning(kMaxPropertyKindDepth + 1, false)));
    const std::string head = R"({"id":")" + kId + R"(","name":"outer","kind":)";
    auto inProperty = decodeJson<AgentProperty>(head + deep + R"(,"isOptional":false})");
    ASSERT_FALSE(inProperty.ok());
    // The whole message is compared, so a path that ran on into the nested objects would fail.
    EXPECT_EQ(inProperty.error().message(),
              "Data corrupted at kind: Property types are nested deeper than 64 levels.");
    // The same property text is placed in an output object, and the path only gains the prefix
    // object._0[0] for where it now sits.
    auto inOutput =
        decodeJson<AgentOutputKind>(R"({"object":{"_0":[)" + head + deep + R"(,"isOptional":false}]}})");
    ASSERT_FALSE(inOutput.ok());
    EXPECT_EQ(inOutput.error().message(),
              "Data corrupted at object._0[0].kind: Property types are nested deeper than 64 levels.");
}

// A scalar, an enumeration or an empty object is one level; an array or a filled object is one
// more than its deepest part. For the object with an integer and a list of lists that is 1 +
// max(1, 3) = 4.
TEST(PropertyKindLevels, CountsEachLevelAndFitsWithinTheBound)
{
    struct Case {
        const char* name;
        PropertyKind kind;
        std::size_t levels;
    };
    // Counting stops at the cap, one past the bound, so 65 means "too deep" and not a true depth.
    // The kind with 500 levels shows that.
    const std::vector<Case> levelCases = {
        {"scalar", PropertyKind::string(), 1},
        {"empty object", PropertyKind::object({}), 1},
        {"enumeration: cases are no level", PropertyKind::enumeration({enumCase("a")}), 1},
        {"array of scalar", PropertyKind::array(PropertyKind::bool_()), 2},
        {"object of a scalar", PropertyKind::object({property("a", PropertyKind::int_())}), 2},
        {"the deepest property counts",
         PropertyKind::object(
             {property("a", PropertyKind::int_()),
              property("b", PropertyKind::array(PropertyKind::array(PropertyKind::int_())))}),
         4},
        {"at the bound, arrays", kindSpanning(64, true), 64},
        {"at the bound, objects", kindSpanning(64, false), 64},
        {"far past the bound counts to the cap", kindSpanning(500, false), kMaxPropertyKindDepth + 1},
    };
    for (const Case& c : levelCases) EXPECT_EQ(levelsOf(c.kind), c.levels) << c.name;

    struct Fit {
        const char* name;
        PropertyKind kind;
        // The place where the kind would stand, counted from 1 at the top.
        std::size_t level;
        bool fits;
    };
    // A kind fits when level + levels - 1 is at most 64 and the level is at least 1. An array of
    // strings has 2 levels, so it fits at 63, where its element lands on 64, but not at 64. Level
    // 0 would pass the sum alone and is refused separately.
    const std::vector<Fit> fitCases = {
        {"scalar at the bound", PropertyKind::string(), 64, true},
        {"scalar past the bound", PropertyKind::string(), 65, false},
        {"array at the bound", PropertyKind::array(PropertyKind::string()), 64, false},
        {"array one above", PropertyKind::array(PropertyKind::string()), 63, true},
        {"64 levels at the top", kindSpanning(64, false), 1, true},
        {"65 levels at the top", kindSpanning(65, true), 1, false},
        {"no level 0", PropertyKind::string(), 0, false},
    };
    for (const Fit& c : fitCases) EXPECT_EQ(fitsAtLevel(c.kind, c.level), c.fits) << c.name;

    // What a picker's choice would make is measured without making it, and measures the same.
    for (const Case& c : levelCases) {
        for (const auto& [base, text] : EnumTexts<PropertyKind::BaseKind>::table) {
            // The small cap cuts off some of these kinds, so the shortcut has to stop counting
            // exactly where levelsOf does; the large one is the cap that marks a kind as too deep.
            for (const std::size_t cap : {std::size_t{3}, kMaxPropertyKindDepth + 1}) {
                // The conversion is carried out here as the reference for both shortcuts below.
                const PropertyKind made = c.kind.converted(base);
                EXPECT_EQ(c.kind.convertedLevels(base, cap), levelsOf(made, cap))
                    << c.name << " to " << text << ", cap " << cap;
                // The top and the last two levels: at 64 only a kind of one level fits, at 63 one
                // of up to two levels, so a shortcut that is off by one shows up.
                for (const std::size_t level : {std::size_t{1}, std::size_t{63}, std::size_t{64}})
                    EXPECT_EQ(fitsConvertedAtLevel(c.kind, base, level), fitsAtLevel(made, level))
                        << c.name << " to " << text << " at " << level;
            }
        }
    }
}

// Encoding itself reports no failure, so a NestingCheck that is alive meanwhile notes a type that
// is too deep. The test holds it to the decoder: where the check is content the encoded value must
// decode, and where it objects decoding must fail.
TEST(AgentCoding, ANestingCheckNotesWhatTheReaderWouldRefuse)
{
    struct Case {
        const char* name;
        AgentOutputKind output;
        std::string refusal;  // empty: none
    };
    // The output object is not a level itself, so a property type with all 64 levels is still
    // accepted in it. The refusal's path is made of property names; arrays have none, so "matrix"
    // stands alone. For 300 nested objects the path keeps the first two names and the last one,
    // with an ellipsis between.
    const std::vector<Case> cases = {
        {"objects at the bound", AgentOutputKind::object({property("a", kindSpanning(64, false))}), ""},
        {"arrays at the bound", AgentOutputKind::object({property("a", kindSpanning(64, true))}), ""},
        {"arrays past the bound", AgentOutputKind::object({property("matrix", kindSpanning(65, true))}),
         "The type of \u201cmatrix\u201d nests deeper than 64 levels."},
        {"objects past the bound: a short path",
         AgentOutputKind::object(
             {property("ok", PropertyKind::int_()), property("a", kindSpanning(300, false))}),
         "The type of \u201ca\u201d \u203a \u201cp\u201d \u203a \u2026 \u203a \u201cp\u201d nests deeper "
         "than 64 levels."},
    };
    for (const Case& c : cases) {
        // Has to exist before encode runs, because it only notes what is encoded during its
        // lifetime.
        const NestingCheck check;
        const Value encoded = encode(c.output);
        const Status status = check.status();
        if (c.refusal.empty()) {
            EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message();
            // Ties the check to the decoder, so a check that was too lenient would be caught here.
            EXPECT_TRUE(decodeValue<AgentOutputKind>(encoded).ok()) << c.name;
            continue;
        }
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().message(), c.refusal) << c.name;
        EXPECT_FALSE(decodeValue<AgentOutputKind>(encoded).ok()) << c.name;
    }

    // Checks nest, and what was encoded before a check began is not its concern.
    const AgentOutputKind tooDeep = AgentOutputKind::object({property("a", kindSpanning(65, true))});
    (void)encode(tooDeep);
    // Begins after the encode above, so that refusal must not show up in its status.
    const NestingCheck outer;
    {
        const NestingCheck inner;
        (void)encode(tooDeep);
        // The inner check began last and takes the refusal.
        EXPECT_FALSE(inner.status().ok());
    }
    // The outer check was alive during that encode too, yet it stays clear: a refusal goes to the
    // innermost check and is not handed on when that one ends.
    EXPECT_TRUE(outer.status().ok());
    (void)encode(tooDeep);
    // With the inner check gone, the outer one notes refusals again. This depends on the braces
    // above having ended the inner check's lifetime.
    EXPECT_FALSE(outer.status().ok());
}

// --- type labels and texts ---------------------------------------------------------------------

TEST(PropertyKindLabel, NamesTheTypeWithArraysInBrackets)
{
    // The label depends on the kind and, for arrays, on the element's label put in brackets.
    // Properties and cases do not show, so an enumeration reads "Enum" whether it has two cases or
    // none.
    const std::vector<std::pair<PropertyKind, std::string>> cases = {
        {PropertyKind::string(), "String"},
        {PropertyKind::int_(), "Int"},
        {PropertyKind::double_(), "Double"},
        {PropertyKind::bool_(), "Bool"},
        {PropertyKind::object({property("a", PropertyKind::int_())}), "Object"},
        {PropertyKind::enumeration({enumCase("a"), enumCase("b")}), "Enum"},
        {PropertyKind::array(PropertyKind::array(PropertyKind::int_())), "[[Int]]"},
        {PropertyKind::array(PropertyKind::enumeration({})), "[Enum]"},
        {PropertyKind::array(PropertyKind::object({})), "[Object]"},
    };
    for (const auto& [kind, label] : cases) EXPECT_EQ(kind.typeLabel(), label);
}

// Holds three functions to one table: allCases must list the values in the table's order, textOf
// must give the text and parseText must lead back from it. The refused texts are near misses that
// must parse to nothing.
template <class E>
void expectTexts(const std::vector<std::pair<E, std::string_view>>& expected,
                 const std::vector<std::string_view>& refused)
{
    const auto all = allCases<E>();
    // Stops the test on a mismatch, since the loop indexes both lists with one counter. It also
    // makes an enumerator added to the list without a row here fail.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [value, text] = expected[i];
        EXPECT_EQ(all[i], value) << text;
        EXPECT_EQ(textOf(value), text);
        EXPECT_EQ(parseText<E>(text), value) << text;
    }
    for (auto text : refused) EXPECT_EQ(parseText<E>(text), std::nullopt) << text;
}

TEST(KindTexts, ParseExactlyAndListAllInOrder)
{
    using B = PropertyKind::BaseKind;
    // Rows stand in the order allCases returns, not in one of their own. These texts are for
    // labels and parsing; the coded form of a kind uses other names, such as "enumeration" where
    // the text is "Enum".
    expectTexts<B>({{B::string, "String"},
                    {B::int_, "Int"},
                    {B::double_, "Double"},
                    {B::bool_, "Bool"},
                    {B::object, "Object"},
                    {B::array, "Array"},
                    {B::enumeration, "Enum"}},
                   {"enum", "ENUM", "Enumeration", "string", "", " Int"});
    using K = AgentOutputKind::Kind;
    expectTexts<K>({{K::text, "Text"}, {K::enumeration, "Enum"}, {K::object, "Object"}}, {"text", "Enum "});
    expectTexts<FlowKind>(
        {{FlowKind::singleShot, "Single-shot"}, {FlowKind::conversational, "Conversational"}},
        {"single-shot", "Single-Shot", "SingleShot", "conversational"});
    using O = WireBranchOperator;
    // For the branch operators the texts are also the stored form, as the next test shows, so
    // changing one would make values already written unreadable.
    expectTexts<O>({{O::equals, "equals"},
                    {O::contains, "contains"},
                    {O::isEmpty, "isEmpty"},
                    {O::greaterThan, "greaterThan"},
                    {O::lessThan, "lessThan"}},
                   {"Equals", "isempty", "greater than", "=="});
}

TEST(KindTexts, StoredEnumerationsAreWrittenAsPlainText)
{
    // These are written as a bare string, unlike PropertyKind with its object around a case key.
    // The object form is refused further down.
    EXPECT_EQ(encode(WireBranchOperator::isEmpty), Value("isEmpty"));
    EXPECT_EQ(encode(FlowKind::conversational), Value("Conversational"));
    EXPECT_EQ(*decodeValue<WireBranchOperator>(Value("lessThan")), WireBranchOperator::lessThan);

    // Parsing is exact, so a capital letter makes the value unknown. That counts as corrupted
    // data, while a value of another type is a mismatch.
    auto unknown = decodeValue<WireBranchOperator>(Value("Equals"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message(), "Data corrupted: Cannot initialize from invalid value \"Equals\"");
    auto asObject = decodeJson<WireBranchOperator>(R"({"equals":{}})");
    ASSERT_FALSE(asObject.ok());
    EXPECT_NE(asObject.error().message().find("Type mismatch"), std::string::npos);
}

// --- equality ----------------------------------------------------------------------------------

TEST(AgentTypesEquality, ComparesTextsCanonicallyAndNestedPartsDeeply)
{
    // The same word in two spellings: "é" as one scalar, and as "e" followed by a combining acute.
    // The bytes differ but the two are canonically equivalent.
    const std::string nfc = "caf\u00e9";
    const std::string nfd = "cafe\u0301";

    AgentEnumCase a = enumCase(nfc, nfd);
    AgentEnumCase b = a;
    // The name and the description swap spellings, so b differs from a in the bytes of both fields
    // and in nothing else.
    b.name = nfd;
    b.description = nfc;
    EXPECT_EQ(a, b);

    AgentProperty p =
        property("list", PropertyKind::array(PropertyKind::enumeration({a, enumCase("x", "one")})));
    AgentProperty sameButNormalised = p;
    sameButNormalised.name = "list";
    EXPECT_EQ(p, sameButNormalised);

    struct Case {
        const char* name;
        AgentProperty changed;
    };
    // Copies the list of cases, changes the second one, whose description is "one", and builds the
    // array around the list again. Ids and the rest stay as in p, so an inequality can only come
    // from that description.
    auto withDeepCase = [&](std::optional<std::string> description) {
        AgentProperty q = p;
        auto cases = *q.kind.arrayElement()->enumerationCases();
        cases[1].description = std::move(description);
        q.kind = PropertyKind::array(PropertyKind::enumeration(cases));
        return q;
    };
    // Applies an edit to a copy, so p stays the same for the next row.
    auto with = [&](auto edit) {
        AgentProperty q = p;
        edit(q);
        return q;
    };
    const std::vector<Case> unequal = {
        {"deep case description", withDeepCase("two")},
        {"deep case description absent", withDeepCase(std::nullopt)},
        {"id", with([](AgentProperty& q) { q.id = Uuid::make(); })},
        {"isOptional", with([](AgentProperty& q) { q.isOptional = true; })},
        {"empty description vs none", with([](AgentProperty& q) { q.description = ""; })},
        {"element kind",
         with([](AgentProperty& q) { q.kind = PropertyKind::array(PropertyKind::string()); })},
        {"case of the same payload", with([](AgentProperty& q) { q.kind = PropertyKind::enumeration({}); })},
    };
    // A comparison that skipped one of these fields, or stopped before the nested cases, would
    // find the matching row equal and fail here.
    for (const auto& c : unequal) EXPECT_NE(p, c.changed) << c.name;

    const AgentProperty first = property("a", PropertyKind::int_());
    const AgentProperty second = property("b", PropertyKind::int_());
    // Properties form an ordered list: the same two in another order make a different type.
    EXPECT_NE(PropertyKind::object({first, second}), PropertyKind::object({second, first}));
    // Both payloads are empty, so only the case itself tells the two apart.
    EXPECT_NE(AgentOutputKind::enumeration({}), AgentOutputKind::object({}));
}

// --- the building blocks ------------------------------------------------------------------------

TEST(Coding, NumbersReadAcrossIntegerAndRealForms)
{
    // A real without a fraction reads as an integer, an integer reads as a real, and a plain
    // number reads as a date in seconds.
    EXPECT_EQ(*decodeValue<std::int64_t>(Value(3.0)), 3);
    EXPECT_EQ(*decodeValue<std::int64_t>(Value(-7)), -7);
    EXPECT_EQ(*decodeValue<double>(Value(4)), 4.0);
    EXPECT_EQ(decodeValue<Date>(Value(12))->secondsSinceReferenceDate, 12.0);
    EXPECT_EQ(decodeValue<Date>(Value(Date{5.5}))->secondsSinceReferenceDate, 5.5);

    // An integer must be hit exactly: 3.5 has a fraction, 1e20 lies above the 64-bit maximum of
    // about 9.2e18, and NaN is no number. Text and booleans are not converted, so they fail as a
    // mismatch of type and not as bad data.
    const std::vector<std::pair<Value, std::string>> refusedIntegers = {
        {Value(3.5), "Data corrupted"},
        {Value(1e20), "Data corrupted"},
        {Value(std::numeric_limits<double>::quiet_NaN()), "Data corrupted"},
        {Value("3"), "Type mismatch: Expected an integer but found a string instead."},
        {Value(true), "Type mismatch"},
    };
    for (const auto& [value, error] : refusedIntegers) {
        auto result = decodeValue<std::int64_t>(value);
        ASSERT_FALSE(result.ok()) << toJson(value);
        EXPECT_NE(result.error().message().find(error), std::string::npos) << result.error().message();
    }
    EXPECT_FALSE(decodeValue<double>(Value("1.5")).ok());

    // The refused number is named as it is written everywhere else.
    const std::vector<std::pair<double, std::string>> named = {
        {3.5, "The number 3.5 does not fit an integer."},
        {2e6 + 0.5, "The number 2000000.5 does not fit an integer."},
        {1e20, "The number 1e+20 does not fit an integer."},
    };
    // The middle row needs more than six significant digits: with that common default 2000000.5
    // would appear as 2e+06, and the message would hide the fraction that caused the refusal.
    for (const auto& [value, message] : named) {
        auto result = decodeValue<std::int64_t>(Value(value));
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message().find(message), std::string::npos) << result.error().message();
    }
}

TEST(Coding, ContainersDecodeFromEitherArrayForm)
{
    // The reals come in the array form built by makeRealArray, not as a list of separate values,
    // and have to decode into the same vector.
    auto reals = decodeValue<std::vector<double>>(Value(makeRealArray(std::vector<double>{1.5, -2})));
    ASSERT_TRUE(reals.ok());
    EXPECT_EQ(*reals, (std::vector<double>{1.5, -2}));

    // A repeated element is no error for a set; "b" is given twice and kept once.
    auto set = decodeJson<std::set<std::string>>(R"(["b","a","b"])");
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(*set, (std::set<std::string>{"a", "b"}));

    auto map = decodeJson<std::map<std::string, std::string>>(R"({"x":"1","y":"2"})");
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"x", "1"}, {"y", "2"}}));

    // One bad value fails the whole map. Its key stands in quotes in the path, whereas the fields
    // of a record are named without them.
    auto badMap = decodeJson<std::map<std::string, std::string>>(R"({"x":"1","y":2})");
    ASSERT_FALSE(badMap.ok());
    EXPECT_NE(badMap.error().message().find("Type mismatch at \"y\""), std::string::npos)
        << badMap.error().message();

    // Indexes in paths start at 0, so the text in third place is reported at [2]. The two good
    // elements before it don't save the list.
    auto badElement = decodeJson<std::vector<std::int64_t>>(R"([1,2,"3"])");
    ASSERT_FALSE(badElement.ok());
    EXPECT_NE(badElement.error().message().find("Type mismatch at [2]"), std::string::npos)
        << badElement.error().message();
}

}  // namespace
}  // namespace lumisk::wire
