/*
 * Answers questions about a property's or an output's kind for the views and editors: which
 * members lie under it, and what text or symbol stands for it. The summary side uses nestedKind,
 * which looks through arrays of any depth and returns a copy. The editing side uses membersOf,
 * nestedProperties and nestedCases, which look through one array level, the last two giving
 * pointers into the caller's own value.
 */
#include "screens/agents/PropertyKinds.hpp"

namespace lumisk::screens {

using wire::AgentOutputKind;
using wire::PropertyKind;

const std::vector<BaseKind>& allBaseKinds()
{
    static const std::vector<BaseKind> kinds{BaseKind::string,     BaseKind::int_,   BaseKind::double_,
                                             BaseKind::bool_,      BaseKind::object, BaseKind::array,
                                             BaseKind::enumeration};
    return kinds;
}

// The length is passed along, so the text needs no terminating null. Each byte becomes one
// character, so the kind texts must stay within Latin-1.
QString baseKindText(BaseKind kind)
{
    const auto text = wire::textOf(kind);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString outputKindText(AgentOutputKind::Kind kind)
{
    const auto text = wire::textOf(kind);
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An array of arrays of an object with two properties gives that object. An array of strings gives
// nothing, and neither does an object without properties, so a summary draws no empty group.
std::optional<PropertyKind> nestedKind(const PropertyKind& kind)
{
    const PropertyKind* inner = &kind;
    while (const PropertyKind* element = inner->arrayElement()) inner = element;
    if (const auto* properties = inner->objectProperties(); properties && !properties->empty()) return *inner;
    if (const auto* cases = inner->enumerationCases(); cases && !cases->empty()) return *inner;
    return std::nullopt;
}

// An empty object still counts as having properties, so that an editor can offer to add the first
// one. For an array of arrays the subject is the inner array, and the answer is none.
Members membersOf(const PropertyKind& kind)
{
    const PropertyKind* subject = kind.arrayElement() ? kind.arrayElement() : &kind;
    if (subject->objectProperties()) return Members::properties;
    if (subject->enumerationCases()) return Members::cases;
    return Members::none;
}

namespace {

// The pointer leads into `kind` itself, so edits through it change the caller's value; it is good
// only until that value is replaced.
PropertyKind* membersSubject(PropertyKind& kind)
{
    if (auto* array = std::get_if<PropertyKind::Array>(&kind.value)) return &*array->element;
    return &kind;
}

}  // namespace

std::vector<wire::AgentProperty>* nestedProperties(PropertyKind& kind)
{
    auto* object = std::get_if<PropertyKind::Object>(&membersSubject(kind)->value);
    return object ? &object->properties : nullptr;
}

std::vector<wire::AgentEnumCase>* nestedCases(PropertyKind& kind)
{
    auto* enumeration = std::get_if<PropertyKind::Enumeration>(&membersSubject(kind)->value);
    return enumeration ? &enumeration->cases : nullptr;
}

QString nestingLimitNote()
{
    return QString::fromStdString(wire::nestingLimitText());
}

QString outputSummaryTitle(const AgentOutputKind& output)
{
    if (const auto* cases = output.enumerationCases())
        return QStringLiteral("Enum \u00b7 %1 %2")
            .arg(cases->size())
            .arg(cases->size() == 1 ? QStringLiteral("case") : QStringLiteral("cases"));
    if (const auto* properties = output.objectProperties())
        return QStringLiteral("Object \u00b7 %1 %2")
            .arg(properties->size())
            .arg(properties->size() == 1 ? QStringLiteral("property") : QStringLiteral("properties"));
    return QStringLiteral("Text");
}

QString outputSummarySymbol(const AgentOutputKind& output)
{
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added later.
    switch (output.kind()) {
        case AgentOutputKind::Kind::enumeration:
            return QStringLiteral("list.bullet");
        case AgentOutputKind::Kind::object:
            return QStringLiteral("curlybraces");
        case AgentOutputKind::Kind::text:
            break;
    }
    return QStringLiteral("text.alignleft");
}

}  // namespace lumisk::screens
