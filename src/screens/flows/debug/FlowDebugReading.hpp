#pragma once
// What the debug area reads out of a run's outcome and a flow, kept apart from the widgets so the
// pairing rules can be checked without a window: the reply a result line gives, the prompt each
// chat turn was built from, and the node a trace event names.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/AppState.hpp"

namespace lumisk::screens::debug {

// The result line without its leading "RESULT: " (exactly that, space included); any other line whole.
// The runner prints a text as a printed line (line breaks as U+2028, escapes for what would hide or
// reorder the rest); it is read back to the text (text::readPrintedLine).
std::string replyText(const std::string& resultLine);

// The reply of result line i as the model wrote it. The runner prints a "flowFinished" event, whose
// JSON holds the result exactly, right before each "RESULT: " line: when the outcome's events and lines
// pair one to one, the reply is the event's. Otherwise replyText of the line, which can't tell an escape
// the reply spelled out from the character it stands for.
// REQUIRES: i < outcome.resultLines.size().
std::string replyText(const model::FlowRunOutcome& outcome, std::size_t i);

// The "promptBuilt" events of the outcome's trace, in trace order; empty without an outcome.
std::vector<const model::FlowTraceEvent*> promptBuiltEvents(
    const std::optional<model::FlowRunOutcome>& outcome);

// The context of each chat turn, one entry per "flowStarted" event: the last "promptBuilt" between
// that turn's "flowStarted" and the next one, or nothing when the turn built no prompt. A flow with
// several agents builds several prompts per turn, so pairing prompts with turns by position would
// drift from the second turn on.
std::vector<const model::FlowTraceEvent*> turnContexts(const std::optional<model::FlowRunOutcome>& outcome);

// The name a trace event gives a node: "Start", the agent's or tool's name (empty when it is gone),
// "Branch", or empty for an End node.
std::string nodeDisplayName(const model::FlowNode& node, const model::AppState& state);

// The first node of the flow, in stored order, whose display name equals `name` (case-sensitive).
std::optional<Uuid> nodeNamed(const model::Flow& flow, const model::AppState& state, const std::string& name);

}  // namespace lumisk::screens::debug
