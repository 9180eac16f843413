#pragma once
// Flows drawn node by node for the tests of the studio-core programs, compiled by the studio's flow
// compiler as the studio compiles them before a run or an export.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flows/FlowCompiler.hpp"
#include "model/RAGIndex.hpp"

namespace lumisk::test {

using model::Agent;
using model::Flow;
using model::FlowNodeKind;
using model::ToolDefinition;
using wire::AgentOutputKind;

// A flow drawn node by node, with the project's agents and tools beside it.
struct Project {
    Flow flow = Flow::makeNew("Support triage");
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
    std::vector<model::RAGIndex> indexes;

    Uuid start() const { return flow.nodes.front().id; }
    Uuid node(FlowNodeKind kind)
    {
        model::FlowNode node;
        node.kind = std::move(kind);
        flow.nodes.push_back(node);
        return node.id;
    }
    Uuid agent(std::string name, std::string instructions, AgentOutputKind output = AgentOutputKind::text())
    {
        Agent agent = Agent::makeNew(std::move(name));
        agent.instructions = std::move(instructions);
        agent.output = std::move(output);
        agents.push_back(agent);
        return node(model::AgentNode{agent.id});
    }
    // A keyword index of one source whose chunks have these breadcrumbs and texts, searched by the
    // agent of `agentNode` for its `topK` best chunks.
    void attachIndex(const Uuid& agentNode, const std::vector<std::pair<std::string, std::string>>& chunks,
                     std::int64_t topK)
    {
        model::RAGIndex index(Uuid::make(), "Help");
        index.variants.front().settings.index = model::IndexKind::keyword;
        model::ChunkList list;
        for (const auto& [breadcrumb, text] : chunks) {
            model::DocumentChunk chunk;
            chunk.index = static_cast<std::int64_t>(list.size());
            chunk.breadcrumb = {"Help", breadcrumb};
            chunk.text = text;
            list.push_back(std::move(chunk));
        }
        model::SourceDocument source;
        source.name = "help.md";
        index.chunksByDocument[source.id] = Shared<model::ChunkList>(std::move(list));
        index.sources.push_back(std::move(source));
        model::AgentRAGAttachment attachment;
        attachment.ragIndexID = index.id;
        attachment.topK = topK;
        const Uuid agentID = std::get<model::AgentNode>(nodeOf(agentNode).kind).agentID;
        for (Agent& agent : agents)
            if (agent.id == agentID) agent.ragAttachments.push_back(attachment);
        indexes.push_back(std::move(index));
    }
    const model::FlowNode& nodeOf(const Uuid& id) const
    {
        return *std::find_if(flow.nodes.begin(), flow.nodes.end(),
                             [&](const model::FlowNode& node) { return node.id == id; });
    }
    Uuid tool(std::string name, std::string mockResponse)
    {
        ToolDefinition tool = ToolDefinition::makeNew(std::move(name));
        tool.mockResponseJSON = std::move(mockResponse);
        tools.push_back(tool);
        return node(model::ToolNode{tool.id});
    }
    Uuid end(std::string caseName, bool carriesOutput)
    {
        return node(model::EndNode{std::move(caseName), carriesOutput});
    }
    void connect(Uuid from, Uuid to, std::optional<std::string> port = std::nullopt)
    {
        model::FlowEdge edge;
        edge.fromNodeID = from;
        edge.fromPort = std::move(port);
        edge.toNodeID = to;
        flow.edges.push_back(edge);
    }

    wire::WireFlowSpec compile() const
    {
        flows::FlowSpecBuildResult result = flows::FlowSpecBuilder::build(flow, agents, tools, indexes);
        if (const auto* error = std::get_if<flows::FlowSpecBuilderError>(&result)) {
            ADD_FAILURE() << "compiling failed: " << error->description();
            return {};
        }
        return std::get<wire::WireFlowSpec>(result);
    }
};

inline wire::AgentEnumCase enumCase(std::string name)
{
    wire::AgentEnumCase c;
    c.name = std::move(name);
    return c;
}

inline wire::AgentProperty property(std::string name, wire::PropertyKind kind)
{
    wire::AgentProperty p;
    p.name = std::move(name);
    p.kind = std::move(kind);
    return p;
}

// Start → Classifier: refund → Refund checker → branch amount > 100: true → Escalate → Writer →
// End "escalated" (carries); false → End "approved"; other → End "other".
inline Project triage()
{
    Project p;
    const Uuid classifier = p.agent("Classifier", "Sort the request.",
                                    AgentOutputKind::enumeration({enumCase("refund"), enumCase("other")}));
    const Uuid checker = p.agent("Refund checker", "Read the amount.",
                                 AgentOutputKind::object({property("amount", wire::PropertyKind::double_()),
                                                          property("reason", wire::PropertyKind::string())}));
    const Uuid branch = p.node(model::BranchNode{"amount", wire::WireBranchOperator::greaterThan, "100"});
    const Uuid escalate = p.tool("Escalate", R"({"ticket": "T-1"})");
    const Uuid writer = p.agent("Writer", "Tell the customer what happens next.");
    p.connect(p.start(), classifier);
    p.connect(classifier, checker, "refund");
    p.connect(classifier, p.end("other", false), "other");
    p.connect(checker, branch);
    p.connect(branch, escalate, "true");
    p.connect(branch, p.end("approved", false), "false");
    p.connect(escalate, writer);
    p.connect(writer, p.end("escalated", true));
    return p;
}

// Start → Router: git → Git Helper, which searches a help index → End "answer" (carries); other →
// End "other". Searched for the case name "git" the index gives "Basics"; for a question on undoing
// a commit, "Undo".
inline Project gitHelp()
{
    Project p;
    p.flow = model::Flow::makeNew("Git help");
    const Uuid router = p.agent("Router", "Pick the topic.",
                                AgentOutputKind::enumeration({enumCase("git"), enumCase("other")}));
    const Uuid helper = p.agent("Git Helper", "Answer from the help.");
    p.attachIndex(helper,
                  {{"Basics", "Git is git: git tracks files."}, {"Undo", "To undo a commit, revert it."}}, 1);
    p.connect(p.start(), router);
    p.connect(router, helper, "git");
    p.connect(router, p.end("other", false), "other");
    p.connect(helper, p.end("answer", true));
    return p;
}

}  // namespace lumisk::test
