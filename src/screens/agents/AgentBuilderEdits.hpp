#pragma once
// What the agent builder's page, sections and tabs share: its tabs, the one way they edit the agent
// shown, and the agent read while it is gone. GUI thread only.

#include <QString>
#include <functional>
#include <optional>

#include "lumisk/core/Uuid.hpp"
#include "model/AgentRecords.hpp"
#include "model/AppState.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::screens {

enum class AgentBuilderTab { properties, playground, evaluation };

// "Properties", "Playground", "Evaluation": the segment labels, in the picker's order.
QString agentBuilderTabTitle(AgentBuilderTab tab);
// The tab with that title; none for any other text.
std::optional<AgentBuilderTab> agentBuilderTab(const QString& title);

// Changes the first agent with the id in place and schedules a checkpoint, also when the change
// leaves the value as it was, so a burst of keystrokes becomes one undo step. For an id no agent has
// nothing changes and no checkpoint is scheduled. Returns whether the agent was there.
bool editAgent(model::AppState& state, const Uuid& agentID, const std::function<void(model::Agent&)>& change);

// The agent the page reads while its own is gone: "New Agent", text output, nothing else.
const model::Agent& fallbackAgent();

// The agent with the id, else the fallback agent.
const model::Agent& agentOrFallback(const model::AppState& state, const Uuid& agentID);

// "~n tokens": the characters (as the user sees them) divided by 4, rounded down, at least 1.
QString tokenEstimateText(const std::string& instructions);

// The sum of the chunk counts the index's sources recorded (not a count of stored chunks), held at
// the largest value a stored count can take should a damaged file make it overflow.
std::int64_t recordedChunkTotal(const model::RAGIndex& index);

// "{{context.name}}".
QString contextPlaceholder(const QString& name);

}  // namespace lumisk::screens
