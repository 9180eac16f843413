#pragma once
// Agents, tools and the navigator selection. The typed-field vocabulary they use (AgentProperty,
// PropertyKind, AgentEnumCase, AgentOutputKind) lives in the runtime package so the flow runner
// decodes exactly what the project file stores. Plain values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/Uuid.hpp"
#include "lumisk/wire/AgentTypes.hpp"

namespace lumisk::model {

using wire::AgentEnumCase;
using wire::AgentOutputKind;
using wire::AgentProperty;
using wire::PropertyKind;

struct AgentRAGAttachment {
    Uuid id = Uuid::make();
    Uuid ragIndexID;
    std::int64_t topK = 0;
    double threshold = 0;  // the lowest fused score kept

    friend bool operator==(const AgentRAGAttachment&, const AgentRAGAttachment&) = default;
};

struct AgentEvaluationCase {
    Uuid id = Uuid::make();
    std::string input;
    std::string expectedEnumCase;
    std::map<std::string, std::string> expectedObjectFields;
    std::optional<std::string> lastOutput;
    std::optional<bool> lastPassed;

    friend bool operator==(const AgentEvaluationCase&, const AgentEvaluationCase&);
};

struct Agent {
    Uuid id = Uuid::make();
    std::string name;
    std::string summary;
    std::string instructions;
    std::vector<AgentProperty> input;
    AgentOutputKind output = AgentOutputKind::text();
    std::vector<Uuid> toolIDs;
    std::vector<std::string> contextFieldNames;
    std::vector<AgentRAGAttachment> ragAttachments;
    std::vector<AgentEvaluationCase> evaluationCases;

    // A new agent: fresh id, the name, text output, everything else empty.
    static Agent makeNew(std::string name);

    friend bool operator==(const Agent&, const Agent&);
};

struct ToolDefinition {
    Uuid id = Uuid::make();
    std::string name;
    std::string description;
    std::vector<AgentProperty> arguments;
    AgentOutputKind output = AgentOutputKind::text();
    std::string mockResponseJSON;

    // A new tool: fresh id, the name, an object output without properties, mock response "{}".
    static ToolDefinition makeNew(std::string name);

    friend bool operator==(const ToolDefinition&, const ToolDefinition&);
};

// The item selected in the navigator.
struct NavigatorSelection {
    enum class Case { rag, agent, tool, flow };
    Case kind = Case::rag;
    Uuid id;

    static NavigatorSelection rag(Uuid id) { return {Case::rag, id}; }
    static NavigatorSelection agent(Uuid id) { return {Case::agent, id}; }
    static NavigatorSelection tool(Uuid id) { return {Case::tool, id}; }
    static NavigatorSelection flow(Uuid id) { return {Case::flow, id}; }

    friend bool operator==(const NavigatorSelection&, const NavigatorSelection&) = default;
};

struct NavigatorSelectionHash {
    std::size_t operator()(const NavigatorSelection& s) const noexcept
    {
        return static_cast<std::size_t>(s.kind) * 0x9E3779B97F4A7C15ULL ^ UuidHash {}(s.id);
    }
};

}  // namespace lumisk::model
