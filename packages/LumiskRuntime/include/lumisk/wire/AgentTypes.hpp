#pragma once
// The typed-field vocabulary shared by agents, tools and flows, stored in the project file and
// sent in the runner's JSON requests in one encoding (AgentCoding.hpp). Plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumisk/core/Box.hpp"
#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/EnumText.hpp"

namespace lumisk::wire {

struct AgentProperty;

// One case of an enumeration type.
struct AgentEnumCase {
    Uuid id = Uuid::make();
    std::string name;
    std::optional<std::string> description;

    friend bool operator==(const AgentEnumCase&, const AgentEnumCase&);
};

// How deep property types may nest, counted one way wherever a type is made or read (the output-type
// importer, the project file and request files, the schema a model is asked for), so that a type one
// of them accepts is accepted by all: the kind of a property (of an object output, an agent's input,
// a tool's arguments, a flow's start input or context) is level 1, and the kind of an object's
// property or of an array's element is one level below the kind that holds it. Enumeration cases are
// no level.
inline constexpr std::size_t kMaxPropertyKindDepth = 64;

struct PropertyKind;
// The levels a kind spans, its own included (String 1, [String] 2, an object whose one property is an
// Int 2), counted no further than `cap`.
std::size_t levelsOf(const PropertyKind& kind, std::size_t cap = kMaxPropertyKindDepth + 1);
// Whether a kind whose own level is `level` (1 for a property's kind) keeps within
// kMaxPropertyKindDepth: what an editor may make, a project file and a request hold.
bool fitsAtLevel(const PropertyKind& kind, std::size_t level);

// The type of a property: a recursive tagged union.
struct PropertyKind {
    struct String {};
    struct Int {};
    struct Double {};
    struct Bool {};
    struct Object {
        std::vector<AgentProperty> properties;
    };
    struct Array {
        Box<PropertyKind> element;
    };
    struct Enumeration {
        std::vector<AgentEnumCase> cases;
    };

    // The case without its payload, as the type pickers offer it. Never stored.
    enum class BaseKind { string, int_, double_, bool_, object, array, enumeration };

    std::variant<String, Int, Double, Bool, Object, Array, Enumeration> value;

    // Defined below, once AgentProperty is complete (a variant holding Object needs it).
    static PropertyKind string();
    static PropertyKind int_();
    static PropertyKind double_();
    static PropertyKind bool_();
    static PropertyKind object(std::vector<AgentProperty> properties);
    static PropertyKind array(PropertyKind element);
    static PropertyKind enumeration(std::vector<AgentEnumCase> cases);

    BaseKind baseKind() const { return static_cast<BaseKind>(value.index()); }
    // Payload accessors: nullptr unless the value has that case.
    const std::vector<AgentProperty>* objectProperties() const;
    const PropertyKind* arrayElement() const;
    const std::vector<AgentEnumCase>* enumerationCases() const;

    // "String", "Int", "Double", "Bool", "Object", "Enum"; arrays "[" + element label + "]".
    std::string typeLabel() const;

    // The kind a type picker makes of this one when `to` is chosen: a scalar drops members; Object
    // and Enum keep the members of the same kind or of an array of it; Array keeps an array, wraps an
    // object or enumeration, and makes an array of String from a scalar.
    PropertyKind converted(BaseKind to) const;
    // levelsOf(converted(to), cap), without making the converted kind.
    std::size_t convertedLevels(BaseKind to, std::size_t cap = kMaxPropertyKindDepth + 1) const;

    friend bool operator==(const PropertyKind&, const PropertyKind&);
};

// fitsAtLevel(kind.converted(to), level), without making the converted kind: what a type picker may
// offer.
bool fitsConvertedAtLevel(const PropertyKind& kind, PropertyKind::BaseKind to, std::size_t level);
// What an editor says where it offers no deeper level.
std::string nestingLimitText();

// One typed field: agent inputs, object outputs, tool arguments, a flow's start input and context.
struct AgentProperty {
    Uuid id = Uuid::make();
    std::string name;
    PropertyKind kind = PropertyKind::string();
    std::optional<std::string> description;
    bool isOptional = false;

    friend bool operator==(const AgentProperty&, const AgentProperty&);
};

inline PropertyKind PropertyKind::string()
{
    return {String{}};
}
inline PropertyKind PropertyKind::int_()
{
    return {Int{}};
}
inline PropertyKind PropertyKind::double_()
{
    return {Double{}};
}
inline PropertyKind PropertyKind::bool_()
{
    return {Bool{}};
}

// The type of an agent's or a tool's result.
struct AgentOutputKind {
    struct Text {};
    struct Enumeration {
        std::vector<AgentEnumCase> cases;
    };
    struct Object {
        std::vector<AgentProperty> properties;
    };

    // The case without its payload, as the output editors offer it. Never stored.
    enum class Kind { text, enumeration, object };

    std::variant<Text, Enumeration, Object> value;

    static AgentOutputKind text() { return {Text{}}; }
    static AgentOutputKind enumeration(std::vector<AgentEnumCase> cases)
    {
        return {Enumeration{std::move(cases)}};
    }
    static AgentOutputKind object(std::vector<AgentProperty> properties)
    {
        return {Object{std::move(properties)}};
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    const std::vector<AgentEnumCase>* enumerationCases() const;
    const std::vector<AgentProperty>* objectProperties() const;

    friend bool operator==(const AgentOutputKind&, const AgentOutputKind&);
};

// How a flow runs; stored as its text.
enum class FlowKind { singleShot, conversational };

// The comparison of a branch node; stored as its text.
enum class WireBranchOperator { equals, contains, isEmpty, greaterThan, lessThan };

template <>
struct EnumTexts<PropertyKind::BaseKind> {
    using E = PropertyKind::BaseKind;
    static constexpr std::array<std::pair<E, std::string_view>, 7> table{{{E::string, "String"},
                                                                          {E::int_, "Int"},
                                                                          {E::double_, "Double"},
                                                                          {E::bool_, "Bool"},
                                                                          {E::object, "Object"},
                                                                          {E::array, "Array"},
                                                                          {E::enumeration, "Enum"}}};
};

template <>
struct EnumTexts<AgentOutputKind::Kind> {
    using E = AgentOutputKind::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> table{
        {{E::text, "Text"}, {E::enumeration, "Enum"}, {E::object, "Object"}}};
};

template <>
struct EnumTexts<FlowKind> {
    static constexpr std::array<std::pair<FlowKind, std::string_view>, 2> table{
        {{FlowKind::singleShot, "Single-shot"}, {FlowKind::conversational, "Conversational"}}};
};

template <>
struct EnumTexts<WireBranchOperator> {
    using E = WireBranchOperator;
    static constexpr std::array<std::pair<E, std::string_view>, 5> table{{{E::equals, "equals"},
                                                                          {E::contains, "contains"},
                                                                          {E::isEmpty, "isEmpty"},
                                                                          {E::greaterThan, "greaterThan"},
                                                                          {E::lessThan, "lessThan"}}};
};

}  // namespace lumisk::wire
