#include "lumisk/flow/FlowValues.hpp"

#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {
namespace {

void newline(std::string& out, int depth)
{
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendPretty(std::string& out, const wire::Value& value, int depth)
{
    if (value.type() == wire::Value::Type::object) {
        const wire::Object& members = value.asObject();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ',';
            newline(out, depth + 1);
            wire::appendJsonString(out, members[i].first);
            out += ": ";
            appendPretty(out, members[i].second, depth + 1);
        }
        newline(out, depth);
        out += '}';
        return;
    }
    if (value.type() == wire::Value::Type::array) {
        const wire::Array& elements = value.asArray();
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) out += ',';
            newline(out, depth + 1);
            appendPretty(out, elements[i], depth + 1);
        }
        newline(out, depth);
        out += ']';
        return;
    }
    if (value.type() == wire::Value::Type::realArray) {
        const wire::RealVector* reals = value.asRealArray().get();
        if (!reals || reals->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < reals->size(); ++i) {
            if (i > 0) out += ',';
            newline(out, depth + 1);
            wire::appendJsonReal(out, (*reals)[i]);
        }
        newline(out, depth);
        out += ']';
        return;
    }
    wire::appendJson(out, value);
}

constexpr std::string_view kPlaceholderOpening = "{{context.";
constexpr std::string_view kPlaceholderClosing = "}}";

}  // namespace

std::string prettyJson(const wire::Value& value)
{
    std::string out;
    appendPretty(out, value, 0);
    return out;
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

std::string runInputText(const wire::Value& input)
{
    if (input.isString()) return input.asString();
    if (input.isObject() && input.asObject().size() == 1 && input.asObject().front().second.isString())
        return input.asObject().front().second.asString();
    return prettyJson(input);
}

std::string toolResponseText(std::string_view mockResponse)
{
    Result<wire::Value> parsed = wire::parseJson(mockResponse);
    if (!parsed) return std::string(mockResponse);
    return prettyJson(*parsed);
}

std::string fillContextPlaceholders(std::string_view instructions,
                                    const std::set<std::string, std::less<>>& known,
                                    const FlowContext& context)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t opening = instructions.find(kPlaceholderOpening, at);
        if (opening == std::string_view::npos) break;
        const std::size_t nameStart = opening + kPlaceholderOpening.size();
        const std::size_t closing = instructions.find(kPlaceholderClosing, nameStart);
        if (closing == std::string_view::npos) break;
        const std::string_view name = instructions.substr(nameStart, closing - nameStart);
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
