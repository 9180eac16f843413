#include "llm/HttpTransport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "llm/BoundedJson.hpp"
#include "lumisk/core/DeepStack.hpp"
#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::llm::detail {
namespace {

using Clock = std::chrono::steady_clock;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long millis(double seconds)
{
    return static_cast<long>(std::ceil(std::max(seconds, 0.001) * 1000.0));
}

std::string secondsText(double seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, seconds == std::floor(seconds) ? "%.0f s" : "%.1f s", seconds);
    return buf;
}

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// `url` in libcurl's URL parser as CURLOPT_URL reads it (an address without a scheme is taken as http);
// null when the parser refuses it.
URLHandle parsedURL(std::string_view url)
{
    URLHandle handle(curl_url(), &curl_url_cleanup);
    const std::string text(url);
    if (handle && curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        handle.reset();
    return handle;
}

std::string urlPart(CURLU* handle, CURLUPart part)
{
    std::string text;
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) == CURLUE_OK && value) text = value;
    curl_free(value);
    return text;
}

// The parts of a URL as libcurl reads it, so that what an error shows is what the transport talks to.
struct URLParts {
    bool parsed = false;
    std::string scheme, user, password, options, host, port, path, query;
};

URLParts urlParts(std::string_view url)
{
    URLParts parts;
    const URLHandle handle = parsedURL(url);
    if (!handle) return parts;
    parts.parsed = true;
    parts.scheme = urlPart(handle.get(), CURLUPART_SCHEME);
    parts.user = urlPart(handle.get(), CURLUPART_USER);
    parts.password = urlPart(handle.get(), CURLUPART_PASSWORD);
    parts.options = urlPart(handle.get(), CURLUPART_OPTIONS);
    parts.host = urlPart(handle.get(), CURLUPART_HOST);
    parts.port = urlPart(handle.get(), CURLUPART_PORT);
    parts.path = urlPart(handle.get(), CURLUPART_PATH);
    parts.query = urlPart(handle.get(), CURLUPART_QUERY);
    return parts;
}

bool isLoopbackURL(std::string_view url)
{
    const std::string host = urlParts(url).host;
    return host.rfind("127.", 0) == 0 || host == "localhost" || host == "[::1]";
}

std::string urlDecoded(std::string_view text)
{
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!decoded) return std::string(text);
    std::string out(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return out;
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// How many characters of an encoded secret make a piece that counts as the secret: one Base64 group, three
// bytes of the credentials.
constexpr std::size_t kEncodedPiece = 4;

// The piece of kEncodedPiece characters at `at` as one number.
std::uint32_t encodedPiece(std::string_view text, std::size_t at)
{
    std::uint32_t piece = 0;
    for (std::size_t i = 0; i < kEncodedPiece; ++i)
        piece = (piece << 8) | static_cast<unsigned char>(text[at + i]);
    return piece;
}

// Whether a run of Base64 characters in `text` holds a piece of an encoded secret: a server may cut the
// credentials anywhere.
bool holdsEncodedPiece(std::string_view text, const std::vector<std::string>& encoded)
{
    std::vector<std::uint32_t> pieces;
    for (const std::string& secret : encoded)
        for (std::size_t at = 0; at + kEncodedPiece <= secret.size(); ++at)
            pieces.push_back(encodedPiece(secret, at));
    std::sort(pieces.begin(), pieces.end());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && isBase64Char(text[end])) ++end;
        if (end == at) {
            ++at;
            continue;
        }
        const std::string_view run(text.data() + at, end - at);
        for (std::size_t i = 0; i + kEncodedPiece <= run.size(); ++i)
            if (std::binary_search(pieces.begin(), pieces.end(), encodedPiece(run, i))) return true;
        at = end;
    }
    return false;
}

// A secret of this many characters or fewer (a password "b") is as likely a piece of an ordinary
// word ("llama3-8b-instruct") as an echo of itself: it goes only where it stands as a word of its own.
constexpr std::size_t kShortSecretScalars = 2;

