/*
 * Turns a flow run's outcome, and a flow's nodes, into the pieces the debug widgets show. All
 * functions are free and stateless: they read what they are given and change nothing. The event
 * pointers they return point into the trace of the outcome passed in, so they hold only while that
 * outcome lives and its trace is not altered. Node lookup goes through the same display names that
 * a trace event carries, which is why nodeNamed compares with nodeDisplayName.
 */
#include "screens/flows/debug/FlowDebugReading.hpp"

#include <type_traits>
#include <variant>

#include "lumisk/text/PrintedLine.hpp"

namespace lumisk::screens::debug {

namespace {
constexpr std::string_view kResultPrefix = "RESULT: ";
}

std::string replyText(const std::string& resultLine)
{
    const std::string_view line = resultLine;
    return text::readPrintedLine(line.starts_with(kResultPrefix) ? line.substr(kResultPrefix.size()) : line);
}

std::string replyText(const model::FlowRunOutcome& outcome, std::size_t i)
{
    const std::string& line = outcome.resultLines.at(i);
    std::vector<const model::FlowTraceEvent*> finished;
    for (const auto& event : outcome.trace)
        if (event.kind == "flowFinished") finished.push_back(&event);
    if (finished.size() == outcome.resultLines.size() && line.starts_with(kResultPrefix))
        return finished[i]->detail;
    return replyText(line);
}

std::vector<const model::FlowTraceEvent*> promptBuiltEvents(
    const std::optional<model::FlowRunOutcome>& outcome)
{
    std::vector<const model::FlowTraceEvent*> events;
    if (!outcome) return events;
    for (const auto& event : outcome->trace)
        if (event.kind == "promptBuilt") events.push_back(&event);
    return events;
}

std::vector<const model::FlowTraceEvent*> turnContexts(const std::optional<model::FlowRunOutcome>& outcome)
{
    std::vector<const model::FlowTraceEvent*> turns;
    if (!outcome) return turns;
    for (const auto& event : outcome->trace) {
        // The null entry keeps a turn's place until a prompt overwrites it. Started, prompt A,
        // prompt B, started gives two entries: B, then null. A prompt ahead of the first start has
        // no turn to belong to and is dropped.
        if (event.kind == "flowStarted")
            turns.push_back(nullptr);
        else if (event.kind == "promptBuilt" && !turns.empty())
            turns.back() = &event;
    }
    return turns;
}

std::string nodeDisplayName(const model::FlowNode& node, const model::AppState& state)
{
    return std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, model::StartNode>) {
                return "Start";
            } else if constexpr (std::is_same_v<Kind, model::AgentNode>) {
                const model::Agent* agent = state.agent(kind.agentID);
                return agent ? agent->name : std::string();
            } else if constexpr (std::is_same_v<Kind, model::BranchNode>) {
                return "Branch";
            } else if constexpr (std::is_same_v<Kind, model::ToolNode>) {
                const model::ToolDefinition* tool = state.tool(kind.toolID);
                return tool ? tool->name : std::string();
            } else {
                return {};
            }
        },
        node.kind);
}

std::optional<Uuid> nodeNamed(const model::Flow& flow, const model::AppState& state, const std::string& name)
{
    // Names need not be unique: of two nodes for one agent the first is found. An empty name
    // matches the first node whose display name is empty, such as one whose agent is gone.
    for (const auto& node : flow.nodes)
        if (nodeDisplayName(node, state) == name) return node.id;
    return std::nullopt;
}

}  // namespace lumisk::screens::debug
