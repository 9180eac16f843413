/*
 * Answers model-API requests over HTTP on the loopback address, from queued scripts or from the
 * request itself. Each handler runs on a thread of the HTTP library: it records the request and
 * checks the key, takes the next reply queued for its path, waits out the scripted delay, then
 * sends a fault or builds a normal answer. Streams and dripped bodies come from callbacks that run
 * after the handler has returned, so they hold copies of what they send. One mutex guards the
 * scripts, the records and the stop and release state; one condition variable wakes the waits.
 * Stopping raises the flag first, so that waiting callbacks leave before the thread is joined.
 */
#include "StandInModelServer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "llm/BoundedJson.hpp"

namespace lumisk::standin {
namespace {

constexpr const char* kChatPath = "/v1/chat/completions";

// One server-sent event. The blank line ends the event, and dump() without an indent escapes line
// breaks inside strings, so the JSON stays on its single data line.
std::string sse(const Json& event)
{
    return "data: " + event.dump() + "\n\n";
}

// Cached tokens are reported as a detail and not added to the total: 100 prompt, 20 completion and
// 80 cached tokens give a total of 120.
Json usageJson(const ScriptedUsage& u)
{
    Json j = {{"prompt_tokens", u.promptTokens},
              {"completion_tokens", u.completionTokens},
              {"total_tokens", u.promptTokens + u.completionTokens}};
    if (u.cachedTokens) j["prompt_tokens_details"] = {{"cached_tokens", *u.cachedTokens}};
    return j;
}

// Words with their trailing spaces, so that the pieces join back to the text.
std::vector<std::string> pieces(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        // A piece ends where a non-space follows a space, so a run of spaces stays with the word
        // before it: "a  b c" gives "a  ", "b " and "c". Leading spaces form a piece of their own,
        // and an empty text gives no pieces.
        if (c != ' ' && !current.empty() && current.back() == ' ') {
            out.push_back(std::move(current));
            // The moved-from string has no specified content, so it must be cleared before the
            // next piece is collected.
            current.clear();
        }
        current.push_back(c);
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// The port in host byte order, to compare with the numbers the HTTP library reports. Other address
// families, such as Unix sockets, give -1 and so match no TCP port.
int portOf(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// Aborts the request's connection with a TCP reset. The server library owns the socket and hides it,
// so it is found among this process's descriptors by its two ports; /dev/null takes its number, so
// the library's own close later closes that instead.
void resetConnection(int localPort, int remotePort)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // atoi turns "." and ".." into 0, so this test skips them along with the standard streams.
        // The descriptor that reads the directory itself is passed over too.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Descriptors that aren't sockets fail here, and sockets without a peer, such as the
        // listening one, fail at the next call. Only connected sockets reach the port comparison.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    if (found < 0) return;
    // Lingering switched on with a time of zero makes the closing of the socket send a reset
    // instead of the normal FIN. It has to be set before dup2, which does the closing.
    const linger abort{1, 0};
    setsockopt(found, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    // dup2 closes the socket and puts /dev/null under its number in one step. With a separate
    // close, another thread could be given the number in between, and the library would later
    // close that thread's descriptor.
    dup2(null, found);
    close(null);
}

// The last message of the role wins. A missing message and one with empty text both give an empty
// string; messages whose content isn't a string, such as a list of parts, are passed over.
std::string lastContentOf(const Json& messages, const char* role)
{
    std::string found;
    if (!messages.is_array()) return found;
    for (const Json& m : messages)
        if (m.is_object() && m.value("role", "") == role && m.contains("content") && m["content"].is_string())
            found = m["content"].get<std::string>();
    return found;
}

// Shortens to at most n bytes plus the ellipsis without splitting a UTF-8 character: while the
// first byte left out is a continuation byte, the cut moves back. With n = 200 and a two-byte
// character at bytes 199 and 200, 199 bytes are kept. A split character would matter because
// nlohmann's dump() throws on invalid UTF-8 by default.
std::string cut(const std::string& s, std::size_t n)
{
    if (s.size() <= n) return s;
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end) + "…";
}

}  // namespace

ScriptedReply ScriptedReply::text(std::string content, std::optional<ScriptedUsage> usage)
{
    ScriptedReply r;
    r.content = std::move(content);
    r.usage = usage;
    return r;
}

ScriptedReply ScriptedReply::tools(std::vector<ScriptedToolCall> calls)
{
    ScriptedReply r;
    r.kind = Kind::toolCalls;
    r.toolCalls = std::move(calls);
    return r;
}

ScriptedReply ScriptedReply::httpStatus(int status, std::string body, std::string contentType)
{
    ScriptedReply r;
    r.kind = Kind::status;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

ScriptedReply ScriptedReply::keepAliveOnly()
{
    ScriptedReply r;
    r.kind = Kind::keepAliveOnly;
    return r;
}

ScriptedReply ScriptedReply::endless()
{
    ScriptedReply r;
    r.kind = Kind::endless;
    return r;
}

ScriptedReply ScriptedReply::malformed()
{
    ScriptedReply r;
    r.kind = Kind::malformed;
    return r;
}

// Only the size is stored; the filler is made block by block while it is sent, so a very large
// reply takes little memory here.
ScriptedReply ScriptedReply::huge(std::size_t bytes)
{
    ScriptedReply r;
    r.kind = Kind::huge;
    r.hugeBytes = bytes;
    return r;
}

std::vector<float> standInEmbedding(std::string_view text, int dimension)
{
    // A dimension below 1 is raised to 1, since the bucket is found by a remainder and a size of
    // zero would divide by zero.
    std::vector<float> v(static_cast<std::size_t>(std::max(dimension, 1)), 0.0f);
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        // A fixed hash rather than std::hash, whose values may differ between library
        // implementations, so that a text has the same vector everywhere.
        std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
        for (unsigned char c : word) h = (h ^ c) * 1099511628211ULL;
        // The remainder picks the bucket and the top bit the sign, so different words that share a
        // bucket can cancel as well as add up. "Cat cat" hits one bucket twice with the same sign,
        // giving 2 or -2, which normalising turns into 1 or -1.
        v[h % v.size()] += (h >> 63) ? -1.0f : 1.0f;
        word.clear();
    };
    // Read as unsigned char: a negative char passed to isalnum or tolower is undefined, and the
    // test for non-ASCII bytes would fail.
    for (unsigned char c : text) {
        const bool ascii = c < 0x80;
        if (ascii && std::isalnum(c))
            word.push_back(static_cast<char>(std::tolower(c)));
        else if (!ascii)
            word.push_back(static_cast<char>(c));
        else
            flush();
    }
    // The last word has no separator after it, so it is counted here.
    flush();
    double norm = 0;
    for (float x : v) norm += double(x) * x;
    // The sum is zero when there were no words or when signs cancelled completely; dividing then
    // would fill the vector with NaN.
    if (norm > 0)
        for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    return v;
}

// Builds the value by recursion, trying enum, then the first anyOf branch, then the type. Each key
// is checked before it is read, because operator[] on a const nlohmann object requires the key to
// exist. An object schema whose only property is an integer "n" gives {"n":1}.
Json exampleForSchema(const Json& schema, const std::string& text)
{
    if (!schema.is_object()) return nullptr;
    if (schema.contains("enum") && schema["enum"].is_array() && !schema["enum"].empty())
        return schema["enum"][0];
    if (schema.contains("anyOf") && schema["anyOf"].is_array() && !schema["anyOf"].empty())
        return exampleForSchema(schema["anyOf"][0], text);
    // A type that is missing or given as a list leaves this empty, and the result is then null.
    const std::string type =
        schema.contains("type") && schema["type"].is_string() ? schema["type"].get<std::string>() : "";
    if (type == "string") return text;
    if (type == "integer") return 1;
    if (type == "number") return 1.5;
    if (type == "boolean") return true;
    // An array gets exactly one element; without "items" that element is null.
    if (type == "array") return Json::array({exampleForSchema(schema.value("items", Json::object()), text)});
    if (type == "object") {
        Json out = Json::object();
        // Every listed property is filled in, whether or not the schema requires it.
        if (schema.contains("properties") && schema["properties"].is_object())
            for (const auto& [name, sub] : schema["properties"].items())
                out[name] = exampleForSchema(sub, text);
        return out;
    }
    return nullptr;
}

struct StandInModelServer::Impl {
    // Set by the constructor before the serving thread starts and not changed after that, so the
    // handlers read it without the lock.
    StandInOptions options;
    httplib::Server server;
    std::thread thread;
    int port = -1;

