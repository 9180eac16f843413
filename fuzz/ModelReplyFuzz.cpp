// Any bytes as a model server's reply body: read as a chat completion (its message, usage, tool calls
// and the JSON in its text) the way the client does, or refused with a message; read as an error body.
// Whatever is read can go back out in the next request, so it must write without fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "llm/BoundedJson.hpp"
#include "llm/ChatProtocol.hpp"
#include "llm/HttpTransport.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/wire/Json.hpp"

namespace {

using lumisk::llm::detail::Json;
namespace detail = lumisk::llm::detail;

constexpr std::string_view kServer = "http://127.0.0.1:8080/v1";

void requireMessage(const lumisk::Error& error)
{
    if (error.message().empty()) std::abort();
}

// Characters of well-formed UTF-8: every byte that doesn't continue a sequence starts one.
std::size_t scalarsIn(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The tool loop's next request: the assistant message with its calls, then one result per call.
void answerToolCalls(const Json& message)
{
    if (!message.contains("tool_calls") || !message["tool_calls"].is_array()) return;
    Json messages = detail::chatMessages("instructions", "prompt");
    Json assistant = Json::object();
    assistant["role"] = "assistant";
    assistant["content"] = message.contains("content") ? message["content"] : Json(nullptr);
    assistant["tool_calls"] = message["tool_calls"];
    messages.push_back(std::move(assistant));
    for (const Json& call : message["tool_calls"]) {
        const Json function =
            call.is_object() && call.contains("function") ? call["function"] : Json::object();
        std::string name;
        if (function.is_object() && function.contains("name") && function["name"].is_string())
            name = function["name"].get<std::string>();
        Json arguments = Json::object();
        if (function.is_object() && function.contains("arguments")) {
            const Json& raw = function["arguments"];
            arguments =
                raw.is_string() ? detail::parseBoundedJson<Json>(raw.get_ref<const std::string&>()) : raw;
        }
        // What a handler is given.
        if (!arguments.is_discarded()) (void)lumisk::wire::toJson(detail::toValue(arguments));
        const std::string output = arguments.is_discarded() ? "Error" : "called " + name;
        messages.push_back({{"role", "tool"}, {"tool_call_id", "id"}, {"content", output}});
    }
    if (!detail::requestText(detail::chatBody("model", std::move(messages)), kServer)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    // An error status's body is shown in a message, cut to 300 characters and an ellipsis (an escape
    // counts its characters, so an ill-formed byte shown as U+FFFD takes three bytes for one).
    requireMessage(detail::httpStatusError(500, body, kServer, {}));
    if (scalarsIn(detail::serverMessage(body, {})) > detail::kServerTextLimit + 1) std::abort();
    // The same with a URL's credentials, whose Base64 any run of the body may hold pieces of.
    static const detail::Secrets credentials = detail::secretsOf("", {"http://alice:pw@127.0.0.1:8080/v1"});
    if (scalarsIn(detail::serverMessage(body, credentials)) > detail::kServerTextLimit + 1) std::abort();

    // The whole body as a guided answer's text (a fenced or bare JSON value).
    if (auto value = detail::parseModelJson(body); !value)
        requireMessage(value.error());
    else
        (void)lumisk::wire::toJson(*value);

    auto reply = detail::parseReply(body, "a chat request", kServer);
    if (!reply) {
        requireMessage(reply.error());
        return 0;
    }
    if (!reply->is_object()) std::abort();
    if (!detail::requestText(*reply, kServer)) std::abort();
    (void)detail::readUsage(*reply);

    auto message = detail::replyMessage(*reply, kServer, {});
    if (!message) {
        requireMessage(message.error());
        return 0;
    }
    // A message that was read has text or nothing as its content, and a list or nothing as its calls.
    if (message->contains("content") && !(*message)["content"].is_null() &&
        !(*message)["content"].is_string())
        std::abort();
    if (message->contains("tool_calls") && !(*message)["tool_calls"].is_null() &&
        !(*message)["tool_calls"].is_array())
        std::abort();
    if (auto value = detail::parseModelJson(detail::messageText(*message)))
        (void)lumisk::wire::toJson(*value);
    answerToolCalls(*message);
    return 0;
}
