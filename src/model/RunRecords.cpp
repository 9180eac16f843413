/*
 * Compares what a flow run leaves behind member by member, with ids included, so two events parsed
 * from the same text still differ when each drew a fresh id.
 */
#include "model/RunRecords.hpp"

#include "lumisk/wire/Equality.hpp"

namespace lumisk::model {

using wire::same;

bool operator==(const FlowTraceEvent& a, const FlowTraceEvent& b)
{
    return a.id == b.id && a.elapsedMS == b.elapsedMS && same(a.kind, b.kind) && same(a.node, b.node) &&
           same(a.detail, b.detail) && a.tokenEstimate == b.tokenEstimate;
}

bool operator==(const FlowRunOutcome& a, const FlowRunOutcome& b)
{
    // Traces match only with equal events in the same order.
    return a.trace == b.trace && same(a.resultLines, b.resultLines) && same(a.resultLine, b.resultLine) &&
           same(a.rawOutput, b.rawOutput) && same(a.errorMessage, b.errorMessage);
}

bool operator==(const FlowConsoleLine& a, const FlowConsoleLine& b)
{
    return a.id == b.id && same(a.text, b.text) && a.kind == b.kind;
}

}  // namespace lumisk::model
