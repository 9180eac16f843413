// The composite searcher: which index each kind uses, normalised scores, and hybrid fusion.
#include <gtest/gtest.h>

#include "SearchFixtures.hpp"
#include "knowledge/CompositeSearcher.hpp"

namespace lumisk::knowledge {
namespace {

using namespace testing;
using model::IndexKind;

// Owls, hawks and a chunk found only by its embedding: its text shares no word with the query.
class CompositeSearch : public ::testing::Test {
protected:
    // Both indexes are built over one shared entry list. The last two chunks carry the embedding
    // of words their text lacks, so only the vector index can find them by those words.
    CompositeSearch()
    {
        entries = shareEntries(entriesOf({
            {"owls hunt at night, owls glide", embeddingOf("owls hunt at night owls glide")},
            {"hawks hunt by day", embeddingOf("hawks hunt by day")},
            {"nocturnal raptors", embeddingOf("owls hunt")},
            {"twilight visitors", embeddingOf("moth wings")},
        }));
        keyword = std::make_shared<const KeywordIndex>(entries);
        vector = std::make_shared<const VectorIndex>(entries, embeddings.embedder());
    }

    EmbeddingServer embeddings;
    SearchEntries entries;
    std::shared_ptr<const KeywordIndex> keyword;
    std::shared_ptr<const VectorIndex> vector;
};

TEST_F(CompositeSearch, KindsWithoutTheirIndexesFindNothing)
{
    struct Case {
        IndexKind kind;
        bool withKeyword, withVector;
    };
    // The spotlight kind finds nothing even with both indexes at hand. Hybrid finds nothing when
    // either index is missing: it does not fall back to the one it has.
    for (const Case c : {Case{IndexKind::spotlight, true, true}, Case{IndexKind::keyword, false, true},
                         Case{IndexKind::vector, true, false}, Case{IndexKind::hybrid, true, false},
                         Case{IndexKind::hybrid, false, true}}) {
        const CompositeSearcher searcher(c.kind, c.withKeyword ? keyword : nullptr,
                                         c.withVector ? vector : nullptr);
        EXPECT_TRUE(searcher.search("owls hunt", 5).empty()) << static_cast<int>(c.kind);
    }
    for (IndexKind kind : {IndexKind::keyword, IndexKind::vector, IndexKind::hybrid})
        EXPECT_TRUE(CompositeSearcher(kind, keyword, vector).search("owls hunt", 0).empty());
    // A count of 0 shows that a missing index and a limit of 0 are both settled before the query
    // is embedded, so neither costs a model request.
    EXPECT_EQ(embeddings.embeddingRequests(), 0u);
}

TEST_F(CompositeSearch, KeywordHitsAreDividedByTheBestScore)
{
    const auto raw = keyword->search("owls hunt", 5);
    const auto hits = CompositeSearcher(IndexKind::keyword, keyword, vector).search("owls hunt", 5);
    ASSERT_EQ(hits.size(), raw.size());
    // The first chunk holds both "owls" and "hunt", the hawks chunk only "hunt", and the other two
    // hold neither word.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk.text, "owls hunt at night, owls glide");
    EXPECT_EQ(hits[0].keywordScore, 1.0);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    // Compared exactly, not within a tolerance, so the searcher has to do this same single
    // division by the top raw score.
    EXPECT_EQ(hits[1].keywordScore, raw[1].score / raw[0].score);
    EXPECT_EQ(hits[1].fusedScore, hits[1].keywordScore);
    for (const auto& h : hits) EXPECT_EQ(h.vectorScore, 0.0);
    EXPECT_EQ(hits[1].document.name, "notes.md");
    EXPECT_EQ(embeddings.embeddingRequests(), 0u);
}

TEST_F(CompositeSearch, VectorHitsMirrorTheKeywordOnes)
{
    const auto hits = CompositeSearcher(IndexKind::vector, nullptr, vector).search("owls hunt", 5);
    ASSERT_FALSE(hits.empty());
    // This chunk was given the embedding of "owls hunt", the query itself, so it is the closest
    // match although no word agrees.
    EXPECT_EQ(hits[0].chunk.text, "nocturnal raptors");
    EXPECT_EQ(hits[0].vectorScore, 1.0);
    for (const auto& h : hits) {
        EXPECT_EQ(h.keywordScore, 0.0);
        EXPECT_EQ(h.fusedScore, h.vectorScore);
    }
}

TEST_F(CompositeSearch, HybridFusesBothRankings)
{
    // Keyword ranks the owls chunk first; vector ranks the raptors first and the owls second.
    const auto hits = CompositeSearcher(IndexKind::hybrid, keyword, vector).search("owls hunt", 1);
    ASSERT_EQ(hits.size(), 1u);
    // The owls chunk gets 1/61 + 1/62 for its ranks 1 and 2, the raptors only 1/61 for their
    // vector rank. Cut to one hit each before fusing, the two lists would tie at 1/61.
    EXPECT_EQ(hits[0].chunk.text, "owls hunt at night, owls glide");
    EXPECT_EQ(hits[0].keywordScore, 1.0);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
}

TEST_F(CompositeSearch, HybridFindsByEmbeddingAloneWhenNoTermMatches)
{
    // Makes sure the keyword list really is empty, so that the hits below can come from the vector
    // side alone.
    ASSERT_TRUE(keyword->search("moth wings", 5).empty());
    const auto hits = CompositeSearcher(IndexKind::hybrid, keyword, vector).search("moth wings", 5);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].chunk.text, "twilight visitors");
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_EQ(hits[0].vectorScore, 1.0);
    for (const auto& h : hits) EXPECT_EQ(h.keywordScore, 0.0);
}

