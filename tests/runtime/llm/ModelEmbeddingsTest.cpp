#include <cmath>
#include <memory>
#include <optional>

#include "ModelFixture.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"

namespace lumisk::test {
namespace {

using standin::Json;

class EmbeddingsTest : public ModelFixture {
protected:
    EmbeddingsTest()
        : ModelFixture(StandInOptions{0, {"stand-in"}, kTestApiKey, 16, /*reverseEmbeddingOrder=*/true})
    {
    }
};

TEST_F(EmbeddingsTest, BatchesAndKeepsInputOrder)
{
    auto c = standInConfiguration(server);
    c.embeddingBatchSize = 2;
    const std::vector<std::string> texts = {"alpha", "beta gamma", "delta", "epsilon zeta", "eta"};
    auto vectors = client(c).embed(texts, "mini-embed");
    ASSERT_TRUE(vectors) << vectors.error().message();
    ASSERT_EQ(vectors->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ((*vectors)[i], standin::standInEmbedding(texts[i], 16)) << i;

    const auto requests = server.requests("/v1/embeddings");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body,
              R"({"model":"mini-embed","input":["alpha","beta gamma"],"encoding_format":"float"})");
    EXPECT_EQ(requests[2].json["input"], Json::array({"eta"}));
}

TEST_F(EmbeddingsTest, SeparateEmbeddingServerIsUsedWhenConfigured)
{
    StandInModelServer embeddingServer(StandInOptions{0, {"e"}, kTestApiKey, 8});
    auto c = standInConfiguration(server);
    c.embeddingBaseURL = embeddingServer.baseURL();
    auto vectors = client(c).embed({"x"}, "e");
    ASSERT_TRUE(vectors) << vectors.error().message();
    EXPECT_EQ(vectors->at(0).size(), 8u);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(embeddingServer.requests("/v1/embeddings").size(), 1u);
}

TEST_F(EmbeddingsTest, NoTextsNoRequest)
{
    auto vectors = client().embed({}, "mini-embed");
    ASSERT_TRUE(vectors);
    EXPECT_TRUE(vectors->empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(EmbeddingsTest, ModelIsChosenByLanguage)
{
    auto c = standInConfiguration(server);
    c.defaultEmbeddingModel = "multi";
    c.embeddingModelsByLanguage = {{"de", "german"}, {"ja", ""}};
    llm::ModelClient& m = client(c);

    auto german = m.sentenceEmbeddings({"Guten Tag"}, "DE");
    ASSERT_TRUE(german);
    ASSERT_TRUE(*german);
    auto english = m.sentenceEmbeddings({"Good day"}, "en");
    ASSERT_TRUE(english && *english);
    auto japanese = m.sentenceEmbeddings({"こんにちは"}, "ja");
    ASSERT_TRUE(japanese);
    EXPECT_FALSE(*japanese);  // switched off for this language: no request

    const auto requests = server.requests("/v1/embeddings");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json["model"], "german");
    EXPECT_EQ(requests[1].json["model"], "multi");
}

TEST_F(EmbeddingsTest, NoEmbeddingModelMeansNoEmbeddingForAnyLanguage)
{
    auto none = client().sentenceEmbeddings({"text"}, "en");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(server.requests().empty());
}

double cosine(const std::vector<float>& a, const std::vector<float>& b)
{
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
    return dot / std::sqrt(aa * bb);
}

// A query embedder notes why a query couldn't be embedded, as the client words it, and whether no
// server could be asked at all (so no later query will be embedded either) or the server refused this
// one request; a language without an embedding model and a cancelled request embed nothing without a
// failure.
TEST_F(EmbeddingsTest, AQueryEmbedderNotesWhyAQueryCouldntBeEmbedded)
{
    struct Case {
        const char* name;
        std::optional<ScriptedReply> reply;  // the stand-in's answer to the embedding request
        bool closedPort = false;
        std::string language = "en";
        bool cancelled = false;
        bool embeds = false;
        std::string failureStart;  // "{url}" stands for the server's address; empty: none noted
        bool serverUnreachable = false;
        bool noAddress = false;
    };
    const Case cases[] = {
        {"embedded", std::nullopt, false, "en", false, true, ""},
        {"an error status",
         ScriptedReply::httpStatus(503, R"({"error":{"message":"the embedding model is loading"}})"), false,
         "en", false, false,
         "The model server at {url} answered 503 Service Unavailable: the embedding model is loading"},
        {"a refused request",
         ScriptedReply::httpStatus(400, R"({"error":{"message":"the input is too long"}})"), false, "en",
         false, false, "The model server at {url} answered 400 Bad Request: the input is too long"},
        {"nothing listening", std::nullopt, true, "en", false, false,
         "Couldn't reach the model server at {url}: connection refused", true},
        {"no address", std::nullopt, false, "en", false, false,
         "No model server is configured (LUMISK_MODEL_URL is empty)", true, true},
        {"no model for the language", std::nullopt, false, "fr", false, false, ""},
        {"cancelled", std::nullopt, false, "en", true, false, ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        auto c = standInConfiguration(server);
        c.embeddingModelsByLanguage = {{"en", "embed-en"}};
        if (t.closedPort) c.baseURL = closedPortURL();
        if (t.noAddress) c.baseURL.clear();
        if (t.reply) server.enqueue("/v1/embeddings", *t.reply);
        const CancelToken cancel = CancelToken::make();
        if (t.cancelled) cancel.cancel();
        const auto failure = std::make_shared<retrieval::EmbeddingFailure>();
        const retrieval::QueryEmbedder embed = retrieval::queryEmbedder(client(c), cancel, failure);
        EXPECT_EQ(embed("where is the rope", t.language).has_value(), t.embeds);
        std::string expected = t.failureStart;
        if (const auto at = expected.find("{url}"); at != std::string::npos)
            expected.replace(at, 5, c.baseURL);
        const std::optional<retrieval::EmbeddingProblem> noted = failure->take();
        EXPECT_EQ(noted.has_value(), !expected.empty());
        if (noted) {
            EXPECT_EQ(noted->kind, retrieval::EmbeddingProblem::Kind::failed);
            EXPECT_EQ(noted->detail.substr(0, expected.size()), expected) << noted->detail;
            EXPECT_EQ(noted->detail.find(kTestApiKey), std::string::npos);
            EXPECT_EQ(noted->serverUnreachable, t.serverUnreachable);
        }
        EXPECT_EQ(failure->take(), std::nullopt) << "taken once";
    }
}

TEST(StandInEmbedding, SharedWordsMeanHigherSimilarity)
{
    const auto query = standin::standInEmbedding("Why is my phone hot?", 64);
    const auto near = standin::standInEmbedding("phone gets HOT while charging", 64);
    const auto far = standin::standInEmbedding("Recipes for lemon cake", 64);
    EXPECT_GT(cosine(query, near), cosine(query, far));
    EXPECT_NEAR(cosine(query, query), 1.0, 1e-6);
    EXPECT_EQ(standin::standInEmbedding("", 8), std::vector<float>(8, 0.0f));
}

}  // namespace
}  // namespace lumisk::test
