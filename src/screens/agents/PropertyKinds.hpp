#pragma once
// The rules by which the output editors read a property's type: which members a property shows
// nested under it, and the display texts of the pickers (what a type picker turns a kind into is
// wire::PropertyKind::converted). Pure functions on values.

#include <QString>
#include <optional>
#include <vector>

#include "model/AgentRecords.hpp"

namespace lumisk::screens {

using BaseKind = wire::PropertyKind::BaseKind;

// The seven base kinds in picker order, and their display texts ("String" … "Enum").
const std::vector<BaseKind>& allBaseKinds();
QString baseKindText(BaseKind kind);
QString outputKindText(wire::AgentOutputKind::Kind kind);

// The kind whose members a summary nests under a property: the innermost element after any number
// of array levels, when it is an object with properties or an enumeration with cases.
std::optional<wire::PropertyKind> nestedKind(const wire::PropertyKind& kind);

// What the editors nest under a property, looking through exactly one array level.
enum class Members { none, properties, cases };
Members membersOf(const wire::PropertyKind& kind);
// The member lists themselves (null when the kind has none of that sort).
std::vector<wire::AgentProperty>* nestedProperties(wire::PropertyKind& kind);
std::vector<wire::AgentEnumCase>* nestedCases(wire::PropertyKind& kind);

// Why an editor offers no deeper level: the nesting a project file holds (wire::kMaxPropertyKindDepth).
QString nestingLimitNote();

// "Text", "Enum · 2 cases", "Object · 1 property"; its symbol.
QString outputSummaryTitle(const wire::AgentOutputKind& output);
QString outputSummarySymbol(const wire::AgentOutputKind& output);

}  // namespace lumisk::screens
