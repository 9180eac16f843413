// Reciprocal rank fusion and the normalisation of scores.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "lumisk/search/Fusion.hpp"

namespace lumisk::search {
namespace {

// Items are letters: keyword and vector positions index the same list of keys.
const std::string kKeys = "ABCDEFGH";

std::vector<FusedHit> fuse(const std::vector<Scored>& keyword, const std::vector<Scored>& vector,
                           std::size_t topK)
{
    const auto key = [](std::size_t position) { return kKeys[position]; };
    return reciprocalRankFusion(keyword, vector, topK, key, key);
}

std::string order(const std::vector<FusedHit>& hits)
{
    std::string out;
    for (const auto& h : hits) out += kKeys[h.position];
    return out;
}

TEST(Fusion, WorkedExample)
{
    // keyword A 3.0, B 1.5; vector B 0.8, C 0.4; top 2.
    const auto hits = fuse({{0, 3.0}, {1, 1.5}}, {{1, 0.8}, {2, 0.4}}, 2);
    ASSERT_EQ(order(hits), "BA");
    EXPECT_TRUE(hits[0].fromVector);  // the vector list's copy stands for B
    EXPECT_EQ(hits[0].keywordScore, 0.5);
    EXPECT_EQ(hits[0].vectorScore, 1.0);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_FALSE(hits[1].fromVector);
    EXPECT_EQ(hits[1].keywordScore, 1.0);
    EXPECT_EQ(hits[1].vectorScore, 0.0);
    EXPECT_NEAR(hits[1].fusedScore, (1.0 / 61) / (1.0 / 62 + 1.0 / 61), 1e-15);
    EXPECT_NEAR(hits[1].fusedScore, 0.504065, 1e-6);
}

TEST(Fusion, OneListAlone)
{
    // Nothing from the keyword side: the vector ranking alone, first hit 1.0, no keyword scores.
    const auto hits = fuse({}, {{2, 0.9}, {0, 0.3}}, 5);
    ASSERT_EQ(order(hits), "CA");
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_NEAR(hits[1].fusedScore, 61.0 / 62.0, 1e-15);
    for (const auto& h : hits) EXPECT_EQ(h.keywordScore, 0.0);
    EXPECT_EQ(hits[1].vectorScore, 0.3 / 0.9);

    EXPECT_TRUE(fuse({}, {}, 5).empty());
    EXPECT_TRUE(fuse({{0, 1.0}}, {{0, 1.0}}, 0).empty());
}

TEST(Fusion, TiesComeOutInFirstAppearanceOrder)
{
    // A (keyword 1st) and C (vector 1st) tie, as do B and D at rank 2; the chunk first in both wins.
    EXPECT_EQ(order(fuse({{0, 4.0}, {1, 2.0}}, {{2, 0.9}, {3, 0.5}}, 10)), "ACBD");
    const auto both = fuse({{4, 2.0}, {0, 1.0}}, {{4, 0.9}, {2, 0.8}}, 10);
    EXPECT_EQ(order(both), "EAC");
    EXPECT_EQ(both[0].fusedScore, 1.0);
    EXPECT_EQ(both[1].fusedScore, both[2].fusedScore);
    EXPECT_EQ(both[1].fusedScore, (1.0 / 62) / (2.0 / 61));
}

TEST(Fusion, MethodScoresAreNormalisedAgainstTheWholeLists)
{
    // The kept hit B has fused score 1 although it is best in neither list.
    const auto hits = fuse({{0, 4.0}, {1, 2.0}}, {{2, 0.8}, {1, 0.4}}, 1);
    ASSERT_EQ(order(hits), "B");
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_EQ(hits[0].keywordScore, 0.5);
    EXPECT_EQ(hits[0].vectorScore, 0.5);
}

TEST(Fusion, ALaterDuplicateReplacesTheEarlierRecord)
{
    const auto hits = fuse({{0, 3.0}, {1, 2.0}, {0, 1.5}}, {}, 10);
    ASSERT_EQ(order(hits), "BA");  // A's rank is 3 now
    EXPECT_EQ(hits[1].keywordScore, 0.5);
}

TEST(Fusion, NonPositiveBestGivesZeroScores)
{
    const auto hits = fuse({{0, 0.0}}, {}, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].keywordScore, 0.0);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
}

TEST(Ranking, WidenedDepthSaturates)
{
    constexpr auto most = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(widenedTopK(0), 0u);
    EXPECT_EQ(widenedTopK(6), 18u);
    EXPECT_EQ(widenedTopK(most / 3), most / 3 * 3);
    EXPECT_EQ(widenedTopK(most / 3 + 1), most);
    EXPECT_EQ(widenedTopK(most), most);
    EXPECT_EQ(normalised(1.5, 3.0), 0.5);
    EXPECT_EQ(normalised(1.5, 0.0), 0.0);
}

}  // namespace
}  // namespace lumisk::search