    // Guards the fields below it, from the stop flag to the recorded requests. It isn't recursive,
    // so code that holds it must not call another member that takes it.
    mutable std::mutex mutex;
    // Signalled by release() as well as by stop(), so a waiter has to test its own condition on
    // waking. A timed pause sleeps on through a release.
    std::condition_variable stopped;
    bool stopping = false;
    bool released = false;       // replies that wait for release answer at once
    std::uint64_t releases = 0;  // a reply waiting when release() is called answers, even if held again
    std::map<std::string, std::deque<ScriptedReply>> scripts;
    std::vector<RecordedRequest> recorded;

    // Sleeps unless the server stops first; false when it stopped.
    bool pause(double seconds)
    {
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
    }

    // Waits for release() unless the server stops first; false when it stopped.
    bool awaitRelease()
    {
        std::unique_lock lock(mutex);
        // The count is noted on arrival so that a release() followed at once by hold() still frees
        // this reply: the flag is false again by the time the thread wakes, but the count has gone
        // from 0 to 1, say.
        const std::uint64_t arrived = releases;
        stopped.wait(lock, [&] { return released || releases != arrived || stopping; });
        return !stopping;
    }

    // Takes the front reply under the lock, so two requests served at the same time can't get the
    // same one. An empty result means nothing is queued for the path.
    std::optional<ScriptedReply> next(const std::string& path)
    {
        std::lock_guard lock(mutex);
        auto& queue = scripts[path];
        if (queue.empty()) return std::nullopt;
        ScriptedReply r = std::move(queue.front());
        queue.pop_front();
        return r;
    }

