/*
 * Small helpers over the document and its texts, none of which keeps state apart from the one
 * shared fallback agent. Edits go through editAgent(), which pairs a successful update with a
 * checkpoint. Reads go through agentOrFallback(), so a caller gets a usable agent even after its
 * own was deleted.
 */
#include "screens/agents/AgentBuilderEdits.hpp"

#include <algorithm>
#include <limits>

#include "lumisk/text/Text.hpp"

namespace lumisk::screens {

QString agentBuilderTabTitle(AgentBuilderTab tab)
{
    switch (tab) {
        case AgentBuilderTab::properties:
            return QStringLiteral("Properties");
        case AgentBuilderTab::playground:
            return QStringLiteral("Playground");
        case AgentBuilderTab::evaluation:
            return QStringLiteral("Evaluation");
    }
    return {};
}

std::optional<AgentBuilderTab> agentBuilderTab(const QString& title)
{
    // Searches by the titles themselves, so renaming a tab in agentBuilderTabTitle() keeps both
    // directions in step.
    for (AgentBuilderTab tab :
         {AgentBuilderTab::properties, AgentBuilderTab::playground, AgentBuilderTab::evaluation})
        if (agentBuilderTabTitle(tab) == title) return tab;
    return std::nullopt;
}

bool editAgent(model::AppState& state, const Uuid& agentID, const std::function<void(model::Agent&)>& change)
{
    if (!state.updateAgent(agentID, change)) return false;
    state.scheduleCheckpoint();
    return true;
}

const model::Agent& fallbackAgent()
{
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid.
    static const model::Agent agent = model::Agent::makeNew("New Agent");
    return agent;
}

const model::Agent& agentOrFallback(const model::AppState& state, const Uuid& agentID)
{
    const model::Agent* agent = state.agent(agentID);
    return agent ? *agent : fallbackAgent();
}

QString tokenEstimateText(const std::string& instructions)
{
    return QStringLiteral("~") + QString::number(static_cast<long long>(text::estimateTokens(instructions))) +
           QStringLiteral(" tokens");
}

std::int64_t recordedChunkTotal(const model::RAGIndex& index)
{
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const auto& source : index.sources) {
        // A negative recorded count is taken as 0, which keeps total from falling.
        const std::int64_t count = std::max<std::int64_t>(source.chunkCount, 0);
        // Compares with the room left before adding, as signed overflow is undefined. With total
        // at kMost - 5, a count of 5 is added and a count of 6 gives kMost.
        total = count > kMost - total ? kMost : total + count;
    }
    return total;
}

QString contextPlaceholder(const QString& name)
{
    return QStringLiteral("{{context.") + name + QStringLiteral("}}");
}

}  // namespace lumisk::screens
