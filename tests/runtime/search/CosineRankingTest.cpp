// Cosine ranking: the skip rules, dropped scores, stable order, and that the batched scan gives the
// same bits as the plain per-pair formula.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lumisk/search/CosineRanking.hpp"

namespace lumisk::search {
namespace {

using Vec = std::vector<double>;

std::vector<Scored> rank(const Vec& query, const std::vector<Vec>& vectors, std::size_t topK = 100)
{
    std::vector<std::span<const double>> spans(vectors.begin(), vectors.end());
    return rankByCosine(query, spans, topK);
}

std::vector<std::size_t> positions(const std::vector<Scored>& ranked)
{
    std::vector<std::size_t> out;
    for (const auto& r : ranked) out.push_back(r.position);
    return out;
}

TEST(CosineSimilarity, PairsThatAreSkipped)
{
    EXPECT_FALSE(cosineSimilarity(Vec{}, Vec{}));
    EXPECT_FALSE(cosineSimilarity(Vec{}, Vec{1.0}));
    EXPECT_FALSE(cosineSimilarity(Vec{1.0, 0.0}, Vec{1.0}));       // lengths differ: not padded
    EXPECT_FALSE(cosineSimilarity(Vec{1.0, 0.0}, Vec{0.0, 0.0}));  // vv = 0
    EXPECT_FALSE(cosineSimilarity(Vec{0.0, 0.0}, Vec{1.0, 0.0}));  // qq = 0
    EXPECT_NEAR(*cosineSimilarity(Vec{0.3, -0.4, 2.0}, Vec{0.3, -0.4, 2.0}), 1.0, 1e-15);
    EXPECT_NEAR(*cosineSimilarity(Vec{1.0, 2.0}, Vec{-1.0, -2.0}), -1.0, 1e-15);
    EXPECT_EQ(*cosineSimilarity(Vec{1.0, 0.0}, Vec{0.0, 5.0}), 0.0);
    EXPECT_NEAR(*cosineSimilarity(Vec{1.0, 0.0}, Vec{1.0, 1.0}), std::sqrt(0.5), 1e-15);
}

TEST(RankByCosine, KeepsOnlyPositiveScoresBestFirst)
{
    const Vec q{1.0, 0.0, 0.0};
    const std::vector<Vec> vectors{
        {0.0, 1.0, 0.0},   // orthogonal: dropped
        {1.0, 1.0, 0.0},   // 0.707
        {},                // absent
        {-1.0, 0.0, 0.0},  // opposite: dropped
        {2.0, 0.0, 0.0},   // 1.0
        {1.0, 0.0},        // other length
        {0.0, 0.0, 0.0},   // zero
        {NAN, 1.0, 0.0},   // NaN: dropped
    };
    const auto ranked = rank(q, vectors);
    EXPECT_EQ(positions(ranked), (std::vector<std::size_t>{4, 1}));
    EXPECT_NEAR(ranked[0].score, 1.0, 1e-15);
}

TEST(RankByCosine, QueriesThatFindNothing)
{
    const std::vector<Vec> vectors{{1.0, 2.0}, {3.0, 4.0}};
    EXPECT_TRUE(rank({}, vectors).empty());
    EXPECT_TRUE(rank({0.0, 0.0}, vectors).empty());
    EXPECT_TRUE(rank({1.0, 2.0, 3.0}, vectors).empty());
    EXPECT_TRUE(rank({1.0, 2.0}, vectors, 0).empty());
    EXPECT_TRUE(rank({1.0, 2.0}, {}).empty());
}

TEST(RankByCosine, TiesKeepListOrderAndTopKCuts)
{
    const Vec q{1.0, 1.0};
    const std::vector<Vec> vectors{{1.0, 0.0}, {2.0, 2.0}, {0.0, 3.0}, {1.0, 1.0}, {5.0, 0.0}, {0.5, 0.5}};
    EXPECT_EQ(positions(rank(q, vectors)), (std::vector<std::size_t>{1, 3, 5, 0, 2, 4}));
    EXPECT_EQ(positions(rank(q, vectors, 4)), (std::vector<std::size_t>{1, 3, 5, 0}));
    EXPECT_EQ(rank(q, vectors, 1000).size(), 6u);
}

TEST(RankByCosine, BatchedScanHasTheBitsOfThePlainFormula)
{
    // Mixed lengths and absent vectors put different positions into the same batch.
    std::mt19937_64 random(11);
    std::normal_distribution<double> normal;
    const std::size_t dims = 97;
    Vec q(dims);
    for (double& x : q) x = normal(random);
    std::vector<Vec> vectors(301);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        if (i % 7 == 3) continue;
        vectors[i].resize(i % 11 == 5 ? dims - 1 : dims);
        for (double& x : vectors[i]) x = normal(random) + 0.2;
    }
    const auto ranked = rank(q, vectors, vectors.size());
    std::size_t expectedCount = 0;
    for (const auto& v : vectors) {
        const auto s = cosineSimilarity(q, v);
        if (s && *s > 0) ++expectedCount;
    }
    ASSERT_EQ(ranked.size(), expectedCount);
    for (const auto& r : ranked) EXPECT_EQ(r.score, *cosineSimilarity(q, vectors[r.position])) << r.position;
}

}  // namespace
}  // namespace lumisk::search
