/*
 * Talks to an OpenAI-style model server: it lists models, sends chat requests whole or streamed,
 * and fetches embeddings. A request with a body is built as JSON, turned into text, run through
 * performHttp, checked for a 2xx status and parsed, and each step can end the call with an error
 * that names the server. Chat calls first get the model name from chatModel, which may ask
 * availability for the server's list and remember its first entry. URLs, server names and secrets
 * are worked out once in the constructor. The remembered model and the embedding lengths are what
 * calls share and change, under one mutex.
 */
#include "lumisk/llm/ModelClient.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "llm/BoundedJson.hpp"
#include "llm/ChatExchange.hpp"
#include "llm/ChatProtocol.hpp"
#include "llm/HttpTransport.hpp"
#include "llm/SseParser.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::llm {

using namespace detail;

// What the const methods may still change. Hold the mutex for each read or write of either member,
// and not during a request, which can take minutes.
struct ModelClient::State {
    std::mutex mutex;
    std::string resolvedModel;                            // the first listed model, when none is configured
    std::map<std::string, std::size_t> embeddingLengths;  // by embedding model
};

std::string_view availabilityReasonName(AvailabilityReason reason)
{
    switch (reason) {
        case AvailabilityReason::available:
            return "available";
        case AvailabilityReason::notConfigured:
            return "notConfigured";
        case AvailabilityReason::serverUnreachable:
            return "serverUnreachable";
        case AvailabilityReason::unauthorized:
            return "unauthorized";
        case AvailabilityReason::modelNotFound:
            return "modelNotFound";
    }
    // Reached just for a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new reason isn't handled.
    return "notConfigured";
}

namespace {

// One wording for availability, chatModel and embed, and the last fallback of
// Availability::description.
constexpr const char* kNotConfigured = "No model server is configured (LUMISK_MODEL_URL is empty)";

}  // namespace

// Empty when available. Otherwise the detail recorded with the failure wins, since it names the
// server and what it answered; the fixed sentences below serve a reason that came without one.
std::string Availability::description() const
{
    if (isAvailable()) return {};
    if (!detail.empty()) return detail;
    switch (reason) {
        case AvailabilityReason::serverUnreachable:
            return "The model server couldn't be reached";
        case AvailabilityReason::unauthorized:
            return "The model server refused the API key";
        case AvailabilityReason::modelNotFound:
            return "The model server doesn't offer the model";
        case AvailabilityReason::available:
        case AvailabilityReason::notConfigured:
            break;
    }
    return kNotConfigured;
}

// A phrase telling the user what to do, chosen by the reason and, for an unreachable server or a
// missing model, by the cause that availability recorded. Empty when nothing needs doing.
std::string Availability::remedy() const
{
    switch (reason) {
        case AvailabilityReason::available:
            return {};
        case AvailabilityReason::notConfigured:
            return "set LUMISK_MODEL_URL to the model server's address";
        case AvailabilityReason::serverUnreachable:
            // "Unreachable" also covers servers that run but answered late, with an error status
            // or with something other than a model list. Telling the user to start the server
            // would mislead there, so each of those causes has its own advice.
            switch (cause) {
                case Cause::timedOut:
                    return "let the running model server finish loading, or raise " +
                           (timeoutSetting.empty() ? std::string("LUMISK_MODEL_LIST_TIMEOUT")
                                                   : timeoutSetting);
                case Cause::errorAnswer:
                    return "look in the running model server's log for why it answered an error";
                case Cause::notAModelList:
                    return "set LUMISK_MODEL_URL to the model server's API address (ending in /v1)";
                // No cause was recorded, as when the connection failed: the advice after this
                // inner switch, to start the server, fits.
                case Cause::other:
                case Cause::noModelListed:
                    break;
            }
            return "start the local model server";
        case AvailabilityReason::unauthorized:
            return "set LUMISK_API_KEY to the key the server expects";
        case AvailabilityReason::modelNotFound:
            if (cause == Cause::noModelListed) return "load a model into the model server";
            return "set LUMISK_MODEL to a model the server lists, or leave it unset";
    }
    return "start the local model server";
}