bool isShortSecret(std::string_view secret)
{
    if (!text::isValidUtf8(secret)) return false;  // no characters to tell words by: it goes everywhere
    std::size_t scalars = 0;
    for (std::size_t at = 0; at < secret.size() && scalars <= kShortSecretScalars; ++scalars)
        text::nextScalar(secret, at);
    return scalars <= kShortSecretScalars;
}

// Whether the `size` bytes at `at` of `text` stand as a word or a value of their own: no letter or
// digit of any script right before or right after them. Every other character parts words:
// punctuation of a URL ("a:b@host", "?key=b&"), quotes, spaces, hyphens, underscores, symbols.
bool standsAlone(std::string_view text, std::size_t at, std::size_t size)
{
    if (at > 0) {
        std::size_t before = at - 1;
        while (before > 0 && at - before < 4 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80)
            --before;
        std::size_t end = before;
        const char32_t c = text::nextScalar(text, end);
        if (end == at && text::isTermCharacter(c)) return false;
    }
    if (at + size < text.size()) {
        std::size_t after = at + size;
        if (text::isTermCharacter(text::nextScalar(text, after))) return false;
    }
    return true;
}

bool isMarkup(std::string_view body)
{
    const auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && body[first] == '<';
}

std::string lowerASCII(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What a person would read on an HTML error page (a proxy's "502 Bad Gateway"): its title, or else
// its text without the tags.
std::string markupText(std::string_view body)
{
    const std::string lower = lowerASCII(body.substr(0, 64 * 1024));
    if (const auto open = lower.find("<title>"); open != std::string::npos)
        if (const auto close = lower.find("</title>", open); close != std::string::npos)
            return std::string(body.substr(open + 7, close - open - 7));
    std::string text;
    bool inTag = false;
    for (char c : body.substr(0, 64 * 1024)) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text.push_back(c);
    }
    return text;
}

const char* reasonPhrase(long status)
{
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

struct Exchange {
    const HttpRequest* request = nullptr;
    CURL* curl = nullptr;
    long status = 0;
    std::string body;
    std::size_t received = 0;
    Clock::time_point lastActivity = Clock::now();
    std::optional<Error> failure;  // why a callback ended the transfer
    std::exception_ptr thrown;     // what a callback threw, thrown again after libcurl returns
};

size_t receive(Exchange* ex, char* data, size_t n);

// No exception may pass through libcurl's frames: the reply's pieces are taken here, and whatever
// taking one throws ends the transfer instead.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    bool outOfMemory = false;
    try {
        return receive(ex, data, size * count);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (const std::length_error&) {
        outOfMemory = true;
    } catch (...) {
        ex->thrown = std::current_exception();
    }
    ex->body = std::string();  // what was taken of the reply goes before the error is worded
    if (outOfMemory) {
        try {
            ex->failure = replyTooLargeForMemory(ex->request->serverName);
        } catch (...) {
            ex->thrown = std::current_exception();
        }
    }
    return 0;
}

size_t receive(Exchange* ex, char* data, size_t n)
{
    if (ex->request->cancel.isCancelled()) {
        ex->failure = cancelledError(ex->request->serverName);
        return 0;
    }
    ex->lastActivity = Clock::now();
    ex->received += n;
    if (ex->received > ex->request->maxReplyBytes) {
        ex->failure = Error::badInput(serverSubject(ex->request->serverName) + " sent a reply larger than " +
                                      std::to_string(ex->request->maxReplyBytes / (1024 * 1024)) +
                                      " MiB, which was refused");
        return 0;
    }
    if (ex->status == 0) curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &ex->status);
    const bool success = ex->status >= 200 && ex->status < 300;
    if (success && ex->request->onBodyPiece) {
        if (auto error = ex->request->onBodyPiece(std::string_view(data, n))) {
            ex->failure = std::move(*error);
            return 0;
        }
    } else {
        ex->body.append(data, n);
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* ex = static_cast<Exchange*>(user);
    if (ex->request->cancel.isCancelled()) {
        ex->failure = cancelledError(ex->request->serverName);
        return 1;
    }
    curl_off_t connectTime = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    if (connectTime == 0) {  // still connecting: the connect timeout governs
        ex->lastActivity = Clock::now();
        return 0;
    }
    const double idle = std::chrono::duration<double>(Clock::now() - ex->lastActivity).count();
    if (idle > ex->request->idleTimeoutSeconds) {
        ex->failure = Error::unreachable(serverSubject(ex->request->serverName) +
                                         " stopped answering: nothing received for " +
                                         secondsText(ex->request->idleTimeoutSeconds))
                          .withTimeoutSetting("LUMISK_MODEL_IDLE_TIMEOUT");
        return 1;
    }
    return 0;
}

Error transportError(CURLcode code, const Exchange& ex, const char* curlDetail)
{
    const std::string& server = ex.request->serverName;
    // libcurl's own words may quote what it was given or what the server said: outside text, looked
    // through for secrets as a server's is.
    const ServerText said = serverText(curlDetail, ex.request->secrets);
    const std::string& detail = said.text;
    const std::string prefix = "Couldn't reach the model server at " + server + ": ";
    curl_off_t connectTime = 0;
    curl_easy_getinfo(ex.curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    switch (code) {
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(ex.curl, CURLINFO_OS_ERRNO, &osError);
            const char* why = osError == ECONNREFUSED   ? "connection refused"
                              : osError == EHOSTUNREACH ? "the host is unreachable"
                              : osError == ENETUNREACH  ? "the network is unreachable"
                                                        : "couldn't connect";
            return Error::unreachable(prefix + why);
        }
        case CURLE_COULDNT_RESOLVE_HOST:
            // libcurl looks a name up on a thread of its own, which a limit on threads refuses.
            if (detail.find("thread failed to start") != std::string::npos)
                return Error::unreachable(prefix +
                                          "the system refused the thread that looks up its host name " +
                                          std::string(kThreadLimitReached));
            return Error::unreachable(prefix + "the host name couldn't be resolved");
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Error::unavailable("The model server address " + server + " isn't a valid URL");
        case CURLE_OPERATION_TIMEDOUT: {
            if (connectTime == 0)
                return Error::unreachable(prefix + "no connection within " +
                                          secondsText(ex.request->connectTimeoutSeconds));
            std::string text =
                serverSubject(server) +
                (ex.received == 0 ? " didn't answer within " : " didn't finish its reply within ") +
                secondsText(ex.request->totalTimeoutSeconds.value_or(0));
            if (ex.request->deadlineSetting.empty()) return Error::unreachable(std::move(text));
            text += " (raise " + ex.request->deadlineSetting + " if it needs longer)";
            return Error::unreachable(std::move(text)).withTimeoutSetting(ex.request->deadlineSetting);
        }
        case CURLE_GOT_NOTHING:
            return Error::unreachable(serverSubject(server) + " closed the connection without answering");
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
            return cutOffError(server);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            // A sentence left out can't stand in parentheses as what failed.
            return Error::unreachable(prefix + "the secure connection failed" +
                                      (said.leftOut ? "; " + detail : " (" + detail + ")"));
        default:
            return Error::unreachable(prefix + (detail.empty() ? curl_easy_strerror(code) : detail));
    }
}

// How long a wait for the server goes without looking at the cancel token. libcurl's own waits look at
// it about once a second; a stopped run must end sooner than that.
constexpr int kCancelCheckMillis = 20;

// curl_easy_perform, driven through a multi handle so that waiting for the server is cut into short
// polls and a raised token ends the exchange at once, whatever phase it is in.
CURLcode performCancellable(CURL* curl, const CancelToken& cancel)
{
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
            break;
        }
        if (cancel.isCancelled()) break;
        if (curl_multi_poll(multi, nullptr, 0, kCancelCheckMillis, nullptr) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return code;
}

}  // namespace

std::string displayURL(std::string_view url)
{
    const URLParts parts = urlParts(url);
    if (!parts.parsed) {
        if (url.find_first_of("@?#") == std::string_view::npos) return std::string(url);
        const auto scheme = url.find("://");
        return scheme == std::string_view::npos ? "(an address that isn't a URL)"
                                                : std::string(url.substr(0, scheme)) + "://\u2026";
    }
    std::string shown = parts.scheme + "://" + parts.host;
    if (!parts.port.empty()) shown += ":" + parts.port;
    if (parts.path != "/") shown += parts.path;
    return shown;
}

Secrets secretsOf(std::string_view apiKey, std::initializer_list<std::string_view> urls)
{
    Secrets secrets;
    const auto addTo = [](std::vector<std::string>& list, std::string text) {
        if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end())
            list.push_back(std::move(text));
    };
    const auto add = [&](std::string text) { addTo(secrets.texts, std::move(text)); };
    const auto addEncoded = [&](const std::string& credentials) {
        addTo(secrets.encoded, wire::encodeBase64(wire::Bytes(credentials.begin(), credentials.end())));
    };
    add(std::string(apiKey));
    for (std::string_view url : urls) {
        const URLParts parts = urlParts(url);
        if (parts.parsed) {
            std::string userInfo = parts.user;
            if (!parts.password.empty()) userInfo += ":" + parts.password;
            if (!parts.options.empty()) userInfo += ";" + parts.options;
            if (!userInfo.empty()) add(userInfo + "@");
            add(parts.password);
            add(urlDecoded(parts.password));
            // A user without a password is most likely a token given as the user part: a server may
            // echo it without its '@'.
            if (parts.password.empty()) {
                add(parts.user);
                add(urlDecoded(parts.user));
            }
            add(parts.query);
            addTo(secrets.kept, displayURL(url));
            addTo(secrets.kept, parts.host);
            const std::string hostAndPort = parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
            addTo(secrets.kept, hostAndPort);
            // As a server may echo the address after the credentials: "http://user:pw@" + this.
            if (parts.path != "/") addTo(secrets.kept, hostAndPort + parts.path);
            // libcurl sends the user and the password, decoded, as Basic credentials: Base64 is the
            // password in the clear. Encoded as a whole, since the password's own Base64 depends on
            // where in "user:password" it starts.
            if (!parts.user.empty() || !parts.password.empty()) {
                addEncoded(urlDecoded(parts.user) + ":" + urlDecoded(parts.password));
                addEncoded(parts.user + ":" + parts.password);
            }
        } else if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
            // No parser's reading to go by: everything between the scheme and the address's last '@'.
            const std::string_view rest = url.substr(scheme + 3);
            if (const auto at = rest.rfind('@'); at != std::string_view::npos)
                add(std::string(rest.substr(0, at + 1)));
        }
    }
    // Longest first, so that a secret inside another (a password inside its "user:password@") doesn't
    // leave the rest of the longer one behind.
    std::stable_sort(secrets.texts.begin(), secrets.texts.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

bool holdsSecret(std::string_view text, const Secrets& secrets)
{
    std::vector<std::pair<std::size_t, std::size_t>> keptRanges;
    for (const std::string& kept : secrets.kept)
        if (!kept.empty())
            for (auto at = text.find(kept); at != std::string_view::npos; at = text.find(kept, at + 1))
                keptRanges.emplace_back(at, at + kept.size());
    std::sort(keptRanges.begin(), keptRanges.end());
    for (const std::string& secret : secrets.texts) {
        if (secret.empty()) continue;
        const bool wordsOnly = isShortSecret(secret);
        // The occurrences come in order: one sweep over the kept ranges tells the furthest end of those
        // that start at or before each, however many a server's text repeats.
        std::size_t nextKept = 0, keptReach = 0;
        for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
            if (wordsOnly && !standsAlone(text, at, secret.size())) continue;
            for (; nextKept < keptRanges.size() && keptRanges[nextKept].first <= at; ++nextKept)
                keptReach = std::max(keptReach, keptRanges[nextKept].second);
            if (at + secret.size() > keptReach) return true;
        }
    }
    return !secrets.encoded.empty() && holdsEncodedPiece(text, secrets.encoded);
}

