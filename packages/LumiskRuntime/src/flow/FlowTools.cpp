/*
 * Lists the tool steps of a compiled flow and builds the JSON texts that one tool call carries.
 * toolSteps walks the routing depth first and returns pointers into the flow it was given.
 * toolCall then works on a single step, drawing its arguments from the last output and from the
 * flow's context.
 */
#include "lumisk/flow/FlowTools.hpp"

#include <set>
#include <string_view>

#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {

using wire::WireFlowDestination;
using wire::WireFlowRouting;

// The pointers returned lead into `flow`, so it must outlive them and stay unchanged while they
// are used. A tool that appears in two branches is listed once for each.
std::vector<const wire::WireToolSpec*> toolSteps(const wire::WireFlowSpec& flow)
{
    std::vector<const wire::WireToolSpec*> steps;
    // A compiled flow can be deep: the walk keeps its own stack.
    std::vector<const WireFlowDestination*> pending;
    const auto pushRouting = [&pending](const WireFlowRouting& routing) {
        if (const auto* single = std::get_if<WireFlowRouting::Single>(&routing.value)) {
            pending.push_back(&single->destination);
            return;
        }
        const auto& byCase = std::get<WireFlowRouting::ByCase>(routing.value).destinations;
        // Pushed in reverse because the stack pops the last one first: cases a, b, c are pushed c,
        // b, a and walked a, b, c.
        for (auto it = byCase.rbegin(); it != byCase.rend(); ++it) pending.push_back(&it->second);
    };
    pushRouting(flow.routing);
    while (!pending.empty()) {
        const WireFlowDestination* step = pending.back();
        pending.pop_back();
        if (const auto* agent = std::get_if<WireFlowDestination::Agent>(&step->value)) {
            pushRouting(*agent->next);
        } else if (const auto* branch = std::get_if<WireFlowDestination::Branch>(&step->value)) {
            // `otherwise` goes in below `then`, so the tools of the whole `then` side are listed
            // before those of the other.
            pending.push_back(&*branch->otherwise);
            pending.push_back(&*branch->then);
        } else if (const auto* tool = std::get_if<WireFlowDestination::Tool>(&step->value)) {
            steps.push_back(&tool->tool);
            pending.push_back(&*tool->next);
        }
    }
    return steps;
}

ToolCall toolCall(const wire::WireToolSpec& tool, const wire::Value& lastOutput, const FlowContext& context)
{
    ToolCall call;
    wire::Object arguments;
    if (tool.arguments) {
        std::set<std::string_view> named;
        for (const wire::AgentProperty& argument : *tool.arguments) {
            // A name declared twice is taken once, which keeps the arguments object free of
            // repeated keys.
            if (!named.insert(argument.name).second) continue;
            const wire::Value* value = lastOutput.find(argument.name);
            // The last output wins over the context. A name found in neither is left out of the
            // arguments rather than sent as null.
            if (!value)
                if (const auto found = context.find(argument.name); found != context.end())
                    value = &found->second;
            if (value) arguments.emplace_back(argument.name, *value);
        }
    }
    call.argumentsJSON = wire::toJson(wire::Value(std::move(arguments)));
    call.lastOutputJSON = wire::toJson(lastOutput);
    wire::Object whole;
    for (const auto& [name, value] : context) whole.emplace_back(name, value);
    call.contextJSON = wire::toJson(wire::Value(std::move(whole)));
    call.mockResponse = tool.mockResponseJSON;
    return call;
}

}  // namespace lumisk::flow
