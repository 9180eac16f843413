#pragma once
// One agent step: context retrieved from the attached indexes is appended to the instructions, the
// input text is the prompt, and the model's text, enumeration or object output comes back as an
// AgentRunResult. The studio's agent runs and the flow runner's agent steps run it, so both retrieve
// and ask exactly alike.
//
// A step uses only the instructions, the output definition and the attachments: "{{context.x}}"
// placeholders are sent as written (a flow fills them before). It BLOCKS on the model server: callers
// run it off any thread that must stay responsive.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/llm/ChatTurn.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/llm/OutputFields.hpp"
#include "lumisk/retrieval/ChunkSearcher.hpp"
#include "lumisk/retrieval/ChunkView.hpp"
#include "lumisk/retrieval/SearchKind.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::llm {
class ModelClient;
}

namespace lumisk::agent {

// One kept hit.
struct RetrievedContextChunk {
    Uuid id = Uuid::make();
    std::string breadcrumb;  // the chunk's breadcrumb joined by " > "
    std::string text;        // the chunk's parent text when it has one (even empty), else its text
    double score = 0;        // the hit's fused score

    friend bool operator==(const RetrievedContextChunk&, const RetrievedContextChunk&) = default;
};

// What one attachment contributed.
struct AgentRetrievedContext {
    Uuid id = Uuid::make();
    std::string ragIndexName;
    std::vector<RetrievedContextChunk> chunks;  // kept hits in rank order; may be empty
    // Why the input's embedding took no part in the vector search (its request failed, or the index
    // was embedded by another model), so that only keyword hits, or none, came back; absent when it
    // was embedded and searched, or not needed.
    std::optional<retrieval::EmbeddingProblem> embeddingFailure;

    friend bool operator==(const AgentRetrievedContext&, const AgentRetrievedContext&) = default;
};

// The outcome of one run.
struct AgentRunResult {
    std::string outputText;      // the model's answer, or a failure message
    double durationSeconds = 0;  // start of the run to the reply or failure; 0 when the model wasn't asked
    bool isError = false;        // outputText is a failure message
    std::vector<AgentRetrievedContext> retrievedContext;  // one per attachment whose index was found
    std::vector<llm::AgentOutputField> objectFields;      // object outputs only; empty on failure
    // The typed output, for steps that read it (a flow branches on it and fills placeholders from it):
    // the answer as a string for a text output, the case name as a string for an enumeration, the
    // object as the model generated it for an object output; null on failure.
    wire::Value output;

    friend bool operator==(const AgentRunResult&, const AgentRunResult&) = default;
};

// The failure texts of a run.
inline constexpr const char* kAgentModelUnavailableMessage =
    "On-device model unavailable — start the local model server to run this agent.";
inline constexpr const char* kNothingToGenerateMessage =
    "This output type has no cases/properties to generate yet.";
inline constexpr const char* kModelFailedPrefix = "The on-device model failed: ";

// `message` (an "On-device model unavailable — start the local model server …" text) followed by the
// availability's description, which names the server and the cause, as a sentence of its own. When the
// cause asks for something else than a start (a server too slow to list its models or answering an
// error, a setting to mend), the availability's remedy takes the place of "start the local model server".
std::string unavailableMessage(std::string_view message, const llm::Availability& availability);

// An attached index as the caller found it: the views stay valid while the step runs.
struct Attachment {
    std::string ragIndexName;
    retrieval::SearchKind indexKind = retrieval::SearchKind::keyword;  // its settings' kind
    std::vector<retrieval::ChunkView> chunks;                          // the chunks to search, in order
    std::string language = "en";  // of the vector model queries are embedded with
    std::int64_t topK = 0;
    double threshold = 0;  // the lowest fused score kept
    // Search structures made over `chunks` beforehand (the studio's search cache), taken instead of
    // being built for the step; what is missing is built.
    retrieval::ChunkSearcher::Prebuilt prebuilt = {};
};

struct AgentStep {
    std::string instructions;
    wire::AgentOutputKind output;
    std::vector<Attachment> attachments;  // those whose index exists, in the agent's order
    // Earlier turns of a conversation, sent between the instructions and the input (a flow's chat).
    std::vector<llm::ChatTurn> history;
    // The caller found the model available for this run already (a flow run asks once): the step
    // doesn't ask again. Otherwise it asks before its request, as the studio's agent runs do.
    bool availableForRun = false;
};

// Context from each attachment, in order. Nothing for no attachments or an input that is blank
// (white space and line breaks only). Per attachment: no chunks gives an entry without chunks;
// otherwise the chunks are searched with the effective search kind for the untrimmed input, top-k =
// the attachment's (at least 1, at most 1,000,000), and the hits whose fused score reaches the
// threshold are kept (a NaN threshold keeps every hit). Blocks for vector and hybrid search. Given
// the failure note the embedder writes to, each entry carries the failure of its own search. A raised
// `cancel` ends the searches soon after (what they give then means nothing: the caller checks it).
std::vector<AgentRetrievedContext> retrieveContext(std::span<const Attachment> attachments,
                                                   const std::string& input,
                                                   const retrieval::QueryEmbedder& embedder,
                                                   retrieval::EmbeddingFailure* failure = nullptr,
                                                   const CancelToken& cancel = {});

// The instructions unchanged when no entry has a chunk; else the instructions + "\n\nContext:\n" +
// one block "[n] breadcrumb: text" per chunk, numbered from 1 across entries, joined by "\n\n".
std::string composeInstructions(const std::string& instructions,
                                const std::vector<AgentRetrievedContext>& context);

// Runs the step through `client`. Never fails: every failure is a result with isError set —
//   the model isn't available        → unavailableMessage(kAgentModelUnavailableMessage, …), duration 0,
//                                      no retrieval
//   enumeration output without cases → kNothingToGenerateMessage, duration 0, context as retrieved
//   the schema can't be built, the request fails, or the reply doesn't fit the output type
//                                    → kModelFailedPrefix + the error's message, elapsed duration
// An object output without properties still runs (with an empty object schema). A raised `cancel`
// ends the model requests soon after. Durations count from `start`, the moment the run began (a
// caller that waited for the attachments' search structures began before that wait).
AgentRunResult runAgentStep(const AgentStep& step, const std::string& input, const llm::ModelClient& client,
                            const CancelToken& cancel = {},
                            std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());

}  // namespace lumisk::agent
