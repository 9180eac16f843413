#pragma once
// The flow engine: runs a compiled flow from a run request, step by step, and prints what happens
// as the runner's output protocol says (FlowOutput.hpp).
//
// A single-shot run answers the request's start input; a conversational request carries the whole
// conversation, and every message is answered in order as one turn, with the earlier turns as its
// history, trimmed to the flow's budget (ConversationHistory.hpp): the "history" context field holds its
// transcript, and the turn's first agent sends it as earlier messages before the new one. A turn
// answered before is replayed from the flow's package folder (TurnCache.hpp) instead of asking the
// model again, when the model configuration is the same and the conversation is the one it was answered
// in: a conversation of one message is a new one (the chat sends it after "Clear conversation"), so
// its turn is always asked, and the later turns follow the id that turn keeps.
//
// One turn:
//   "flowStarted"      detail = the input (the start-input JSON, or the message)
//   agent step         "nodeEntered" (input: …: the run input for the first agent; after an
//                      enumeration agent, the input that agent read, its case having only chosen the
//                      route; else the last output; then any waiting tool results),
//                      "ragRetrieved" when it searches indexes (naming first why the input couldn't
//                      be embedded, when it couldn't, which a "✗ " line also says; the agent still
//                      answers with what the search found),
//                      "promptBuilt" (instructions and prompt, with the token estimate),
//                      "outputReceived", and "routeTaken" with the case name when the agent routes by
//                      case; the step is the runtime's one agent step (agent/AgentStep.hpp), exactly as
//                      the studio runs an agent
//   branch step        "branch", detail ending in "-> true" or "-> false" (BranchTest.hpp)
//   tool step          "toolCalled" with the mock response, or with what the program's function of the
//                      tool returned when the run has one (FlowTools.hpp; a function that throws fails
//                      the run at the step); the response waits for the next agent
//   end                "flowFinished" and "RESULT: " + the result (the last output when the End
//                      carries it, else "." + the End's case name)
// Leaving an agent, branch or tool counts one hop; past the flow's maxHops the run fails (at once when
// the limit is below 1, since no End can be reached). A failed
// run ends with an "error" event (naming the node where there is one) and a "✗ " console line.
//
// The model's availability is asked once, before the first agent step that needs the model (at the
// start of a conversation when no chat model is configured, to name the served one). Model
// calls end by the configuration's connect, idle and overall deadlines, or soon after `cancel` is
// raised. Runs BLOCK the calling thread; one engine runs one request at a time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/flow/ConversationHistory.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/flow/FlowTools.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::llm {
class ModelClient;
}

namespace lumisk::flow {

// How a run ended. The value is the runner's exit status.
enum class RunExit : int {
    completed = 0,   // every run or turn reached an End
    failed = 1,      // the flow failed while running
    unreadable = 2,  // the request couldn't be read or decoded
};

// "Stopped after N hops — raise Max hops in the flow inspector.", or for a limit below 1, that the run
// can't leave its first agent.
std::string hopLimitMessage(std::int64_t maxHops);

// Where a run finished: its result and the End it reached.
struct FlowEnd {
    std::string result;    // the last output when the End carries it, else "." + the case name
    std::string caseName;  // the End's case name
};

inline constexpr const char* kRunStoppedMessage = "The run was stopped before it finished.";

class FlowEngine {
public:
    using Clock = std::chrono::steady_clock;

    // Event times count from `start`, the moment the runner started.
    // REQUIRES: `client` and `sink` outlive the engine.
    FlowEngine(const llm::ModelClient& client, FlowSink& sink, CancelToken cancel = {},
               Clock::time_point start = Clock::now());

    // Reads the request file (wire/WireCoding.hpp) and runs it; `unreadable` when the file can't be
    // read or decoded. The file is read in stages: the run starts once the flow and the input are
    // read, while the chunk lists are still being read; an agent step waits for the lists it searches,
    // an End waits for all of them, and a list that can't be read ends the run there as `unreadable`,
    // with the error of the file. A conversation's kept turns are found by the digest the reading
    // took of the flow's text, chunk lists included, so a replayed turn waits for no list.
    RunExit runRequestFile(const std::filesystem::path& path);

    // Runs a decoded request; `unreadable` when its input JSON doesn't fit the flow's kind.
    RunExit run(const wire::WireFlowRunRequest& request);

    // One single-shot run of `spec` on `input` (as wire::parseJsonAsWritten reads it), whose JSON text
    // "flowStarted" shows. A failure is written (reportFailure) and gives nothing.
    std::optional<FlowEnd> runOnce(const wire::WireFlowSpec& spec, const wire::Value& input,
                                   const std::string& inputJSON);

    // One conversational turn of `spec` answering `message`, with `history` (already trimmed) as the
    // earlier turns. A failure is written (reportFailure) and gives nothing.
    std::optional<FlowEnd> runTurn(const wire::WireFlowSpec& spec, const std::string& message,
                                   std::span<const ConversationTurn> history);

    // Writes the lines that end a failed run: an "error" event and a "✗ " console line.
    void reportFailure(const std::string& message, const std::optional<std::string>& node = std::nullopt);

    FlowOutput& output() { return output_; }

    // The program's functions of the tools of the flow it runs, or nullptr for the mock responses.
    // REQUIRES: `tools` outlives the runs.
    void useTools(const ToolBinding* tools) { tools_ = tools; }

    // Why a run stopped, and where.
    struct Failure {
        std::string message;
        std::optional<std::string> node;
    };

private:
    class Turn;  // one turn's walk through the flow

    // Waits for the chunk lists of the request being run that are still being read: `chunks` and
    // those before it (which `agent` searches), or all of them for nullptr. A wait that has to wait
    // says so on the console, once per `announced`. A list that can't be read fails the run, which
    // then ends as one whose request can't be read; a stop ends the wait at once.
    std::optional<Failure> awaitChunks(const std::vector<wire::WireRAGChunk>* chunks,
                                       const std::optional<std::string>& agent = std::nullopt,
                                       bool* announced = nullptr);

    RunExit runSingleShot(const wire::WireFlowRunRequest& request, const wire::Value& input);
    RunExit runConversation(const wire::WireFlowRunRequest& request,
                            const std::vector<std::string>& messages);
    // Why the model can't be used (asked of the server the first time only), or nothing.
    std::optional<std::string> modelUnavailable();

    const llm::ModelClient& client_;
    FlowOutput output_;
    CancelToken cancel_;
    std::optional<std::string> unavailable_;  // why the model can't be used, once asked
    std::string servedModel_;                 // the model the server said it uses, once asked
    bool availabilityAsked_ = false;
    wire::PendingChunkLists* pending_ = nullptr;  // of the request file being run
    std::string flowDigest_;                      // of its flow, when its reading took one
    bool unreadable_ = false;                     // a chunk list of it couldn't be read
    const ToolBinding* tools_ = nullptr;
};

}  // namespace lumisk::flow
