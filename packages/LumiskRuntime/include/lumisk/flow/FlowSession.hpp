#pragma once
// A compiled flow run inside a program, as an exported flow package runs it: the same engine as the
// flow runner (FlowEngine.hpp), but the outcome comes back as a value instead of printed lines.
//
// A single-shot flow answers run(input JSON); a conversational flow answers send(message) one turn
// at a time and keeps the turns as its history, dropping the oldest whole turns once they no longer
// fit the flow's history budget (ConversationHistory.hpp); reset() starts a new conversation.
//
// The model server is configured as everywhere else (llm/ModelConfiguration.hpp): the environment,
// then $XDG_CONFIG_HOME/lumisk/model.conf. Runs BLOCK until the flow finishes or fails; a model call
// ends by the configuration's timeouts. A run given a cancel token ends soon after another thread (or
// a signal handler) raises it, whatever it is doing, and fails with flow::kRunStoppedMessage. A session
// is used from one thread at a time; separate sessions may run at once.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/flow/ConversationHistory.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/flow/FlowTools.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::llm {
class ModelClient;
}

namespace lumisk::flow {

// The outcome of one run or one turn.
struct FlowRun {
    bool finished = false;          // reached an End
    std::string result;             // the End's result: the last output it carries, or "." + its case
    std::string endCase;            // the case name of the End it reached
    std::string error;              // why it failed, when it did not finish
    std::vector<TraceEvent> trace;  // the events the runner would print, in order, an "error" last on failure

    bool ok() const { return finished; }
};

// A flow's compiled JSON that the program carries in its own read-only data, as an exported package
// embeds it: read in place (wire::decodeEmbeddedFlowSpec), never copied.
struct EmbeddedFlowSpec {
    std::string_view json;
};

class FlowSession {
public:
    // The flow whose compiled form is `specJson` (the JSON a request file holds for it). A text that
    // can't be read gives a session whose every run fails with that reason.
    explicit FlowSession(std::string_view specJson);
    FlowSession(std::string_view specJson, llm::ModelConfiguration configuration);
    explicit FlowSession(EmbeddedFlowSpec spec);
    ~FlowSession();
    FlowSession(FlowSession&&) noexcept;
    FlowSession& operator=(FlowSession&&) noexcept;

    // The flow's name and kind; empty and single-shot when the flow couldn't be read.
    std::string name() const;
    wire::FlowKind kind() const;

    // A single-shot run: `inputJSON` is the start input, a JSON object of the flow's input fields.
    FlowRun run(std::string_view inputJSON, const CancelToken& cancel = {});

    // A conversational turn answering `message` after the kept history; a finished turn joins it.
    FlowRun send(std::string_view message, const CancelToken& cancel = {});

    // Forgets the conversation's history.
    void reset();

    // Tool steps call `functions` (FlowTools.hpp): step i of toolSteps calls function
    // stepFunctions[i]. Without, they pass the mock responses on.
    // REQUIRES: `functions` and `stepFunctions` outlive the session's runs.
    void useTools(ToolFunctions& functions, std::span<const std::size_t> stepFunctions);

    // The turns the next message is answered after (already trimmed to the flow's budget).
    const std::vector<ConversationTurn>& history() const { return history_; }

private:
    FlowSession(Result<wire::WireFlowSpec> spec, llm::ModelConfiguration configuration);

    struct Engine;
    std::optional<wire::WireFlowSpec> spec_;
    std::string unreadable_;  // why the flow couldn't be read
    std::unique_ptr<llm::ModelClient> client_;
    std::vector<ConversationTurn> history_;
    ToolBinding tools_;
};

}  // namespace lumisk::flow