// The initializers read the member configuration_, not the parameter, which has been moved from by
// then. Members are initialized in the order the class declares them, so configuration_ has to
// stay declared ahead of those built from it.
ModelClient::ModelClient(ModelConfiguration configuration, LogSink log)
    : configuration_(std::move(configuration)),
      secrets_(std::make_unique<const Secrets>(detail::secretsOf(configuration_))),
      chatServer_(displayURL(configuration_.baseURL)),
      embeddingServer_(displayURL(configuration_.embeddingServerURL())),
      chatURL_(endpointURL(configuration_.baseURL, "/chat/completions")),
      modelsURL_(endpointURL(configuration_.baseURL, "/models")),
      embeddingsURL_(endpointURL(configuration_.embeddingServerURL(), "/embeddings")),
      log_(std::move(log)),
      state_(std::make_unique<State>())
{
}

// Defined here, where State is a complete type, as the unique_ptr needs in order to delete it.
ModelClient::~ModelClient() = default;

// Adds the configured model names to the kept texts of the general secretsOf. A server's message
// may then name a model even where a short key or password happens to occur inside that name.
Secrets detail::secretsOf(const ModelConfiguration& configuration)
{
    Secrets secrets =
        secretsOf(configuration.apiKey, {configuration.baseURL, configuration.embeddingBaseURL});
    const auto keep = [&](const std::string& name) {
        if (!name.empty()) secrets.kept.push_back(name);
    };
    keep(configuration.model);
    keep(configuration.defaultEmbeddingModel);
    for (const auto& [language, model] : configuration.embeddingModelsByLanguage) keep(model);
    return secrets;
}

namespace {

// A request to `url` (an endpointURL); `server` is its server as messages show it.
HttpRequest requestFor(const ModelConfiguration& c, const Secrets& secrets, const std::string& url,
                       const std::string& server)
{
    // The part that every request shares. As returned it is a GET without a total time limit;
    // callers add a body, a deadline with the setting to blame for it, and the cancel token.
    HttpRequest r;
    r.url = url;
    r.bearerToken = c.apiKey;
    r.serverName = server;
    r.secrets = secrets;
    r.connectTimeoutSeconds = c.connectTimeoutSeconds;
    r.idleTimeoutSeconds = c.idleTimeoutSeconds;
    r.maxReplyBytes = c.maxReplyBytes;
    return r;
}

// Turns the common request into a POST and puts the chat deadline on the whole exchange, next to
// the idle and connect limits it already has.
HttpRequest chatRequest(const ModelConfiguration& c, const Secrets& secrets, const std::string& url,
                        const std::string& server, std::string body, const CancelToken& cancel)
{
    HttpRequest r = requestFor(c, secrets, url, server);
    r.jsonBody = std::move(body);
    r.totalTimeoutSeconds = c.chatDeadlineSeconds;
    r.deadlineSetting = "LUMISK_MODEL_CHAT_DEADLINE";
    r.cancel = cancel;
    return r;
}

bool isJsonType(std::string_view contentType)
{
    // A missing Content-Type counts as JSON, because there is no other type to name in the error.
    // Searching for "json" also accepts forms such as "application/problem+json" or a type
    // followed by a charset.
    return contentType.empty() || contentType.find("json") != std::string_view::npos;
}

// " (the server sent text/html)", or where that text was left out, the sentence that says so after a
// semicolon: it can't stand where the server's text would.
std::string sentClause(const ServerText& sent)
{
    return sent.leftOut ? "; " + sent.text : " (the server sent " + sent.text + ")";
}

// parseReply, naming what the server sent instead when it said the reply isn't JSON (an HTML error
// page from a proxy, say).
Result<Json> parseResponse(const HttpResponse& response, std::string_view what, const HttpRequest& request)
{
    auto reply = parseReply(response.body, what, request.serverName);
    // The content type is looked at after parsing has failed, so valid JSON under a wrong label,
    // such as text/plain, is still accepted. The error keeps its category and gains the clause
    // about what was sent.
    if (!reply && !isJsonType(response.contentType)) {
        const ServerText sent = serverText(response.contentType, request.secrets);
        return Error(reply.error().category(), reply.error().message() + sentClause(sent));
    }
    return reply;
}

}  // namespace

