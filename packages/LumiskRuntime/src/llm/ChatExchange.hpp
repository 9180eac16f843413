#pragma once
// One chat-completions request of a ModelClient, shared by its plain, guided and tool-calling answers.

#include <string_view>
#include <utility>

#include "llm/HttpTransport.hpp"
#include "llm/JsonValue.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"

namespace lumisk::llm::detail {

// The configuration's secrets (secretsOf): its API key, and the credentials and query of its URLs.
Secrets secretsOf(const ModelConfiguration& configuration);

// POST `body` to `url`, the chat server's chat-completions endpoint (endpointURL): the reply read as a
// JSON object, or the error. `secrets` are the configuration's, `server` its chat server as
// messages show it.
Result<Json> postChat(const ModelConfiguration& configuration, const Secrets& secrets, const std::string& url,
                      const std::string& server, const Json& body, const CancelToken& cancel);

// One call of the client, `call()`: its request is built from what the caller holds already, so what
// runs out of memory there is the server's reply (its text, the values it holds, what is made of
// them), and the call fails with replyTooLargeForMemory(server) rather than throwing.
template <class Call>
auto readingReply(std::string_view server, Call&& call) -> decltype(call())
{
    using Out = decltype(call());
    return unlessOutOfMemory(std::forward<Call>(call),
                             [server]() -> Out { return replyTooLargeForMemory(server); });
}

}  // namespace lumisk::llm::detail
