/*
 * Builds, compares, measures and converts the recursive descriptions of property and output types.
 * Each kind is a variant; the accessors give a borrowed pointer to its payload, or null for
 * another case, and the rest of the code uses them both to test the case and to reach the data.
 * The depth functions tell whether a kind fits under kMaxPropertyKindDepth at a given place,
 * before it is put there. convertedLevels foretells the depth of what converted would build, so
 * the two must take the same branches.
 */
#include "lumisk/wire/AgentTypes.hpp"

#include <algorithm>
#include <string>

#include "lumisk/wire/Equality.hpp"

namespace lumisk::wire {

bool operator==(const AgentEnumCase& a, const AgentEnumCase& b)
{
    return a.id == b.id && same(a.name, b.name) && same(a.description, b.description);
}

PropertyKind PropertyKind::object(std::vector<AgentProperty> properties)
{
    return {Object{std::move(properties)}};
}
PropertyKind PropertyKind::array(PropertyKind element)
{
    // The element is boxed because a PropertyKind can't hold another one directly inside itself.
    return {Array{Box<PropertyKind>(std::move(element))}};
}
PropertyKind PropertyKind::enumeration(std::vector<AgentEnumCase> cases)
{
    return {Enumeration{std::move(cases)}};
}

// The pointer leads into this kind's own variant, so it holds only until the kind is assigned to
// or destroyed.
const std::vector<AgentProperty>* PropertyKind::objectProperties() const
{
    const auto* o = std::get_if<Object>(&value);
    return o ? &o->properties : nullptr;
}

const PropertyKind* PropertyKind::arrayElement() const
{
    const auto* a = std::get_if<Array>(&value);
    return a ? &*a->element : nullptr;
}

const std::vector<AgentEnumCase>* PropertyKind::enumerationCases() const
{
    const auto* e = std::get_if<Enumeration>(&value);
    return e ? &e->cases : nullptr;
}

// Counts levels, but never above cap. A plain kind, an enumeration or an empty object is 1, [Int]
// is 2, and an object with an [Int] property is 3; with a cap of 2 that object gives 2, meaning
// two or more.
std::size_t levelsOf(const PropertyKind& kind, std::size_t cap)
{
    // Ends the recursion too, so however deep the kind is, the calls go no deeper than cap.
    if (cap <= 1) return cap;
    std::size_t below = 0;
    if (const PropertyKind* element = kind.arrayElement()) below = levelsOf(*element, cap - 1);
    if (const auto* properties = kind.objectProperties())
        for (const AgentProperty& p : *properties) {
            below = std::max(below, levelsOf(p.kind, cap - 1));
            // The cap is reached, and no further property could raise the result.
            if (below == cap - 1) break;
        }
    return 1 + below;
}

// Level is where the kind itself would sit, counted from 1. Were the limit 8, level 6 would leave
// room for 3 levels: 6, 7 and 8.
bool fitsAtLevel(const PropertyKind& kind, std::size_t level)
{
    // Also keeps the unsigned subtraction below from wrapping around.
    if (level == 0 || level > kMaxPropertyKindDepth) return false;
    const std::size_t room = kMaxPropertyKindDepth - level + 1;
    // A cap one above the room is enough to tell a kind that fits from one that doesn't, without
    // measuring the rest.
    return levelsOf(kind, room + 1) <= room;
}

// Answers for the kind after conversion without building it, which would copy its properties or
// cases.
bool fitsConvertedAtLevel(const PropertyKind& kind, PropertyKind::BaseKind to, std::size_t level)
{
    if (level == 0 || level > kMaxPropertyKindDepth) return false;
    const std::size_t room = kMaxPropertyKindDepth - level + 1;
    return kind.convertedLevels(to, room + 1) <= room;
}

std::string nestingLimitText()
{
    return "Types nest at most " + std::to_string(kMaxPropertyKindDepth) +
           " levels deep: a project holds none deeper.";
}

// Keeps what the target can hold and otherwise starts empty. An object becomes an array of that
// object, and converting back unwraps it with its properties intact. Only one array layer is
// looked through, so an array of arrays of objects becomes an object without properties.
PropertyKind PropertyKind::converted(BaseKind to) const
{
    const PropertyKind* element = arrayElement();
    switch (to) {
        case BaseKind::string:
            return string();
        case BaseKind::int_:
            return int_();
        case BaseKind::double_:
            return double_();
        case BaseKind::bool_:
            return bool_();
        case BaseKind::object:
            if (const auto* properties = objectProperties()) return object(*properties);
            if (element && element->objectProperties()) return object(*element->objectProperties());
            return object({});
        case BaseKind::array:
            // An array stays as it is instead of being wrapped once more.
            if (element) return *this;
            if (objectProperties() || enumerationCases()) return array(*this);
            // The plain kinds don't carry over as elements: Int becomes [String], not [Int].
            return array(string());
        case BaseKind::enumeration:
            if (const auto* cases = enumerationCases()) return enumeration(*cases);
            if (element && element->enumerationCases()) return enumeration(*element->enumerationCases());
            return enumeration({});
    }
    return *this;
}

// Gives the smaller of cap and the depth of converted(to). A branch changed in one of the two must
// be changed in the other, or fitsConvertedAtLevel answers for a different kind.
std::size_t PropertyKind::convertedLevels(BaseKind to, std::size_t cap) const
{
    const PropertyKind* element = arrayElement();
    switch (to) {
        case BaseKind::object:
            if (objectProperties()) return levelsOf(*this, cap);
            if (element && element->objectProperties()) return levelsOf(*element, cap);
            return std::min<std::size_t>(1, cap);
        case BaseKind::array:
            if (element) return levelsOf(*this, cap);
            // The new array adds a level, which can pass the cap: an object of 2 levels under a
            // cap of 2 makes 3, cut back to 2.
            if (objectProperties() || enumerationCases()) return std::min(1 + levelsOf(*this, cap), cap);
            // The array and its String element.
            return std::min<std::size_t>(2, cap);
        default:
            // The plain kinds and enumerations are one level, whatever they were converted from.
            return std::min<std::size_t>(1, cap);
    }
}

std::string PropertyKind::typeLabel() const
{
    switch (baseKind()) {
        case BaseKind::string:
            return "String";
        case BaseKind::int_:
            return "Int";
        case BaseKind::double_:
            return "Double";
        case BaseKind::bool_:
            return "Bool";
        case BaseKind::object:
            return "Object";
        case BaseKind::enumeration:
            return "Enum";
        case BaseKind::array: {
            std::string label = "[";
            // Recurses once for each array layer, so an array of arrays of strings reads
            // "[[String]]". Objects and enumerations show no contents.
            label += arrayElement()->typeLabel();
            label += ']';
            return label;
        }
    }
    return {};
}

bool operator==(const PropertyKind& a, const PropertyKind& b)
{
    // Has to come first: once the cases match, a non-null payload in a means one in b, so the
    // dereferences below can't meet null.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* p = a.objectProperties()) return same(*p, *b.objectProperties());
    if (const auto* e = a.arrayElement()) return *e == *b.arrayElement();
    if (const auto* c = a.enumerationCases()) return same(*c, *b.enumerationCases());
    // The plain kinds have no payload, so the same case means equal.
    return true;
}

bool operator==(const AgentProperty& a, const AgentProperty& b)
{
    // Comparing the kinds recurses through nested properties, down to their ids and descriptions.
    return a.id == b.id && same(a.name, b.name) && a.kind == b.kind && same(a.description, b.description) &&
           a.isOptional == b.isOptional;
}

// A text output gives null here and in objectProperties alike.
const std::vector<AgentEnumCase>* AgentOutputKind::enumerationCases() const
{
    const auto* e = std::get_if<Enumeration>(&value);
    return e ? &e->cases : nullptr;
}

const std::vector<AgentProperty>* AgentOutputKind::objectProperties() const
{
    const auto* o = std::get_if<Object>(&value);
    return o ? &o->properties : nullptr;
}

bool operator==(const AgentOutputKind& a, const AgentOutputKind& b)
{
    // As for PropertyKind, this match is what allows b's payload to be dereferenced unchecked.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* c = a.enumerationCases()) return same(*c, *b.enumerationCases());
    if (const auto* p = a.objectProperties()) return same(*p, *b.objectProperties());
    return true;
}

}  // namespace lumisk::wire