// Asks the server for its model list and sorts the outcome into a reason, a cause and a detail.
// The checks run from the outside in: configuration, transport, status, shape of the reply, then
// the listed names. With a model configured, that name must be in the list; with none, the first
// listed one is taken and remembered for chatModel.
Availability ModelClient::availability(const CancelToken& cancel) const
{
    // A model list too large for memory is a server that can't be asked, saying why.
    return unlessOutOfMemory(
        [&]() -> Availability {
            if (!configuration_.isConfigured())
                return {AvailabilityReason::notConfigured, {}, kNotConfigured};

            HttpRequest request = requestFor(configuration_, *secrets_, modelsURL_, chatServer_);
            request.totalTimeoutSeconds = configuration_.availabilityTimeoutSeconds;
            request.deadlineSetting = "LUMISK_MODEL_LIST_TIMEOUT";
            // Keeps connecting within the time allowed for the whole check: with 10 seconds to
            // connect and 5 for the list, connecting gets 5.
            request.connectTimeoutSeconds =
                std::min(configuration_.connectTimeoutSeconds, configuration_.availabilityTimeoutSeconds);
            request.cancel = cancel;
            auto response = performHttp(request);
            if (!response) {
                Availability failed{AvailabilityReason::serverUnreachable, {}, response.error().message()};
                // Connected but too slow: the server runs, its time ran out.
                if (!response.error().timeoutSetting().empty()) {
                    failed.cause = Availability::Cause::timedOut;
                    failed.timeoutSetting = response.error().timeoutSetting();
                }
                return failed;
            }
            // Each reason names the server it asked, as the transport's errors do.
            const std::string server = serverSubject(request.serverName);
            // Tested ahead of the other error statuses, since a refused key needs different advice
            // from a server that answers errors.
            if (response->status == 401 || response->status == 403)
                return {AvailabilityReason::unauthorized,
                        {},
                        httpStatusError(response->status, response->body, request.serverName, request.secrets)
                            .message()};
            if (response->status < 200 || response->status >= 300) {
                Availability failed{
                    AvailabilityReason::serverUnreachable,
                    {},
                    httpStatusError(response->status, response->body, request.serverName, request.secrets)
                        .message()};
                // Not found: the address doesn't lead to the API (its /v1 left out, say).
                failed.cause = response->status == 404 ? Availability::Cause::notAModelList
                                                       : Availability::Cause::errorAnswer;
                return failed;
            }

            auto reply = parseResponse(*response, "GET /models", request);
            // contains is false for anything that isn't an object, so a bare array or a string
            // ends here too, and the lookup of "data" runs just when the key is there.
            if (!reply || !reply->contains("data") || !(*reply)["data"].is_array()) {
                Availability failed{
                    AvailabilityReason::serverUnreachable, {}, server + " didn't answer with a model list"};
                failed.cause = Availability::Cause::notAModelList;
                return failed;
            }
            std::vector<std::string> ids;
            // Entries without a text "id" are skipped, not treated as errors; a list in which none
            // has one counts as empty below.
            for (const Json& entry : (*reply)["data"])
                if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
                    ids.push_back(entry["id"].get<std::string>());
            if (ids.empty()) {
                Availability failed{AvailabilityReason::modelNotFound, {}, server + " lists no models"};
                failed.cause = Availability::Cause::noModelListed;
                return failed;
            }

            if (!configuration_.model.empty()) {
                // The names must match exactly, including any tag or suffix the server puts on
                // them.
                if (std::find(ids.begin(), ids.end(), configuration_.model) == ids.end())
                    return {AvailabilityReason::modelNotFound,
                            {},
                            server + " doesn't list the model " +
                                text::quotedValue(configuration_.model, text::QuoteMarks::straight,
                                                  text::kQuotedFileNameLimit)};
                return {AvailabilityReason::available, configuration_.model, {}};
            }
            // Taken after the request is over, so other threads don't wait on the network. Each
            // successful check without a configured model stores the first name again, which lets
            // a changed list replace the old choice.
            std::lock_guard lock(state_->mutex);
            state_->resolvedModel = ids.front();
            return {AvailabilityReason::available, ids.front(), {}};
        },
        [&] {
            return Availability{
                AvailabilityReason::serverUnreachable, {}, replyTooLargeForMemory(chatServer_).message()};
        });
}

