#pragma once
// Values the wire and model-output tests build their cases from.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "lumisk/wire/AgentCoding.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::wire::testing {

// The value of a JSON text, failing the test when it doesn't parse.
inline Value json(const std::string& text)
{
    auto parsed = parseJson(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message());
    return parsed.ok() ? *parsed : Value();
}

inline AgentProperty property(std::string name, PropertyKind kind,
                              std::optional<std::string> description = std::nullopt, bool isOptional = false)
{
    AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    p.description = std::move(description);
    p.isOptional = isOptional;
    return p;
}

inline AgentEnumCase enumCase(std::string name, std::optional<std::string> description = std::nullopt)
{
    AgentEnumCase c;
    c.name = std::move(name);
    c.description = std::move(description);
    return c;
}

}  // namespace lumisk::wire::testing
