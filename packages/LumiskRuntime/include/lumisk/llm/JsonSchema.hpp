#pragma once
// Small builders for the JSON schemas that guide a model's output, built at run time.
//
// Every builder returns an nlohmann::ordered_json so that property order is kept exactly as given:
// a model fills the properties in the order the schema lists them. Pure functions; thread-safe.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumisk::llm::schema {

using Json = nlohmann::ordered_json;

// {"type":"string"}, with "description" when given (also when empty).
Json string(const std::optional<std::string>& description = std::nullopt);
Json integer(const std::optional<std::string>& description = std::nullopt);
Json number(const std::optional<std::string>& description = std::nullopt);
Json boolean(const std::optional<std::string>& description = std::nullopt);

// {"type":"string","enum":[cases…]} in the given order. REQUIRES: at least one case (callers fall back
// to string() for an enumeration without cases).
Json stringEnum(const std::vector<std::string>& cases, const std::optional<std::string>& description = std::nullopt);

// {"type":"array","items":items}; no minimum or maximum count.
Json array(Json items, const std::optional<std::string>& description = std::nullopt);

struct Property {
    Property(std::string name, Json schema, std::optional<std::string> description = std::nullopt, bool isOptional = false)
        : name(std::move(name)), schema(std::move(schema)), description(std::move(description)), isOptional(isOptional)
    {
    }

    std::string name;
    Json schema;
    std::optional<std::string> description;  // added to the property's schema when present
    bool isOptional = false;                 // left out of "required" when true
};

// {"type":"object","properties":{…},"required":[…],"additionalProperties":false}: properties in the
// given order, "required" lists the non-optional ones in that order. A name given twice keeps its first
// entry. An empty list gives an object without properties.
Json object(const std::vector<Property>& properties, const std::optional<std::string>& description = std::nullopt);

// A copy of a schema with "description" set: in place when it has one, else right after "type" (first
// when there is no "type"); every other key keeps its place.
Json described(Json schema, const std::string& description);

// A copy of a schema with "title" set to `name` as its first key, every other key in its place.
Json titled(const std::string& name, const Json& schema);

}  // namespace lumisk::llm::schema
