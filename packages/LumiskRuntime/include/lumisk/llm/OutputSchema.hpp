#pragma once
// The JSON schema that guides a model towards an agent's output type, built at run time from the
// output definition. The studio's agent runs and the flow runner's agent steps build it here, so both
// ask the model for exactly the same shape.
//
// Shapes (key order as listed; ModelClient::respondWithSchema sends the schema as given):
//   enumeration  {"title":name,"type":"string","enum":[case names in order]}  (case descriptions left out)
//   object       {"title":name,"type":"object","properties":{…},"required":[non-optional names],
//                 "additionalProperties":false}; a property's "description" is present exactly when the
//                 property has one (also an empty one)
//   string/int/double/bool  {"type":"string"|"integer"|"number"|"boolean"}
//   array        {"type":"array","items":element schema}, no count bounds
// Nested objects and enumerations are written inline (no "$defs"), named after the property that holds
// them; an enumeration without cases reads as a string.
//
// Pure functions over values; thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Error.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Value.hpp"

namespace lumisk::llm {

// The name of the root schema, and the schema name sent with the request.
inline constexpr const char* kOutputSchemaName = "Output";

// The schema for an output definition:
//   text                          → nothing (a plain answer is asked for)
//   enumeration without cases     → nothing (the caller refuses to run: there is nothing to choose)
//   enumeration                   → the root enumeration named "Output"
//   object                        → objectSchema("Output", properties); no properties gives an object
//                                   without properties, which is still asked for
// Fails (badInput, naming the place) when an object declares one property name twice, an enumeration
// declares one case name twice, or a property type nests deeper than wire::kMaxPropertyKindDepth,
// counted as AgentTypes.hpp counts it (the output's own properties are level 1): a server can't guide
// towards such a shape, and reading the reply by name would be ambiguous.
Result<std::optional<wire::Value>> outputSchema(const wire::AgentOutputKind& output);

// The object schema named `name` with one property per element, in order. Fails as outputSchema.
Result<wire::Value> objectSchema(const std::string& name, const std::vector<wire::AgentProperty>& properties);

// The schema of one property's kind (level 1); `name` names nested objects and enumerations. Fails
// as outputSchema.
Result<wire::Value> propertySchema(const wire::PropertyKind& kind, const std::string& name);

}  // namespace lumisk::llm
