#pragma once
// The scripted stand-in model server: a test double that speaks the OpenAI-compatible API the model
// client uses (GET /v1/models, POST /v1/chat/completions, POST /v1/embeddings). It is not a model.
//
// It listens on 127.0.0.1 only, records every request, answers chat requests from a script (plain text,
// an SSE stream with usage, tool calls, JSON for a schema) and falls back to simple canned answers when
// the script is empty, serves deterministic embeddings (a hashed bag of words, so cosine similarity
// means something), and injects faults (HTTP errors, malformed or huge replies, delays, a stream that
// stalls, drops or is reset half way, keep-alives without end, text without end, a reply dripped one
// byte at a time, a whole answer to a streaming request).
//
// Thread-safety: all members may be called from any thread while the server runs; requests are served
// on the server's own threads. The destructor stops the server and interrupts any scripted delay.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::standin {

using Json = nlohmann::ordered_json;

struct RecordedRequest {
    std::string method;
    std::string path;           // e.g. "/v1/chat/completions"
    std::string query;          // what follows the path's "?", as sent; empty when none
    std::string authorization;  // the Authorization header as received; empty when absent
    std::string body;           // the raw body
    Json json;                  // the body parsed; null when it isn't JSON
};

struct ScriptedToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text, as the OpenAI API sends it
};

struct ScriptedUsage {
    long long promptTokens = 0;
    long long completionTokens = 0;
    std::optional<long long> cachedTokens;  // no prompt_tokens_details when absent
};

// One scripted answer. Build it with the named constructors, then adjust the fault fields.
struct ScriptedReply {
    enum class Kind { text, toolCalls, status, malformed, huge, keepAliveOnly, endless };
    Kind kind = Kind::text;
    std::string content;                      // text: the answer; streamed word by word when asked to stream
    std::optional<ScriptedUsage> usage;       // text: reported usage; estimated when absent
    std::vector<ScriptedToolCall> toolCalls;  // toolCalls
    int status = 200;                         // status: the HTTP status
    std::string body;                         // status: the body
    std::string contentType = "application/json";  // status: the Content-Type
    std::size_t hugeBytes = 0;                     // huge: bytes of filler sent with status 200

    double delaySeconds = 0;       // wait this long before answering
    bool waitsForRelease = false;  // chat: answer only once release() was called (or the server stops)
    int dropAfterPieces = -1;      // stream: close the connection after this many pieces, without [DONE]
    int stallAfterPieces = -1;     // stream: after this many pieces send nothing for stallSeconds
    double stallSeconds = 0;
    int resetAfterPieces = -1;      // stream: after this many pieces abort the connection (a TCP reset)
    double dripSeconds = 0;         // text, embeddings: send the reply one byte at a time, this long apart
    bool ignoresStream = false;     // text: answer a streaming request with one whole JSON reply
    double intervalSeconds = 0.05;  // keepAliveOnly, endless: time between events

    static ScriptedReply text(std::string content, std::optional<ScriptedUsage> usage = std::nullopt);
    static ScriptedReply tools(std::vector<ScriptedToolCall> calls);
    static ScriptedReply httpStatus(int status, std::string body,
                                    std::string contentType = "application/json");
    static ScriptedReply malformed();
    static ScriptedReply huge(std::size_t bytes);
    // A 200 event stream of ": keep-alive" comments that never ends (until the client leaves).
    static ScriptedReply keepAliveOnly();
    // A 200 event stream of text deltas that never ends (until the client leaves).
    static ScriptedReply endless();
};

struct StandInOptions {
    int port = 0;                                    // 0 = an ephemeral port
    std::vector<std::string> models = {"stand-in"};  // what GET /v1/models lists
    std::string apiKey;                              // when set, requests without "Bearer <key>" get 401
    int embeddingDimension = 64;
    bool reverseEmbeddingOrder = false;  // list embeddings last first (with correct "index")
};

class StandInModelServer {
public:
    // Binds 127.0.0.1 and starts serving. Check listening() for success.
    explicit StandInModelServer(StandInOptions options = {});
    ~StandInModelServer();
    StandInModelServer(const StandInModelServer&) = delete;
    StandInModelServer& operator=(const StandInModelServer&) = delete;

    bool listening() const;
    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:<port>/v1"

    // Queues the answer to the next chat-completions request.
    void enqueue(ScriptedReply reply);
    // Queues the answer to the next request on a path ("/v1/models", "/v1/embeddings", …).
    void enqueue(const std::string& path, ScriptedReply reply);

    // Lets every reply that waits for release answer, now and from now on.
    void release();
    // Makes the replies that wait for release wait again, from now on.
    void hold();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    void clearRequests();

    // Ends serving; pending delays and stalls end at once. Called by the destructor.
    void stop();

    // Blocks until stop() (for the executable).
    void wait();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The stand-in's embedding of a text: words (runs of letters and digits, lower-cased ASCII; other bytes
// kept) hashed into `dimension` signed buckets, L2-normalised; all zeros for a text without words.
std::vector<float> standInEmbedding(std::string_view text, int dimension);

// A value that conforms to a JSON schema, as the canned answer to a schema-guided request.
Json exampleForSchema(const Json& schema, const std::string& text);

}  // namespace lumisk::standin
