#include "agents/AgentRunner.hpp"

#include <QPointer>
#include <memory>

#include "knowledge/ChunkViews.hpp"
#include "services/ModelAccess.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"

namespace lumisk::agents {
namespace {

using model::Agent;
using model::AppState;
using model::RAGIndex;

const RAGIndex* findIndex(const std::vector<RAGIndex>& indexes, const Uuid& id)
{
    for (const RAGIndex& index : indexes)
        if (index.id == id) return &index;
    return nullptr;
}

// The runtime's step for an agent over the project's indexes, with the chunk copies its views read.
struct PreparedStep {
    std::vector<knowledge::ChunkViews> chunks;
    agent::AgentStep step;
};

std::unique_ptr<PreparedStep> prepareStep(const Agent& agent, const std::vector<RAGIndex>& ragIndexes)
{
    auto prepared = std::make_unique<PreparedStep>();
    prepared->step.instructions = agent.instructions;
    prepared->step.output = agent.output;
    for (const model::AgentRAGAttachment& attachment : agent.ragAttachments) {
        const RAGIndex* index = findIndex(ragIndexes, attachment.ragIndexID);
        if (!index) continue;
        const knowledge::ChunkViews& views =
            prepared->chunks.emplace_back(knowledge::shareEntries(index->currentChunks()));
        agent::Attachment step;
        step.ragIndexName = index->name;
        step.indexKind = index->activeSettings().index;
        step.chunks = views.views();
        if (step.indexKind == retrieval::SearchKind::vector ||
            step.indexKind == retrieval::SearchKind::hybrid)
            step.language = knowledge::queryLanguage(views.entries());
        step.topK = attachment.topK;
        step.threshold = attachment.threshold;
        prepared->step.attachments.push_back(std::move(step));
    }
    return prepared;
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

QCoro::Task<std::optional<AgentRunResult>> noRun()
{
    co_return std::nullopt;
}

}  // namespace

std::vector<AgentRetrievedContext> retrieveContext(const Agent& agent,
                                                   const std::vector<RAGIndex>& ragIndexes,
                                                   const std::string& input,
                                                   const knowledge::QueryEmbedder& embedder)
{
    if (agent.ragAttachments.empty() || text::trimWhitespace(input).empty()) return {};
    const auto prepared = prepareStep(agent, ragIndexes);
    return agent::retrieveContext(prepared->step.attachments, input, embedder);
}

std::string composeInstructions(const std::string& instructions,
                                const std::vector<AgentRetrievedContext>& context)
{
    return agent::composeInstructions(instructions, context);
}

QCoro::Task<AgentRunResult> runAgent(Agent agent, std::vector<RAGIndex> ragIndexes, std::string input,
                                     CancelToken cancel)
{
    // A plain function, not a coroutine: the job owns its copies before any frame is involved.
    return services::runOnPool(
        services::modelThreadPool(),
        [agent = std::move(agent), ragIndexes = std::move(ragIndexes), input = std::move(input),
         cancel = std::move(cancel), client = services::modelClient()->client()] {
            // The chunks are copied only when there is something to search.
            static const std::vector<RAGIndex> none;
            const bool searches = !agent.ragAttachments.empty() && !text::trimWhitespace(input).empty();
            const auto prepared = prepareStep(agent, searches ? ragIndexes : none);
            return agent::runAgentStep(prepared->step, input, *client, cancel);
        });
}

QCoro::Task<std::optional<AgentRunResult>> runAgent(AppState& state, Uuid agentID, std::string input)
{
    const Agent* agent = state.agent(agentID);
    if (!agent) return noRun();
    return boundRun(QPointer<AppState>(&state), agentID, *agent, state.ragIndexes(), std::move(input),
                    state.modelRequests().token(model::ModelOperation::agentRun, agentID));
}

}  // namespace lumisk::agents
