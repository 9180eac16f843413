#pragma once
// Running one agent once on the local model server, for the agent builder's playground and its
// evaluation cases: context retrieved from the attached indexes is appended to the instructions, the
// input text is the prompt, and a text, enumeration or object output comes back as an AgentRunResult
// (as texts for the screen, and as a value tree in its `output`).
// Nothing is written to the project by a run. The step itself is the runtime's (lumisk/agent), the one
// the flow runner runs too; this file hands it the project's agent and indexes.
//
// A run uses only the agent's instructions, output definition and index attachments: its input fields,
// tools and context field names play no part ("{{context.x}}" placeholders are sent as written).
//
// Threads: runs are coroutines on the GUI thread. The step (model calls, and searching an index, which
// embeds the query for vector and hybrid search) runs on the model thread pool.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/VectorIndex.hpp"
#include "lumisk/agent/AgentStep.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/llm/OutputFields.hpp"
#include "model/AgentRecords.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::model {
class AppState;
}

namespace lumisk::agents {

using llm::AgentOutputField;
using llm::AgentOutputFieldValue;

// The result records and failure texts are the runtime's agent step's (lumisk/agent/AgentStep.hpp).
using agent::AgentRetrievedContext;
using agent::AgentRunResult;
using agent::kAgentModelUnavailableMessage;
using agent::kModelFailedPrefix;
using agent::kNothingToGenerateMessage;
using agent::RetrievedContextChunk;

// Context from each attachment, in attachment order. Nothing for an agent without attachments or an
// input that is blank (white space and line breaks only). Per attachment: an index id that names no
// index is skipped; an index without chunks gives an entry without chunks; otherwise the index is
// searched with its effective search kind for the untrimmed input, top-k = the attachment's (at least
// 1, at most 1,000,000), and the hits whose fused score reaches the threshold are kept (a NaN
// threshold keeps every hit). BLOCKS on the model server for vector and hybrid search: call it off
// the GUI thread.
std::vector<AgentRetrievedContext> retrieveContext(const model::Agent& agent,
                                                   const std::vector<model::RAGIndex>& ragIndexes,
                                                   const std::string& input,
                                                   const knowledge::QueryEmbedder& embedder);

// The instructions unchanged when no entry has a chunk; else the instructions + "\n\nContext:\n" +
// one block "[n] breadcrumb: text" per chunk, numbered from 1 across entries, joined by "\n\n".
std::string composeInstructions(const std::string& instructions,
                                const std::vector<AgentRetrievedContext>& context);

// Runs the agent on copies of it and of the project's indexes through the process-wide model client.
// Never fails: every failure is a result with isError set —
//   the model isn't available        → kAgentModelUnavailableMessage, duration 0, no retrieval
//   enumeration output without cases → kNothingToGenerateMessage, duration 0, context as retrieved
//   the schema can't be built, the request fails, or the reply doesn't fit the output type
//                                    → kModelFailedPrefix + the error's message, elapsed duration
// An object output without properties still runs (with an empty object schema).
// A raised `cancel` ends the model requests soon after (a failed result the caller drops).
QCoro::Task<AgentRunResult> runAgent(model::Agent agent, std::vector<model::RAGIndex> ragIndexes,
                                     std::string input, CancelToken cancel = {});

// A run of the agent `agentID` of `state`, bound to it: the agent and the indexes are copied when it
// starts, and the result is handed back only while the window's state and that agent still exist
// (nothing otherwise: the screen that asked is gone). Nothing, and no run, when the agent isn't there.
// Runs of one agent (the playground run and case runs alike) are cancelled through modelRequests()
// (agentRun, the agent's id) or by closing the window; a cancelled run hands back nothing.
QCoro::Task<std::optional<AgentRunResult>> runAgent(model::AppState& state, Uuid agentID, std::string input);
// The same run, stopped by the caller's `cancel` instead: a run that can be stopped alone (take the
// token from modelRequests() under a key of its own, so closing the window still stops it).
QCoro::Task<std::optional<AgentRunResult>> runAgent(model::AppState& state, Uuid agentID, std::string input,
                                                    CancelToken cancel);

}  // namespace lumisk::agents
