#include "agents/AgentRunner.hpp"

#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "knowledge/ChunkViews.hpp"
#include "knowledge/SearchCache.hpp"
#include "lumisk/text/Text.hpp"
#include "model/AppState.hpp"
#include "services/ModelAccess.hpp"

namespace lumisk::agents {
namespace {

using model::Agent;
using model::AppState;
using model::RAGIndex;
using Clock = std::chrono::steady_clock;

const RAGIndex* findIndex(const std::vector<RAGIndex>& indexes, const Uuid& id)
{
    for (const RAGIndex& index : indexes)
        if (index.id == id) return &index;
    return nullptr;
}

// The runtime's step for an agent over the project's indexes, with the chunk copies its views read
// (or the search cache's chunks and structures).
struct PreparedStep {
    std::vector<knowledge::ChunkViews> chunks;
    std::vector<knowledge::IndexSearchParts> parts;
    agent::AgentStep step;
};

// An attachment whose index was found when the run started, with what its search reads from the
// window's search cache: asked for then, awaited before the step runs.
struct CachedAttachment {
    std::string ragIndexName;
    retrieval::SearchKind indexKind = retrieval::SearchKind::keyword;
    std::int64_t topK = 0;
    double threshold = 0;
    std::optional<knowledge::IndexSearchParts> parts;  // none: nothing to search
};
using PendingParts = std::optional<QCoro::Task<std::optional<knowledge::IndexSearchParts>>>;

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

// The step of prepareStep, over the search cache's chunks and structures instead of copies.
std::unique_ptr<PreparedStep> prepareCachedStep(const Agent& agent,
                                                const std::vector<CachedAttachment>& attachments)
{
    auto prepared = std::make_unique<PreparedStep>();
    prepared->step.instructions = agent.instructions;
    prepared->step.output = agent.output;
    for (const CachedAttachment& attachment : attachments) {
        agent::Attachment step;
        step.ragIndexName = attachment.ragIndexName;
        step.indexKind = attachment.indexKind;
        step.topK = attachment.topK;
        step.threshold = attachment.threshold;
        if (attachment.parts) {
            const knowledge::IndexSearchParts& parts = prepared->parts.emplace_back(*attachment.parts);
            step.chunks = knowledge::chunkViews(*parts.chunks);
            step.language = parts.language;
            step.prebuilt = {parts.keyword, parts.vectors, {}, {}};
            // While the index's keyword index isn't built, a scan of its chunks ranks in its place.
            if (parts.keywordScan)
                step.prebuilt.keywordRanking = [scan = parts.keywordScan](std::string_view query,
                                                                          std::size_t depth) {
                    return scan->rank(query, depth);
                };
        }
        prepared->step.attachments.push_back(std::move(step));
    }
    return prepared;
}

QCoro::Task<AgentRunResult> runCachedAgent(Agent agent, std::vector<CachedAttachment> attachments,
                                           std::string input, CancelToken cancel, Clock::time_point start)
{
    // A plain function, not a coroutine: the job owns its copies before any frame is involved.
    return services::runOnPool(
        services::modelThreadPool(),
        [agent = std::move(agent), attachments = std::move(attachments), input = std::move(input),
         cancel = std::move(cancel), client = services::modelClient()->client(), start] {
            const auto prepared = prepareCachedStep(agent, attachments);
            return agent::runAgentStep(prepared->step, input, *client, cancel, start);
        });
}

QCoro::Task<std::optional<AgentRunResult>> boundRun(QPointer<AppState> state, Uuid agentID, Agent agent,
                                                    std::vector<CachedAttachment> attachments,
                                                    std::vector<PendingParts> pending, std::string input,
                                                    CancelToken cancel, Clock::time_point start)
{
    for (std::size_t i = 0; i < attachments.size(); ++i)
        if (pending[i]) attachments[i].parts = co_await std::move(*pending[i]);
    AgentRunResult result =
        co_await runCachedAgent(std::move(agent), std::move(attachments), std::move(input), cancel, start);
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
         cancel = std::move(cancel), client = services::modelClient()->client(), start = Clock::now()] {
            // The chunks are copied only when there is something to search.
            static const std::vector<RAGIndex> none;
            const bool searches = !agent.ragAttachments.empty() && !text::trimWhitespace(input).empty();
            const auto prepared = prepareStep(agent, searches ? ragIndexes : none);
            return agent::runAgentStep(prepared->step, input, *client, cancel, start);
        });
}

QCoro::Task<std::optional<AgentRunResult>> runAgent(AppState& state, Uuid agentID, std::string input)
{
    CancelToken cancel = state.modelRequests().token(model::ModelOperation::agentRun, agentID);
    return runAgent(state, agentID, std::move(input), std::move(cancel));
}

QCoro::Task<std::optional<AgentRunResult>> runAgent(AppState& state, Uuid agentID, std::string input,
                                                    CancelToken cancel)
{
    // The run's duration counts from here, the waiting for the attachments' search structures included.
    const Clock::time_point start = Clock::now();
    const Agent* agent = state.agent(agentID);
    if (!agent) return noRun();
    // The attached indexes as they are now, searched through the window's search cache; nothing is
    // asked of it when there is nothing to search.
    std::vector<CachedAttachment> attachments;
    std::vector<PendingParts> pending;
    const bool searches = !agent->ragAttachments.empty() && !text::trimWhitespace(input).empty();
    for (const model::AgentRAGAttachment& attachment : agent->ragAttachments) {
        const RAGIndex* index = state.ragIndex(attachment.ragIndexID);
        if (!index) continue;
        CachedAttachment& cached = attachments.emplace_back();
        PendingParts& parts = pending.emplace_back();
        cached.ragIndexName = index->name;
        cached.indexKind = index->activeSettings().index;
        cached.topK = attachment.topK;
        cached.threshold = attachment.threshold;
        if (!searches) continue;
        knowledge::SearchCache& cache = knowledge::SearchCache::of(state);
        const std::shared_ptr<const knowledge::IndexChunks> chunks = cache.chunks(index->id);
        if (chunks->size() == 0) continue;  // an entry without chunks, as without the cache
        parts = cache.parts(index->id,
                            knowledge::partsFor(knowledge::effectiveSearchKind(cached.indexKind, *chunks)));
    }
    return boundRun(QPointer<AppState>(&state), agentID, *agent, std::move(attachments), std::move(pending),
                    std::move(input), std::move(cancel), start);
}

}  // namespace lumisk::agents
