#pragma once
// One HTTP exchange with the model server over libcurl, with the timeouts, the reply-size cap and the
// error wording the model client promises. Thread-safe: every call uses its own curl handle.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"

namespace lumisk::llm::detail {

struct HttpRequest {
    std::string url;
    std::optional<std::string> jsonBody;  // POST with this body when present, else GET
    std::string bearerToken;              // Authorization header when not empty
    std::string serverName;               // shown in errors: the base URL without credentials
    double connectTimeoutSeconds = 10;
    double idleTimeoutSeconds = 300;
    std::optional<double> totalTimeoutSeconds;
    std::string deadlineSetting;  // the setting named when totalTimeoutSeconds runs out
    CancelToken cancel;           // ends the exchange with a `cancelled` error
    std::size_t maxReplyBytes = 32u * 1024u * 1024u;

    // When set and the server answers 2xx, the body goes here piece by piece instead of into the
    // response; returning an Error ends the exchange with that error.
    std::function<std::optional<Error>(std::string_view piece)> onBodyPiece;
};

struct HttpResponse {
    long status = 0;
    std::string body;         // empty when onBodyPiece took it
    std::string contentType;  // the Content-Type header; empty when there was none
};

// Performs the exchange. An HTTP error status is not an error here; transport failures, timeouts, a
// reply over the cap, a reply cut off and a cancelled request are.
Result<HttpResponse> performHttp(const HttpRequest& request);

// "The model server at <server>": how every error about a server's answer begins, so that a user with
// more than one server (chat and embeddings, say) knows which one to look at. `server` is a displayURL.
std::string serverSubject(std::string_view server);

// "The model server at <server> answered 401 Unauthorized: <message>", the message taken from an
// OpenAI-style error body (or the raw body) and cut to about 300 characters.
Error httpStatusError(long status, std::string_view body, std::string_view server);

// "The model server at <server> sent a reply that was cut off".
Error cutOffError(std::string_view server);

// "The request to the model server at <server> was cancelled".
Error cancelledError(std::string_view server);

// The server message of an error body, cut to about 300 characters, control characters as spaces.
std::string serverMessage(std::string_view body);

// A URL without "user:password@" (a password may hold '@'; everything up to the host's last one goes).
std::string displayURL(std::string_view url);

// The "user:password@" of a URL; empty when it has none.
std::string_view urlCredentials(std::string_view url);

}  // namespace lumisk::llm::detail
