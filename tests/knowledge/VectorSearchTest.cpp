// The studio's vector index: query embeddings from the stand-in model server, the language chosen at
// construction, and every obstacle giving an empty result.
#include <gtest/gtest.h>

#include "SearchFixtures.hpp"
#include "knowledge/VectorIndex.hpp"

namespace lumisk::knowledge {
namespace {

using namespace testing;

// Serves as the first chunk's text in one test, where it makes the index French, and as a
// contextual note in another, where it must not.
const std::string kFrench = "Le renard brun rapide saute par-dessus le chien paresseux près de la rivière.";

class VectorSearch : public ::testing::Test {
protected:
    EmbeddingServer embeddings;
};

TEST_F(VectorSearch, RanksByCosineOfTheQueryEmbedding)
{
    const VectorIndex index(
        embeddedEntriesOf({"owls hunt at night", "hawks hunt by day", "tea and biscuits"}),
        embeddings.embedder());
    EXPECT_EQ(index.language(), "en");
    const auto hits = index.search("owls hunt at night", 10);
    // Stops the test here if nothing was found, since hits[0] on an empty list is undefined
    // behaviour.
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].entry->chunk.text, "owls hunt at night");
    EXPECT_NEAR(hits[0].score, 1.0, 1e-6);  // the same words give the same vector
    for (const auto& hit : hits) {
        EXPECT_GT(hit.score, 0.0);
        // Rounding can carry the cosine of two equal vectors slightly past 1, hence the tolerance.
        EXPECT_LE(hit.score, 1.0 + 1e-9);
    }
    EXPECT_EQ(textsOf(index.search("owls hunt at night", 1)), std::vector<std::string>{"owls hunt at night"});

    const auto requests = embeddings.server.requests("/v1/embeddings");
    // One request for each of the two searches: building the index sent none, and the chunks bring
    // their own embeddings.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json["model"], kEmbeddingModel);
    EXPECT_EQ(requests[0].json["input"], standin::Json::array({"owls hunt at night"}));
}

TEST_F(VectorSearch, ChunksThatCannotBeComparedAreNeverFound)
{
    const std::string query = "kestrel";
    // Seven entries against a limit of 10, so an entry missing from the result was left out for
    // its score or its vector, not cut off by the limit.
    auto entries = entriesOf({
        {"no embedding"},
        {"other length", embeddingOf(query, kDimensions * 2)},
        {"all zero", model::Embedding(std::vector<double>(kDimensions, 0.0))},
        {"present but empty", model::Embedding()},
        {"opposite",
         [&] {
             // Negating every component keeps the length and gives a cosine of -1: this vector can
             // be compared, but a score that isn't above 0 is no hit.
             auto v = embeddingOf(query).values();
             for (double& x : v) x = -x;
             return model::Embedding(v);
         }()},
        {"same", embeddingOf(query)},
        {"same again", embeddingOf(query)},
    });
    const VectorIndex index(entries, embeddings.embedder());
    // Equal scores keep the order of the pairs.
    EXPECT_EQ(textsOf(index.search(query, 10)), (std::vector<std::string>{"same", "same again"}));
}

TEST_F(VectorSearch, ObstaclesGiveAnEmptyResult)
{
    const auto entries = embeddedEntriesOf({"owls hunt at night"});
    // No embedding model configured: nothing, and no request.
    EXPECT_TRUE(
        VectorIndex(entries, embeddings.embedder(embeddings.configuration(""))).search("owls", 5).empty());
    // No model for the index's language.
    auto noEnglish = embeddings.configuration();
    // An empty name listed for a language counts as no model for it, so this search sends no
    // request either.
    noEnglish.embeddingModelsByLanguage = {{"en", ""}};
    EXPECT_TRUE(VectorIndex(entries, embeddings.embedder(noEnglish)).search("owls", 5).empty());
    // topK 0 and no pairs ask nothing.
    EXPECT_TRUE(VectorIndex(entries, embeddings.embedder()).search("owls", 0).empty());
    const VectorIndex empty(std::vector<model::ChunkEntry>{}, embeddings.embedder());
    // With no first chunk to judge by, the language is English.
    EXPECT_EQ(empty.language(), "en");
    EXPECT_TRUE(empty.search("owls", 5).empty());
    // Covers every search above, and has to come before the error case, whose search does reach
    // the server.
    EXPECT_EQ(embeddings.embeddingRequests(), 0u);

    // The server answers with an error, or can't be reached at all.
    embeddings.server.enqueue("/v1/embeddings", test::ScriptedReply::httpStatus(500, "{}"));
    EXPECT_TRUE(VectorIndex(entries, embeddings.embedder()).search("owls", 5).empty());
    auto unreachable = embeddings.configuration();
    unreachable.baseURL = test::closedPortURL();
    EXPECT_TRUE(VectorIndex(entries, embeddings.embedder(unreachable)).search("owls", 5).empty());
    EXPECT_TRUE(VectorIndex(entries, queryEmbedder(nullptr)).search("owls", 5).empty());
}

TEST_F(VectorSearch, TheFirstChunkDecidesTheLanguageOfEveryQuery)
{
    auto config = embeddings.configuration();
    config.embeddingModelsByLanguage = {{"fr", "french-embed"}};
    // The order matters: with the English chunk first the index would be English, and the model
    // check below would fail.
    const VectorIndex index(embeddedEntriesOf({kFrench, "owls hunt at night"}), embeddings.embedder(config));
    EXPECT_EQ(index.language(), "fr");
    EXPECT_EQ(textsOf(index.search("owls hunt at night", 1)), std::vector<std::string>{"owls hunt at night"});
    const auto requests = embeddings.server.requests("/v1/embeddings");
    ASSERT_EQ(requests.size(), 1u);
    // The query is English, yet it goes to the French model, because queries must be embedded in
    // the same space as the index's chunks.
    EXPECT_EQ(requests[0].json["model"], "french-embed");
}

TEST_F(VectorSearch, LanguageComesFromTheTextNotTheSearchText)
{
    auto entries = embeddedEntriesOf({"42"});
    // The chunk's own text, "42", has no words to tell a language by, so a French result could
    // only come from this note.
    entries[0].chunk.contextualNote = kFrench;
    EXPECT_EQ(VectorIndex(entries, embeddings.embedder()).language(), "en");
}

}  // namespace
}  // namespace lumisk::knowledge
