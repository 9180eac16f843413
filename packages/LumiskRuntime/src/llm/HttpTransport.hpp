#pragma once
// One HTTP exchange with the model server over libcurl, with the timeouts, the reply-size cap and the
// error wording the model client promises. Thread-safe: every call uses its own curl handle.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumisk/core/CancelToken.hpp"
#include "lumisk/core/Error.hpp"
#include "lumisk/llm/ModelClient.hpp"

namespace lumisk::llm::detail {

// What no error may show (secretsOf), looked for in what a server sends back only: the studio's own words
// never hold a secret, since a URL in a message is shown without its user, password and query
// (displayURL). `texts`, longest first, count wherever they occur whole: the API key, and each server
// URL's credentials and query. `encoded` are the Basic credentials libcurl sends for a URL's user and
// password, in Base64: a server may echo them whole or cut, so a run of Base64 characters holding any
// piece of one counts. `kept` are texts that every message may show (the model names, the servers'
// addresses): a secret inside one of them in a server's text doesn't count, since the message would
// hold it anyway.
struct Secrets {
    std::vector<std::string> texts;
    std::vector<std::string> encoded;
    std::vector<std::string> kept;
};

struct HttpRequest {
    std::string url;
    std::optional<std::string> jsonBody;  // POST with this body when present, else GET
    std::string bearerToken;              // Authorization header when not empty
    std::string serverName;               // shown in errors: the base URL's displayURL
    Secrets secrets;                      // a server's text that holds one is left out of errors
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
// reply over the cap, a reply cut off, a reply that runs out of memory and a cancelled request are.
// Another exception thrown by onBodyPiece ends the exchange and is thrown again once libcurl is done
// with it (never through libcurl's own frames).
Result<HttpResponse> performHttp(const HttpRequest& request);

// "The model server at <server>": how every error about a server's answer begins, so that a user with
// more than one server (chat and embeddings, say) knows which one to look at. `server` is a displayURL.
std::string serverSubject(std::string_view server);

// "The model server at <server> answered 401 Unauthorized: <message>", the message taken from an
// OpenAI-style error body (or the raw body) as serverMessage gives it; the status's own words are kept
// in it too ("Internal Server Error" on a proxy's error page).
Error httpStatusError(long status, std::string_view body, std::string_view server, const Secrets& secrets);

// "The model server at <server> sent a reply that was cut off".
Error cutOffError(std::string_view server);

// "The request to the model server at <server> was cancelled".
Error cancelledError(std::string_view server);

// "The reply of the model server at <server> needs more memory than this program may use — …": a reply
// within the size cap whose reading (its text, the values it holds) ran out of memory.
Error replyTooLargeForMemory(std::string_view server);

// How many characters of a server's text an error shows.
inline constexpr std::size_t kServerTextLimit = 300;

// The server message of an error body, control characters as spaces, escaped as every message escapes
// outside text (text::quotedValue, without marks) and cut to kServerTextLimit characters; or
// llm::kServerTextLeftOut when it holds a secret (holdsSecret), looked for in the whole text before any cut.
// Every server text an error quotes goes through here.
std::string serverMessage(std::string_view body, const Secrets& secrets);

// serverMessage's text, and whether it is llm::kServerTextLeftOut: a sentence of its own, which a message
// can't embed where it would quote the server's text ("the server sent …").
struct ServerText {
    std::string text;
    bool leftOut = false;
};
ServerText serverText(std::string_view body, const Secrets& secrets);

// Whether `text`, which a server sent, holds a secret: an occurrence of one of the texts outside the
// kept texts, or a run of Base64 characters that holds a piece of an encoded one. A secret of one or two
// characters counts only where it stands as a word or a value of its own, with no letter or digit beside
// it ("a:b@host", "password=b", "b"), not inside other words ("llama3-8b-instruct").
bool holdsSecret(std::string_view text, const Secrets& secrets);

// The secrets of a configuration: `apiKey`, and for each URL its "user:password@", its password and its
// query, and the Base64 of "user:password" (of "user:" for a user alone) that libcurl sends for them;
// kept are each URL's displayURL, its host, its host and port, and those with its path. Empty texts are
// left out.
Secrets secretsOf(std::string_view apiKey, std::initializer_list<std::string_view> urls);

// The URL of `endpoint` ("/chat/completions") on the server at `base`: the endpoint goes at the end of
// base's path, before its query ("http://h/v1?key=k" gives "http://h/v1/chat/completions?key=k"). An
// address the parser refuses is joined as written, for the transport to refuse.
std::string endpointURL(std::string_view base, std::string_view endpoint);

// How an error names a server: scheme, host, port and path as libcurl's URL parser reads them, never
// the user, the password or the query ("http://alice:pw@127.0.0.1:8080/v1/@x?key=1" is
// "http://127.0.0.1:8080/v1/@x"). An address the parser refuses shows only its scheme, unless it holds
// nothing that could be a secret.
std::string displayURL(std::string_view url);

}  // namespace lumisk::llm::detail