Result<std::string> ModelClient::chatModel(const CancelToken& cancel) const
{
    if (!configuration_.isConfigured()) return Error::unavailable(kNotConfigured);
    // A configured name is used without asking the server, so a wrong one shows up as the error
    // answer to the chat request.
    if (!configuration_.model.empty()) return configuration_.model;
    {
        // The block ends the lock before availability runs. That call locks the same mutex to
        // store the name, and a std::mutex must not be locked twice by one thread. Two threads
        // that both find the name empty will each ask the server, which costs a request but does
        // no harm.
        std::lock_guard lock(state_->mutex);
        if (!state_->resolvedModel.empty()) return state_->resolvedModel;
    }
    const Availability a = availability(cancel);
    if (!a.isAvailable()) return Error::unavailable(a.detail);
    return a.model;
}

Result<Json> detail::postChat(const ModelConfiguration& configuration, const Secrets& secrets,
                              const std::string& url, const std::string& server, const Json& body,
                              const CancelToken& cancel)
{
    // The body is left empty at first and filled in once requestText has accepted it; a body it
    // refuses ends the call before anything is sent.
    HttpRequest request = chatRequest(configuration, secrets, url, server, {}, cancel);
    auto text = requestText(body, request.serverName);
    if (!text) return text.error();
    request.jsonBody = std::move(*text);
    auto response = performHttp(request);
    if (!response) return response.error();
    // performHttp reports an error status as an ordinary response, so it has to be caught here,
    // before the error page is parsed as a chat reply.
    if (response->status < 200 || response->status >= 300)
        return httpStatusError(response->status, response->body, request.serverName, request.secrets);
    return parseResponse(*response, "a chat request", request);
}

Result<std::string> ModelClient::respond(const std::string& instructions, const std::string& prompt,
                                         const CancelToken& cancel) const
{
    return respond(instructions, {}, prompt, cancel);
}

Result<std::string> ModelClient::respond(const std::string& instructions, std::span<const ChatTurn> history,
                                         const std::string& prompt, const CancelToken& cancel) const
{
    // Runs the steps in order and returns the first error: find the model, post the messages, pick
    // the message out of the reply, and take its text.
    return readingReply(chatServer_, [&]() -> Result<std::string> {
        auto model = chatModel(cancel);
        if (!model) return model.error();
        auto reply = postChat(configuration_, *secrets_, chatURL_, chatServer_,
                              chatBody(*model, chatMessages(instructions, history, prompt)), cancel);
        if (!reply) return reply.error();
        auto message = replyMessage(*reply, chatServer_, *secrets_);
        if (!message) return message.error();
        return messageText(*message);
    });
}

