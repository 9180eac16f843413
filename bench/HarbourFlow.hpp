/*
 * Builds the whole flow in memory from a chunk count alone. Text and embeddings are made chunk by
 * chunk, then the finished list moves into the agent's attachment, the agent into the flow. The
 * generator's seed is fixed, so with the same standard library equal counts give equal flows, and
 * exports of them can be compared.
 */
#pragma once
// The harbour-log flow the package benchmarks export: one agent that searches a keyword index of
// `chunks` chunks, each with a 384-number embedding as a model server would send it, then an End.

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ServerNumbers.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk::bench {

inline wire::WireFlowSpec searchingFlow(int chunks)
{
    constexpr int kDimensions = 384;
    std::mt19937_64 random(5);
    std::normal_distribution<float> component(0.0f, 1.0f);
    // Sized up front and filled by index, so `chunks` must not be negative: the cast would turn it
    // into a huge size.
    std::vector<wire::WireRAGChunk> list(static_cast<std::size_t>(chunks));
    std::vector<double> embedding(kDimensions);
    for (int c = 0; c < chunks; ++c) {
        wire::WireRAGChunk& chunk = list[static_cast<std::size_t>(c)];
        chunk.breadcrumb = "Harbour log > Day " + std::to_string(c);
        for (int p = 0; p < 6; ++p)
            chunk.searchableText += "Paragraph " + std::to_string(p) + " of day " + std::to_string(c) +
                                    " records the tides, the wind and the boats that came in. ";
        chunk.packableText = chunk.searchableText;
        // The sum of squares; its root is taken below, where each component is divided by it to
        // give a vector of length 1. Components 3 and 4 would give 25, then 0.6 and 0.8.
        float length = 0;
        std::vector<float> raw(kDimensions);
        for (float& x : raw) {
            x = component(random);
            length += x * x;
        }
        for (int d = 0; d < kDimensions; ++d) embedding[d] = serverNumber(raw[d] / std::sqrt(length));
        chunk.embedding = wire::makeRealArray(embedding);
    }
    wire::WireAgentSpec agent;
    agent.name = "Reader";
    agent.instructions = "Answer from the harbour log.";
    agent.ragAttachments = {wire::WireRAGAttachment{wire::WireRAGIndexKind::keyword, 6, 0.01,
                                                    wire::WireRAGChunks(std::move(list))}};
    wire::WireFlowSpec flow;
    flow.name = "Search";
    flow.firstAgent = std::move(agent);
    flow.routing = {wire::WireFlowRouting::Single{wire::WireFlowDestination::End{"done", true}}};
    return flow;
}

}  // namespace lumisk::bench
