// The studio's keyword index over (source, chunk) pairs: what is searched and what comes back.
#include <gtest/gtest.h>

#include "SearchFixtures.hpp"
#include "knowledge/KeywordIndex.hpp"

namespace lumisk::knowledge {
namespace {

using namespace testing;

TEST(KeywordSearch, RanksChunksByBm25)
{
    const KeywordIndex index(entriesOf({{"apple banana apple"}, {"banana cherry"}}));
    // The chunks hold 3 and 2 tokens, so the mean is 5 / 2 = 2.5, which the score below builds on.
    EXPECT_EQ(index.averageLength(), 2.5);
    const auto hits = index.search("Banana!", 10);
    EXPECT_EQ(textsOf(hits), (std::vector<std::string>{"banana cherry", "apple banana apple"}));
    // Both chunks hold the word once, so the shorter one ranks first. The value fits BM25 with k1
    // = 1.5 and b = 0.75: idf is ln(1 + 0.5 / 2.5) = 0.18232, the length factor is 0.25 + 0.75 * 2
    // / 2.5 = 0.85, and 0.18232 * 2.5 / (1 + 1.5 * 0.85) = 0.20035.
    EXPECT_NEAR(hits[0].score, 0.200353, 1e-6);
    // Because of this, hits must not be used after the index is gone.
    EXPECT_EQ(hits[0].entry, &index.entries()[1]);  // points into the index's own pairs
    EXPECT_EQ(textsOf(index.search("apple", 1)), std::vector<std::string>{"apple banana apple"});
    EXPECT_TRUE(index.search("apple", 0).empty());
    EXPECT_TRUE(index.search("apple", -3).empty());
}

TEST(KeywordSearch, NotesAndGeneratedQuestionsAreSearchable)
{
    auto entries = entriesOf({{"Owls hunt at night."}, {"Hawks hunt by day."}, {"Kestrels hover."}});
    // Neither query word below occurs in a chunk's own text, so a match can come only from these
    // two fields, yet the hit still gives the plain chunk text.
    entries[1].chunk.contextualNote = "About raptors in daylight";
    entries[2].chunk.generatedQuestions = std::vector<std::string>{"Which bird hovers in place?"};
    const KeywordIndex index(entries);
    EXPECT_EQ(textsOf(index.search("daylight", 5)), std::vector<std::string>{"Hawks hunt by day."});
    EXPECT_EQ(textsOf(index.search("place", 5)), std::vector<std::string>{"Kestrels hover."});
}

TEST(KeywordSearch, NoPairsFindNothing)
{
    const KeywordIndex index(std::vector<model::ChunkEntry>{});
    EXPECT_EQ(index.averageLength(), 0.0);
    EXPECT_TRUE(index.search("anything", 5).empty());
    EXPECT_TRUE(KeywordIndex(SearchEntries{}).search("anything", 5).empty());
}

TEST(KeywordSearch, TokeniserIsTheRuntimeOne)
{
    // Hyphen, comma and full stop all split, so "2.0" gives two tokens, and one-character tokens
    // are kept.
    EXPECT_EQ(KeywordIndex::tokenize("Heading-aware chunks, version 2.0"),
              (std::vector<std::string>{"heading", "aware", "chunks", "version", "2", "0"}));
}

}  // namespace
}  // namespace lumisk::knowledge
