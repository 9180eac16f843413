// Cosine ranking: the skip rules, dropped scores, stable order, and that the batched scan gives the
// same bits as the plain per-pair formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "lumisk/search/CosineRanking.hpp"

namespace lumisk::search {
namespace {

using Vec = std::vector<double>;

// The spans only view the vectors, which must therefore live until the call returns. The default
// topK of 100 exceeds the length of each list passed without one, so nothing is cut in those
// calls.
std::vector<Scored> rank(const Vec& query, const std::vector<Vec>& vectors, std::size_t topK = 100)
{
    std::vector<std::span<const double>> spans(vectors.begin(), vectors.end());
    return rankByCosine(query, spans, topK);
}

// Reduces a ranking to its positions, in rank order, so that a test can check the order apart from
// any rounding in the scores.
std::vector<std::size_t> positions(const std::vector<Scored>& ranked)
{
    std::vector<std::size_t> out;
    for (const auto& r : ranked) out.push_back(r.position);
    return out;
}

// The result is an optional: EXPECT_FALSE means there is no score at all, whereas orthogonal
// vectors do have one, 0.0. Two empty vectors have equal lengths and are still skipped.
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
    // The dot product is 1 and the lengths are 1 and sqrt(2), so the cosine is 1 / sqrt(2) =
    // sqrt(0.5).
    EXPECT_NEAR(*cosineSimilarity(Vec{1.0, 0.0}, Vec{1.0, 1.0}), std::sqrt(0.5), 1e-15);
}

// Positions refer to the full input list, so skipped and dropped rows still count: the two hits
// are 4 and 1, not 1 and 0.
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

// In order: an empty query, a zero query, a query longer than the vectors, a topK of 0 and an
// empty list. Each gives an empty ranking, not an error.
TEST(RankByCosine, QueriesThatFindNothing)
{
    const std::vector<Vec> vectors{{1.0, 2.0}, {3.0, 4.0}};
    EXPECT_TRUE(rank({}, vectors).empty());
    EXPECT_TRUE(rank({0.0, 0.0}, vectors).empty());
    EXPECT_TRUE(rank({1.0, 2.0, 3.0}, vectors).empty());
    EXPECT_TRUE(rank({1.0, 2.0}, vectors, 0).empty());
    EXPECT_TRUE(rank({1.0, 2.0}, {}).empty());
}

// Rows 1, 3 and 5 point along the query and score 1; rows 0, 2 and 4 lie 45 degrees off it and
// score 1 / sqrt(2) whatever their length. The expected order holds only if scores within a group
// come out exactly equal. A topK of 4 cuts inside the second group and must keep its lowest
// position, 0.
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
    // 97 is one more than a multiple of four, so code that takes two or four values at a time has
    // one left over.
    const std::size_t dims = 97;
    Vec q(dims);
    for (double& x : q) x = normal(random);
    std::vector<Vec> vectors(301);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        // Skipped rows stay empty, which is how an absent vector is given; their positions still
        // count.
        if (i % 7 == 3) continue;
        vectors[i].resize(i % 11 == 5 ? dims - 1 : dims);
        for (double& x : vectors[i]) x = normal(random) + 0.2;
    }
    // With topK equal to the number of vectors nothing is cut, so the number of hits can be
    // compared exactly below.
    const auto ranked = rank(q, vectors, vectors.size());
    std::size_t expectedCount = 0;
    for (const auto& v : vectors) {
        const auto s = cosineSimilarity(q, v);
        if (s && *s > 0) ++expectedCount;
    }
    ASSERT_EQ(ranked.size(), expectedCount);
    // Exact equality, not EXPECT_NEAR: a kernel that rounds differently in the last bit must fail
    // here.
    for (const auto& r : ranked) EXPECT_EQ(r.score, *cosineSimilarity(q, vectors[r.position])) << r.position;
}

