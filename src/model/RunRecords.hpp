#pragma once
// What a flow run leaves behind: its console lines, trace events and outcome. Never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"

namespace lumisk::model {

struct FlowTraceEvent {
    Uuid id = Uuid::make();  // fresh for every parsed line
    std::int64_t elapsedMS = 0;
    std::string kind;
    std::optional<std::string> node;
    std::string detail;
    std::optional<std::int64_t> tokenEstimate;

    friend bool operator==(const FlowTraceEvent&, const FlowTraceEvent&);
};

struct FlowRunOutcome {
    std::vector<FlowTraceEvent> trace;
    std::vector<std::string> resultLines;
    std::optional<std::string> resultLine;
    std::string rawOutput;
    std::optional<std::string> errorMessage;  // absent exactly when the run succeeded

    friend bool operator==(const FlowRunOutcome&, const FlowRunOutcome&);
};

struct FlowConsoleLine {
    enum class Kind { info, step, output, success, failure };
    Uuid id = Uuid::make();
    std::string text;
    Kind kind = Kind::info;

    friend bool operator==(const FlowConsoleLine&, const FlowConsoleLine&);
};

}  // namespace lumisk::model
