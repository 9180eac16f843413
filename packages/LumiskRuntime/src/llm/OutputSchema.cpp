/*
 * Turns an output type described by wire kinds into a JSON schema value, or an error when it can't
 * be expressed. Objects and property kinds recurse into each other: an object builds each property
 * as a kind, and a kind goes back to the object builder for a nested object or to itself for an
 * array's element. A depth travels down with them and bounds the recursion, and the first error
 * met is returned to the caller unchanged.
 */
#include "lumisk/llm/OutputSchema.hpp"

#include <set>

#include "lumisk/llm/JsonSchema.hpp"

namespace lumisk::llm {
namespace {

using wire::AgentEnumCase;
using wire::AgentProperty;
using wire::PropertyKind;

Error tooDeep()
{
    return Error::badInput("The output type nests deeper than " +
                           std::to_string(wire::kMaxPropertyKindDepth) + " levels");
}

Result<wire::Value> enumerationSchema(const std::string& name, const std::vector<AgentEnumCase>& cases)
{
    std::vector<std::string> names;
    // Only detects duplicates; `names` keeps the cases in the order given, which the sorted set
    // would lose.
    std::set<std::string> seen;
    for (const AgentEnumCase& c : cases) {
        if (!seen.insert(c.name).second)
            return Error::badInput("The enumeration `" + name + "` has two cases named `" + c.name + "`");
        names.push_back(c.name);
    }
    return schema::titled(name, schema::stringEnum(names));
}

Result<wire::Value> kindSchema(const PropertyKind& kind, const std::string& name, std::size_t depth);

// `depth`: the level of the object's own kind (0 for the output itself); its properties lie one below.
Result<wire::Value> objectAt(const std::string& name, const std::vector<AgentProperty>& properties,
                             std::size_t depth)
{
    if (depth > wire::kMaxPropertyKindDepth) return tooDeep();
    std::vector<schema::Property> built;
    std::set<std::string> seen;
    for (const AgentProperty& p : properties) {
        if (!seen.insert(p.name).second)
            return Error::badInput("The object `" + name + "` has two properties named `" + p.name + "`");
        // An output object at 0 has an array property at 1, whose elements are at 2; if those are
        // objects, their properties are at 3.
        auto s = kindSchema(p.kind, p.name, depth + 1);
        if (!s) return s.error();
        built.emplace_back(p.name, std::move(*s), p.description, p.isOptional);
    }
    return schema::titled(name, schema::object(built));
}

Result<wire::Value> kindSchema(const PropertyKind& kind, const std::string& name, std::size_t depth)
{
    // The limit is inclusive: a kind exactly at the maximum depth is still built.
    if (depth > wire::kMaxPropertyKindDepth) return tooDeep();
    switch (kind.baseKind()) {
        case PropertyKind::BaseKind::string:
            return schema::string();
        case PropertyKind::BaseKind::int_:
            return schema::integer();
        case PropertyKind::BaseKind::double_:
            return schema::number();
        case PropertyKind::BaseKind::bool_:
            return schema::boolean();
        case PropertyKind::BaseKind::object:
            return objectAt(name, *kind.objectProperties(), depth);
        case PropertyKind::BaseKind::array: {
            // The element inherits the array's name, so an object or enumeration inside it is
            // titled after the property.
            auto items = kindSchema(*kind.arrayElement(), name, depth + 1);
            if (!items) return items.error();
            return schema::array(std::move(*items));
        }
        case PropertyKind::BaseKind::enumeration: {
            const auto& cases = *kind.enumerationCases();
            // Without cases there is nothing to choose from, so any string is accepted.
            if (cases.empty()) return schema::string();
            return enumerationSchema(name, cases);
        }
    }
    return schema::string();
}

}  // namespace

// An empty optional is not a failure: it means no schema applies, as for an enumeration without
// cases or an output that is neither enumeration nor object. An object without properties still
// gets a schema.
Result<std::optional<wire::Value>> outputSchema(const wire::AgentOutputKind& output)
{
    if (const auto* cases = output.enumerationCases()) {
        if (cases->empty()) return std::optional<wire::Value>();
        auto root = enumerationSchema(kOutputSchemaName, *cases);
        if (!root) return root.error();
        return std::optional<wire::Value>(std::move(*root));
    }
    if (const auto* properties = output.objectProperties()) {
        auto root = objectSchema(kOutputSchemaName, *properties);
        if (!root) return root.error();
        return std::optional<wire::Value>(std::move(*root));
    }
    return std::optional<wire::Value>();
}

Result<wire::Value> objectSchema(const std::string& name, const std::vector<wire::AgentProperty>& properties)
{
    return objectAt(name, properties, 0);
}

Result<wire::Value> propertySchema(const wire::PropertyKind& kind, const std::string& name)
{
    // Starts at 1, the level of a property directly in an output object, so the depth limit falls
    // where it would in a whole output.
    return kindSchema(kind, name, 1);
}

}  // namespace lumisk::llm
