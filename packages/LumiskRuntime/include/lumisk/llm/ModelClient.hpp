#pragma once
// A blocking client for a local model server that speaks the OpenAI-compatible HTTP API
// (chat completions, embeddings, model list): a llama.cpp server, Ollama, vLLM, LM Studio.
//
// Thread-safety: one ModelClient may be used from any number of threads at once; each call opens its
// own connection. Calls block until the server answers or a timeout ends them, so the studio runs them
// off the GUI thread. Callbacks (stream snapshots, tool handlers) run on the calling thread.
//
// Every request ends: besides the connect and idle timeouts, a chat answer, an embedding batch and the
// model list each have an overall deadline (ModelConfiguration), so a server that sends only keep-alive
// comments, streams without end or drips a byte at a time can't hold a thread. A call given a
// CancelToken ends within a few tens of milliseconds of the token being cancelled, in any phase
// (connecting, waiting, reading), with a `cancelled` error.
//
// Errors: every failure is a lumisk::Error whose message names the server (its URL without credentials)
// and the cause, e.g.
//   "Couldn't reach the model server at http://127.0.0.1:8080/v1: connection refused"
//   "The model server at http://127.0.0.1:8080/v1 answered 401 Unauthorized: <server message, at most
//    ~300 characters>"
//   "The model server at http://127.0.0.1:8080/v1 sent a reply that was cut off"
// Categories: unreachable (no connection, timeouts, deadlines), refused (HTTP errors), badInput (a reply
// that can't be read, is cut off or too large), unavailable (not configured, no model), cancelled.
// The API key is sent only as "Authorization: Bearer …"; it never appears in an error text or a log line,
// and neither does the "user:password@" of a server URL, nor the Basic credentials sent for it: a server's
// text that holds any of them is left out whole, and the error says so.
// Text that isn't valid UTF-8 (instructions, prompts, texts to embed, tool results) is sent with U+FFFD
// in place of each ill-formed sequence; encoding a request never throws.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ChatTurn.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::llm {

namespace detail {
struct Secrets;
}

// What an error says in place of a server's text that held a credential: none of that text shows, not
// even around where the credential was.
inline constexpr std::string_view kServerTextLeftOut =
    "the server's message was left out because it held a credential";

enum class AvailabilityReason {
    available,
    notConfigured,      // no base URL configured
    serverUnreachable,  // no connection, a timeout, or a reply that isn't a model list
    unauthorized,       // HTTP 401 or 403
    modelNotFound,      // the configured model isn't listed, or the list is empty
};

// "available", "notConfigured", "serverUnreachable", "unauthorized", "modelNotFound".
std::string_view availabilityReasonName(AvailabilityReason reason);

struct Availability {
    // What remedy() tells apart within serverUnreachable and modelNotFound.
    enum class Cause { other, timedOut, errorAnswer, notAModelList, noModelListed };

    Availability() = default;
    Availability(AvailabilityReason reason, std::string model = {}, std::string detail = {},
                 Cause cause = Cause::other, std::string timeoutSetting = {})
        : reason(reason),
          model(std::move(model)),
          detail(std::move(detail)),
          cause(cause),
          timeoutSetting(std::move(timeoutSetting))
    {
    }

    AvailabilityReason reason = AvailabilityReason::notConfigured;
    std::string model;   // the model that requests will use, when available
    std::string detail;  // a readable explanation when not available (no secret in it)
    Cause cause = Cause::other;
    std::string timeoutSetting;  // timedOut: the setting whose time ran out
    bool isAvailable() const { return reason == AvailabilityReason::available; }

    // Why the model isn't available, as the texts that show a reason word it: a sentence naming the
    // server's address and the cause, e.g.
    //   "Couldn't reach the model server at http://127.0.0.1:8080/v1: connection refused"
    //   "The model server at http://127.0.0.1:8080/v1 answered 503 Service Unavailable: loading"
    // (the detail; the reason's own sentence when there is none). Empty when available. No secret.
    std::string description() const;

    // What to do about it, as an instruction the texts follow with their purpose ("… to run this
    // agent"): it names the setting that blocks, and tells a server that is running (too slow to list
    // its models, answering an error) apart from one to start. Empty when available. E.g.
    //   no connection:      "start the local model server"
    //   listed too slowly:  "let the running model server finish loading, or raise
    //                        LUMISK_MODEL_LIST_TIMEOUT"
    //   an error answer:    "look in the running model server's log for why it answered an error"
    //   404, or no list:    "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)"
    //   unauthorized:       "set LUMISK_API_KEY to the key the server expects"
    std::string remedy() const;
};

// Token counts reported by the server; 0 for what it didn't report.
struct Usage {
    long long inputTokens = 0;        // prompt_tokens
    long long cachedInputTokens = 0;  // prompt_tokens_details.cached_tokens
    long long outputTokens = 0;       // completion_tokens
    friend bool operator==(const Usage&, const Usage&) = default;
};

// One step of a streamed answer. The views are valid during the callback only: a receiver that keeps
// the text appends `delta`, so that a long answer costs time in proportion to its length.
struct StreamSnapshot {
    std::string_view delta;      // the text this step added
    std::string_view content;    // the whole text so far
    std::optional<Usage> usage;  // present once the server has reported it
};

struct StreamOutcome {
    std::string content;         // the full text (the last snapshot's)
    std::optional<Usage> usage;  // the usage the server reported, if it did
    std::optional<std::chrono::steady_clock::duration> timeToFirstOutput;  // from the request's start
    std::chrono::steady_clock::duration totalTime{};
    int snapshotCount = 0;
};