    // Has to run first in a handler: when it returns false the 401 is already written and the
    // caller must return, which leaves the queued script untouched. Refused requests are recorded
    // as well.
    bool record(const httplib::Request& req, httplib::Response& res)
    {
        // The target still carries the query that the path lacks: "/v1/models?limit=5" is recorded
        // with the query "limit=5".
        const auto mark = req.target.find('?');
        RecordedRequest r{req.method,
                          req.path,
                          mark == std::string::npos ? std::string() : req.target.substr(mark + 1),
                          req.get_header_value("Authorization"),
                          req.body,
                          nullptr};
        r.json = lumisk::llm::detail::parseBoundedJson<Json>(req.body);
        // A failed parse yields nlohmann's "discarded" value, which is replaced by null so that
        // tests see an ordinary JSON value.
        if (r.json.is_discarded()) r.json = nullptr;
        // Has to be worked out before the record is moved into the list, as it reads the record's
        // header.
        const bool authorized = options.apiKey.empty() || r.authorization == "Bearer " + options.apiKey;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(std::move(r));
        }
        if (!authorized) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"Invalid API key","type":"authentication_error"}})",
                            "application/json");
        }
        return authorized;
    }

    // Sends a scripted fault or non-text reply; false when the reply is a text for the caller to send.
    bool sendSpecial(const ScriptedReply& reply, httplib::Response& res)
    {
        switch (reply.kind) {
            case ScriptedReply::Kind::status:
                res.status = reply.status;
                res.set_content(reply.body, reply.contentType.c_str());
                return true;
            // Both kinds loop inside a single provider call. The loop ends when a write fails
            // because the client has left, or when the server stops during the pause; returning
            // false then ends the connection without the closing chunk.
            case ScriptedReply::Kind::keepAliveOnly:
            case ScriptedReply::Kind::endless: {
                const bool keepAlive = reply.kind == ScriptedReply::Kind::keepAliveOnly;
                res.set_chunked_content_provider(
                    "text/event-stream", [this, keepAlive, interval = reply.intervalSeconds](
                                             std::size_t, httplib::DataSink& sink) {
                        const std::string event =
                            keepAlive
                                ? std::string(": keep-alive\n\n")
                                : sse({{"choices",
                                        Json::array({{{"index", 0}, {"delta", {{"content", "more "}}}}})}});
                        while (sink.write(event.data(), event.size()))
                            if (!pause(interval)) return false;
                        return false;
                    });
                return true;
            }
            case ScriptedReply::Kind::malformed:
                res.set_content(R"({"choices": [ {"message": )", "application/json");
                return true;
            case ScriptedReply::Kind::huge: {
                const std::size_t total = reply.hugeBytes;
                res.set_chunked_content_provider(
                    "application/json", [total](std::size_t offset, httplib::DataSink& sink) {
                        // The offset is the number of bytes already sent, so the provider is
                        // called once per block: 150000 bytes go out as 65536, 65536 and 18928,
                        // and the next call ends the reply. The filler isn't valid JSON despite
                        // the content type.
                        if (offset >= total) {
                            sink.done();
                            return true;
                        }
                        const std::string block(std::min<std::size_t>(65536, total - offset), 'x');
                        return sink.write(block.data(), block.size());
                    });
                return true;
            }
            // Texts and tool calls are left to the caller.
            default:
                return false;
        }
    }

    void chat(const httplib::Request& req, httplib::Response& res)
    {
        if (!record(req, res)) return;
        const Json request = lumisk::llm::detail::parseBoundedJson<Json>(req.body);
        std::optional<ScriptedReply> scripted = next(kChatPath);
        ScriptedReply reply = scripted ? *scripted : canned(request);
        // The release comes before the delay, and both come before the fault, so a fault can be
        // held back or delayed like a normal answer. When the server stops during either wait, the
        // handler returns without building a reply.
        if (reply.waitsForRelease && !awaitRelease()) return;
        if (reply.delaySeconds > 0 && !pause(reply.delaySeconds)) return;
        if (sendSpecial(reply, res)) return;

        const std::string model =
            request.is_object() && request.contains("model") && request["model"].is_string()
                ? request["model"].get<std::string>()
                : options.models.front();
        // Tool calls go out as one whole JSON reply without usage, even when the request asked for
        // a stream.
        if (reply.kind == ScriptedReply::Kind::toolCalls) {
            Json calls = Json::array();
            for (const auto& c : reply.toolCalls)
                calls.push_back({{"id", c.id},
                                 {"type", "function"},
                                 {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
            Json body = {
                {"id", "chatcmpl-stand-in"},
                {"object", "chat.completion"},
                {"created", 0},
                {"model", model},
                {"choices",
                 Json::array(
                     {{{"index", 0},
                       {"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}},
                       {"finish_reason", "tool_calls"}}})}};
            res.set_content(body.dump(), "application/json");
            return;
        }

        // Without scripted usage the tokens are estimated as a quarter of the bytes, rounded down;
        // the prompt side counts the whole request body. A 400-byte request answered with 10 bytes
        // reports 100 and 2.
        const ScriptedUsage usage = reply.usage.value_or(
            ScriptedUsage{static_cast<long long>(req.body.size() / 4),
                          static_cast<long long>(reply.content.size() / 4), std::nullopt});
        const bool stream = request.is_object() && request.value("stream", false) && !reply.ignoresStream;
        if (!stream) {
            Json body = {
                {"id", "chatcmpl-stand-in"},
                {"object", "chat.completion"},
                {"created", 0},
                {"model", model},
                {"choices", Json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", reply.content}}},
                                          {"finish_reason", "stop"}}})},
                {"usage", usageJson(usage)}};
            if (reply.dripSeconds > 0)
                drip(body.dump(), "application/json", reply.dripSeconds, res);
            else
                res.set_content(body.dump(), "application/json");
            return;
        }

        // A streaming request is known to be a JSON object here, so its keys can be looked up
        // directly.
        const bool includeUsage = request.contains("stream_options") &&
                                  request["stream_options"].is_object() &&
                                  request["stream_options"].value("include_usage", false);
        std::vector<std::string> events;
        const Json head = {{"id", "chatcmpl-stand-in"},
                           {"object", "chat.completion.chunk"},
                           {"created", 0},
                           {"model", model}};
        for (const std::string& piece : pieces(reply.content)) {
            Json e = head;
            e["choices"] =
                Json::array({{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}});
            events.push_back(sse(e));
        }
        // Taken before the closing events are added, as it marks where the text ends. "one two"
        // with usage gives five events: two pieces, the finish, the usage and [DONE]; this count
        // is 2.
        const std::size_t contentEvents = events.size();
        Json finish = head;
        finish["choices"] =
            Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}});
        events.push_back(sse(finish));
        if (includeUsage) {
            Json u = head;
            u["choices"] = Json::array();
            u["usage"] = usageJson(usage);
            events.push_back(sse(u));
        }
        events.push_back("data: [DONE]\n\n");
        // A dripped stream is sent as one joined text, so the drop, stall and reset settings below
        // have no effect on it.
        if (reply.dripSeconds > 0) {
            std::string all;
            for (const auto& e : events) all += e;
            drip(std::move(all), "text/event-stream", reply.dripSeconds, res);
            return;
        }

        res.set_chunked_content_provider(
            "text/event-stream",
            [this, events = std::move(events), contentEvents, reply,
             ports = std::pair(req.local_port, req.remote_port)](std::size_t, httplib::DataSink& sink) {
                for (std::size_t i = 0; i < events.size(); ++i) {
                    const int sent = static_cast<int>(i);
                    // A drop works only up to the end of the text. With two pieces, 0 closes
                    // before the first and 2 closes after both but before the finish event, while
                    // 3 drops nothing and the stream completes. Returning false without done()
                    // leaves the chunked body unfinished, which the client can notice.
                    if (reply.dropAfterPieces >= 0 && sent == reply.dropAfterPieces && i <= contentEvents)
                        return false;
                    // Unlike a drop, a reset or a stall may also fall among the closing events:
                    // with two pieces, 3 acts after the finish event.
                    if (reply.resetAfterPieces >= 0 && sent == reply.resetAfterPieces) {
                        resetConnection(ports.first, ports.second);
                        return false;
                    }
                    if (reply.stallAfterPieces >= 0 && sent == reply.stallAfterPieces &&
                        !pause(reply.stallSeconds))
                        return false;
                    if (!sink.write(events[i].data(), events[i].size())) return false;
                }
                sink.done();
                return true;
            });
    }

    // Sends `body` one byte at a time, `seconds` apart.
    void drip(std::string body, const char* contentType, double seconds, httplib::Response& res)
    {
        res.set_chunked_content_provider(
            contentType, [this, body = std::move(body), seconds](std::size_t, httplib::DataSink& sink) {
                // Each byte is its own chunk, followed by a pause, so a body of 100 bytes at 0.01
                // seconds takes at least a second. The pause also lets a stopping server break off
                // early.
                for (char c : body)
                    if (!sink.write(&c, 1) || !pause(seconds)) return false;
                sink.done();
                return true;
            });
    }

    // Chooses the fallback answer by what the request offers: a call of the first tool, then JSON
    // for a response format, then plain text that quotes the question.
    ScriptedReply canned(const Json& request) const
    {
        const Json messages = request.is_object() ? request.value("messages", Json::array()) : Json::array();
        const std::string question = lastContentOf(messages, "user");
        // A tool result anywhere in the conversation counts, not just after the last question.
        // This ends a tool loop: the first request gets a call, and the one that brings the result
        // gets a text. A tool message with empty text doesn't count.
        const bool hasToolResult = !lastContentOf(messages, "tool").empty();
        if (request.is_object() && request.contains("tools") && request["tools"].is_array() &&
            !request["tools"].empty() && !hasToolResult) {
            // value() returns a copy, and binding it to a const reference keeps that copy alive to
            // the end of the block.
            const Json& function = request["tools"][0].value("function", Json::object());
            // The question becomes the value of every plain string argument, so a test can
            // recognise it in the call.
            const Json arguments = exampleForSchema(function.value("parameters", Json::object()), question);
            return ScriptedReply::tools({{"call_stand_in_1", function.value("name", ""), arguments.dump()}});
        }
        if (request.is_object() && request.contains("response_format") &&
            request["response_format"].is_object()) {
            const Json& format = request["response_format"];
            if (format.value("type", "") == "json_schema" && format.contains("json_schema"))
                return ScriptedReply::text(
                    exampleForSchema(format["json_schema"].value("schema", Json::object()), "example")
                        .dump());
            return ScriptedReply::text("{}");
        }
        std::string text = "This is the stand-in model server (a test double, not a model). You asked: " +
                           cut(question, 200);
        if (hasToolResult) text += " The tool answered: " + cut(lastContentOf(messages, "tool"), 200);
        return ScriptedReply::text(text);
    }

    // A scripted text or tool-call reply only adds its delay here, since the normal list is sent
    // afterwards; the other kinds replace the list.
    void models(const httplib::Request& req, httplib::Response& res)
    {
        if (!record(req, res)) return;
        if (auto reply = next("/v1/models")) {
            if (reply->delaySeconds > 0 && !pause(reply->delaySeconds)) return;
            if (sendSpecial(*reply, res)) return;
        }
        Json data = Json::array();
        for (const auto& id : options.models)
            data.push_back(
                {{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", "lumisk-stand-in"}});
        res.set_content(Json({{"object", "list"}, {"data", data}}).dump(), "application/json");
    }

    void embeddings(const httplib::Request& req, httplib::Response& res)
    {
        if (!record(req, res)) return;
        const std::optional<ScriptedReply> reply = next("/v1/embeddings");
        if (reply) {
            if (reply->delaySeconds > 0 && !pause(reply->delaySeconds)) return;
            if (sendSpecial(*reply, res)) return;
        }
        const Json request = lumisk::llm::detail::parseBoundedJson<Json>(req.body);
        std::vector<std::string> inputs;
        // Entries that aren't strings are skipped and the indexes count what remains: ["a", 5,
        // "b"] gives indexes 0 and 1. A list of token numbers alone therefore ends in the 400
        // below.
        if (request.is_object() && request.contains("input")) {
            const Json& input = request["input"];
            if (input.is_string())
                inputs.push_back(input.get<std::string>());
            else if (input.is_array())
                for (const Json& t : input)
                    if (t.is_string()) inputs.push_back(t.get<std::string>());
        }
        if (inputs.empty()) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"input must be a string or a list of strings"}})",
                            "application/json");
            return;
        }
        Json data = Json::array();
        long long tokens = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            data.push_back({{"object", "embedding"},
                            {"index", i},
                            {"embedding", standInEmbedding(inputs[i], options.embeddingDimension)}});
            tokens += static_cast<long long>(inputs[i].size() / 4);
        }
        // Reversed after the indexes were assigned, so each vector keeps the index of its input
        // and a client that relies on list order gets the wrong pairing.
        if (options.reverseEmbeddingOrder) std::reverse(data.begin(), data.end());
        Json body = {{"object", "list"},
                     {"data", data},
                     {"model", request.value("model", "")},
                     {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}};
        if (reply && reply->dripSeconds > 0)
            drip(body.dump(), "application/json", reply->dripSeconds, res);
        else
            res.set_content(body.dump(), "application/json");
    }
};

