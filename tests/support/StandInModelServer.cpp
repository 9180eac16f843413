/*
 * Helps tests plant secrets, provoke failures and judge what a model client sent.
 * standInConfiguration and the URL helpers put the test secrets where a client uses them,
 * keyEchoingErrorBody writes one into an error body, and secretPieceIn searches the text a test
 * collected for what leaked. openAIShapeProblems runs a recorded request through a Checker, which
 * gathers problems as lines of text instead of ending the test at the first.
 */
#include "StandInModelServer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <set>

namespace lumisk::test {

llm::ModelConfiguration standInConfiguration(const StandInModelServer& server)
{
    llm::ModelConfiguration c;
    c.baseURL = server.baseURL();
    c.apiKey = kTestApiKey;
    // Short enough that fault tests end quickly, long enough for a busy two-core machine.
    c.connectTimeoutSeconds = 1;
    c.idleTimeoutSeconds = 3;
    c.availabilityTimeoutSeconds = 2;
    return c;
}

namespace {

std::string withUserInfo(const std::string& url, const std::string& userInfo)
{
    const auto scheme = url.find("://");
    EXPECT_NE(scheme, std::string::npos) << url;
    // EXPECT_NE records a failure without returning, so a URL with no scheme still gets here: npos
    // + 3 would wrap round to 2 and cut the text there.
    return scheme == std::string::npos ? url : url.substr(0, scheme + 3) + userInfo + url.substr(scheme + 3);
}

}  // namespace

// Both parts go in without percent-encoding, which works because they are letters and digits
// alone; an "@" or "/" in either would change how the URL is split.
std::string withUserAndPassword(const std::string& url)
{
    return withUserInfo(url, std::string(kTestURLUser) + ":" + kTestURLPassword + "@");
}

std::string withTokenAsUser(const std::string& url)
{
    return withUserInfo(url, std::string(kTestURLToken) + "@");
}

// The key starts after the pad, a space and "Bearer ", so at pad + 8. With a pad of 280 the
// 27-character key fills 288 to 314, and a cut at 300 leaves its first 12 characters.
std::string keyEchoingErrorBody(std::size_t pad, std::string_view authorization)
{
    const std::string echoed =
        authorization.empty() ? std::string("Bearer ") + kTestApiKey : std::string(authorization);
    const std::string message = std::string(pad, 'p') + " " + echoed + " isn't a key this server knows";
    return nlohmann::json{{"error", {{"message", message}}}}.dump();
}

// Slides a window of 8 characters along each secret, so a leak that was cut short is found as long
// as 8 characters in a row remain. The 11-character token gives 4 windows. The piece returned is
// the first by order of the secrets and place within the secret, not by place in `text`.
std::string secretPieceIn(std::string_view text)
{
    for (const std::string_view secret :
         {kTestApiKey, kTestURLPassword, kTestURLToken, kTestBasicCredentials, kTestBasicToken})
        for (std::size_t at = 0; at + 8 <= secret.size(); ++at)
            if (text.find(secret.substr(at, 8)) != std::string_view::npos)
                return std::string(secret.substr(at, 8));
    return {};
}

std::string closedPortURL()
{
    // A port held bound without listening: a connection to it is refused, and no other program (a
    // test running beside this one) can take it meanwhile. Held until the process ends.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port 0, which asks bind for a free one; getsockname then reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "couldn't hold a closed port";
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
}

namespace {

using Json = nlohmann::ordered_json;

// Adds a line to `problems` for each breach and mostly goes on. `return fail(...)` reports and
// leaves the method, used where the checks after it would make no sense.
struct Checker {
    std::string problems;
    void fail(const std::string& where, const std::string& what) { problems += where + ": " + what + "\n"; }
    void keys(const Json& j, const std::string& where, const std::set<std::string>& allowed)
    {
        if (!j.is_object()) return fail(where, "not an object");
        for (const auto& [key, value] : j.items())
            if (!allowed.count(key)) fail(where, "unexpected field " + key);
    }
    // `is` is a member test such as is_string, called on the value of `key`. The contains check
    // comes first because operator[] on a const object must not be given an absent key. A role of
    // 5 gives "messages[]: role is not a string".
    void require(const Json& j, const std::string& where, const char* key, bool (Json::*is)() const noexcept,
                 const char* type)
    {
        if (!j.is_object() || !j.contains(key)) return fail(where, std::string("missing ") + key);
        if (!(j[key].*is)()) fail(where, std::string(key) + " is not " + type);
    }
    // An absent field passes, but a null counts as present and fails the type test.
    void optional(const Json& j, const std::string& where, const char* key, bool (Json::*is)() const noexcept,
                  const char* type)
    {
        if (j.is_object() && j.contains(key)) require(j, where, key, is, type);
    }

