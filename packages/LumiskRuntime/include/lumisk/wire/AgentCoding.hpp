#pragma once
// The stored form of the typed-field vocabulary (AgentTypes.hpp), shared by the project file and
// the request files. Tagged unions are one-key objects; absent optionals are left out. A property
// type nested deeper than kMaxPropertyKindDepth (AgentTypes.hpp) fails to decode, and an encoding made
// under a NestingCheck notes one, so that a writer refuses what its reader would.

#include <optional>
#include <string>

#include "lumisk/core/Error.hpp"
#include "lumisk/wire/AgentTypes.hpp"
#include "lumisk/wire/Coding.hpp"

namespace lumisk::wire {

// What the decoder says of a property type nested deeper than kMaxPropertyKindDepth, after the path of
// the outermost type that holds it (never the path down to the level past the bound).
const std::string& propertyKindsTooDeep();

// While one lives on a thread, encoding there notes the first property type nested deeper than
// kMaxPropertyKindDepth. Checks nest: the innermost one notes.
class NestingCheck {
public:
    NestingCheck();
    ~NestingCheck();
    NestingCheck(const NestingCheck&) = delete;
    NestingCheck& operator=(const NestingCheck&) = delete;

    // Fails, naming the type by its properties ("The type of “orders” › “items” › … › “sku” nests
    // deeper than 64 levels."), when such a type was encoded.
    Status status() const;

private:
    friend struct EncodingLevel;
    NestingCheck* outer_;
    std::optional<std::string> tooDeep_;
};

Value encode(const AgentEnumCase& value);
Value encode(const PropertyKind& value);
Value encode(const AgentProperty& value);
Value encode(const AgentOutputKind& value);

void decode(const Node& n, AgentEnumCase& out);
void decode(const Node& n, PropertyKind& out);
void decode(const Node& n, AgentProperty& out);
void decode(const Node& n, AgentOutputKind& out);

}  // namespace lumisk::wire
