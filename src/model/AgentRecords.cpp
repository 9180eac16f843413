/*
 * Creates new agents and tools and compares records field by field, with text going through
 * wire::same and ids, flags and lists of records through ==. The comparisons are written out by
 * hand, so a field added to a struct must be added here too, or AppState's setters would store a
 * change to it without a signal.
 */
#include "model/AgentRecords.hpp"

#include "lumisk/wire/Equality.hpp"

namespace lumisk::model {

using wire::same;

bool operator==(const AgentEvaluationCase& a, const AgentEvaluationCase& b)
{
    // The last result counts as well: two cases that differ only in lastPassed are unequal.
    return a.id == b.id && same(a.input, b.input) && same(a.expectedEnumCase, b.expectedEnumCase) &&
           same(a.expectedObjectFields, b.expectedObjectFields) && same(a.lastOutput, b.lastOutput) &&
           a.lastPassed == b.lastPassed;
}

Agent Agent::makeNew(std::string name)
{
    Agent agent;
    agent.name = std::move(name);
    return agent;
}

bool operator==(const Agent& a, const Agent& b)
{
    return a.id == b.id && same(a.name, b.name) && same(a.summary, b.summary) &&
           same(a.instructions, b.instructions) && a.input == b.input && a.output == b.output &&
           a.toolIDs == b.toolIDs && same(a.contextFieldNames, b.contextFieldNames) &&
           a.ragAttachments == b.ragAttachments && a.evaluationCases == b.evaluationCases;
}

ToolDefinition ToolDefinition::makeNew(std::string name)
{
    ToolDefinition tool;
    tool.name = std::move(name);
    // Replaces the text output that a ToolDefinition starts with.
    tool.output = AgentOutputKind::object({});
    tool.mockResponseJSON = "{}";
    return tool;
}

bool operator==(const ToolDefinition& a, const ToolDefinition& b)
{
    return a.id == b.id && same(a.name, b.name) && same(a.description, b.description) &&
           a.arguments == b.arguments && a.output == b.output && same(a.mockResponseJSON, b.mockResponseJSON);
}

}  // namespace lumisk::model