    void message(const Json& m, const std::string& where)
    {
        keys(m, where, {"role", "content", "tool_calls", "tool_call_id", "name"});
        require(m, where, "role", &Json::is_string, "a string");
        const std::string role = m.value("role", "");
        if (!std::set<std::string>{"system", "user", "assistant", "tool"}.count(role))
            fail(where, "unknown role " + role);
        // Leaves at once, so the tool calls of a message without content aren't looked at.
        if (!m.contains("content")) return fail(where, "missing content");
        // Null is accepted from the assistant alone, which may answer with tool calls and no text.
        if (!m["content"].is_string() && !(role == "assistant" && m["content"].is_null()))
            fail(where, "content is not a string");
        if (role == "tool") require(m, where, "tool_call_id", &Json::is_string, "a string");
        if (m.contains("tool_calls")) {
            require(m, where, "tool_calls", &Json::is_array, "an array");
            for (const Json& call : m["tool_calls"]) {
                keys(call, where + ".tool_calls[]", {"id", "type", "function", "index"});
                require(call, where + ".tool_calls[]", "id", &Json::is_string, "a string");
                require(call, where + ".tool_calls[]", "function", &Json::is_object, "an object");
                if (call.contains("function")) {
                    require(call["function"], where + ".function", "name", &Json::is_string, "a string");
                    // The arguments travel as JSON text inside a string, so a plain object here is
                    // a problem.
                    require(call["function"], where + ".function", "arguments", &Json::is_string, "a string");
                }
            }
        }
    }

    void chat(const Json& b)
    {
        // A field the client starts to send has to be added to this list, or bodies that carry it
        // are reported.
        keys(b, "body",
             {"model", "messages", "stream", "stream_options", "response_format", "tools", "max_tokens"});
        require(b, "body", "model", &Json::is_string, "a string");
        require(b, "body", "messages", &Json::is_array, "an array");
        if (b.contains("messages"))
            for (const Json& m : b["messages"]) message(m, "messages[]");
        optional(b, "body", "stream", &Json::is_boolean, "a boolean");
        optional(b, "body", "max_tokens", &Json::is_number_integer, "an integer");
        if (b.contains("stream_options")) {
            keys(b["stream_options"], "stream_options", {"include_usage"});
            require(b["stream_options"], "stream_options", "include_usage", &Json::is_boolean, "a boolean");
        }
        if (b.contains("response_format")) {
            const Json& f = b["response_format"];
            keys(f, "response_format", {"type", "json_schema"});
            const std::string type = f.value("type", "");
            if (type != "json_schema" && type != "json_object" && type != "text")
                fail("response_format", "bad type");
            if (type == "json_schema") {
                // An absent json_schema becomes null here and gives three problems: not an object,
                // missing name and missing schema. The const reference keeps the temporary alive
                // to the end of the block.
                const Json& s = f.value("json_schema", Json());
                keys(s, "json_schema", {"name", "schema", "strict", "description"});
                require(s, "json_schema", "name", &Json::is_string, "a string");
                // The type is tested before get, which throws on anything but a string. "owl
                // facts" is refused for its space, and so are an empty name and one of 65
                // characters.
                if (s.contains("name") && s["name"].is_string() &&
                    !std::regex_match(s["name"].get<std::string>(), std::regex("[A-Za-z0-9_-]{1,64}")))
                    fail("json_schema", "name has characters the API refuses");
                require(s, "json_schema", "schema", &Json::is_object, "an object");
                optional(s, "json_schema", "strict", &Json::is_boolean, "a boolean");
            }
        }
        if (b.contains("tools")) {
            require(b, "body", "tools", &Json::is_array, "an array");
            for (const Json& t : b["tools"]) {
                keys(t, "tools[]", {"type", "function"});
                if (t.value("type", "") != "function") fail("tools[]", "type is not function");
                keys(t.value("function", Json()), "tools[].function",
                     {"name", "description", "parameters", "strict"});
                require(t["function"], "tools[].function", "name", &Json::is_string, "a string");
                optional(t["function"], "tools[].function", "description", &Json::is_string, "a string");
                optional(t["function"], "tools[].function", "parameters", &Json::is_object, "an object");
            }
        }
    }

    void embeddings(const Json& b)
    {
        keys(b, "body", {"model", "input", "encoding_format", "dimensions", "user"});
        require(b, "body", "model", &Json::is_string, "a string");
        // A single text must come in an array too; a bare string is reported.
        require(b, "body", "input", &Json::is_array, "an array");
        if (b.contains("input") && b["input"].is_array())
            for (const Json& t : b["input"])
                if (!t.is_string()) fail("input[]", "not a string");
        if (b.contains("encoding_format") && b["encoding_format"] != "float" &&
            b["encoding_format"] != "base64")
            fail("body", "bad encoding_format");
    }
};

}  // namespace

// Paths are compared exactly, so a trailing slash makes the path itself the problem. For the model
// list only the method is checked, for the other two only the body.
std::string openAIShapeProblems(const RecordedRequest& request)
{
    Checker c;
    if (request.path == "/v1/models") {
        if (request.method != "GET") c.fail("method", request.method);
    } else if (request.path == "/v1/chat/completions") {
        c.chat(request.json);
    } else if (request.path == "/v1/embeddings") {
        c.embeddings(request.json);
    } else {
        c.fail("path", request.path);
    }
    return c.problems;
}

}  // namespace lumisk::test
