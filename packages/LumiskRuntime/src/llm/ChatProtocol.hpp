#pragma once
// The OpenAI chat-completions shapes the client sends and reads, kept apart from the HTTP plumbing.
// Pure functions over JSON values.

#include <optional>
#include <string>
#include <string_view>

#include "llm/HttpTransport.hpp"
#include "llm/JsonValue.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ModelClient.hpp"

namespace lumisk::llm::detail {

// [{"role":"system","content":instructions}, {"role":"user","content":prompt}]; the system message is
// left out when the instructions are empty.
Json chatMessages(const std::string& instructions, const std::string& prompt);
// The same with the earlier turns of a conversation, each a user and an assistant message, between the
// system message and the prompt.
Json chatMessages(const std::string& instructions, std::span<const ChatTurn> history,
                  const std::string& prompt);

// {"model":model,"messages":messages}.
Json chatBody(const std::string& model, Json messages);

// Errors name the server they are about (`server`, a displayURL), as the transport's do.

// The JSON text of a request body. Text that isn't UTF-8 (a stray byte in a file name or a chunk) goes
// out with U+FFFD in place of each ill-formed sequence, as the studio shows it; a body that can't be
// written at all is an error, never an exception, so the call fails like any other failed request.
Result<std::string> requestText(const Json& body, std::string_view server);

// "The model server at <server> sent <what> that couldn't be read: <why>".
Error unreadableError(std::string_view server, std::string_view what, std::string_view why);

// "The model server at <server> reported an error: <its message>", for an error object in a 2xx reply
// or in a stream; the message as serverMessage gives it.
Error reportedError(std::string_view server, std::string_view errorText, const Secrets& secrets);

// Parses a reply body as JSON; an error names the request it answered ("a chat request").
Result<Json> parseReply(std::string_view body, std::string_view what, std::string_view server);

// A message (or a streamed delta) whose content is neither text nor null, or whose tool calls are
// no list: another protocol than ours, named as such rather than read as an empty answer. `what` is
// what carried it ("a reply", "a stream").
std::optional<Error> messageShapeError(const Json& message, std::string_view what, std::string_view server);

// choices[0].message of a chat-completion reply.
Result<Json> replyMessage(const Json& reply, std::string_view server, const Secrets& secrets);

// The text of a message: its "content" when it is a string, else empty.
std::string messageText(const Json& message);

// Usage from a reply's "usage" object; nothing when absent or not an object.
std::optional<Usage> readUsage(const Json& reply);

// The schema text appended to the instructions of a schema-guided request.
std::string instructionsWithSchema(const std::string& instructions, const Json& schema);

// A schema name servers accept: [A-Za-z0-9_-], at most 64 characters, "Output" when empty.
std::string schemaName(std::string_view name);

// The JSON value in a model's reply text, allowing for a ```json fence around it, as a value tree
// whose numbers keep the model's texts (wire::parseJsonAsWritten). Fails (badInput) when the text
// isn't JSON or nests more than kMaxJsonDepth levels.
Result<wire::Value> parseModelJson(std::string_view text);

}  // namespace lumisk::llm::detail
