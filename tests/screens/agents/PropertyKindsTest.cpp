// The type pickers' conversion of a property's kind and the members a summary nests.

#include <gtest/gtest.h>

#include "AgentTypesFixture.hpp"
#include "screens/agents/PropertyKinds.hpp"

namespace lumisk::screens::test {
namespace {

// Checks the pure functions behind the type pickers and the summary by comparing values, with no
// widgets or agent involved. One table covers converting a kind to each base kind it lists; the
// other tests cover which members are found inside arrays and how the summary title counts them.
// Conversion and the editors unwrap a single array level, while the summary unwraps them all.
TEST(PropertyKindsTest, ConversionKeepsMembersWhereTheNewKindCanHoldThem)
{
    const PropertyKind object = PropertyKind::object({prop("a"), prop("b")});
    const PropertyKind enumeration = PropertyKind::enumeration(cases({"x", "y"}));
    struct Row {
        PropertyKind from;
        BaseKind to;
        PropertyKind expected;
    };
    // Converting to an array wraps objects and enumerations but gives Int a String element, and an
    // existing array isn't wrapped twice. Converting to an object or enumeration keeps members
    // from the kind itself or from one array level. In the last row, unwrapping [[object]] once
    // leaves an array, so the result is an empty object.
    const std::vector<Row> table{
        {object, BaseKind::bool_, PropertyKind::bool_()},
        {object, BaseKind::object, object},
        {PropertyKind::array(object), BaseKind::object, object},
        {enumeration, BaseKind::object, PropertyKind::object({})},
        {PropertyKind::array(PropertyKind::string()), BaseKind::array,
         PropertyKind::array(PropertyKind::string())},
        {object, BaseKind::array, PropertyKind::array(object)},
        {enumeration, BaseKind::array, PropertyKind::array(enumeration)},
        {PropertyKind::int_(), BaseKind::array, PropertyKind::array(PropertyKind::string())},
        {PropertyKind::string(), BaseKind::array, PropertyKind::array(PropertyKind::string())},
        {enumeration, BaseKind::enumeration, enumeration},
        {PropertyKind::array(enumeration), BaseKind::enumeration, enumeration},
        {object, BaseKind::enumeration, PropertyKind::enumeration({})},
        {PropertyKind::array(PropertyKind::array(object)), BaseKind::object, PropertyKind::object({})},
    };
    // The row number in the message is zero-based: row 7 is Int to Array.
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i].from.converted(table[i].to), table[i].expected) << "row " << i;
}

TEST(PropertyKindsTest, NestedKindLooksThroughEveryArrayLevel)
{
    const PropertyKind object = PropertyKind::object({prop("a")});
    EXPECT_EQ(nestedKind(PropertyKind::array(PropertyKind::array(object))), object);
    // An object or enumeration without members counts as nothing to nest, the same as a String.
    EXPECT_EQ(nestedKind(PropertyKind::object({})), std::nullopt);
    EXPECT_EQ(nestedKind(PropertyKind::enumeration({})), std::nullopt);
    EXPECT_EQ(nestedKind(PropertyKind::string()), std::nullopt);
    // The editors look through one level only.
    EXPECT_EQ(membersOf(PropertyKind::array(object)), Members::properties);
    // Removing one level from [[object]] leaves an array, which has no members to edit.
    EXPECT_EQ(membersOf(PropertyKind::array(PropertyKind::array(object))), Members::none);
}

TEST(PropertyKindsTest, SummaryTitles)
{
    EXPECT_EQ(outputSummaryTitle(AgentOutputKind::text()), QStringLiteral("Text"));
    EXPECT_EQ(outputSummaryTitle(AgentOutputKind::enumeration(cases({"a"}))),
              QStringLiteral("Enum \u00b7 1 case"));
    EXPECT_EQ(outputSummaryTitle(AgentOutputKind::enumeration(cases({"a", "b"}))),
              QStringLiteral("Enum \u00b7 2 cases"));
    // Only a count of one takes the singular, so zero reads "0 properties".
    EXPECT_EQ(outputSummaryTitle(AgentOutputKind::object({})), QStringLiteral("Object \u00b7 0 properties"));
    EXPECT_EQ(outputSummaryTitle(AgentOutputKind::object({prop("a")})),
              QStringLiteral("Object \u00b7 1 property"));
}

}  // namespace
}  // namespace lumisk::screens::test
