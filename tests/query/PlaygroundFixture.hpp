#pragma once
// Shared by the playground, transform, agentic and warm-up tests: chunks and hits from texts, a
// document with chunks in its selected index, and the process's model client pointed at the scripted
// stand-in server (or at a closed port, for an unavailable server).

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/CompositeSearcher.hpp"
#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::query::testing {

using test::wait;

inline model::DocumentChunk chunkOf(std::string text, std::vector<std::string> breadcrumb = {"Doc"},
                                    std::int64_t tokens = 10)
{
    model::DocumentChunk chunk;
    chunk.text = std::move(text);
    chunk.breadcrumb = std::move(breadcrumb);
    chunk.tokenCount = tokens;
    return chunk;
}

inline knowledge::SearchHit hitOf(model::DocumentChunk chunk, double keywordScore = 0.5,
                                  double vectorScore = 0.25)
{
    knowledge::SearchHit hit;
    hit.chunk = std::move(chunk);
    hit.keywordScore = keywordScore;
    hit.vectorScore = vectorScore;
    hit.fusedScore = 1;
    return hit;
}

inline std::vector<model::ChunkEntry> entriesOf(const std::vector<model::DocumentChunk>& chunks)
{
    auto source = std::make_shared<model::SourceDocument>();
    source->name = "doc.md";
    std::vector<model::ChunkEntry> entries;
    for (const auto& chunk : chunks) entries.push_back({source, chunk});
    return entries;
}

// The content of the last message with the role in a recorded chat request; empty when none.
inline std::string messageOf(const test::RecordedRequest& request, const std::string& role)
{
    std::string found;
    for (const auto& message : request.json.value("messages", standin::Json::array()))
        if (message.value("role", "") == role && message.contains("content") &&
            message["content"].is_string())
            found = message["content"].get<std::string>();
    return found;
}

class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override { client_.emplace(test::standInConfiguration(server)); }

    void useConfiguration(llm::ModelConfiguration configuration)
    {
        client_.reset();
        client_.emplace(std::move(configuration));
    }
    // A closed port on loopback; its address.
    std::string useUnreachableServer()
    {
        auto configuration = test::standInConfiguration(server);
        configuration.baseURL = test::closedPortURL();
        useConfiguration(configuration);
        return configuration.baseURL;
    }

    std::vector<test::RecordedRequest> chatRequests() const
    {
        return server.requests("/v1/chat/completions");
    }

    test::StandInModelServer server;

private:
    std::optional<services::ScopedModelClient> client_;
};

// A document whose selected index holds one source with the chunks, and the settings given.
class DocumentFixture : public ModelFixture {
protected:
    void addSource(model::ChunkList chunks)
    {
        model::SourceDocument source;
        source.name = "doc.md";
        for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].index = static_cast<std::int64_t>(i) + 1;
        state.updateSelectedIndex([&](model::RAGIndex& index) {
            index.sources.push_back(source);
            index.chunksByDocument[source.id] = std::move(chunks);
        });
    }
    void changeSettings(const std::function<void(model::BuildSettings&)>& change)
    {
        model::Variant variant = state.currentVariant();
        change(variant.settings);
        state.updateCurrentVariant(variant);
    }
    // Every chunk of the selected index holds the stand-in server's embedding of its text, and the
    // index searches by Hybrid: as a build against the stand-in server leaves it.
    void embedEveryChunkForHybrid()
    {
        state.updateSelectedIndex([](model::RAGIndex& index) {
            for (auto& [id, chunks] : index.chunksByDocument)
                for (auto& chunk : chunks.edit()) {
                    const auto v = standin::standInEmbedding(chunk.text, 64);
                    chunk.embedding = model::Embedding(std::vector<double>(v.begin(), v.end()));
                }
        });
        changeSettings([](model::BuildSettings& s) { s.index = model::IndexKind::hybrid; });
    }
    void setQuestion(std::string question)
    {
        state.updateSelectedIndex(
            [&](model::RAGIndex& index) { index.playgroundQuestion = std::move(question); });
    }

    model::AppState state;
};

}  // namespace lumisk::query::testing
