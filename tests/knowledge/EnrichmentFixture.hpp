#pragma once
// A document with sources and chunks in its selected index, and the process's model client pointed at
// the scripted stand-in server (English and French embedding models, none for other languages).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::knowledge::testing {

inline void ensureApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "knowledge_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives for the whole program, as an application does
}

using test::wait;

inline llm::ModelConfiguration configurationFor(const std::string& baseURL,
                                                const test::StandInModelServer& server)
{
    auto configuration = test::standInConfiguration(server);
    configuration.baseURL = baseURL;
    configuration.embeddingModelsByLanguage = {{"en", "embed-en"}, {"fr", "embed-fr"}};
    return configuration;
}

inline model::DocumentChunk makeChunk(std::string text, std::vector<std::string> breadcrumb = {"Doc"},
                                      std::int64_t tokens = 10)
{
    model::DocumentChunk chunk;
    chunk.text = std::move(text);
    chunk.breadcrumb = std::move(breadcrumb);
    chunk.tokenCount = tokens;
    return chunk;
}

// The vector a build stores for a text: the stand-in server's, at the dimensions the fixture serves.
inline model::Embedding builtEmbeddingOf(const std::string& text)
{
    const auto values = standin::standInEmbedding(text, 64);
    return model::Embedding(std::vector<double>(values.begin(), values.end()));
}

class EnrichmentFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // A source named `name` with these chunks (numbered from 1) in the selected index.
    Uuid addSource(std::string name, model::ChunkList chunks)
    {
        model::SourceDocument source;
        source.name = std::move(name);
        for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].index = static_cast<std::int64_t>(i) + 1;
        state.updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        });
        return source.id;
    }

    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        auto variant = state.currentVariant();
        change(variant.settings);
        state.updateCurrentVariant(variant);
    }

    const model::ChunkList& chunksOf(const Uuid& sourceID) const
    {
        return state.selectedIndex().chunks(sourceID);
    }

    std::vector<test::RecordedRequest> chatRequests() const
    {
        return server.requests("/v1/chat/completions");
    }
    std::vector<test::RecordedRequest> embeddingRequests() const { return server.requests("/v1/embeddings"); }

    test::StandInModelServer server;
    services::ScopedModelClient client{configurationFor(server.baseURL(), server)};
    model::AppState state;
};

}  // namespace lumisk::knowledge::testing
