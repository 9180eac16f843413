// Any bytes as a streamed chat answer (server-sent events), arriving in pieces split anywhere: the
// first four bytes choose the cuts, the rest is the stream. Every way of cutting gives the same
// events as the stream read whole, and each event's data is read as the client reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/BoundedJson.hpp"
#include "llm/ChatProtocol.hpp"
#include "llm/HttpTransport.hpp"
#include "llm/SseParser.hpp"
#include "lumisk/llm/ModelClient.hpp"

namespace {

using lumisk::Error;
using lumisk::llm::detail::Json;

constexpr std::string_view kServer = "http://127.0.0.1:8080/v1";
namespace detail = lumisk::llm::detail;

// The events of a stream fed in the given piece lengths (cycled); the last piece takes the rest.
std::vector<std::string> events(std::string_view stream, const std::vector<std::size_t>& cuts)
{
    std::vector<std::string> seen;
    detail::SseParser parser([&](std::string_view data) -> std::optional<Error> {
        seen.emplace_back(data);
        return std::nullopt;
    });
    for (std::size_t i = 0; !stream.empty(); ++i) {
        const std::size_t n = std::min(stream.size(), cuts[i % cuts.size()]);
        if (parser.feed(stream.substr(0, n))) std::abort();
        stream.remove_prefix(n);
    }
    if (parser.finish()) std::abort();
    return seen;
}

// One event as the streaming client reads it; an error ends the stream.
std::optional<Error> readEvent(std::string_view data, std::string& content)
{
    if (data == "[DONE]") return std::nullopt;
    bool tooDeep = false;
    Json event = detail::parseBoundedJson<Json>(data, &tooDeep);
    if (tooDeep) return Error::badInput("too deep");
    if (event.is_discarded() || !event.is_object()) return Error::badInput("not an object");
    if (event.contains("error") && !event["error"].is_null()) return detail::reportedError(kServer, data, {});
    (void)detail::readUsage(event);
    if (event.contains("choices") && event["choices"].is_array() && !event["choices"].empty()) {
        const Json& choice = event["choices"][0];
        if (choice.is_object() && choice.contains("delta") && choice["delta"].is_object()) {
            if (auto error = detail::messageShapeError(choice["delta"], "a stream", kServer)) return error;
            content += detail::messageText(choice["delta"]);
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < 4; ++i) cuts.push_back(data[i] % 17 + 1);
    const std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);

    const auto whole = events(stream, {stream.size() + 1});
    if (events(stream, cuts) != whole) std::abort();
    if (events(stream, {1}) != whole) std::abort();

    // The client's own parser stops at the first event it can't read.
    std::string content;
    std::size_t read = 0;
    detail::SseParser client([&](std::string_view event) {
        ++read;
        return readEvent(event, content);
    });
    std::optional<Error> error;
    for (std::size_t offset = 0, i = 0; offset < stream.size() && !error; ++i) {
        error = client.feed(stream.substr(offset, cuts[i % cuts.size()]));
        offset += cuts[i % cuts.size()];
    }
    if (!error) error = client.finish();
    if (error && error->message().empty()) std::abort();
    if (read > whole.size()) std::abort();
    return 0;
}
