#include "lumisk/llm/JsonSchema.hpp"

#include <set>

namespace lumisk::llm::schema {
namespace {

Json typed(const char* type, const std::optional<std::string>& description)
{
    Json s = {{"type", type}};
    if (description) s["description"] = *description;
    return s;
}

}  // namespace

Json string(const std::optional<std::string>& description) { return typed("string", description); }
Json integer(const std::optional<std::string>& description) { return typed("integer", description); }
Json number(const std::optional<std::string>& description) { return typed("number", description); }
Json boolean(const std::optional<std::string>& description) { return typed("boolean", description); }

Json stringEnum(const std::vector<std::string>& cases, const std::optional<std::string>& description)
{
    Json s = typed("string", description);
    s["enum"] = cases;
    return s;
}

Json array(Json items, const std::optional<std::string>& description)
{
    Json s = typed("array", description);
    s["items"] = std::move(items);
    return s;
}

Json object(const std::vector<Property>& properties, const std::optional<std::string>& description)
{
    Json s = typed("object", description);
    Json props = Json::object();
    Json required = Json::array();
    std::set<std::string> seen;
    for (const Property& p : properties) {
        if (!seen.insert(p.name).second) continue;
        props[p.name] = p.description ? described(p.schema, *p.description) : p.schema;
        if (!p.isOptional) required.push_back(p.name);
    }
    s["properties"] = std::move(props);
    s["required"] = std::move(required);
    s["additionalProperties"] = false;
    return s;
}

Json described(Json schema, const std::string& description)
{
    if (!schema.is_object()) return schema;
    if (schema.contains("description")) {
        schema["description"] = description;
        return schema;
    }
    // Rebuild so that "description" follows "type", as the other builders place it.
    Json out = Json::object();
    if (!schema.contains("type")) out["description"] = description;
    for (const auto& [key, value] : schema.items()) {
        out[key] = value;
        if (key == "type") out["description"] = description;
    }
    return out;
}

Json titled(const std::string& name, const Json& schema)
{
    Json out = {{"title", name}};
    for (const auto& [key, value] : schema.items())
        if (key != "title") out[key] = value;
    return out;
}

}  // namespace lumisk::llm::schema
