// Parent sections: runs of neighbouring chunks with one breadcrumb under a token budget.
#include <gtest/gtest.h>

#include "knowledge/DocumentIngestion.hpp"

namespace lumisk::knowledge {
namespace {

using model::ChunkList;

struct Piece {
    std::string text;
    std::vector<std::string> breadcrumb;
    // Signed, so the table can also try a negative count.
    std::int64_t tokens;
};

// Leaves parentText unset, which the checks on ungrouped chunks below rely on.
ChunkList chunksOf(const std::vector<Piece>& pieces)
{
    ChunkList chunks;
    for (const auto& piece : pieces) {
        model::DocumentChunk chunk;
        chunk.text = piece.text;
        chunk.breadcrumb = piece.breadcrumb;
        chunk.tokenCount = piece.tokens;
        chunks.push_back(chunk);
    }
    return chunks;
}

TEST(ParentGroupingTest, GroupsRunsUnderTheBudgetWithinOneBreadcrumb)
{
    const std::vector<std::string> a{"Guide", "Setup"};
    const std::vector<std::string> b{"Guide", "Use"};
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::int64_t budget;
        // One entry per chunk, not per run: every chunk of a run carries the joined text of the
        // whole run.
        std::vector<std::string> parents;
    };
    // A chunk joins while the run's sum stays within the budget: 700 + 700 = 1400 fits 1600, but
    // adding 300 gives 1700, so "3" starts a new run. A run whose sum is still 0 takes the next
    // chunk whatever its size, which is why 0, 0, 9 stay together under a budget of 1. The two
    // spellings of é differ in bytes, so comparing breadcrumbs bytewise would split that pair.
    // With INT64_MAX twice, a plain signed sum would overflow before the comparison.
    const Case cases[] = {
        {"third chunk would pass the budget",
         {{"1", a, 700}, {"2", a, 700}, {"3", a, 300}},
         1600,
         {"1\n\n2", "1\n\n2", "3"}},
        {"exactly the budget fits", {{"1", a, 800}, {"2", a, 800}}, 1600, {"1\n\n2", "1\n\n2"}},
        {"breadcrumb changes after every chunk",
         {{"1", a, 1}, {"2", b, 1}, {"3", a, 1}},
         1600,
         {"1", "2", "3"}},
        {"budget 1: every chunk alone", {{"1", a, 1}, {"2", a, 1}}, 1, {"1", "2"}},
        {"oversized chunk stands alone", {{"1", a, 5}, {"2", a, 5000}, {"3", a, 5}}, 100, {"1", "2", "3"}},
        {"zero-token chunks join the run",
         {{"1", a, 0}, {"2", a, 0}, {"3", a, 9}},
         1,
         {"1\n\n2\n\n3", "1\n\n2\n\n3", "1\n\n2\n\n3"}},
        {"breadcrumb prefix is a change", {{"1", {"Guide"}, 1}, {"2", a, 1}}, 1600, {"1", "2"}},
        {"canonically equal breadcrumbs",
         {{"1", {"Caf\u00e9"}, 1}, {"2", {"Cafe\u0301"}, 1}},
         1600,
         {"1\n\n2", "1\n\n2"}},
        {"absurd token counts don't overflow",
         {{"1", a, INT64_MAX}, {"2", a, INT64_MAX}, {"3", a, -5}},
         INT64_MAX,
         {"1", "2\n\n3", "2\n\n3"}},
    };
    for (const auto& c : cases) {
        const auto grouped = DocumentIngestion::groupParents(chunksOf(c.pieces), c.budget);
        // Must stop the test here on a mismatch, since the loop indexes pieces and parents by the
        // grouped size.
        ASSERT_EQ(grouped.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < grouped.size(); ++i) {
            EXPECT_EQ(grouped[i].text, c.pieces[i].text) << c.name;
            EXPECT_EQ(grouped[i].parentText, c.parents[i]) << c.name << " chunk " << i;
        }
        // Seen as grouped once grouped, and not before or once any one parent text differs.
        EXPECT_TRUE(DocumentIngestion::parentsGrouped(grouped, c.budget)) << c.name;
        // Holds for chunks that stand alone too: their parent text equals their own text, but it
        // still has to be set.
        EXPECT_FALSE(DocumentIngestion::parentsGrouped(chunksOf(c.pieces), c.budget)) << c.name;
        for (std::size_t i = 0; i < grouped.size(); ++i) {
            auto changed = grouped;
            // Each round changes a fresh copy by one trailing space, so a check that looked only
            // at the first chunk of a run, or ignored whitespace, would fail.
            changed[i].parentText = *changed[i].parentText + " ";
            EXPECT_FALSE(DocumentIngestion::parentsGrouped(changed, c.budget)) << c.name << " chunk " << i;
        }
    }
    EXPECT_TRUE(DocumentIngestion::groupParents({}, 1600).empty());
    // With no chunks there is nothing left to group, so an empty list counts as grouped.
    EXPECT_TRUE(DocumentIngestion::parentsGrouped({}, 1600));
}

TEST(ParentGroupingTest, ClearParentsRemovesOnlyParentTexts)
{
    // Both chunks share a breadcrumb and fit the budget, so each starts with the parent text
    // "1\n\n2" to be cleared.
    auto chunks = DocumentIngestion::groupParents(chunksOf({{"1", {"A"}, 1}, {"2", {"A"}, 1}}), 1600);
    chunks[0].contextualNote = "note";
    const auto cleared = DocumentIngestion::clearParents(chunks);
    // Tests that the optional holds no value; an empty string left in it would fail.
    for (const auto& chunk : cleared) EXPECT_FALSE(chunk.parentText);
    EXPECT_EQ(cleared[0].contextualNote, "note");
    EXPECT_EQ(cleared[1].text, "2");
}

}  // namespace
}  // namespace lumisk::knowledge
