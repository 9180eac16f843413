/*
 * Checks that fresh ids carry the version 4 and variant bits and don't repeat, and that parsing
 * takes only the 36-character hyphenated text, in either case.
 */
#include <gtest/gtest.h>

#include <set>

#include "lumisk/core/Uuid.hpp"

namespace lumisk {
namespace {

TEST(Uuid, FreshIdsAreVersion4AndDistinct)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::make();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        // The top two bits of byte 8 must be 10, so its first hex digit is 8, 9, A or B.
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(Uuid, RoundTripsThroughUpperCaseCanonicalText)
{
    const Uuid id = Uuid::make();
    const std::string text = id.toString();
    ASSERT_EQ(text.size(), 36u);
    for (char c : text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << text;
    EXPECT_EQ(Uuid::parse(text), id);
}

TEST(Uuid, ParsesOnlyTheCanonicalForm)
{
    EXPECT_TRUE(Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_TRUE(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // Besides the empty text: no hyphens, one digit short, a G, braces, a plus for a hyphen.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}",
                            "E621E1F8-C36C-495A+93FC-0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

}  // namespace
}  // namespace lumisk
