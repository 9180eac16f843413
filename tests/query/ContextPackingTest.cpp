// Packing hits into the answer's context under the token budget, and the prompt built from it.
#include <gtest/gtest.h>

#include "PlaygroundFixture.hpp"
#include "lumisk/text/Text.hpp"
#include "query/ContextPacking.hpp"

namespace lumisk::query {
namespace {

using testing::chunkOf;
using testing::hitOf;

// 108 characters at four to a token give 27. The budget sums in the tests below rest on this
// number, so rewording the instructions changes them too.
TEST(ContextPackingTest, InstructionsCostTwentySevenTokens)
{
    EXPECT_EQ(text::graphemeCount(answerInstructions), 108u);
    EXPECT_EQ(text::estimateTokens(answerInstructions), 27);
}

// What is left for context is the budget less 27 for the instructions, the question's estimate and
// 800 for the answer. In the worked example that is 900 - 27 - 5 - 800 = 68.
TEST(ContextPackingTest, AvailableTokensLeaveRoomForInstructionsQuestionAndAnswer)
{
    struct Case {
        const char* name;
        std::int64_t budget;
        std::string question;
        std::int64_t available;
    };
    // For a budget of 800 the sum would be 800 - 27 - 1 - 800 = -28, so the result has to stop at
    // 0.
    for (const Case& c : std::vector<Case>{
             {"worked example", 900, std::string(20, 'q'), 68},
             {"empty question counts one token", 3000, "", 3000 - 27 - 1 - 800},
             {"budget of the reserve leaves nothing", 800, "why?", 0},
             {"zero budget", 0, "why?", 0},
         })
        EXPECT_EQ(availableContextTokens(c.budget, c.question), c.available) << c.name;
}

// With 68 tokens free, the first hit takes 50 and leaves 18. The second needs 30 and is skipped,
// and the third still fits with 10, for a total of 60.
TEST(ContextPackingTest, SkippedHitLeavesAGapAndLaterHitsStillPack)
{
    const std::vector<knowledge::SearchHit> hits{hitOf(chunkOf("fifty", {"Guide", "Setup"}, 50)),
                                                 hitOf(chunkOf("thirty", {"Guide"}, 30)),
                                                 hitOf(chunkOf("ten", {"FAQ"}, 10))};
    const PackedContext packed = packContext(hits, availableContextTokens(900, std::string(20, 'q')));

    // The label is the hit's rank and not its place among the packed blocks, so the skipped second
    // hit leaves [1] followed by [3].
    EXPECT_EQ(packed.blocks, (std::vector<std::string>{"[1] Guide > Setup: fifty", "[3] FAQ: ten"}));
    EXPECT_EQ(packed.packedTokens, 60);
    // Skipped hits stay in the list with inPrompt false, so it has one entry per hit.
    ASSERT_EQ(packed.retrieved.size(), 3u);
    const std::vector<bool> inPrompt{packed.retrieved[0].inPrompt, packed.retrieved[1].inPrompt,
                                     packed.retrieved[2].inPrompt};
    EXPECT_EQ(inPrompt, (std::vector<bool>{true, false, true}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(packed.retrieved[i].rank, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(packed.retrieved[i].breadcrumb, hits[i].chunk.breadcrumb);
        EXPECT_EQ(packed.retrieved[i].keywordScore, 0.5);
        EXPECT_EQ(packed.retrieved[i].vectorScore, 0.25);
        EXPECT_NE(packed.retrieved[i].id, hits[i].chunk.id);  // a row id of its own
    }
    EXPECT_EQ(answerPrompt(packed.blocks, "Where is the setup?"),
              "Context:\n[1] Guide > Setup: fifty\n\n[3] FAQ: ten\n\nQuestion: Where is the setup?");
}

// A hit of one token doesn't fit a budget of 0. Without blocks the prompt keeps both of its
// headings around an empty context.
TEST(ContextPackingTest, NothingFitsOrNoHits)
{
    const PackedContext none = packContext({hitOf(chunkOf("a", {"A"}, 1))}, 0);
    EXPECT_TRUE(none.blocks.empty());
    ASSERT_EQ(none.retrieved.size(), 1u);
    EXPECT_FALSE(none.retrieved[0].inPrompt);

    EXPECT_EQ(answerPrompt(packContext({}, 100).blocks, "q"), "Context:\n\n\nQuestion: q");
}

TEST(ContextPackingTest, ParentSectionIsPackedAndCountedByItsEstimate)
{
    // Combining accents: 170 user-perceived characters of two scalars each.
    std::string accented;
    for (int i = 0; i < 170; ++i) accented += "e\u0301";
    // The stored count of 500 is far over the budget of 20, yet the hit packs because its parent's
    // 10 tokens are what count.
    model::DocumentChunk child = chunkOf(accented, {"Doc"}, 500);
    child.parentText = std::string(40, 'p');  // 10 tokens by the estimate
    // The reverse case: the chunk's own single token would fit, but its parent doesn't, and
    // packing doesn't fall back to the shorter text.
    model::DocumentChunk bigParent = chunkOf("small", {}, 1);
    bigParent.parentText = std::string(4000, 'x');  // 1000 tokens: does not fit

    const PackedContext packed = packContext({hitOf(child), hitOf(bigParent)}, 20);

    EXPECT_EQ(packed.blocks, (std::vector<std::string>{"[1] Doc: " + std::string(40, 'p')}));
    EXPECT_EQ(packed.packedTokens, 10);
    ASSERT_EQ(packed.retrieved.size(), 2u);
    EXPECT_TRUE(packed.retrieved[0].usedParent);
    // The snippet comes from the child text and is cut at 160 whole characters, 320 scalars here,
    // so no accent is parted from its letter.
    EXPECT_EQ(text::graphemeCount(packed.retrieved[0].snippet), 160u);
    EXPECT_EQ(packed.retrieved[0].snippet, text::graphemePrefix(accented, 160));
    EXPECT_TRUE(packed.retrieved[1].usedParent);
    EXPECT_FALSE(packed.retrieved[1].inPrompt);
    EXPECT_EQ(packed.retrieved[1].snippet, "small");
}

// The negative count adds 0, so the total ends at 5 and not at -45. The huge count is skipped
// without ending the loop.
TEST(ContextPackingTest, EmptyBreadcrumbAndHostileStoredCounts)
{
    EXPECT_EQ(contextBlock(2, {}, "text"), "[2] : text");
    // A negative count from a hand-made file neither packs for free nor frees room for others.
    const PackedContext packed =
        packContext({hitOf(chunkOf("neg", {"A"}, -50)), hitOf(chunkOf("huge", {"B"}, INT64_MAX)),
                     hitOf(chunkOf("fits", {"C"}, 5))},
                    5);
    EXPECT_EQ(packed.blocks, (std::vector<std::string>{"[1] A: neg", "[3] C: fits"}));
    EXPECT_EQ(packed.packedTokens, 5);
}

}  // namespace
}  // namespace lumisk::query