StandInModelServer::StandInModelServer(StandInOptions options) : impl_(std::make_unique<Impl>())
{
    Impl& s = *impl_;
    s.options = std::move(options);
    if (s.options.models.empty()) s.options.models = {"stand-in"};
    // One request per connection, so a dropped or reset connection affects no other request.
    s.server.set_keep_alive_max_count(1);
    s.server.Get("/v1/models", [&s](const httplib::Request& q, httplib::Response& r) { s.models(q, r); });
    s.server.Post(kChatPath, [&s](const httplib::Request& q, httplib::Response& r) { s.chat(q, r); });
    s.server.Post("/v1/embeddings",
                  [&s](const httplib::Request& q, httplib::Response& r) { s.embeddings(q, r); });
    // Binding happens here rather than on the serving thread, so the port or the failure is known
    // when the constructor returns.
    if (s.options.port == 0)
        s.port = s.server.bind_to_any_port("127.0.0.1");
    else
        s.port = s.server.bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1;
    // After a failed bind no thread exists; stop() and wait() allow for that by checking whether
    // it can be joined.
    if (s.port <= 0) return;
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() does nothing to a server that isn't running yet, so wait until it is.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInModelServer::~StandInModelServer()
{
    stop();
}

bool StandInModelServer::listening() const
{
    // The port stays -1 or below when the bind failed.
    return impl_->port > 0;
}
int StandInModelServer::port() const
{
    return impl_->port;
}
std::string StandInModelServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1";
}