// The plain per-pair formula, ranked by a stable sort: what every kernel, block and split must give.
std::vector<Scored> reference(const Vec& query, const std::vector<Vec>& vectors, std::size_t topK)
{
    std::vector<Scored> kept;
    // A NaN score fails the comparison with 0 and is left out. The sort below relies on that,
    // since NaN would break the strict ordering std::stable_sort requires.
    for (std::size_t i = 0; i < vectors.size(); ++i)
        if (const auto s = cosineSimilarity(query, vectors[i]); s && *s > 0) kept.push_back({i, *s});
    // Rows were added by rising position and a stable sort keeps equal scores in that order, so a
    // tie goes to the lower position.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    // Without the check, resize would lengthen a short list to topK with default entries.
    if (kept.size() > topK) kept.resize(topK);
    return kept;
}

// Random vectors with the rows the skip rules are about: zero, NaN, infinite, absent, another
// length, exact duplicates (ties), negatives throughout.
struct KernelCase {
    // Shown in failure messages only, so spaces and commas are fine.
    const char* name;
    std::size_t dims;
    std::size_t count;
    // May exceed count, and then no hit is cut: 100 for 40 rows keeps all hits, while 40 for 30011
    // rows tests the cut.
    std::size_t topK;
};

// Fills query as well as returning the rows. The seed comes from the dimension and the count, so a
// case gets the same data on each run of a build, whichever cases run before it.
std::vector<Vec> awkwardVectors(const KernelCase& c, Vec& query)
{
    std::mt19937_64 random(c.dims * 7919 + c.count);
    std::normal_distribution<double> normal(0.0, 3.0);
    query.assign(c.dims, 0.0);
    for (double& x : query) x = normal(random);
    std::vector<Vec> vectors(c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
        Vec& v = vectors[i];
        // The kinds of row repeat every 13 positions. Inside this switch, continue ends the work
        // on the row, while break leads on to the random fill below.
        switch (i % 13) {
            case 3:
                continue;  // absent
            case 5:
                v.assign(c.dims + 1, 1.0);
                continue;  // longer
            case 6:
                // With one dimension, one less would be 0, an absent vector, so length 2 is used
                // to keep this a row of another length.
                v.assign(c.dims > 1 ? c.dims - 1 : 2, 1.0);
                continue;  // shorter
            case 7:
                v.assign(c.dims, 0.0);
                continue;  // zero
            case 8:
                // Row 8 has no row 13 places before it, and i - 13 would wrap round, so it is
                // filled at random. Row 21 then copies row 8, row 34 copies row 21 and so on,
                // which makes all these rows one group of ties.
                if (i >= 13) {
                    v = vectors[i - 13];
                    continue;
                }
                break;  // a tie with an earlier row
            default:
                break;
        }
        v.resize(c.dims);
        // The exponent runs from -4 to 4, drawn anew for each value, so one row mixes very small
        // and very large numbers. Floating-point sums then depend on the order of addition, and a
        // kernel that adds in another order is likely to show it.
        for (double& x : v)
            x = normal(random) * std::pow(10.0, static_cast<double>(static_cast<int>(random() % 9)) - 4);
        if (i % 13 == 9) v[random() % c.dims] = NAN;
        if (i % 13 == 10) v[random() % c.dims] = INFINITY;
        // With one dimension this is the row's only value, so the row becomes a zero vector made
        // of negative zero.
        if (i % 13 == 11) v[random() % c.dims] = -0.0;
    }
    return vectors;
}

