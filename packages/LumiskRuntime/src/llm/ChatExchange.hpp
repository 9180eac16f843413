#pragma once
// One chat-completions request of a ModelClient, shared by its plain, guided and tool-calling answers.

#include "llm/JsonValue.hpp"
#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"

namespace lumisk::llm::detail {

// The error with every occurrence of the configured API key replaced by "[redacted]": a server may
// echo the header back in its error text.
Error redacted(const ModelConfiguration& configuration, Error error);

// POST {base}/chat/completions with `body`: the reply read as a JSON object, or the error (redacted).
Result<Json> postChat(const ModelConfiguration& configuration, const Json& body, const CancelToken& cancel);

}  // namespace lumisk::llm::detail
