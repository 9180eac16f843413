#pragma once
// Small builders for the search tests: (source, chunk) pairs from texts, embeddings as the stand-in
// model server computes them, and a stand-in server with an embedding model configured.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/VectorIndex.hpp"
#include "model/RAGIndex.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::knowledge::testing {

inline constexpr int kDimensions = 32;
inline constexpr const char* kEmbeddingModel = "mini-embed";

// The vector the stand-in server gives for a text, as a stored embedding.
inline model::Embedding embeddingOf(const std::string& text, int dimensions = kDimensions)
{
    const auto v = standin::standInEmbedding(text, dimensions);
    return model::Embedding(std::vector<double>(v.begin(), v.end()));
}

struct ChunkSpec {
    std::string text;
    std::optional<model::Embedding> embedding = std::nullopt;
};

// One source holding one chunk per spec, in order.
inline std::vector<model::ChunkEntry> entriesOf(const std::vector<ChunkSpec>& specs)
{
    auto source = std::make_shared<model::SourceDocument>();
    source->name = "notes.md";
    std::vector<model::ChunkEntry> entries;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        model::DocumentChunk chunk;
        chunk.index = static_cast<std::int64_t>(i);
        chunk.text = specs[i].text;
        chunk.embedding = specs[i].embedding;
        entries.push_back({source, chunk});
    }
    return entries;
}

// Chunks embedded as the build would have embedded their texts.
inline std::vector<model::ChunkEntry> embeddedEntriesOf(const std::vector<std::string>& texts)
{
    std::vector<ChunkSpec> specs;
    for (const auto& t : texts) specs.push_back({t, embeddingOf(t)});
    return entriesOf(specs);
}

// The chunk texts of results, in order.
template <class Hits>
std::vector<std::string> textsOf(const Hits& hits)
{
    std::vector<std::string> out;
    for (const auto& h : hits) {
        if constexpr (requires { h.entry; })
            out.push_back(h.entry->chunk.text);
        else
            out.push_back(h.chunk.text);
    }
    return out;
}

// A stand-in server serving kDimensions-long embeddings, and query embedders pointed at it.
struct EmbeddingServer {
    test::StandInModelServer server{test::StandInOptions{0, {"stand-in"}, test::kTestApiKey, kDimensions}};

    llm::ModelConfiguration configuration(const std::string& embeddingModel = kEmbeddingModel) const
    {
        auto c = test::standInConfiguration(server);
        c.defaultEmbeddingModel = embeddingModel;
        return c;
    }
    QueryEmbedder embedder(llm::ModelConfiguration c) const
    {
        return queryEmbedder(std::make_shared<const llm::ModelClient>(std::move(c)));
    }
    QueryEmbedder embedder() const { return embedder(configuration()); }
    std::size_t embeddingRequests() const { return server.requests("/v1/embeddings").size(); }
};

}  // namespace lumisk::knowledge::testing