// Each case is ranked through plain spans and three kinds of block, with each available kernel,
// with and without the pool, and compared with reference().
TEST(RankByCosine, EveryKernelBlockAndSplitHasTheBitsAndOrderOfThePlainFormula)
{
    const KernelCase cases[] = {
        {"one dimension", 1, 40, 100},
        {"odd dimension, short tail group", 5, 61, 100},
        {"dimension not a multiple of four", 7, 203, 30},
        {"embedding size", 384, 1237, 25},
        {"embedding size plus one", 385, 300, 1000},
        {"large, split over the pool", 96, 30011, 40},
    };
    const CosineKernel kernels[] = {CosineKernel::automatic, CosineKernel::scalar, CosineKernel::sse2,
                                    CosineKernel::avx2};
    // One pool serves all cases, so it is also reused from one ranking to the next.
    WorkPool pool(3);
    for (const KernelCase& c : cases) {
        Vec q;
        const std::vector<Vec> vectors = awkwardVectors(c, q);
        const std::vector<std::span<const double>> spans(vectors.begin(), vectors.end());
        const VectorBlock block(spans);
        // The null owner means the block keeps nothing alive: vectors must outlive it and must not
        // be resized.
        const VectorBlock shared(spans, nullptr);  // reads the vectors in place
        // The same vectors stored back to front in one buffer: a shared block visits rows in memory
        // order, which is then the reverse of their positions; ties must still go to the lower one.
        std::size_t total = 0;
        for (const Vec& v : vectors) total += v.size();
        Vec backwards(total);
        std::vector<std::span<const double>> backwardSpans(vectors.size());
        // end starts at the buffer's end and moves down by each row's length, so row 0 takes the
        // last places and the final row starts at 0. Absent rows take no room and get an empty
        // span.
        for (std::size_t i = 0, end = total; i < vectors.size(); ++i) {
            end -= vectors[i].size();
            std::copy(vectors[i].begin(), vectors[i].end(),
                      backwards.begin() + static_cast<std::ptrdiff_t>(end));
            backwardSpans[i] = std::span<const double>(backwards.data() + end, vectors[i].size());
        }
        const VectorBlock sharedBackwards(backwardSpans, nullptr);
        // Negating the query flips the sign of each cosine, while rows that are zero, NaN or of
        // another length still give no hit.
        Vec negated = q;
        for (double& x : negated) x = -x;
        for (const Vec* query : {&q, &negated}) {  // the negated query ranks the rows the first drops
            const auto expected = reference(*query, vectors, c.topK);
            // Guards against a hollow pass, in which empty rankings would agree with each other.
            ASSERT_FALSE(expected.empty()) << c.name;
            for (CosineKernel kernel : kernels) {
                if (!cosineKernelAvailable(kernel)) continue;
                // The cast gives both list elements the type WorkPool*; a bare nullptr beside
                // &pool would not compile here.
                for (WorkPool* p : {static_cast<WorkPool*>(nullptr), &pool}) {
                    const CosineOptions options{kernel, p};
                    const auto where = std::string(c.name) + ", kernel " +
                                       std::to_string(static_cast<int>(kernel)) + (p ? ", pool" : "") +
                                       (query == &q ? "" : ", negated");
                    EXPECT_EQ(rankByCosine(*query, spans, c.topK, options), expected) << where << ", spans";
                    EXPECT_EQ(block.rank(*query, c.topK, options), expected) << where << ", block";
                    EXPECT_EQ(shared.rank(*query, c.topK, options), expected) << where << ", shared block";
                    EXPECT_EQ(sharedBackwards.rank(*query, c.topK, options), expected)
                        << where << ", shared block stored backwards";
                    // A stop flag that is never raised changes nothing.
                    const std::atomic<bool> live{false};
                    EXPECT_EQ(block.rank(*query, c.topK, CosineOptions{kernel, p, &live}), expected)
                        << where << ", block with a stop flag";
                }
            }
        }
    }
}

