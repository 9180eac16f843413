/*
 * Parses a model's reply, checks it against the declared output kind and turns it into text or a
 * list of fields for display. The parsed value is the input of all the other functions; only
 * parsing and checking can report an error, while the display functions render whatever they get.
 * They walk the value along the declared kind, and where the two don't match they fall back to the
 * JSON text of debugDescription, which guards against extreme nesting.
 */
#include "lumisk/llm/OutputFields.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "llm/ChatProtocol.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::llm {
namespace {

using wire::AgentEnumCase;
using wire::PropertyKind;
using wire::Value;

constexpr std::size_t kQuotedReplyLength = 300;

// Rendering JSON recurses once per level; a reply can nest far deeper than the stack allows.
constexpr std::size_t kMaxRenderedDepth = 512;

// Walks the value with its own stack, since a recursive check would run into the very depth it
// looks for. Only arrays and objects count as levels, the outermost being 1: [[1]] is deeper than
// a limit of 1 but not of 2. The stack holds pointers into content, which are valid as long as it
// isn't changed.
bool nestsDeeperThan(const Value& content, std::size_t limit)
{
    std::vector<std::pair<const Value*, std::size_t>> pending{{&content, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->isArray() && !value->isObject()) continue;
        if (depth > limit) return true;
        // An array in the realArray form holds only doubles, so there is nothing to descend into.
        if (value->type() == Value::Type::array)
            for (const Value& child : value->asArray()) pending.emplace_back(&child, depth + 1);
        if (value->isObject())
            for (const auto& [key, child] : value->asObject()) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Calls f with each element of an array in either form.
template <class F>
void forEachElement(const Value& array, F&& f)
{
    if (array.type() == Value::Type::realArray) {
        if (array.asRealArray())
            for (double d : *array.asRealArray()) f(Value(d));
        return;
    }
    for (const Value& element : array.asArray()) f(element);
}

// The first case with this name decides; an empty description counts as none.
std::optional<std::string> caseDescription(const std::vector<AgentEnumCase>& cases, const std::string& name)
{
    for (const AgentEnumCase& c : cases) {
        if (c.name != name) continue;
        if (c.description && !c.description->empty()) return c.description;
        return std::nullopt;
    }
    return std::nullopt;
}

// The reply as an error message quotes it: a text as every message quotes a value, anything else its
// JSON text, both escaped and cut at a character boundary.
std::string quoted(const Value& content)
{
    if (content.isString())
        return text::quotedValue(content.asString(), text::QuoteMarks::straight, kQuotedReplyLength);
    // Goes through the depth guard, so quoting a bad reply in an error can't exhaust the stack
    // either.
    const std::string text = debugDescription(content);
    const std::string_view cut = text::graphemePrefix(text, kQuotedReplyLength);
    // The cut is made before escaping, and the ellipsis appears only when something was left out.
    return text::printedLine(cut) + (cut.size() < text.size() ? "…" : "");
}

// REQUIRES: content.isNumber().
std::optional<std::string> integerText(const Value& content)
{
    if (content.type() == Value::Type::integer) return std::to_string(content.asInteger());
    if (content.type() == Value::Type::unsignedInteger) return std::nullopt;  // past the signed range
    const double value = content.asReal();
    // Infinities and NaN have no integer text; the caller then shows the value as JSON.
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);        // halves away from zero
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The bounds differ because 2^63 is exact as a double but one past the largest int64, while
    // -2^63 is itself a valid int64. The cast below would be undefined outside them. Within them
    // 2.5 gives "3" and -2.5 gives "-3".
    if (rounded < -limit || rounded >= limit) return std::nullopt;
    return std::to_string(static_cast<std::int64_t>(rounded));
}

}  // namespace

// Uses the same parser as ModelClient's schema-guided replies, so both read a reply alike.
Result<Value> parseGeneratedContent(std::string_view replyText)
{
    return detail::parseModelJson(replyText);
}

std::string debugDescription(const Value& content)
{
    // Must come before toJson, which recurses: 513 nested arrays give the placeholder, 512 are
    // still written out.
    if (nestsDeeperThan(content, kMaxRenderedDepth))
        return "(a value nested deeper than " + std::to_string(kMaxRenderedDepth) + " levels)";
    // The writer that pairs with the reply's reader: every number comes out as the model wrote it (an
    // evaluation case looks for "19.90" in this text), as a flow passes an output on.
    return wire::toJson(content);
}

// Looks at the outermost value only: an enumeration needs a text equal to one of its case names,
// an object output needs an object. Missing or mistyped properties pass, as does any value for the
// other kinds.
Status checkGeneratedContent(const Value& content, const wire::AgentOutputKind& output)
{
    if (const auto* cases = output.enumerationCases()) {
        if (content.isString()) {
            const std::string& name = content.asString();
            for (const AgentEnumCase& c : *cases)
                if (c.name == name) return Status::success();
        }
        // Reached both by a text that matches no case and by a value that isn't text.
        return Error::badInput("The model's reply isn't one of the output's cases: " + quoted(content));
    }
    if (output.objectProperties() && !content.isObject())
        return Error::badInput("The model's reply isn't an object: " + quoted(content));
    return Status::success();
}

std::string generatedText(const Value& content)
{
    // A text is returned bare, without the quotes and escapes its JSON form would have.
    if (content.isString()) return content.asString();
    return debugDescription(content);
}

// Gives one field per declared property, in declared order, each with a fresh id. A property the
// reply lacks still gets its field, marked missing; members the kind doesn't declare are left out.
std::vector<AgentOutputField> objectFields(const Value& content,
                                           const std::vector<wire::AgentProperty>& properties)
{
    std::vector<AgentOutputField> fields;
    if (!content.isObject()) return fields;
    fields.reserve(properties.size());
    for (const wire::AgentProperty& p : properties)
        fields.push_back(
            {Uuid::make(), p.name, p.kind.typeLabel(), fieldValue(content.find(p.name), p.kind)});
    return fields;
}

AgentOutputFieldValue fieldValue(const Value* content, const wire::PropertyKind& kind)
{
    // An absent member and an explicit null are shown alike.
    if (!content || content->isNull()) return AgentOutputFieldValue::missing();
    if (const auto* cases = kind.enumerationCases()) {
        if (!content->isString()) return AgentOutputFieldValue::plain(debugDescription(*content));
        const std::string& name = content->asString();
        // A name outside the declared cases is kept and simply has no description.
        return AgentOutputFieldValue::enumCase(name, caseDescription(*cases, name));
    }
    return AgentOutputFieldValue::plain(displayText(*content, kind));
}

// Each case handles the value that fits its kind and returns; a mismatch breaks out of the switch
// to the JSON text at the end, so a text "7" under an integer kind is shown as its JSON, quotes
// included.
std::string displayText(const Value& content, const wire::PropertyKind& kind)
{
    if (content.isNull()) return "—";
    switch (kind.baseKind()) {
        case PropertyKind::BaseKind::string:
            if (content.isString()) return content.asString();
            break;
        case PropertyKind::BaseKind::int_:
            // A number without an integer text, such as 1e30, falls through to its JSON form.
            if (content.isNumber())
                if (auto text = integerText(content)) return *text;
            break;
        case PropertyKind::BaseKind::double_:
            if (content.isNumber()) {
                // A number past a double's range reads as an infinity: it is shown as the model wrote it.
                const double value = content.toReal();
                if (const std::string* written = content.numberText(); written && !std::isfinite(value))
                    return *written;
                return text::decimalText(value);
            }
            break;
        case PropertyKind::BaseKind::bool_:
            if (content.isBoolean()) return content.asBool() ? "true" : "false";
            break;
        case PropertyKind::BaseKind::array:
            if (content.isArray()) {
                std::string text = "[";
                bool first = true;
                // Each element is rendered by the array's element kind, so the recursion follows
                // the declared kind; what nests deeper than that ends in debugDescription. An
                // empty array gives "[]".
                forEachElement(content, [&](const Value& element) {
                    if (!first) text += ", ";
                    first = false;
                    text += displayText(element, *kind.arrayElement());
                });
                return text + "]";
            }
            break;
        case PropertyKind::BaseKind::object:
            if (content.isObject()) {
                std::string text = "{ ";
                bool first = true;
                // Runs over the declared properties, not the reply's members, so the order is
                // fixed. An absent member is skipped but a null one is shown: {"b": null, "a": 1}
                // with a, b and c declared gives "{ a: 1, b: — }".
                for (const wire::AgentProperty& p : *kind.objectProperties()) {
                    const Value* member = content.find(p.name);
                    if (!member) continue;
                    if (!first) text += ", ";
                    first = false;
                    text += p.name + ": " + displayText(*member, p.kind);
                }
                return text + " }";
            }
            break;
        case PropertyKind::BaseKind::enumeration:
            if (content.isString()) {
                const std::string& name = content.asString();
                auto description = caseDescription(*kind.enumerationCases(), name);
                return description ? name + " — " + *description : name;
            }
            break;
    }
    return debugDescription(content);
}

}  // namespace lumisk::llm