// Sends a chat request with streaming on and calls onSnapshot for each piece of text as it
// arrives. Body bytes go from performHttp through onBodyPiece to the SSE parser, whose callback
// reads one event at a time and hands its text to deliver. If the stream fails midway, the caller
// gets an error and no outcome, though the snapshots already handed out have been seen.
Result<StreamOutcome> ModelClient::streamResponse(
    const std::string& instructions, const std::string& prompt,
    const std::function<void(const StreamSnapshot&)>& onSnapshot, const CancelToken& cancel) const
{
    return readingReply(chatServer_, [&]() -> Result<StreamOutcome> {
        auto model = chatModel(cancel);
        if (!model) return model.error();
        const std::string& server = chatServer_;
        Json body = chatBody(*model, chatMessages(instructions, prompt));
        body["stream"] = true;
        // Asks for token counts, which OpenAI-style servers send in a late event whose "choices"
        // list is empty.
        body["stream_options"] = {{"include_usage", true}};

        // Started after the model is known, so listing the models doesn't count in either measured
        // time.
        const auto start = std::chrono::steady_clock::now();
        StreamOutcome outcome;
        // The snapshot views the text rather than copying it: a copy per event made a long answer cost
        // time in the square of its length.
        const auto deliver = [&](std::string_view piece) {
            // Events without text, such as a first one that carries just the role, neither count
            // as a snapshot nor stop the clock for the first output.
            if (piece.empty()) return;
            outcome.content += piece;
            if (!outcome.timeToFirstOutput)
                outcome.timeToFirstOutput = std::chrono::steady_clock::now() - start;
            ++outcome.snapshotCount;
            // The views hold during the callback. The next piece may move the buffer of
            // outcome.content, so a receiver that wants to keep the text must copy it.
            if (onSnapshot) onSnapshot(StreamSnapshot{piece, outcome.content, outcome.usage});
        };
        bool sawEvent = false;
        bool sawDone = false;
        bool sawFinish = false;
        SseParser parser([&](std::string_view data) -> std::optional<Error> {
            sawEvent = true;
            // The end marker isn't JSON, so it has to be recognized before parsing.
            if (data == "[DONE]") {
                sawDone = true;
                return std::nullopt;
            }
            bool tooDeep = false;
            bool tooMany = false;
            std::string tooLarge;
            // The three flags are tested before the general check for an object, so that the error
            // can name the limit that was passed and not just call the event unreadable.
            Json event = parseBoundedJson<Json>(data, &tooDeep, &tooLarge, &tooMany);
            if (tooMany) return unreadableError(server, "a stream", tooManyValues("an event"));
            if (tooDeep)
                return unreadableError(
                    server, "a stream",
                    "an event nests values more than " + std::to_string(kMaxJsonDepth) + " levels deep");
            if (!tooLarge.empty())
                return unreadableError(server, "a stream", numberPastDoubles("an event", tooLarge));
            if (event.is_discarded() || !event.is_object())
                return unreadableError(server, "a stream", "an event isn't a JSON object");
            // Some servers fail after having answered 200 and say so in an event. An "error"
            // member that is null doesn't count.
            if (event.contains("error") && !event["error"].is_null())
                return reportedError(server, data, *secrets_);
            // Read before "choices", because the event with the counts may have none, and before
            // deliver, so that a snapshot from the same event already shows them. A later event's
            // usage replaces an earlier one.
            if (auto usage = readUsage(event)) outcome.usage = usage;
            if (event.contains("choices") && event["choices"].is_array() && !event["choices"].empty()) {
                // The request is for one answer, so the first choice is the one read.
                const Json& choice = event["choices"][0];
                if (choice.is_object() && choice.contains("finish_reason") &&
                    !choice["finish_reason"].is_null())
                    sawFinish = true;
                if (choice.is_object() && choice.contains("delta") && choice["delta"].is_object()) {
                    if (auto error = messageShapeError(choice["delta"], "a stream", server)) return error;
                    // A missing "content" becomes a null Json, which fails the is_string test just
                    // as an explicit null does.
                    const Json& content =
                        choice["delta"].contains("content") ? choice["delta"]["content"] : Json();
                    if (content.is_string()) deliver(content.get_ref<const std::string&>());
                }
            }
            return std::nullopt;
        });

        // A server that ignores "stream" answers with one JSON object; an event stream starts with a
        // field name or a comment. The first byte that isn't white space tells them apart.
        enum class Shape { unknown, events, whole } shape = Shape::unknown;
        std::string whole;
        auto text = requestText(body, server);
        if (!text) return text.error();
        HttpRequest request =
            chatRequest(configuration_, *secrets_, chatURL_, server, std::move(*text), cancel);
        // Called for 2xx answers. The body of an error status stays in response->body, where
        // httpStatusError reads it below.
        request.onBodyPiece = [&](std::string_view piece) -> std::optional<Error> {
            if (shape == Shape::unknown) {
                const auto first = piece.find_first_not_of(" \t\r\n");
                if (first == std::string_view::npos)
                    return std::nullopt;  // blank lines mean nothing to either
                // If the pieces are "\r\n" and then " {\"id\"", the first is dropped with the
                // shape still unknown, and the second settles on whole, with its leading space
                // removed. The choice then holds for the rest of the body.
                shape = piece[first] == '{' ? Shape::whole : Shape::events;
                piece.remove_prefix(first);
            }
            if (shape == Shape::whole) {
                whole.append(piece);
                return std::nullopt;
            }
            return parser.feed(piece);
        };
        auto response = performHttp(request);
        // Covers errors from the parser callback as well: returned through onBodyPiece, they end
        // the exchange and come back as its error.
        if (!response) return response.error();
        if (response->status < 200 || response->status >= 300)
            return httpStatusError(response->status, response->body, server, *secrets_);

        if (shape == Shape::whole) {
            // The response's own body is empty because onBodyPiece took it, so the collected text
            // is put back for parseResponse.
            response->body = std::move(whole);
            auto reply = parseResponse(*response, "a chat request", request);
            if (!reply) return reply.error();
            auto message = replyMessage(*reply, server, *secrets_);
            if (!message) return message.error();
            // Set before deliver so that the single snapshot of an unstreamed answer carries the
            // usage.
            outcome.usage = readUsage(*reply);
            deliver(messageText(*message));
        } else {
            // Runs before the flags are judged, so an error it returns takes precedence over the
            // report of a cut-off reply.
            if (auto error = parser.finish()) return *error;
            // An HTML page lands here: it starts with '<', so it was fed to the parser and gave no
            // event. Naming its type says more than calling it cut off. An empty answer without a
            // content type passes on to the cut-off error.
            if (!sawEvent && !response->contentType.empty() &&
                response->contentType.find("event-stream") == std::string::npos) {
                const ServerText sent = serverText(response->contentType, *secrets_);
                if (sent.leftOut)
                    return Error::badInput(serverSubject(server) +
                                           " sent no event stream where one was expected; " + sent.text);
                return Error::badInput(serverSubject(server) + " sent " + sent.text +
                                       " where an event stream was expected");
            }
            // Servers end with [DONE]; some older ones only send a finish_reason before closing.
            if (!sawDone && !sawFinish) return cutOffError(server);
        }
        outcome.totalTime = std::chrono::steady_clock::now() - start;
        return outcome;
    });
}