std::string endpointURL(std::string_view base, std::string_view endpoint)
{
    if (const URLHandle url = parsedURL(base)) {
        std::string path = urlPart(url.get(), CURLUPART_PATH);
        while (!path.empty() && path.back() == '/') path.pop_back();
        path += endpoint;
        if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK)
            if (std::string joined = urlPart(url.get(), CURLUPART_URL); !joined.empty()) return joined;
    }
    return std::string(base) + std::string(endpoint);
}

std::string serverMessage(std::string_view body, const Secrets& secrets)
{
    return serverText(body, secrets).text;
}

ServerText serverText(std::string_view body, const Secrets& secrets)
{
    std::string message;
    const auto parsed = detail::parseBoundedJson<nlohmann::json>(body);
    if (!parsed.is_discarded() && parsed.is_object()) {
        const auto& error = parsed.contains("error") ? parsed["error"] : parsed;
        if (error.is_string())
            message = error.get<std::string>();
        else if (error.is_object() && error.contains("message") && error["message"].is_string())
            message = error["message"].get<std::string>();
        else if (parsed.contains("detail") && parsed["detail"].is_string())
            message = parsed["detail"].get<std::string>();
    }
    if (message.empty()) message = isMarkup(body) ? markupText(body) : std::string(body);
    // Cutting a credential out would still tell where it was, and by what is left around the cut, what
    // it is ("HTTP/[redacted].[redacted]" gives away a password "1"): the whole text goes.
    if (holdsSecret(message, secrets)) return {std::string(llm::kServerTextLeftOut), true};
    std::string clean;
    clean.reserve(message.size());
    for (char c : message) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (c != ' ' || (!clean.empty() && clean.back() != ' ')) clean.push_back(c);
    }
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    return {text::quotedValue(clean, text::QuoteMarks::none, kServerTextLimit)};
}

