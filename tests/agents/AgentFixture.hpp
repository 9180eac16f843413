#pragma once
// Agent runs and refinements against the scripted stand-in server: the process's model client points at
// it (an English embedding model, none for other languages), and coroutines run on a Qt event loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/AgentRecords.hpp"
#include "model/RAGIndex.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::agents::testing {

using test::wait;

inline model::Embedding embeddingOf(const std::string& text)
{
    const auto values = standin::standInEmbedding(text, 64);
    return model::Embedding(std::vector<double>(values.begin(), values.end()));
}

struct ChunkSpec {
    std::vector<std::string> breadcrumb;
    std::string text;
    std::optional<std::string> parentText = std::nullopt;
};

// An index whose selected variant searches by `kind`, with one source holding the chunks; embedded
// chunks carry the stand-in's embedding of their text.
inline model::RAGIndex makeIndex(std::string name, model::IndexKind kind,
                                 const std::vector<ChunkSpec>& chunks, bool embedded = false)
{
    model::RAGIndex index(Uuid::make(), std::move(name));
    index.variants.front().settings.index = kind;
    model::SourceDocument source;
    source.name = "guide.md";
    model::ChunkList list;
    for (const ChunkSpec& spec : chunks) {
        model::DocumentChunk chunk;
        chunk.breadcrumb = spec.breadcrumb;
        chunk.text = spec.text;
        chunk.parentText = spec.parentText;
        if (embedded) chunk.embedding = embeddingOf(spec.text);
        list.push_back(std::move(chunk));
    }
    index.sources.push_back(source);
    index.chunksByDocument[source.id] = std::move(list);
    return index;
}

inline model::AgentRAGAttachment attach(const model::RAGIndex& index, std::int64_t topK, double threshold)
{
    model::AgentRAGAttachment a;
    a.ragIndexID = index.id;
    a.topK = topK;
    a.threshold = threshold;
    return a;
}

inline model::AgentProperty property(std::string name, model::PropertyKind kind, bool isOptional = false)
{
    model::AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    p.isOptional = isOptional;
    return p;
}

inline model::AgentEnumCase enumCase(std::string name, std::optional<std::string> description = std::nullopt)
{
    model::AgentEnumCase c;
    c.name = std::move(name);
    c.description = std::move(description);
    return c;
}

class AgentFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance()) return;
        static int argc = 1;
        static char name[] = "agents_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives for the whole program, as an application does
    }

    void SetUp() override { ASSERT_TRUE(server.listening()); }

    void TearDown() override
    {
        for (const test::RecordedRequest& r : server.requests())
            EXPECT_EQ(test::openAIShapeProblems(r), "") << r.path << " " << r.body;
    }

    static llm::ModelConfiguration configurationFor(const test::StandInModelServer& server)
    {
        auto configuration = test::standInConfiguration(server);
        configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
        return configuration;
    }

    std::vector<test::RecordedRequest> chats() const { return server.requests("/v1/chat/completions"); }
    std::vector<test::RecordedRequest> embeddings() const { return server.requests("/v1/embeddings"); }

    // The system and user messages of a recorded chat request.
    static std::string systemMessage(const test::RecordedRequest& r)
    {
        return r.json["messages"][0]["content"];
    }
    static std::string userMessage(const test::RecordedRequest& r)
    {
        return r.json["messages"].back()["content"];
    }

    test::StandInModelServer server;
    services::ScopedModelClient client{configurationFor(server)};
};

}  // namespace lumisk::agents::testing
