#pragma once
// Compact, id-free text forms of parsed and converted types, so tests compare whole shapes in one
// readable assertion.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agents/GenerableImporter.hpp"

namespace lumisk::agents::testing {

// The end of the warning for an imported type that isn't marked @Generable.
inline const std::string kNotGenerable =
    " isn't marked @Generable. It was imported anyway; add @Generable before using it with guided "
    "generation.";

// A file of Swift source from the fixtures.
inline std::string readFixture(const char* name)
{
    std::ifstream in(std::string(LUMISK_TEST_SUPPORT_DIR) + "/generable/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Parses declarations that a test expects to read; a failure is reported and an empty file returned.
inline GenerableImporter::ParsedFile parseFile(std::string_view source)
{
    auto result = GenerableImporter::parse(source);
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::move(result).value() : GenerableImporter::ParsedFile{};
}

inline std::vector<std::string> names(const std::vector<GenerableImporter::ParsedType>& types)
{
    std::vector<std::string> out;
    for (const auto& t : types) out.push_back(t.name);
    return out;
}

// named Int → "Int"; array → "[T]"; optional → "T?"; unsupported → "!(phrase)".
inline std::string describe(const GenerableImporter::TypeRef& type)
{
    using T = GenerableImporter::TypeRef;
    if (const auto* n = std::get_if<T::Named>(&type.value)) return n->name;
    if (const auto* a = std::get_if<T::Array>(&type.value)) return "[" + describe(*a->element) + "]";
    if (const auto* o = std::get_if<T::Optional>(&type.value)) return describe(*o->wrapped) + "?";
    return "!(" + std::get<T::Unsupported>(type.value).description + ")";
}

std::string describe(const wire::PropertyKind& kind);

inline std::string describeCases(const std::vector<wire::AgentEnumCase>& cases)
{
    std::string out = "enum(";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i) out += ",";
        out += cases[i].name;
        if (cases[i].description) out += "'" + *cases[i].description + "'";
    }
    return out + ")";
}

// name then "?" when optional, ":" kind, and "'description'" when present; comma-separated.
inline std::string describeProperties(const std::vector<wire::AgentProperty>& properties)
{
    std::string out = "{";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto& p = properties[i];
        if (i) out += ", ";
        out += p.name + (p.isOptional ? "?" : "") + ":" + describe(p.kind);
        if (p.description) out += " '" + *p.description + "'";
    }
    return out + "}";
}

inline std::string describe(const wire::PropertyKind& kind)
{
    using K = wire::PropertyKind;
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, K::String>)
                return "String";
            else if constexpr (std::is_same_v<V, K::Int>)
                return "Int";
            else if constexpr (std::is_same_v<V, K::Double>)
                return "Double";
            else if constexpr (std::is_same_v<V, K::Bool>)
                return "Bool";
            else if constexpr (std::is_same_v<V, K::Object>)
                return describeProperties(v.properties);
            else if constexpr (std::is_same_v<V, K::Array>)
                return "[" + describe(*v.element) + "]";
            else
                return describeCases(v.cases);
        },
        kind.value);
}

inline std::string describe(const wire::AgentOutputKind& output)
{
    using O = wire::AgentOutputKind;
    if (const auto* e = std::get_if<O::Enumeration>(&output.value)) return describeCases(e->cases);
    if (const auto* o = std::get_if<O::Object>(&output.value)) return describeProperties(o->properties);
    return "text";
}

}  // namespace lumisk::agents::testing
