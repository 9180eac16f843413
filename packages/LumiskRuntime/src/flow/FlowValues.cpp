/*
 * Turns flow values into the text that agents, tools and results carry, and reads tool responses
 * back into values. Strings pass through bare while other values become JSON, compact in
 * outputText and indented for an agent's input. readToolResponse and toolResponseText share one
 * shape test, and fillContextPlaceholders writes context values into instructions through
 * outputText.
 */
#include "lumisk/flow/FlowValues.hpp"

#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {
namespace {

constexpr std::string_view kPlaceholderOpening = "{{context.";
constexpr std::string_view kPlaceholderClosing = "}}";

// What a tool's response must be to be read as JSON, beyond being JSON.
bool toolResponseShape(wire::Value::Type root, std::size_t depth)
{
    // A bare `42` or `"ok"` is valid JSON yet fails here, so such a response is treated as plain
    // text.
    return depth <= kMaxToolResponseDepth &&
           (root == wire::Value::Type::object || root == wire::Value::Type::array);
}

}  // namespace

std::string prettyJson(const wire::Value& value)
{
    return wire::toIndentedJson(value);
}

std::string outputText(const wire::Value& value)
{
    if (value.isString()) return value.asString();
    return wire::toJson(value);
}

std::string agentInputText(const wire::Value& output)
{
    if (output.isString()) return output.asString();
    return prettyJson(output);
}

// An object whose one member is a string is unwrapped: {"question":"Hi"} gives Hi. {"n":1}, or an
// object of two members, is laid out as indented JSON.
std::string runInputText(const wire::Value& input)
{
    if (input.isString()) return input.asString();
    if (input.isObject() && input.asObject().size() == 1 && input.asObject().front().second.isString())
        return input.asObject().front().second.asString();
    return prettyJson(input);
}

std::optional<wire::Value> readToolResponse(std::string_view response)
{
    std::size_t depth = 0;
    Result<wire::Value> parsed = wire::parseJsonKeepingLastRepeat(response, &depth, kMaxToolResponseDepth);
    if (!parsed || !toolResponseShape(parsed->type(), depth)) return std::nullopt;
    return std::move(*parsed);
}

// A response that isn't JSON, nests too deeply or has another root comes back unchanged, so the
// caller gets a text in each case.
std::string toolResponseText(std::string_view response)
{
    Result<wire::IndentedText> laidOut = wire::indentedJsonAsWritten(response, kMaxToolResponseDepth);
    if (!laidOut || !toolResponseShape(laidOut->root, laidOut->depth)) return std::string(response);
    return std::move(laidOut->text);
}

// A known name with no value in the context, or a null one, is replaced by nothing. Values go
// straight to `out` and aren't scanned again, so a placeholder inside a value stays as it is.
std::string fillContextPlaceholders(std::string_view instructions,
                                    const std::set<std::string, std::less<>>& known,
                                    const FlowContext& context)
{
    std::string out;
    std::size_t at = 0;
    // The closing found last: an opening before it closes there too, so it isn't looked for again
    // (instructions of many unknown openings before one closing would take time with their square).
    std::size_t lastClosing = std::string_view::npos;
    for (;;) {
        const std::size_t opening = instructions.find(kPlaceholderOpening, at);
        if (opening == std::string_view::npos) break;
        const std::size_t nameStart = opening + kPlaceholderOpening.size();
        // Once a placeholder has been filled, `at` lies past lastClosing, so the next opening
        // looks for a new closing.
        const std::size_t closing = lastClosing != std::string_view::npos && nameStart <= lastClosing
                                        ? lastClosing
                                        : instructions.find(kPlaceholderClosing, nameStart);
        if (closing == std::string_view::npos) break;
        lastClosing = closing;
        const std::string_view name = instructions.substr(nameStart, closing - nameStart);
        // In "{{context.a{{context.b}}" the first name reads as "a{{context.b", which isn't known.
        // Only that first opening is copied, and the next round finds "b" with the same closing.
        if (known.find(name) == known.end()) {
            // Left as written; a known placeholder may still start inside what follows.
            out.append(instructions.substr(at, nameStart - at));
            at = nameStart;
            continue;
        }
        out.append(instructions.substr(at, opening - at));
        const auto found = context.find(name);
        if (found != context.end() && !found->second.isNull()) out += outputText(found->second);
        at = closing + kPlaceholderClosing.size();
    }
    out.append(instructions.substr(at));
    return out;
}

}  // namespace lumisk::flow