// A function the model may call. The handler receives the arguments object (read as a schema-guided
// reply is, see respondWithSchema) and returns the text given back to the model; an Error's message is
// given back instead ("Error: …") and the loop goes on.
struct ModelTool {
    std::string name;
    std::string description;
    wire::Value parameters;  // a JSON schema of an object (see JsonSchema.hpp)
    std::function<Result<std::string>(const wire::Value& arguments)> handler;
};

struct ToolRunOutcome {
    std::string content;       // the model's last text (empty when it said nothing)
    int rounds = 0;            // replies that asked for tools and were answered
    int toolCalls = 0;         // handler calls made
    bool hitRoundCap = false;  // the loop stopped at maxToolRounds while the model still asked for tools
};

// Receives a log line from the client (tool loop cap, schema fallback). Never sees a secret.
using LogSink = std::function<void(const std::string& line)>;

class ModelClient {
public:
    explicit ModelClient(ModelConfiguration configuration, LogSink log = {});
    ~ModelClient();
    ModelClient(const ModelClient&) = delete;
    ModelClient& operator=(const ModelClient&) = delete;

    const ModelConfiguration& configuration() const { return configuration_; }

    // GET {base}/models with the short availability timeout. Resolves and remembers the model to use when
    // none is configured (the first listed). Never fails: the reason says what is wrong (a cancelled
    // check is serverUnreachable, and says it was cancelled).
    Availability availability(const CancelToken& cancel = {}) const;

    // One plain answer: system message = instructions (left out when empty), user message = prompt.
    Result<std::string> respond(const std::string& instructions, const std::string& prompt,
                                const CancelToken& cancel = {}) const;
    // The same in a conversation: the earlier turns go between the system message and the prompt.
    Result<std::string> respond(const std::string& instructions, std::span<const ChatTurn> history,
                                const std::string& prompt, const CancelToken& cancel = {}) const;

    // A streamed answer: onSnapshot is called each time the text grows. Ends with an error when the
    // stream fails or is cut off; snapshots already delivered stay delivered. A server that ignores
    // "stream" and sends the whole answer as one JSON reply is read as that answer (one snapshot).
    Result<StreamOutcome> streamResponse(const std::string& instructions, const std::string& prompt,
                                         const std::function<void(const StreamSnapshot&)>& onSnapshot,
                                         const CancelToken& cancel = {}) const;

    // Schema-guided answer, parsed as JSON. The schema is sent as response_format json_schema (strict)
    // and also appended to the instructions. When the server refuses json_schema, one retry asks for
    // {"type":"json_object"}. A reply that isn't JSON (or nests more than 256 levels) is an error.
    // `name` is the schema's name (characters outside [A-Za-z0-9_-] become '_'). The schema, like a
    // tool's parameters, is written as the JSON back end writes a value (wire/Json.hpp); a key it holds
    // twice is sent once, with the value Value::find reads. The reply's text is read as
    // parseGeneratedContent (OutputFields.hpp) reads it.
    Result<wire::Value> respondWithSchema(const std::string& instructions, const std::string& prompt,
                                          const std::string& name, const wire::Value& schema,
                                          const CancelToken& cancel = {}) const;
    // The same in a conversation: the earlier turns go between the system message and the prompt.
    Result<wire::Value> respondWithSchema(const std::string& instructions, std::span<const ChatTurn> history,
                                          const std::string& prompt, const std::string& name,
                                          const wire::Value& schema, const CancelToken& cancel = {}) const;

    // An answer during which the model may call the tools. The client runs the loop: each tool call
    // goes to its handler (in the order the model listed them) and the results go back as role "tool"
    // messages, until the model answers without a tool call or maxToolRounds is reached.
    // A cancelled token ends the loop before the next request or tool call.
    Result<ToolRunOutcome> respondWithTools(const std::string& instructions, const std::string& prompt,
                                            const std::vector<ModelTool>& tools,
                                            const CancelToken& cancel = {}) const;

    // Makes the server load the model and cache the instructions: one request with max_tokens 1.
    Status prewarm(const std::string& instructions, const CancelToken& cancel = {}) const;

    // Embeddings of texts with the given model, in input order, sent in batches of embeddingBatchSize.
    // Every vector has the same length. An empty list gives an empty list without a request.
    // The deadline holds per batch.
    Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts,
                                                  const std::string& embeddingModel,
                                                  const CancelToken& cancel = {}) const;

    // Embeddings for texts in a language, with the model the configuration assigns to it; nothing (and
    // no request) when no embedding model is configured for the language.
    Result<std::optional<std::vector<std::vector<float>>>> sentenceEmbeddings(
        const std::vector<std::string>& texts, std::string_view language,
        const CancelToken& cancel = {}) const;
    // The length of the vectors each embedding model gave this client, by model name: a vector of
    // another length stored earlier came from another model.
    std::map<std::string, std::size_t> embeddingLengths() const;

private:
    struct State;
    Result<std::string> chatModel(const CancelToken& cancel) const;

    const ModelConfiguration configuration_;
    // Worked out once from the configuration, which never changes: what no message may show (the API
    // key, the URLs' credentials and queries), the servers' URLs as messages show them, and the URL of
    // each endpoint.
    const std::unique_ptr<const llm::detail::Secrets> secrets_;
    const std::string chatServer_;
    const std::string embeddingServer_;
    const std::string chatURL_;
    const std::string modelsURL_;
    const std::string embeddingsURL_;
    const LogSink log_;
    std::unique_ptr<State> state_;
};

}  // namespace lumisk::llm
