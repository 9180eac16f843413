#pragma once
// The tools of a flow as a program answers them. Where the studio and the flow runner pass a tool's
// mock response on, an exported package lets the program that runs its flows give its own function
// for each tool (FlowPackage.hpp generates the class a program derives from); the flow engine calls
// it at each step of that tool and passes on what it returns instead of the mock.
//
// Pure data and a walk; thread-safe. The functions themselves run on the thread of the run.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "lumisk/flow/FlowValues.hpp"
#include "lumisk/wire/Value.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::flow {

// What a tool step hands to the program's function of its tool.
struct ToolCall {
    // A JSON object of the tool's declared arguments, each by its name with the value that the last
    // agent's object output has for it, or else the flow context; one that neither has is left out.
    std::string argumentsJSON;
    std::string lastOutputJSON;  // the last agent's output as JSON (a text output as a JSON string)
    std::string contextJSON;     // the flow context, a JSON object
    std::string mockResponse;    // the tool's mock response, as written in the studio
};

// A program's functions of the tools, numbered as the package generated them.
class ToolFunctions {
public:
    virtual ~ToolFunctions() = default;

    // Answers a step of the tool whose function is number `function`. What it returns goes on to the
    // next agent as the mock response would; an exception fails the run at the step.
    virtual std::string callTool(std::size_t function, const ToolCall& call) = 0;
};

// A program's functions for one flow: the function number of each of its tool steps, in the order
// toolSteps gives them.
struct ToolBinding {
    ToolFunctions* functions = nullptr;
    std::span<const std::size_t> stepFunctions;
};

// The tool steps of a compiled flow in one fixed order: a walk from the first agent, each agent's
// destinations in the order of its routing (cases by name), a branch's "then" before its
// "otherwise". A step that two paths reach is copied onto each, so it comes once per copy.
std::vector<const wire::WireToolSpec*> toolSteps(const wire::WireFlowSpec& flow);

// The call of a step of `tool`, after `lastOutput` in `context`.
ToolCall toolCall(const wire::WireToolSpec& tool, const wire::Value& lastOutput, const FlowContext& context);

}  // namespace lumisk::flow
