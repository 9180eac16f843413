// Stored numbers become the whole numbers retrieval uses, whatever a file carried.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "query/QueryContext.hpp"

namespace lumisk::query {
namespace {

// Retrieval settings are stored as doubles, and these tests check how they become usable whole
// numbers: fractions are cut off, negatives and NaN become 0, and large values stop at a ceiling.
// A second test checks which indexes makeSearcher builds for an index kind.
TEST(QueryContextTest, StoredNumbersAreTruncatedAndClamped)
{
    struct Case {
        double stored;
        std::int64_t topK;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{6, 6},
                                           {6.9, 6},
                                           {0.5, 0},
                                           {-3, 0},
                                           {std::nan(""), 0},
                                           {inf, 1'000'000},
                                           {-inf, 0},
                                           {1e300, 1'000'000}}) {
        model::BuildSettings settings;
        settings.topK = c.stored;
        settings.contextBudget = c.stored;
        EXPECT_EQ(wholeTopK(settings), c.topK) << c.stored;
        // Both settings take the same stored double and differ only in their ceiling: 1e300 gives
        // 1,000,000 hits but a budget of 1,000,000,000, while 6.9 gives 6 for both.
        EXPECT_EQ(wholeContextBudget(settings), c.topK == 1'000'000 ? 1'000'000'000 : c.topK) << c.stored;
    }
}

TEST(QueryContextTest, SearcherHasTheIndexesOfItsKind)
{
    model::ChunkEntry entry;
    entry.chunk.text = "alpha beta";
    const auto keyword = makeSearcher(model::IndexKind::keyword, {entry});
    EXPECT_TRUE(keyword->keywordIndex());
    EXPECT_FALSE(keyword->vectorIndex());
    EXPECT_EQ(keyword->search("alpha", 5).size(), 1u);
    // The word is in the entry, yet this kind of searcher returns no hits.
    EXPECT_TRUE(makeSearcher(model::IndexKind::spotlight, {entry})->search("alpha", 5).empty());
}

}  // namespace
}  // namespace lumisk::query