// Sends the instructions with a short prompt and a limit of one token, so the server reads them
// but generates next to nothing. The reply has to parse, but its message isn't looked at.
Status ModelClient::prewarm(const std::string& instructions, const CancelToken& cancel) const
{
    return readingReply(chatServer_, [&]() -> Status {
        auto model = chatModel(cancel);
        if (!model) return model.error();
        Json body = chatBody(*model, chatMessages(instructions, "Hello"));
        body["max_tokens"] = 1;
        auto reply = postChat(configuration_, *secrets_, chatURL_, chatServer_, body, cancel);
        if (!reply) return reply.error();
        return Status::success();
    });
}

// Returns one vector per text, in the order of the texts, all of the same length. The texts go out
// in batches, one request after another, and an error in one batch fails the whole call.
Result<std::vector<std::vector<float>>> ModelClient::embed(const std::vector<std::string>& texts,
                                                           const std::string& embeddingModel,
                                                           const CancelToken& cancel) const
{
    return readingReply(embeddingServer_, [&]() -> Result<std::vector<std::vector<float>>> {
        std::vector<std::vector<float>> vectors;
        // Nothing to embed is a success even when no server is configured, and sends no request.
        if (texts.empty()) return vectors;
        // An address for embeddings alone is enough; the chat server may be left unset.
        if (!configuration_.isConfigured() && configuration_.embeddingBaseURL.empty())
            return Error::unavailable(kNotConfigured);
        vectors.reserve(texts.size());
        // A batch size of 0 would keep the loop from advancing, so it counts as 1.
        const std::size_t batch = std::max<std::size_t>(1, configuration_.embeddingBatchSize);

        for (std::size_t first = 0; first < texts.size(); first += batch) {
            // The last batch may be smaller: 10 texts in batches of 4 go out as 4, 4 and 2.
            const std::size_t n = std::min(batch, texts.size() - first);
            Json body = Json::object();
            body["model"] = embeddingModel;
            body["input"] = std::vector<std::string>(texts.begin() + first, texts.begin() + first + n);
            body["encoding_format"] = "float";
            HttpRequest request = requestFor(configuration_, *secrets_, embeddingsURL_, embeddingServer_);
            const auto bad = [&request](const std::string& why) {
                return unreadableError(request.serverName, "embeddings", why);
            };
            auto text = requestText(body, request.serverName);
            if (!text) return text.error();
            request.jsonBody = std::move(*text);
            // The deadline applies to each batch, so a call with several batches may take longer
            // than that in total.
            request.totalTimeoutSeconds = configuration_.embeddingDeadlineSeconds;
            request.deadlineSetting = "LUMISK_MODEL_EMBEDDING_DEADLINE";
            request.cancel = cancel;
            auto response = performHttp(request);
            if (!response) return response.error();
            if (response->status < 200 || response->status >= 300)
                return httpStatusError(response->status, response->body, request.serverName, request.secrets);
            auto reply = parseResponse(*response, "an embeddings request", request);
            if (!reply) return reply.error();
            if (!reply->contains("data") || !(*reply)["data"].is_array()) return bad("no data list");
            const Json& data = (*reply)["data"];
            // With exactly n entries, each index within range and none used twice, every slot of
            // the batch ends up filled, so no separate check for gaps is needed.
            if (data.size() != n)
                return bad(std::to_string(data.size()) + " vectors for " + std::to_string(n) + " texts");

            std::vector<std::vector<float>> batchVectors(n);
            std::vector<bool> filled(n, false);
            for (std::size_t i = 0; i < n; ++i) {
                const Json& entry = data[i];
                if (!entry.is_object() || !entry.contains("embedding") || !entry["embedding"].is_array())
                    return bad("an entry has no embedding");
                // Servers may answer out of order; "index" says which input a vector belongs to.
                std::size_t index = i;
                if (entry.contains("index")) {
                    // The test for a negative value also catches numbers too large for long long:
                    // 18446744073709551615 converts to -1 and is refused before it could be used
                    // as an index.
                    if (!entry["index"].is_number_integer() || entry["index"].get<long long>() < 0 ||
                        entry["index"].get<long long>() >= static_cast<long long>(n))
                        return bad("an entry has an index outside the batch");
                    index = static_cast<std::size_t>(entry["index"].get<long long>());
                }
                // Also catches entries that mix the two ways of counting, such as a first one with
                // index 1 and a second without an index, which takes its position 1.
                if (filled[index]) return bad("two vectors for one text");
                filled[index] = true;
                std::vector<float>& v = batchVectors[index];
                v.reserve(entry["embedding"].size());
                for (const Json& x : entry["embedding"]) {
                    // is_number comes first because reading a string as a double would throw; it
                    // also turns away true, false and null.
                    if (!x.is_number() || !std::isfinite(x.get<double>()))
                        return bad("a vector holds something other than a number");
                    v.push_back(static_cast<float>(x.get<double>()));
                }
                if (v.empty()) return bad("a vector is empty");
            }
            // Appended in index order, batch by batch, which keeps the result in step with the
            // texts. The first vector of the whole call sets the length, so a difference between
            // two batches is found as well.
            for (auto& v : batchVectors) {
                if (!vectors.empty() && v.size() != vectors.front().size())
                    return bad("the vectors differ in length");
                vectors.push_back(std::move(v));
            }
        }
        return vectors;
    });
}

Result<std::optional<std::vector<std::vector<float>>>> ModelClient::sentenceEmbeddings(
    const std::vector<std::string>& texts, std::string_view language, const CancelToken& cancel) const
{
    const auto model = configuration_.embeddingModel(language);
    // No model for this language is a success that holds no value, so callers can tell it from a
    // failed request and from an empty list of vectors.
    if (!model) return std::optional<std::vector<std::vector<float>>>();
    auto vectors = embed(texts, *model, cancel);
    if (!vectors) return vectors.error();
    // An empty list of texts gives no vector to measure and leaves the recorded length alone.
    // Otherwise one length stands for all, since embed has checked that they agree, and a later
    // call replaces it.
    if (!vectors->empty()) {
        const std::lock_guard lock(state_->mutex);
        state_->embeddingLengths.insert_or_assign(*model, vectors->front().size());
    }
    return std::optional<std::vector<std::vector<float>>>(std::move(*vectors));
}

std::map<std::string, std::size_t> ModelClient::embeddingLengths() const
{
    // Returns a copy made under the lock, so the caller can walk through it while other threads
    // embed.
    const std::lock_guard lock(state_->mutex);
    return state_->embeddingLengths;
}

}  // namespace lumisk::llm
