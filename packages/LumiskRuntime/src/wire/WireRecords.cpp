#include "lumisk/wire/WireRecords.hpp"

namespace lumisk::wire {

bool operator==(const WireRAGChunk& a, const WireRAGChunk& b)
{
    if (a.id != b.id || a.breadcrumb != b.breadcrumb || a.searchableText != b.searchableText ||
        a.packableText != b.packableText || a.embedding.has_value() != b.embedding.has_value())
        return false;
    return !a.embedding || *a.embedding == *b.embedding || **a.embedding == **b.embedding;
}

bool operator==(const WireFlowDestination::Agent& a, const WireFlowDestination::Agent& b)
{
    return a.agent == b.agent && a.next == b.next;
}

bool operator==(const WireFlowDestination::Branch& a, const WireFlowDestination::Branch& b)
{
    return a.field == b.field && a.op == b.op && a.value == b.value && a.then == b.then &&
           a.otherwise == b.otherwise;
}

bool operator==(const WireFlowDestination::Tool& a, const WireFlowDestination::Tool& b)
{
    return a.tool == b.tool && a.next == b.next;
}

}  // namespace lumisk::wire