void StandInModelServer::enqueue(ScriptedReply reply)
{
    enqueue(kChatPath, std::move(reply));
}

void StandInModelServer::enqueue(const std::string& path, ScriptedReply reply)
{
    std::lock_guard lock(impl_->mutex);
    impl_->scripts[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> StandInModelServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> StandInModelServer::requests(const std::string& path) const
{
    // Works on the copy that the other overload returns, so moving entries out leaves the stored
    // records whole. The lock is taken inside that call and must not be held here.
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

void StandInModelServer::clearRequests()
{
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

void StandInModelServer::release()
{
    {
        // Flag and count change together under the lock, so a reply that is just starting to wait
        // either sees the release or is already waiting when the notification comes.
        std::lock_guard lock(impl_->mutex);
        impl_->released = true;
        ++impl_->releases;
    }
    impl_->stopped.notify_all();
}

void StandInModelServer::hold()
{
    // Nobody needs waking, since this only makes later replies wait. The count stays as it is, so
    // replies that were already released still answer.
    std::lock_guard lock(impl_->mutex);
    impl_->released = false;
}

void StandInModelServer::stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        // Raised before the library is stopped: a handler still sleeping in a delay or waiting for
        // release would otherwise hold up the join. The flag isn't lowered again, so a stopped
        // server can't be restarted.
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    impl_->server.stop();
    // The check makes a second call harmless, as when the destructor runs after an explicit
    // stop().
    if (impl_->thread.joinable()) impl_->thread.join();
}

void StandInModelServer::wait()
{
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace lumisk::standin