TEST_F(CompositeSearch, HybridSearchesDeeperThanItReturns)
{
    // Top 1: the chunk ranked second by both methods (2/62) beats the ones ranked first by one
    // method only (1/61), which needs both lists to be searched past depth 1. Its method scores
    // are relative to the widened lists, so both stay below 1 while its fused score is 1.
    const std::string query = "kestrel falcon";
    auto near = embeddingOf(query).values();
    // Moves the vector slightly off the query's, so this chunk ranks second by embedding, behind
    // the one that has the query's own vector.
    near[0] += 0.4;
    const auto shared = shareEntries(entriesOf({
        {"kestrel falcon kestrel falcon", embeddingOf("unrelated words entirely")},
        {"a kestrel", model::Embedding(near)},
        {"small birds of prey", embeddingOf(query)},
    }));
    const auto searcher = CompositeSearcher::make(IndexKind::hybrid, shared, embeddings.embedder());
    const auto hits = searcher.search(query, 1);
    ASSERT_EQ(hits.size(), 1u);
    // 2/62 = 0.032258 wins only while the first chunk stays out of the vector list: at rank 3
    // there it would have 1/61 + 1/63 = 0.032266 and come first.
    EXPECT_EQ(hits[0].chunk.text, "a kestrel");
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_GT(hits[0].keywordScore, 0.0);
    EXPECT_LT(hits[0].keywordScore, 1.0);
    EXPECT_GT(hits[0].vectorScore, 0.0);
    EXPECT_LT(hits[0].vectorScore, 1.0);
}

TEST(CompositeFuse, WorkedExample)
{
    const auto pairs = entriesOf({{"A"}, {"B"}, {"C"}});
    // fuse takes pointers into pairs, best first. B has keyword rank 2 and vector rank 1, A only
    // keyword rank 1, and C only vector rank 2, which the limit of 2 cuts off.
    const auto hits = CompositeSearcher::fuse({{&pairs[0], 3.0}, {&pairs[1], 1.5}},
                                              {{&pairs[1], 0.8}, {&pairs[2], 0.4}}, 2);
    ASSERT_EQ(textsOf(hits), (std::vector<std::string>{"B", "A"}));
    // Each method's score is divided by the best of its own list: 1.5 / 3.0 = 0.5 by keyword and
    // 0.8 / 0.8 = 1 by vector.
    EXPECT_EQ(hits[0].keywordScore, 0.5);
    EXPECT_EQ(hits[0].vectorScore, 1.0);
    EXPECT_EQ(hits[0].fusedScore, 1.0);
    EXPECT_EQ(hits[1].keywordScore, 1.0);
    EXPECT_EQ(hits[1].vectorScore, 0.0);
    // A's 1/61 divided by B's 1/62 + 1/61 is 62/123 = 0.504065.
    EXPECT_NEAR(hits[1].fusedScore, 0.504065, 1e-6);
    EXPECT_TRUE(CompositeSearcher::fuse({{&pairs[0], 3.0}}, {}, 0).empty());
}

TEST(CompositeFuse, ChunksAreMatchedByIdAndTheVectorCopyWins)
{
    auto keywordPairs = entriesOf({{"old text"}});
    // The copy keeps the chunk's id but lives at another address and gets another text, so
    // matching by pointer or by text would give two hits instead of one.
    auto vectorPairs = keywordPairs;
    vectorPairs[0].chunk.text = "new text";
    const auto hits = CompositeSearcher::fuse({{&keywordPairs[0], 2.0}}, {{&vectorPairs[0], 0.5}}, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunk.text, "new text");
    EXPECT_EQ(hits[0].keywordScore, 1.0);
    EXPECT_EQ(hits[0].vectorScore, 1.0);
}

}  // namespace
}  // namespace lumisk::knowledge
