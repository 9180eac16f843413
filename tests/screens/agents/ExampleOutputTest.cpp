// The example output: sample values chosen by name, the JSON text's exact shape, and that the
// example is valid JSON for every kind of definition, whatever names it holds.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "AgentTypesFixture.hpp"
#include "screens/agents/ExampleOutput.hpp"
#include "ui/Text.hpp"

namespace lumisk::screens::test {
namespace {

using ui::qs;
using ui::utf8;

// Takes UTF-8 bytes through QString and back, so the expected values below are the exact bytes of
// the JSON text, its outer quotation marks included.
std::string quoted(const char* text)
{
    return utf8(jsonQuoted(QString::fromUtf8(text)));
}

// The expected literals are escaped twice, once for C++ and once for JSON: "\\n" in the source is
// the two characters backslash and n in the result.
TEST(ExampleOutputTest, QuotesEveryCharacterThatWouldBreakTheString)
{
    EXPECT_EQ(quoted("abc"), "\"abc\"");
    EXPECT_EQ(quoted(""), "\"\"");
    // Nine characters go in: five letters, a quotation mark, a backslash, a line feed and a tab.
    // Each of the last four becomes a two-character escape, so 5 + 8 + 2 outer marks make 15
    // characters.
    EXPECT_EQ(quoted("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
    // Carriage returns and other control characters are escaped too, so the text stays valid JSON.
    EXPECT_EQ(quoted("a\r\nb"), "\"a\\r\\nb\"");
    EXPECT_EQ(quoted("\x01"), "\"\\u0001\"");
    // A quotation mark followed by a combining mark is still a quotation mark to a JSON reader.
    EXPECT_EQ(quoted("\"\xCC\x81"), "\"\\\"\xCC\x81\"");
    // Text beyond ASCII passes through unescaped. The emoji takes two UTF-16 units in a QString,
    // and both have to come out together to give the same four bytes again.
    EXPECT_EQ(quoted("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
}

TEST(ExampleOutputTest, SampleStringsByName)
{
    // The rows pin how letters inside a name decide the sample, whatever the word means:
    // "curlyBrace" holds "url" and gets an address, "paid" and "valid" end in "id" and get an
    // identifier. "titleName" holds two known words and takes the title's sample. A name such as
    // "customerNote" falls back to "example " and the name itself, so a change to the matching or
    // its order shows up here.
    const std::vector<std::pair<const char*, const char*>> table{
        {"homepageURL", "https://example.com"},
        {"curlyBrace", "https://example.com"},
        {"createdAt", "2026-10-03"},
        {"format", "2026-10-03"},
        {"chat", "example chat"},
        {"startTime", "14:30"},
        {"timestamp", "14:30"},
        {"userId", "a1b2c3"},
        {"paid", "a1b2c3"},
        {"valid", "a1b2c3"},
        {"pageTitle", "Example title"},
        {"fileName", "Jane Doe"},
        {"detailedDescription", "A short, clear explanation."},
        {"languageCode", "en"},
        {"bodyText", "Generated text goes here."},
        {"customerNote", "example customerNote"},
        {"titleName", "Example title"},
        {"updatedDate", "2026-10-03"},
        {"phoneNumber", "+1 555 0100"},
        {"question", "What does this cover?"},
        {"tags", "example"},
        {"field", "example field"},
    };
    for (const auto& [name, sample] : table) EXPECT_EQ(utf8(sampleString(qs(name))), sample) << name;
    // Only a part of the email sample is pinned, not the whole address.
    EXPECT_TRUE(sampleString(QStringLiteral("userEmail")).contains(QLatin1String("@example.")));
    // Email comes before name: the sample of a plain name, "Jane Doe", has no @ in it.
    EXPECT_TRUE(sampleString(QStringLiteral("emailName")).contains(QLatin1Char('@')));
}

TEST(ExampleOutputTest, SampleNumbersByName)
{
    // The samples are compared as text, the form in which they stand in the JSON. "pageCount"
    // gives 34 and "itemCount" gives 3, so a page's sample takes precedence over the one for
    // counts.
    const std::vector<std::pair<const char*, const char*>> integers{
        {"birthYear", "2026"}, {"pageCount", "34"}, {"level", "2"}, {"itemCount", "3"}, {"total", "42"}};
    for (const auto& [name, sample] : integers) EXPECT_EQ(utf8(sampleInteger(qs(name))), sample) << name;
    const std::vector<std::pair<const char*, const char*>> decimals{
        {"matchScore", "0.87"}, {"duration", "0.87"}, {"unitPrice", "19.99"}, {"temperature", "3.5"}};
    for (const auto& [name, sample] : decimals) EXPECT_EQ(utf8(sampleDouble(qs(name))), sample) << name;
}

TEST(ExampleOutputTest, SingularElementNames)
{
    // The rows mark the edges of the rule. "categories" turns its "ies" into "y", and a plain
    // final "s" is dropped even where that leaves no word, as in "statu". A double "s" stays, as
    // does a lone "s", which would leave nothing. "ies" by itself loses just its "s" instead of
    // becoming "y". Capitals are left alone, so "ITEMS" is unchanged.
    const std::vector<std::pair<const char*, const char*>> table{
        {"categories", "category"},
        {"tags", "tag"},
        {"status", "statu"},
        {"address", "address"},
        {"class", "class"},
        {"s", "s"},
        {"ies", "ie"},
        {"ITEMS", "ITEMS"},
        {"tag", "tag"},
        {"", ""},
    };
    for (const auto& [name, singular] : table)
        EXPECT_EQ(utf8(singularElementName(qs(name))), singular) << name;
}

TEST(ExampleOutputTest, ObjectExamplesHaveTheirExactShape)
{
    // With 0 as the second argument the closing brace stands at the line's start and the members
    // two spaces in.
    EXPECT_EQ(utf8(exampleObjectJSON({prop("title")}, 0)), "{\n  \"title\": \"Example title\"\n}");
    EXPECT_EQ(utf8(exampleObjectJSON({prop("")}, 0)), "{\n  \"field\": \"example field\"\n}");
    // Each level of nesting adds two spaces, and the inner closing brace lines up with the key
    // that opened it.
    EXPECT_EQ(utf8(exampleObjectJSON({prop("meta", PropertyKind::object({prop("id")}))}, 0)),
              "{\n  \"meta\": {\n    \"id\": \"a1b2c3\"\n  }\n}");
    // An array shows a single element, on lines of its own between the brackets. Here the element
    // is an object, so its members lie three levels in, at six spaces.
    EXPECT_EQ(utf8(exampleObjectJSON(
                  {prop("items", PropertyKind::array(PropertyKind::object({prop("name")})))}, 0)),
              "{\n  \"items\": [\n    {\n      \"name\": \"Jane Doe\"\n    }\n  ]\n}");
    EXPECT_EQ(utf8(exampleObjectJSON({prop("counts", PropertyKind::array(PropertyKind::int_()))}, 0)),
              "{\n  \"counts\": [\n    3\n  ]\n}");
    // An object without members stays on one line, without a break between its braces.
    EXPECT_EQ(utf8(exampleObjectJSON({prop("empty", PropertyKind::object({}))}, 0)), "{\n  \"empty\": {}\n}");
    // An enumeration without cases still needs some string to keep the JSON valid, and gets
    // "value".
    EXPECT_EQ(utf8(exampleObjectJSON({prop("mood", PropertyKind::enumeration({}))}, 0)),
              "{\n  \"mood\": \"value\"\n}");
    EXPECT_EQ(utf8(exampleObjectJSON({prop("done", PropertyKind::bool_(), true)}, 0)),
              "{\n  \"done\": true\n}");
    EXPECT_EQ(utf8(exampleObjectJSON({}, 0)), "{}");
}

TEST(ExampleOutputTest, OutputExamplesByKind)
{
    // At the top level a definition that holds nothing has no example at all, unlike an empty
    // object or enumeration inside a property, which gets a placeholder.
    EXPECT_EQ(exampleOutputJSON(AgentOutputKind::text()), std::nullopt);
    EXPECT_EQ(exampleOutputJSON(AgentOutputKind::enumeration({})), std::nullopt);
    EXPECT_EQ(exampleOutputJSON(AgentOutputKind::object({})), std::nullopt);
    // The first case is the example, as a quoted string without any object around it.
    EXPECT_EQ(utf8(*exampleOutputJSON(AgentOutputKind::enumeration(cases({"low", "high"})))), "\"low\"");
}

// Every example of the table reads back as JSON, with the keys the definition names.
TEST(ExampleOutputTest, EveryExampleIsValidJSON)
{
    // Names with characters that need escaping, a mark that combines with the quotation mark
    // before it, blanks, nothing at all, and a character outside the basic plane.
    const std::string awkward[] = {
        "say \"hi\"", "back\\slash", "line\nbreak", "cr\r\nlf", "tab\there",
        "bell\x07",   "\"\xCC\x81",  "   ",         "",         "\xF0\x9F\x98\x80 emoji"};
    // Ten names with four outputs each, and one more output below, make 41 definitions.
    std::vector<AgentOutputKind> table;
    for (const std::string& name : awkward) {
        table.push_back(AgentOutputKind::enumeration({enumCase(name)}));
        table.push_back(AgentOutputKind::object({prop(name)}));
        // Here the name is written twice, as the key and as the array's element, so both places
        // have to escape it.
        table.push_back(AgentOutputKind::object(
            {prop(name, PropertyKind::array(PropertyKind::enumeration({enumCase(name)})))}));
        // The same name at two levels, which is no duplicate key because the objects differ.
        table.push_back(AgentOutputKind::object({prop(
            name,
            PropertyKind::object({prop(name, PropertyKind::int_()), prop("x", PropertyKind::double_())}))}));
    }
    // Plain names, but the kinds the loop leaves out: an array within an array, an empty object
    // and an enumeration without cases.
    table.push_back(AgentOutputKind::object(
        {prop("matrix", PropertyKind::array(PropertyKind::array(PropertyKind::bool_()))),
         prop("tags", PropertyKind::array(PropertyKind::string()), true),
         prop("score", PropertyKind::double_()), prop("nothing", PropertyKind::object({})),
         prop("mood", PropertyKind::enumeration({}))}));
    for (const auto& output : table) {
        const auto json = exampleOutputJSON(output);
        ASSERT_TRUE(json.has_value());
        // Strict JSON has no raw control character inside a string; the only one the example
        // writes is the line feed between its lines (the reader below lets them all pass).
        for (const QChar c : *json)
            EXPECT_TRUE(c.unicode() >= 0x20 || c == QLatin1Char('\n'))
                << "raw control character in " << utf8(*json);
        QJsonParseError error{};
        // Wrapped in an array, so a lone string reads as a document too.
        const QJsonDocument document =
            QJsonDocument::fromJson((QLatin1Char('[') + *json + QLatin1Char(']')).toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << utf8(*json) << " — " << utf8(error.errorString());
        // Takes the example out of the array it was wrapped in.
        const QJsonValue value = document.array().at(0);
        // The pointer is null for an object output. For an enumeration the decoded string must
        // equal the case's name, so an escape that is valid but stands for another character fails
        // too.
        if (const auto* list = output.enumerationCases()) {
            EXPECT_EQ(utf8(value.toString()), list->front().name);
        } else {
            // Just the first property's key is looked up; the others are covered by the text
            // having parsed.
            const auto& properties = *output.objectProperties();
            const QJsonObject object = value.toObject();
            // The empty name is looked up as "field", while the name of three spaces isn't empty
            // and must appear as it is.
            const std::string key = properties.front().name.empty() ? "field" : properties.front().name;
            EXPECT_TRUE(object.contains(qs(key))) << utf8(*json);
        }
    }
}

}  // namespace
}  // namespace lumisk::screens::test
