#pragma once
// The stored form of the typed-field vocabulary (AgentTypes.hpp), shared by the project file and
// the request files. Tagged unions are one-key objects; absent optionals are left out.

#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Coding.hpp"

namespace lumisk::wire {

// Property types nest at most this deep; a deeper stored type fails to decode.
inline constexpr std::size_t kMaxPropertyKindDepth = 64;

Value encode(const AgentEnumCase& value);
Value encode(const PropertyKind& value);
Value encode(const AgentProperty& value);
Value encode(const AgentOutputKind& value);

void decode(const Node& n, AgentEnumCase& out);
void decode(const Node& n, PropertyKind& out);
void decode(const Node& n, AgentProperty& out);
void decode(const Node& n, AgentOutputKind& out);

}  // namespace lumisk::wire
