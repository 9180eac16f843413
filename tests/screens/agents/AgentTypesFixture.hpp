/*
 * Turns short argument lists into the wire records that an agent's outputs and inputs are made of,
 * and turns lists of those records back into plain names, so that a test can compare content and
 * order in one line.
 */
#pragma once
// Small builders of output definitions for the agent screens' tests.

#include <string>
#include <vector>

#include "model/AgentRecords.hpp"

namespace lumisk::screens::test {

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

// A required string unless told otherwise: prop("note") gives just the name.
inline AgentProperty prop(std::string name, PropertyKind kind = PropertyKind::string(),
                          bool isOptional = false)
{
    AgentProperty property;
    property.name = std::move(name);
    property.kind = std::move(kind);
    property.isOptional = isOptional;
    return property;
}

inline AgentEnumCase enumCase(std::string name)
{
    AgentEnumCase c;
    c.name = std::move(name);
    return c;
}

// Keeps the given order and any duplicates; each case has only its name set.
inline std::vector<AgentEnumCase> cases(std::initializer_list<const char*> names)
{
    std::vector<AgentEnumCase> list;
    for (const char* name : names) list.push_back(enumCase(name));
    return list;
}

// The names of a property list, in order.
inline std::vector<std::string> names(const std::vector<AgentProperty>& properties)
{
    std::vector<std::string> list;
    for (const auto& p : properties) list.push_back(p.name);
    return list;
}
// The same for enumeration cases, chosen by the list's element type.
inline std::vector<std::string> names(const std::vector<AgentEnumCase>& list)
{
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

}  // namespace lumisk::screens::test
