#include "agents/AgentRunner.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "knowledge/CompositeSearcher.hpp"
#include "knowledge/ModelAccess.hpp"
#include "knowledge/SearchKind.hpp"
#include "lumisk/model/OutputSchema.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"

namespace lumisk::agents {
namespace {

using Clock = std::chrono::steady_clock;
using model::Agent;
using model::AppState;
using model::RAGIndex;

constexpr std::int64_t kMaxTopK = 1'000'000;

const RAGIndex* findIndex(const std::vector<RAGIndex>& indexes, const Uuid& id)
{
    for (const RAGIndex& index : indexes)
        if (index.id == id) return &index;
    return nullptr;
}

AgentRetrievedContext contextFrom(const RAGIndex& index, const model::AgentRAGAttachment& attachment,
                                  const std::string& input, const knowledge::QueryEmbedder& embedder)
{
    AgentRetrievedContext entry;
    entry.ragIndexName = index.name;
    std::vector<model::ChunkEntry> pairs = index.currentChunks();
    if (pairs.empty()) return entry;

    const model::IndexKind kind = knowledge::effectiveSearchKind(index, pairs);
    const auto searcher = knowledge::CompositeSearcher::make(kind, knowledge::shareEntries(std::move(pairs)), embedder);
    const std::int64_t topK = std::clamp<std::int64_t>(attachment.topK, 1, kMaxTopK);
    const double threshold = std::isnan(attachment.threshold) ? 0.0 : attachment.threshold;
    for (const knowledge::SearchHit& hit : searcher.search(input, topK)) {
        if (!(hit.fusedScore >= threshold)) continue;
        RetrievedContextChunk chunk;
        chunk.breadcrumb = text::joined(hit.chunk.breadcrumb, " > ");
        chunk.text = hit.chunk.parentText ? *hit.chunk.parentText : hit.chunk.text;
        chunk.score = hit.fusedScore;
        entry.chunks.push_back(std::move(chunk));
    }
    return entry;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

AgentRunResult failure(std::string message, double seconds, std::vector<AgentRetrievedContext> context)
{
    AgentRunResult result;
    result.outputText = std::move(message);
    result.durationSeconds = seconds;
    result.isError = true;
    result.retrievedContext = std::move(context);
    return result;
}

QCoro::Task<std::optional<AgentRunResult>> boundRun(QPointer<AppState> state, Uuid agentID, Agent agent,
                                                    std::vector<RAGIndex> indexes, std::string input,
                                                    CancelToken cancel)
{
    AgentRunResult result = co_await runAgent(std::move(agent), std::move(indexes), std::move(input), cancel);
    // A cancelled run's failure is the cancellation, not the agent's: nothing to show or store.
    if (!state || cancel.isCancelled() || !state->agent(agentID)) co_return std::nullopt;
    co_return result;
}

// A plain function, not a coroutine: GCC 12 mishandles lambdas with captures inside coroutine bodies.
QCoro::Task<std::vector<AgentRetrievedContext>> retrieveOffThread(Agent agent, std::vector<RAGIndex> indexes,
                                                                  std::string input, knowledge::QueryEmbedder embedder)
{
    return knowledge::runOnPool(knowledge::modelThreadPool(), [agent = std::move(agent), indexes = std::move(indexes),
                                                               input = std::move(input), embedder = std::move(embedder)] {
        return retrieveContext(agent, indexes, input, embedder);
    });
}

QCoro::Task<std::optional<AgentRunResult>> noRun()
{
    co_return std::nullopt;
}

}  // namespace

std::vector<AgentRetrievedContext> retrieveContext(const Agent& agent, const std::vector<RAGIndex>& ragIndexes,
                                                   const std::string& input, const knowledge::QueryEmbedder& embedder)
{
    std::vector<AgentRetrievedContext> context;
    if (agent.ragAttachments.empty() || text::trimWhitespace(input).empty()) return context;
    for (const model::AgentRAGAttachment& attachment : agent.ragAttachments) {
        const RAGIndex* index = findIndex(ragIndexes, attachment.ragIndexID);
        if (!index) continue;
        context.push_back(contextFrom(*index, attachment, input, embedder));
    }
    return context;
}

std::string composeInstructions(const std::string& instructions, const std::vector<AgentRetrievedContext>& context)
{
    std::vector<std::string> blocks;
    for (const AgentRetrievedContext& entry : context)
        for (const RetrievedContextChunk& chunk : entry.chunks)
            blocks.push_back("[" + std::to_string(blocks.size() + 1) + "] " + chunk.breadcrumb + ": " + chunk.text);
    if (blocks.empty()) return instructions;
    return instructions + "\n\nContext:\n" + text::joined(blocks, "\n\n");
}

QCoro::Task<AgentRunResult> runAgent(Agent agent, std::vector<RAGIndex> ragIndexes, std::string input,
                                     CancelToken cancel)
{
    const Clock::time_point start = Clock::now();
    const auto client = knowledge::modelClient();

    const model::Availability availability = co_await client->availability();
    if (!availability.isAvailable()) co_return failure(kAgentModelUnavailableMessage, 0, {});

    std::vector<AgentRetrievedContext> context;
    // Only hop to the pool when there is something to search.
    if (!agent.ragAttachments.empty() && !text::trimWhitespace(input).empty()) {
        context = co_await retrieveOffThread(agent, std::move(ragIndexes), input,
                                             knowledge::queryEmbedder(client->client(), cancel));
    }
    std::string instructions = composeInstructions(agent.instructions, context);

    if (agent.output.kind() == model::AgentOutputKind::Kind::text) {
        auto reply = co_await client->respond(std::move(instructions), input, cancel);
        if (!reply) co_return failure(kModelFailedPrefix + reply.error().message(), secondsSince(start), std::move(context));
        AgentRunResult result;
        result.outputText = std::move(*reply);
        result.durationSeconds = secondsSince(start);
        result.retrievedContext = std::move(context);
        co_return result;
    }

    auto schema = model::outputSchema(agent.output);
    if (!schema)
        co_return failure(kModelFailedPrefix + schema.error().message(), secondsSince(start), std::move(context));
    if (!*schema) co_return failure(kNothingToGenerateMessage, 0, std::move(context));

    auto reply = co_await client->respondWithSchema(std::move(instructions), input, model::kOutputSchemaName,
                                                    std::move(**schema), cancel);
    Status readable = reply ? model::checkGeneratedContent(*reply, agent.output) : Status(reply.error());
    if (!readable)
        co_return failure(kModelFailedPrefix + readable.error().message(), secondsSince(start), std::move(context));

    AgentRunResult result;
    result.outputText = model::generatedText(*reply);
    result.durationSeconds = secondsSince(start);
    result.retrievedContext = std::move(context);
    if (const auto* properties = agent.output.objectProperties())
        result.objectFields = model::objectFields(*reply, *properties);
    co_return result;
}

QCoro::Task<std::optional<AgentRunResult>> runAgent(AppState& state, Uuid agentID, std::string input)
{
    const Agent* agent = state.agent(agentID);
    if (!agent) return noRun();
    return boundRun(QPointer<AppState>(&state), agentID, *agent, state.ragIndexes(), std::move(input),
                    state.modelRequests().token(model::ModelOperation::agentRun, agentID));
}

}  // namespace lumisk::agents
