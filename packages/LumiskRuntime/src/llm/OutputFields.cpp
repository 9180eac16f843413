#include "lumisk/llm/OutputFields.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"

namespace lumisk::llm {
namespace {

using wire::AgentEnumCase;
using wire::PropertyKind;

constexpr std::size_t kQuotedReplyLength = 300;

// Rendering JSON recurses once per level; a reply can nest far deeper than the stack allows.
constexpr std::size_t kMaxRenderedDepth = 512;

bool nestsDeeperThan(const Json& content, std::size_t limit)
{
    std::vector<std::pair<const Json*, std::size_t>> pending{{&content, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > limit) return true;
        for (const Json& child : *value) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::optional<std::string> caseDescription(const std::vector<AgentEnumCase>& cases, const std::string& name)
{
    for (const AgentEnumCase& c : cases) {
        if (c.name != name) continue;
        if (c.description && !c.description->empty()) return c.description;
        return std::nullopt;
    }
    return std::nullopt;
}

// The reply as an error message quotes it: its JSON text, cut at a grapheme boundary.
std::string quoted(const Json& content)
{
    const std::string text = debugDescription(content);
    const std::string_view cut = text::graphemePrefix(text, kQuotedReplyLength);
    return cut.size() < text.size() ? std::string(cut) + "…" : text;
}

std::optional<std::string> integerText(const Json& content)
{
    if (content.is_number_unsigned()) {
        const auto value = content.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::to_string(value);
    }
    if (content.is_number_integer()) return std::to_string(content.get<std::int64_t>());
    const double value = content.get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);  // halves away from zero
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (rounded < -limit || rounded >= limit) return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(rounded));
}

// Compact JSON as dump() writes it, with reals in the text kit's form (null when not finite, as dump()
// writes them) so that a number reads the same in a fallback as in its field.
// REQUIRES: the content nests at most kMaxRenderedDepth levels.
void appendJsonText(std::string& out, const Json& content)
{
    const auto textOf = [](const Json& scalar) {
        return scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    switch (content.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : content.items()) {
            if (!first) out += ',';
            first = false;
            out += textOf(Json(key));
            out += ':';
            appendJsonText(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& element : content) {
            if (!first) out += ',';
            first = false;
            appendJsonText(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::number_float: {
        const double value = content.get<double>();
        out += std::isfinite(value) ? text::decimalText(value) : "null";
        break;
    }
    default: out += textOf(content);
    }
}

}  // namespace

std::string debugDescription(const Json& content)
{
    if (nestsDeeperThan(content, kMaxRenderedDepth))
        return "(a value nested deeper than " + std::to_string(kMaxRenderedDepth) + " levels)";
    std::string text;
    appendJsonText(text, content);
    return text;
}

Status checkGeneratedContent(const Json& content, const wire::AgentOutputKind& output)
{
    if (const auto* cases = output.enumerationCases()) {
        if (content.is_string()) {
            const auto& name = content.get_ref<const std::string&>();
            for (const AgentEnumCase& c : *cases)
                if (c.name == name) return Status::success();
        }
        return Error::badInput("The model's reply isn't one of the output's cases: " + quoted(content));
    }
    if (output.objectProperties() && !content.is_object())
        return Error::badInput("The model's reply isn't an object: " + quoted(content));
    return Status::success();
}

std::string generatedText(const Json& content)
{
    if (content.is_string()) return content.get<std::string>();
    return debugDescription(content);
}

std::vector<AgentOutputField> objectFields(const Json& content, const std::vector<wire::AgentProperty>& properties)
{
    std::vector<AgentOutputField> fields;
    if (!content.is_object()) return fields;
    fields.reserve(properties.size());
    for (const wire::AgentProperty& p : properties) {
        const auto member = content.find(p.name);
        const Json* value = member != content.end() ? &*member : nullptr;
        fields.push_back({Uuid::make(), p.name, p.kind.typeLabel(), fieldValue(value, p.kind)});
    }
    return fields;
}

AgentOutputFieldValue fieldValue(const Json* content, const wire::PropertyKind& kind)
{
    if (!content || content->is_null()) return AgentOutputFieldValue::missing();
    if (const auto* cases = kind.enumerationCases()) {
        if (!content->is_string()) return AgentOutputFieldValue::plain(debugDescription(*content));
        const auto& name = content->get_ref<const std::string&>();
        return AgentOutputFieldValue::enumCase(name, caseDescription(*cases, name));
    }
    return AgentOutputFieldValue::plain(displayText(*content, kind));
}

std::string displayText(const Json& content, const wire::PropertyKind& kind)
{
    if (content.is_null()) return "—";
    switch (kind.baseKind()) {
    case PropertyKind::BaseKind::string:
        if (content.is_string()) return content.get<std::string>();
        break;
    case PropertyKind::BaseKind::int_:
        if (content.is_number())
            if (auto text = integerText(content)) return *text;
        break;
    case PropertyKind::BaseKind::double_:
        if (content.is_number()) return text::decimalText(content.get<double>());
        break;
    case PropertyKind::BaseKind::bool_:
        if (content.is_boolean()) return content.get<bool>() ? "true" : "false";
        break;
    case PropertyKind::BaseKind::array:
        if (content.is_array()) {
            std::string text = "[";
            bool first = true;
            for (const Json& element : content) {
                if (!first) text += ", ";
                first = false;
                text += displayText(element, *kind.arrayElement());
            }
            return text + "]";
        }
        break;
    case PropertyKind::BaseKind::object:
        if (content.is_object()) {
            std::string text = "{ ";
            bool first = true;
            for (const wire::AgentProperty& p : *kind.objectProperties()) {
                const auto member = content.find(p.name);
                if (member == content.end()) continue;
                if (!first) text += ", ";
                first = false;
                text += p.name + ": " + displayText(*member, p.kind);
            }
            return text + " }";
        }
        break;
    case PropertyKind::BaseKind::enumeration:
        if (content.is_string()) {
            const auto& name = content.get_ref<const std::string&>();
            auto description = caseDescription(*kind.enumerationCases(), name);
            return description ? name + " — " + *description : name;
        }
        break;
    }
    return debugDescription(content);
}

}  // namespace lumisk::llm
