#pragma once
// The stored form of the typed-field vocabulary (AgentTypes.hpp), shared by the project file and
// the request files. Tagged unions are one-key objects; absent optionals are left out. A property
// type nested deeper than kMaxPropertyKindDepth (AgentTypes.hpp) fails to decode.

#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Coding.hpp"

namespace lumisk::wire {

Value encode(const AgentEnumCase& value);
Value encode(const PropertyKind& value);
Value encode(const AgentProperty& value);
Value encode(const AgentOutputKind& value);

void decode(const Node& n, AgentEnumCase& out);
void decode(const Node& n, PropertyKind& out);
void decode(const Node& n, AgentProperty& out);
void decode(const Node& n, AgentOutputKind& out);

}  // namespace lumisk::wire