std::string serverSubject(std::string_view server)
{
    return "The model server at " + std::string(server);
}

Error httpStatusError(long status, std::string_view body, std::string_view server, const Secrets& secrets)
{
    std::string text = serverSubject(server) + " answered " + std::to_string(status);
    const char* phrase = reasonPhrase(status);
    if (phrase[0]) text += std::string(" ") + phrase;
    Secrets withPhrase = secrets;
    if (phrase[0]) withPhrase.kept.emplace_back(phrase);
    if (const std::string message = serverMessage(body, withPhrase); !message.empty()) text += ": " + message;
    return Error::refused(std::move(text));
}

Error cutOffError(std::string_view server)
{
    return Error::badInput(serverSubject(server) + " sent a reply that was cut off");
}

Error replyTooLargeForMemory(std::string_view server)
{
    return outOfMemoryError("The reply of the model server at " + std::string(server),
                            "ask for a shorter answer (or fewer texts at once), or close other programs, "
                            "then try again");
}

Error cancelledError(std::string_view server)
{
    return Error::cancelled("The request to the model server at " + std::string(server) + " was cancelled");
}

Result<HttpResponse> performHttp(const HttpRequest& request)
{
    if (request.cancel.isCancelled()) return cancelledError(request.serverName);
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        return Error::unreachable("Couldn't start an HTTP request to the model server at " +
                                  request.serverName);

    Exchange ex;
    ex.request = &request;
    ex.curl = curl;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
    std::string auth;
    if (!request.bearerToken.empty()) {
        auth = "Authorization: Bearer " + request.bearerToken;
        headers = curl_slist_append(headers, auth.c_str());
    }
    if (request.jsonBody) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.jsonBody->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.jsonBody->size()));
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // never carry the token to another host
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(request.connectTimeoutSeconds));
    if (request.totalTimeoutSeconds)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis(*request.totalTimeoutSeconds));
    if (isLoopbackURL(request.url))
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // a local server needs no proxy

    const CURLcode code = performCancellable(curl, request.cancel);
    if (ex.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
    const char* contentType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);

    Result<HttpResponse> result = Error::unreachable("");
    if (ex.failure)
        result = *ex.failure;
    else if (request.cancel.isCancelled())
        result = cancelledError(request.serverName);
    else if (code != CURLE_OK)
        result = transportError(code, ex, errorText);
    else
        result = HttpResponse{ex.status, std::move(ex.body), contentType ? contentType : ""};

    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (ex.thrown) std::rethrow_exception(ex.thrown);
    return result;
}

}  // namespace lumisk::llm::detail
