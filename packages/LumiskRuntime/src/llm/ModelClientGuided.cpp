// Schema-guided answers and the tool-calling loop of ModelClient.
#include <algorithm>
#include <cctype>

#include "llm/ChatExchange.hpp"
#include "llm/ChatProtocol.hpp"
#include "llm/HttpTransport.hpp"
#include "lumisk/llm/ModelClient.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::llm {

using namespace detail;

namespace {

// Only text is folded to lower case, so word must be given in lower case already:
// "Response_Format" in text matches "response_format", but a word holding a capital would match
// nothing.
bool mentions(std::string_view text, std::string_view word)
{
    std::string lowered(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes past ASCII have where char is signed.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lowered.find(word) != std::string::npos;
}

// A server that can't do json_schema says so with a client error that names the field.
bool refusesJsonSchema(const Error& error)
{
    if (error.category() != Error::Category::refused) return false;
    const std::string& m = error.message();
    // The status is looked for in the message's wording, with a space before the number, so this
    // test depends on how the transport phrases its errors.
    const bool clientError = m.find(" 400") != std::string::npos || m.find(" 422") != std::string::npos ||
                             m.find(" 501") != std::string::npos;
    // Both halves are needed: a 400 that names neither field is some other refusal, and asking
    // again without the schema wouldn't help it.
    return clientError && (mentions(m, "response_format") || mentions(m, "json_schema"));
}

}  // namespace

Result<wire::Value> ModelClient::respondWithSchema(const std::string& instructions, const std::string& prompt,
                                                   const std::string& name, const wire::Value& schema,
                                                   const CancelToken& cancel) const
{
    return respondWithSchema(instructions, {}, prompt, name, schema, cancel);
}

// Sends the request once with the full schema and at most once more with plain JSON mode. The
// schema is also written into the instructions, so the model still sees the wanted shape after the
// fallback. The reply is only parsed here: whether it fits the schema is left to the caller.
Result<wire::Value> ModelClient::respondWithSchema(const std::string& instructions,
                                                   std::span<const ChatTurn> history,
                                                   const std::string& prompt, const std::string& name,
                                                   const wire::Value& schema, const CancelToken& cancel) const
{
    // The return type is spelled out because the lambda returns both errors and values, which
    // would otherwise not deduce to one type.
    return readingReply(chatServer_, [&]() -> Result<wire::Value> {
        auto model = chatModel(cancel);
        if (!model) return model.error();
        const Json schemaJson = jsonOf(schema);
        const Json messages = chatMessages(instructionsWithSchema(instructions, schemaJson), history, prompt);

        Json body = chatBody(*model, messages);
        body["response_format"] = {
            {"type", "json_schema"},
            {"json_schema", {{"name", schemaName(name)}, {"schema", schemaJson}, {"strict", true}}}};
        auto reply = postChat(configuration_, *secrets_, chatURL_, chatServer_, body, cancel);
        // Every other failure skips the second request and is returned below as it came.
        if (!reply && refusesJsonSchema(reply.error())) {
            if (log_) log_("The model server refused a JSON schema; asking for a JSON object instead.");
            // The assignment replaces the whole response_format, name and schema included; the
            // model and messages in body stay as they were for the second request.
            body["response_format"] = {{"type", "json_object"}};
            reply = postChat(configuration_, *secrets_, chatURL_, chatServer_, body, cancel);
        }
        if (!reply) return reply.error();
        auto message = replyMessage(*reply, chatServer_, *secrets_);
        if (!message) return message.error();
        return parseModelJson(messageText(*message));
    });
}

// Each pass posts the whole conversation so far. A reply without tool calls ends the run;
// otherwise the calls are run and their outputs appended for the next pass. A tool's ordinary
// failure becomes text the model can react to, while a failed request, a cancellation or lack of
// memory ends the run with an error.
Result<ToolRunOutcome> ModelClient::respondWithTools(const std::string& instructions,
                                                     const std::string& prompt,
                                                     const std::vector<ModelTool>& tools,
                                                     const CancelToken& cancel) const
{
    return readingReply(chatServer_, [&]() -> Result<ToolRunOutcome> {
        auto model = chatModel(cancel);
        if (!model) return model.error();

        Json toolList = Json::array();
        for (const ModelTool& tool : tools)
            toolList.push_back({{"type", "function"},
                                {"function",
                                 {{"name", tool.name},
                                  {"description", tool.description},
                                  {"parameters", jsonOf(tool.parameters)}}}});

        Json messages = chatMessages(instructions, prompt);
        ToolRunOutcome outcome;
        for (;;) {
            Json body = chatBody(*model, messages);
            // The field is left out, not sent as an empty array, when there are no tools.
            if (!toolList.empty()) body["tools"] = toolList;
            auto reply = postChat(configuration_, *secrets_, chatURL_, chatServer_, body, cancel);
            if (!reply) return reply.error();
            auto message = replyMessage(*reply, chatServer_, *secrets_);
            if (!message) return message.error();
            // Overwritten in each round, so the outcome holds the text of the last reply only,
            // also when the round cap ends the loop.
            outcome.content = messageText(*message);

            // Points into message, which lives until the end of this pass; a missing, non-array or
            // empty tool_calls leaves it null and counts as a final answer.
            const Json* calls = nullptr;
            if (message->contains("tool_calls") && (*message)["tool_calls"].is_array() &&
                !(*message)["tool_calls"].empty())
                calls = &(*message)["tool_calls"];
            if (!calls) return outcome;
            // Checked after the reply and before its calls run. With maxToolRounds at 2, two
            // rounds of tools run, and a third reply that still asks for tools is returned with
            // its calls not run; with 0, no tool ever runs.
            if (outcome.rounds >= configuration_.maxToolRounds) {
                outcome.hitRoundCap = true;
                if (log_)
                    log_("The tool loop stopped after " + std::to_string(outcome.rounds) +
                         " rounds; the answer is the model's last reply.");
                return outcome;
            }

            // The assistant's message with its calls has to come before the tool messages that
            // answer them, since each of those refers back to a call by its id.
            Json assistant = Json::object();
            assistant["role"] = "assistant";
            assistant["content"] = message->contains("content") ? (*message)["content"] : Json(nullptr);
            assistant["tool_calls"] = *calls;
            messages.push_back(std::move(assistant));

            int index = 0;
            for (const Json& call : *calls) {
                // Tested before each call, so a cancelled run starts no further handler even in
                // the middle of a round.
                if (cancel.isCancelled()) return cancelledError(chatServer_);
                ++index;
                // Used when the call brings no text id: the second call of the first round becomes
                // "call_1_2", distinct across rounds and calls.
                std::string id = "call_" + std::to_string(outcome.rounds + 1) + "_" + std::to_string(index);
                if (call.is_object() && call.contains("id") && call["id"].is_string())
                    id = call["id"].get<std::string>();
                // A malformed call isn't dropped: it becomes an empty object, so its name reads as
                // "" and it still gets an answer below.
                const Json function =
                    call.is_object() && call.contains("function") ? call["function"] : Json::object();
                const std::string toolName =
                    function.is_object() && function.contains("name") && function["name"].is_string()
                        ? function["name"].get<std::string>()
                        : "";

                std::string output;
                // Names are compared exactly, case included, and the first of two tools with the
                // same name wins.
                const auto tool = std::find_if(tools.begin(), tools.end(),
                                               [&](const ModelTool& t) { return t.name == toolName; });
                // Arguments given as text are the model's own JSON: read as its reply is read, each number
                // keeping its text (1e400 and a 30-digit id reach the handler as the model wrote them).
                wire::Value arguments = wire::Object{};
                bool argumentsOk = true;
                // Missing arguments, or an empty text, leave the empty object set above, so a tool
                // without parameters can be called either way.
                if (function.is_object() && function.contains("arguments")) {
                    const Json& raw = function["arguments"];
                    if (raw.is_string()) {
                        const std::string& text = raw.get_ref<const std::string&>();
                        if (!text.empty()) {
                            Result<wire::Value> parsed = parseModelJson(text);
                            // Valid JSON isn't enough: "[1]" parses but isn't an object, so the
                            // handler isn't called.
                            argumentsOk = parsed && parsed->isObject();
                            if (argumentsOk) arguments = std::move(*parsed);
                        }
                    } else {
                        // Arguments sent directly as a JSON object, not as text, are accepted too.
                        argumentsOk = raw.is_object();
                        if (argumentsOk) arguments = toValue(raw);
                    }
                }
                if (tool == tools.end()) {
                    output = "Error: there is no tool named \"" + toolName + "\".";
                } else if (!argumentsOk) {
                    output = "Error: the arguments must be a JSON object.";
                } else {
                    // Counts the calls that get past both checks, including those whose handler
                    // fails or is absent, but not unknown tools or bad arguments.
                    ++outcome.toolCalls;
                    // The handler's own work is no part of the reply: out of memory there, the
                    // call fails naming the tool.
                    auto result = unlessOutOfMemory(
                        [&] {
                            return tool->handler ? tool->handler(arguments)
                                                 : Result<std::string>(std::string());
                        },
                        [&]() -> Result<std::string> {
                            return outOfMemoryError("The tool " + text::quotedName(toolName),
                                                    "close other programs, then try again");
                        });
                    // Only lack of memory ends the run here; any other handler error goes to the
                    // model as "Error: ..." text.
                    if (!result && isOutOfMemory(result.error())) return result.error();
                    output = result ? *result : "Error: " + result.error().message();
                }
                messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", output}});
            }
            // One round per reply with calls, however many calls it held.
            ++outcome.rounds;
        }
    });
}

}  // namespace lumisk::llm
