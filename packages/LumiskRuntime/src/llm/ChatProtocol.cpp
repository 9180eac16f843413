/*
 * Builds the JSON of chat-completions requests and reads the replies, turning what doesn't fit
 * into errors that name the server. For a request, chatMessages feeds chatBody, and requestText
 * writes the result out. For a reply, parseReply checks the text, replyMessage picks the message,
 * and messageText and readUsage take values from what has been checked. parseModelJson reads the
 * JSON that the model itself wrote inside a message. The functions share no state.
 */
#include "llm/ChatProtocol.hpp"

#include "llm/BoundedJson.hpp"
#include "llm/HttpTransport.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::llm::detail {
namespace {

// A count that is missing, negative or not a whole number reads as 0, so odd usage figures don't
// make a good reply fail.
long long count(const Json& object, const char* key)
{
    // The const operator[] of this library must not be given a missing key, hence the contains()
    // before each such read here and below.
    if (!object.is_object() || !object.contains(key)) return 0;
    const Json& v = object[key];
    if (v.is_number_integer()) return std::max<long long>(0, v.get<long long>());
    if (v.is_number_unsigned())
        return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1ULL << 62));
    return 0;
}

// dump() that doesn't throw on text that isn't UTF-8: each ill-formed sequence becomes U+FFFD.
std::string jsonText(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view trimmed(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Json chatMessages(const std::string& instructions, const std::string& prompt)
{
    return chatMessages(instructions, {}, prompt);
}

// The order is the conversation's own: with instructions and one past turn the roles run system,
// user, assistant, user. Empty instructions add no system message, and the new prompt comes last.
Json chatMessages(const std::string& instructions, std::span<const ChatTurn> history,
                  const std::string& prompt)
{
    Json messages = Json::array();
    if (!instructions.empty()) messages.push_back({{"role", "system"}, {"content", instructions}});
    for (const ChatTurn& turn : history) {
        messages.push_back({{"role", "user"}, {"content", turn.user}});
        messages.push_back({{"role", "assistant"}, {"content", turn.assistant}});
    }
    messages.push_back({{"role", "user"}, {"content", prompt}});
    return messages;
}

Json chatBody(const std::string& model, Json messages)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = std::move(messages);
    return body;
}

// An exception while writing, a failed allocation included, becomes an error here instead of
// reaching the caller.
Result<std::string> requestText(const Json& body, std::string_view server)
{
    try {
        return jsonText(body);
    } catch (const std::exception& ex) {
        return Error::badInput("Couldn't write the request to the model server at " + std::string(server) +
                               ": " + ex.what());
    }
}

Error unreadableError(std::string_view server, std::string_view what, std::string_view why)
{
    return Error::badInput(serverSubject(server) + " sent " + std::string(what) +
                           " that couldn't be read: " + std::string(why));
}

Error reportedError(std::string_view server, std::string_view errorText, const Secrets& secrets)
{
    return Error::refused(serverSubject(server) + " reported an error: " + serverMessage(errorText, secrets));
}

// A bound that was passed also gives a discarded value, so the specific reasons are tested before
// the general one. Valid JSON such as `[1]` is refused too, and callers can count on an object.
Result<Json> parseReply(std::string_view body, std::string_view what, std::string_view server)
{
    bool tooDeep = false;
    bool tooMany = false;
    std::string tooLarge;
    Json parsed = parseBoundedJson<Json>(body, &tooDeep, &tooLarge, &tooMany);
    const std::string reply = "a reply to " + std::string(what);
    if (tooDeep)
        return unreadableError(server, reply,
                               "it nests values more than " + std::to_string(kMaxJsonDepth) + " levels deep");
    if (tooMany) return unreadableError(server, reply, tooManyValues("it"));
    if (!tooLarge.empty()) return unreadableError(server, reply, numberPastDoubles("it", tooLarge));
    if (parsed.is_discarded() || !parsed.is_object())
        return unreadableError(server, reply, "it isn't a JSON object");
    return parsed;
}

// Content or tool calls that are absent or null pass: a message that calls tools may have no text.
std::optional<Error> messageShapeError(const Json& message, std::string_view what, std::string_view server)
{
    if (message.contains("content") && !message["content"].is_null() && !message["content"].is_string())
        return unreadableError(server, what, "the message content isn't text");
    if (message.contains("tool_calls") && !message["tool_calls"].is_null() &&
        !message["tool_calls"].is_array())
        return unreadableError(server, what, "its tool calls aren't a list");
    return std::nullopt;
}

// An error is looked for first, since a reply that reports one may have no choices. "error": null
// doesn't count as one. Only the first choice is read, and its message is returned as a copy that
// doesn't depend on `reply`.
Result<Json> replyMessage(const Json& reply, std::string_view server, const Secrets& secrets)
{
    if (reply.contains("error") && !reply["error"].is_null())
        return reportedError(server, jsonText(reply), secrets);
    if (!reply.contains("choices") || !reply["choices"].is_array() || reply["choices"].empty())
        return unreadableError(server, "a reply", "it has no choices");
    const Json& choice = reply["choices"][0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object())
        return unreadableError(server, "a reply", "its choice has no message");
    if (auto error = messageShapeError(choice["message"], "a reply", server)) return *error;
    return choice["message"];
}

std::string messageText(const Json& message)
{
    if (message.contains("content") && message["content"].is_string())
        return message["content"].get<std::string>();
    return {};
}

// No result means that the server sent no usage object; an object without the counts gives zeros
// instead.
std::optional<Usage> readUsage(const Json& reply)
{
    if (!reply.is_object() || !reply.contains("usage") || !reply["usage"].is_object()) return std::nullopt;
    const Json& u = reply["usage"];
    Usage usage;
    usage.inputTokens = count(u, "prompt_tokens");
    usage.outputTokens = count(u, "completion_tokens");
    if (u.contains("prompt_tokens_details"))
        usage.cachedInputTokens = count(u["prompt_tokens_details"], "cached_tokens");
    return usage;
}

std::string instructionsWithSchema(const std::string& instructions, const Json& schema)
{
    std::string text = instructions;
    if (!text.empty()) text += "\n\n";
    text += "Reply with only a JSON value that conforms to this JSON schema:\n";
    text += jsonText(schema);
    return text;
}

// Works byte by byte and stops at 64: "Order item" becomes "Order_item", and an "é" in UTF-8,
// being two bytes, becomes "__". Different names can therefore end up the same.
std::string schemaName(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (out.size() == 64) break;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        out.push_back(ok ? c : '_');
    }
    return out.empty() ? "Output" : out;
}

