/*
 * Builds JSON Schema fragments as value trees, for a caller to nest into one another and send to a
 * model. The scalar builders, stringEnum, array and object start from typed(), which puts "type"
 * first and "description" second, and then add their own members behind those. described() and
 * titled() work on a finished schema of whatever origin and keep the order of its other members.
 * There is no shared state: each function returns a new value.
 */
#include "lumisk/llm/JsonSchema.hpp"

#include <set>
#include <utility>

namespace lumisk::llm::schema {
namespace {

using wire::Object;

Object typed(const char* type, const std::optional<std::string>& description)
{
    Object s{{"type", type}};
    if (description) s.emplace_back("description", *description);
    return s;
}

}  // namespace

Value string(const std::optional<std::string>& description)
{
    return typed("string", description);
}
Value integer(const std::optional<std::string>& description)
{
    return typed("integer", description);
}
Value number(const std::optional<std::string>& description)
{
    return typed("number", description);
}
Value boolean(const std::optional<std::string>& description)
{
    return typed("boolean", description);
}

Value stringEnum(const std::vector<std::string>& cases, const std::optional<std::string>& description)
{
    Object s = typed("string", description);
    s.emplace_back("enum", wire::Array(cases.begin(), cases.end()));
    return s;
}

Value array(Value items, const std::optional<std::string>& description)
{
    Object s = typed("array", description);
    s.emplace_back("items", std::move(items));
    return s;
}

Value object(const std::vector<Property>& properties, const std::optional<std::string>& description)
{
    Object s = typed("object", description);
    Object props;
    wire::Array required;
    std::set<std::string> seen;
    for (const Property& p : properties) {
        // The first property of a repeated name wins. A later one is dropped from "properties" and
        // "required" alike, so neither can list a name twice.
        if (!seen.insert(p.name).second) continue;
        // A property's own description replaces the one its schema already has; without one, the
        // schema goes in as it is.
        props.emplace_back(p.name, p.description ? described(p.schema, *p.description) : p.schema);
        if (!p.isOptional) required.emplace_back(p.name);
    }
    s.emplace_back("properties", std::move(props));
    s.emplace_back("required", std::move(required));
    s.emplace_back("additionalProperties", false);
    return s;
}

Value described(Value schema, const std::string& description)
{
    if (!schema.isObject()) return schema;
    Object& members = schema.asObject();
    // An existing description is overwritten where it stands, so the member order doesn't change.
    for (auto& [key, value] : members) {
        if (key != "description") continue;
        value = description;
        return schema;
    }
    // Rebuild so that "description" follows "type", as the other builders place it.
    Object out;
    out.reserve(members.size() + 1);
    // A schema without "type", such as one built on "anyOf", gets its description as the first
    // member instead.
    bool placed = !schema.find("type");
    if (placed) out.emplace_back("description", description);
    for (auto& [key, value] : members) {
        // Compared before the next line moves the key away.
        const bool isType = key == "type";
        out.emplace_back(std::move(key), std::move(value));
        if (isType && !placed) {
            out.emplace_back("description", description);
            placed = true;
        }
    }
    return out;
}

Value titled(const std::string& name, const Value& schema)
{
    // "title" comes first and an older title is skipped. A schema that isn't an object contributes
    // nothing, leaving {"title": name}.
    Object out{{"title", name}};
    if (schema.isObject())
        for (const auto& [key, value] : schema.asObject())
            if (key != "title") out.emplace_back(key, value);
    return out;
}

}  // namespace lumisk::llm::schema
