#pragma once
// Rewriting an agent's instructions with the local model server: the model sees the agent's real setup
// (name, summary, input fields, output definition, flow context placeholders) and its current
// instructions, and gives back rewritten instructions and a short summary of what changed. The refiner
// changes nothing in the project; the agent builder keeps the result until the user takes it.
//
// Threads: refine() is a coroutine on the GUI thread; the model call runs on the model thread pool.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "lumisk/core/Error.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Value.hpp"
#include "model/AgentRecords.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::agents::AgentInstructionRefiner {

struct Result {
    std::string instructions;  // the rewritten instructions, exactly as generated
    std::string summary;       // what was changed and why

    friend bool operator==(const Result&, const Result&) = default;
};

// The error of an unavailable model (category unavailable); other failures are the model client's.
inline constexpr const char* kModelUnavailableMessage =
    "On-device model unavailable — start the local model server to refine instructions.";

// The session instructions and the schema the reply must follow: an object named
// "RefinedAgentInstructions" with the text properties "instructions" and "summary", in that order.
extern const char* const kRefinerInstructions;
const wire::Value& refinedInstructionsSchema();

// The setup text: lines joined by "\n" — "Name: …"; "Summary: …" when the summary isn't empty;
// "Input fields: name (Type), …" or "Input: none"; "Output: plain text", "Output object fields: name
// (Type), …" or "Output: one of [a, b]"; "Flow context placeholders in use: {{context.x}}, …" when the
// agent has context field names. Emptiness is tested without trimming. Pure.
std::string describe(const model::Agent& agent);

// The prompt: the setup text and the current instructions between triple quotes, with the request.
std::string prompt(const model::Agent& agent);

// Reads a reply: both properties must be present and text. Fails (badInput) naming the one that isn't.
lumisk::Result<Result> readReply(const wire::Value& content);

// Asks the model once for refined instructions of a copy of the agent. Fails with an unavailable error
// (kModelUnavailableMessage, then the server and the cause) before any request when the model isn't
// available; a failed request or an unreadable reply passes the model client's or readReply's error on.
QCoro::Task<lumisk::Result<Result>> refine(model::Agent agent, CancelToken cancel = {});

// A refinement of the agent `agentID` of `state`, bound to it: its copy is taken when it starts, and
// the outcome is handed back only while the window's state and that agent still exist (nothing
// otherwise). Nothing, and no request, when the agent isn't there. Cancelled through modelRequests()
// (instructionRefinement, the agent's id) or by closing the window, it hands back nothing.
QCoro::Task<std::optional<lumisk::Result<Result>>> refine(model::AppState& state, Uuid agentID);

}  // namespace lumisk::agents::AgentInstructionRefiner
