#pragma once
// Small builders for the JSON schemas that guide a model's output, built at run time as value trees
// (the model client writes them into the request as JSON).
//
// Objects keep their keys in the order given, so property order is kept exactly: a model fills the
// properties in the order the schema lists them. Pure functions; thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "lumisk/wire/Value.hpp"

namespace lumisk::llm::schema {

using wire::Value;

// {"type":"string"}, with "description" when given (also when empty).
Value string(const std::optional<std::string>& description = std::nullopt);
Value integer(const std::optional<std::string>& description = std::nullopt);
Value number(const std::optional<std::string>& description = std::nullopt);
Value boolean(const std::optional<std::string>& description = std::nullopt);

// {"type":"string","enum":[cases…]} in the given order. REQUIRES: at least one case (callers fall back
// to string() for an enumeration without cases).
Value stringEnum(const std::vector<std::string>& cases,
                 const std::optional<std::string>& description = std::nullopt);

// {"type":"array","items":items}; no minimum or maximum count.
Value array(Value items, const std::optional<std::string>& description = std::nullopt);

struct Property {
    Property(std::string name, Value schema, std::optional<std::string> description = std::nullopt,
             bool isOptional = false)
        : name(std::move(name)),
          schema(std::move(schema)),
          description(std::move(description)),
          isOptional(isOptional)
    {
    }

    std::string name;
    Value schema;
    std::optional<std::string> description;  // added to the property's schema when present
    bool isOptional = false;                 // left out of "required" when true
};

// {"type":"object","properties":{…},"required":[…],"additionalProperties":false}: properties in the
// given order, "required" lists the non-optional ones in that order. A name given twice keeps its first
// entry. An empty list gives an object without properties.
Value object(const std::vector<Property>& properties,
             const std::optional<std::string>& description = std::nullopt);

// A copy of a schema with "description" set: in place when it has one, else right after "type" (first
// when there is no "type"); every other key keeps its place. A schema that isn't an object is returned
// as it is.
Value described(Value schema, const std::string& description);

// A copy of a schema with "title" set to `name` as its first key, every other key in its place. A
// schema that isn't an object gives {"title": name}.
Value titled(const std::string& name, const Value& schema);

}  // namespace lumisk::llm::schema