Result<wire::Value> parseModelJson(std::string_view text)
{
    std::string_view t = trimmed(text);
    // Unwraps a reply that is one fenced block, dropping the opening line with its language word.
    // If the opening fence is the only one, rfind finds it again at 0, before the first line's
    // end, and the text stays as it is. A fence after other text isn't unwrapped.
    if (t.rfind("```", 0) == 0) {
        const auto firstLine = t.find('\n');
        const auto close = t.rfind("```");
        if (firstLine != std::string_view::npos && close > firstLine)
            t = trimmed(t.substr(firstLine + 1, close - firstLine - 1));
    }
    // Read keeping each number's text: what the model wrote goes on to the next agent, a tool and the
    // result as it wrote it. A key given twice keeps its last value at its first place.
    // The reading stops where the nesting passes the bound, however deep the reply goes on.
    std::size_t depth = 0;
    Result<wire::Value> parsed = wire::parseJsonAsWritten(t, wire::RepeatedKeys::lastCounts, &depth,
                                                          static_cast<std::size_t>(kMaxJsonDepth));
    // Tested before the parse result, because stopping at the bound would otherwise be reported as
    // invalid JSON.
    if (depth > static_cast<std::size_t>(kMaxJsonDepth))
        return Error::badInput("The model's reply is nested too deeply: it nests values more than " +
                               std::to_string(kMaxJsonDepth) + " levels deep, the most that is read");
    // Kept apart from the error below, which would blame the model's text for a lack of memory.
    if (!parsed && isOutOfMemory(parsed.error()))
        return outOfMemoryError("The model's reply",
                                "ask for a shorter answer, or close other programs, then try again");
    // The model itself never sees a secret, so its reply has none to hide.
    if (!parsed) return Error::badInput("The model's reply isn't valid JSON: " + serverMessage(text, {}));
    return parsed;
}

}  // namespace lumisk::llm::detail