// A raised stop ends a scan after its first batch of 256 rows (per part): rows scoring higher with
// their position, the best one, last, is never reached.
TEST(RankByCosine, RaisedStopEndsTheScanEarly)
{
    std::vector<Vec> vectors;
    // Against the query (1, 0) row i scores 1 / sqrt(1 + (5000 - i)^2): about 0.0002 for row 0 and
    // 0.707 for row 4999.
    for (int i = 0; i < 5000; ++i) vectors.push_back({1.0, static_cast<double>(5000 - i)});
    const std::vector<std::span<const double>> spans(vectors.begin(), vectors.end());
    const VectorBlock block(spans);
    const Vec query{1.0, 0.0};
    // Without a stop flag the last row wins, which proves that the early result below comes from
    // the flag.
    ASSERT_EQ(positions(block.rank(query, 1)), std::vector<std::size_t>{4999});
    const std::atomic<bool> stop{true};
    // No pool is passed, so the scan is a single part and the bound of 256 holds for the whole of
    // it. The flag is raised before the call, yet the first batch is still scored and gives one
    // hit.
    const auto stopped = block.rank(query, 1, CosineOptions{CosineKernel::automatic, nullptr, &stop});
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_LT(stopped.front().position, 256u);
}

// Copying and in-place blocks must behave alike. Length 2 is both the first non-empty length and
// the commonest here, so the expected dimension does not tell which of the two decides it. size()
// counts absent rows too.
TEST(RankByCosine, BlockWithoutMatchingRowsOrQuery)
{
    const std::vector<Vec> vectors{{}, {1.0, 2.0}, {3.0, 4.0, 5.0}, {}, {2.0, 1.0}};
    const std::vector<std::span<const double>> spans(vectors.begin(), vectors.end());
    for (const bool inPlace : {false, true}) {
        const VectorBlock block = inPlace ? VectorBlock(spans, nullptr) : VectorBlock(spans);
        EXPECT_EQ(block.sharesStorage(), inPlace);
        EXPECT_EQ(block.size(), 5u);
        EXPECT_EQ(block.dimension(), 2u);
        EXPECT_EQ(positions(block.rank(Vec{1.0, 1.0}, 10)), (std::vector<std::size_t>{1, 4}));
        EXPECT_EQ(positions(block.rank(Vec{1.0, 1.0, 1.0}, 10)),
                  (std::vector<std::size_t>{2}));  // kept aside
        EXPECT_TRUE(block.rank(Vec{1.0}, 10).empty());
        EXPECT_TRUE(block.rank(Vec{0.0, 0.0}, 10).empty());
        EXPECT_TRUE(block.rank(Vec{1.0, 1.0}, 0).empty());
    }
    EXPECT_TRUE(VectorBlock().rank(Vec{1.0}, 10).empty());
    // Default spans have length 0, so this is a list of three absent vectors.
    const std::vector<std::span<const double>> absent(3);
    EXPECT_TRUE(VectorBlock(absent).rank(Vec{1.0}, 10).empty());
    EXPECT_TRUE(VectorBlock(absent, nullptr).rank(Vec{1.0}, 10).empty());
}

TEST(RankByCosine, SharedBlockKeepsItsOwnerAndHoldsNoCopy)
{
    // All rows are equal but row 7, whose first value is changed so that one row can stand out.
    auto rows = std::make_shared<std::vector<Vec>>(std::vector<Vec>(100, Vec(384, 0.5)));
    (*rows)[7][0] = 2.0;
    const std::vector<std::span<const double>> spans(rows->begin(), rows->end());
    const VectorBlock copied(spans);
    // A weak pointer does not own the rows, so it can show whether the block alone keeps them
    // alive.
    std::weak_ptr<std::vector<Vec>> watch = rows;
    // The spans were taken before the move and stay valid, because moving the pointer leaves the
    // vectors where they are.
    const VectorBlock shared(spans, std::move(rows));
    EXPECT_FALSE(watch.expired());  // the block holds the rows it reads
    // The row data is 100 * 384 * 8 = 307200 bytes, so beside a copy of it the shared block may
    // take only about 3 KB.
    EXPECT_LT(shared.bytes() * 100, copied.bytes());
    Vec query(384, 0.5);
    // The query now equals row 7, whose cosine is the highest; the other 99 rows tie, so the top 3
    // also checks tie order.
    query[0] = 2.0;
    EXPECT_EQ(shared.rank(query, 3), copied.rank(query, 3));
    EXPECT_EQ(shared.rank(query, 3).front().position, 7u);
}

}  // namespace
}  // namespace lumisk::search
