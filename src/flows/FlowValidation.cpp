/*
 * Checks a flow against the project's agents and tools and produces findings: errors, which make
 * the flow not runnable, and warnings, which don't. validate and isRunnable both build a Judge,
 * which indexes the flow in a FlowGraph, turning ids into small integers, and then works its rules
 * in a fixed order. Reachability is computed early because the rules on unreachable nodes, End
 * nodes and path length read it. The upstream search ties a branch or an End node to the agent
 * whose output it uses. The graph and the agent map point into the caller's flow and agents, which
 * must stay alive and unchanged meanwhile.
 */
#include "flows/FlowValidation.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_set>

#include "flows/FlowCompiler.hpp"
#include "lumisk/core/Overloaded.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Equality.hpp"

namespace lumisk::flows {

using model::Agent;
using model::AgentNode;
using model::AgentOutputKind;
using model::BranchNode;
using model::EndNode;
using model::Flow;
using model::FlowEdge;
using model::FlowNode;
using model::PropertyKind;
using model::StartNode;
using model::ToolNode;
using model::WireBranchOperator;
using Severity = FlowIssue::Severity;

// Identity counts too: two findings with the same severity, message and node but different ids are
// unequal.
bool operator==(const FlowIssue& a, const FlowIssue& b)
{
    return a.id == b.id && a.severity == b.severity && wire::same(a.message, b.message) &&
           a.nodeID == b.nodeID;
}

// The map holds pointers into the vector, so it is valid only while the vector lives and isn't
// resized or reassigned.
AgentsByID makeAgentsByID(const std::vector<Agent>& agents)
{
    AgentsByID byID;
    byID.reserve(agents.size());
    for (const auto& agent : agents) byID.emplace(agent.id, &agent);  // keeps the first of a repeated id
    return byID;
}

namespace {

// Quotes inside the text are not escaped; the result is for messages, not for parsing.
std::string quoted(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result += text;
    result += '"';
    return result;
}

// Null means no agent has the id, which the rules report as a deleted agent.
const Agent* findAgent(const AgentsByID& agentsByID, const Uuid& id)
{
    auto found = agentsByID.find(id);
    return found == agentsByID.end() ? nullptr : found->second;
}

// Ids are hashed and compared as two 64-bit words, inline: the lookups of a large flow are most
// of its validation time.
struct IdHash {
    std::size_t operator()(const Uuid& id) const noexcept
    {
        // memcpy reads the bytes without assuming that they are aligned for 64-bit access.
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, id.bytes().data(), 8);
        std::memcpy(&b, id.bytes().data() + 8, 8);
        // One half is multiplied before the XOR: a plain a ^ b would give 0 for every id with
        // equal halves and the same hash for an id and its half-swapped twin. The product wraps,
        // which is well defined for unsigned numbers. The result depends on the machine's byte
        // order, so it suits in-memory tables only.
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
    }
};
struct IdEqual {
    // Compares all 16 bytes, so two ids that are equal here also hash alike in IdHash, as the hash
    // tables require.
    bool operator()(const Uuid& x, const Uuid& y) const noexcept
    {
        std::uint64_t a[2];
        std::uint64_t b[2];
        std::memcpy(a, x.bytes().data(), 16);
        std::memcpy(b, y.bytes().data(), 16);
        return a[0] == b[0] && a[1] == b[1];
    }
};

// The flow's graph over dense indices: every id the flow names, nodes' ids first in node order,
// then the ids that only edges name. Ids may repeat in a damaged file: an id names its first node,
// and every edge counts.
class FlowGraph {
public:
    // Marks "no node", "no edge" and "id not found". Dense ids and node and edge indices are
    // 32-bit and must stay below it.
    static constexpr std::uint32_t kNone = UINT32_MAX;

    // Builds every table in one go; afterwards only the walk stamps change. The graph keeps a
    // reference to the flow and hands out pointers to its nodes, so the flow must outlive it.
    explicit FlowGraph(const Flow& flow) : flow_(flow)
    {
        const std::size_t nodeCount = flow.nodes.size();
        const std::size_t edgeCount = flow.edges.size();
        index_.reserve(nodeCount + edgeCount);
        ids_.reserve(nodeCount);
        nodeDense_.reserve(nodeCount);
        for (std::uint32_t i = 0; i < nodeCount; ++i) {
            // Nodes that repeat an id get the same dense id, and so share edges, counts and
            // reachability.
            const std::uint32_t dense = intern(flow.nodes[i].id);
            if (nodeOf_[dense] == kNone) nodeOf_[dense] = i;  // a repeated id names its first node
            nodeDense_.push_back(dense);
        }
        edgeFrom_.reserve(edgeCount);
        edgeTo_.reserve(edgeCount);
        for (const auto& edge : flow.edges) {
            edgeFrom_.push_back(intern(edge.fromNodeID));
            edgeTo_.push_back(intern(edge.toNodeID));
        }
        // The per-id tables can be sized only now, because the edges above may have added ids that
        // no node has.
        const std::size_t ids = nodeOf_.size();
        firstIncoming_.assign(ids, kNone);
        incomingCount_.assign(ids, 0);
        outStart_.assign(ids + 1, 0);
        for (std::uint32_t e = 0; e < edgeCount; ++e) {
            // Edges are visited in order and only an empty slot is filled, so the earliest edge
            // stays.
            if (firstIncoming_[edgeTo_[e]] == kNone) firstIncoming_[edgeTo_[e]] = e;
            ++incomingCount_[edgeTo_[e]];
            // Counts are stored one slot to the right, so that the running sum below turns them
            // into start offsets. With three ids and edges leaving 0, 2, 0, the counts are [0, 2,
            // 0, 1] and the sums [0, 2, 2, 3]: id 0 owns slots 0 and 1, id 1 none, id 2 slot 2.
            ++outStart_[edgeFrom_[e] + 1];
        }
        for (std::size_t d = 0; d < ids; ++d) outStart_[d + 1] += outStart_[d];
        outEdges_.resize(edgeCount);
        // A copy serves as the write cursors, since outStart_ itself must keep the group starts
        // for later lookups. In the example above, edges 0, 1, 2 land in slots 0, 2, 1, giving
        // outEdges_ = [0, 2, 1].
        std::vector<std::uint32_t> fill(outStart_.begin(), outStart_.end() - 1);
        for (std::uint32_t e = 0; e < edgeCount; ++e) outEdges_[fill[edgeFrom_[e]]++] = e;  // edge order kept
        passedStamp_.assign(ids, 0);
    }

    std::size_t idCount() const { return ids_.size(); }
    const Uuid& id(std::uint32_t dense) const { return ids_[dense]; }
    std::uint32_t denseOfNode(std::size_t nodeIndex) const { return nodeDense_[nodeIndex]; }
    std::uint32_t denseOf(const Uuid& id) const
    {
        auto found = index_.find(id);
        return found == index_.end() ? kNone : found->second;
    }
    // The first node with the dense id, or null.
    const FlowNode* node(std::uint32_t dense) const
    {
        return nodeOf_[dense] == kNone ? nullptr : &flow_.nodes[nodeOf_[dense]];
    }
    std::uint32_t incomingCount(std::uint32_t dense) const { return incomingCount_[dense]; }
    // The extra last entry of outStart_ lets this work for the highest dense id as well.
    std::uint32_t outgoingCount(std::uint32_t dense) const { return outStart_[dense + 1] - outStart_[dense]; }
    std::span<const std::uint32_t> outgoing(std::uint32_t dense) const
    {
        // The span views outEdges_, so it is valid only as long as the graph.
        return {outEdges_.data() + outStart_[dense], outgoingCount(dense)};
    }
    std::uint32_t edgeTarget(std::uint32_t edge) const { return edgeTo_[edge]; }

    // Whether some outgoing edge of the node leaves from the named port.
    bool hasPort(std::uint32_t dense, const std::string& port) const
    {
        // Only the edge's port is looked at, not whether its target exists. An edge without a port
        // name matches no name.
        for (std::uint32_t edge : outgoing(dense)) {
            const auto& fromPort = flow_.edges[edge].fromPort;
            if (fromPort && wire::same(*fromPort, port)) return true;
        }
        return false;
    }

    // Follows the earliest incoming edge back through branches and tools to an agent node.
    const Agent* upstreamAgent(std::uint32_t startDense, const AgentsByID& agentsByID)
    {
        // Each walk has its own number, so a node counts as passed only if its stamp equals walk_,
        // and the stamps needn't be cleared per walk. After a wrap to 0, untouched stamps would
        // look like passed ones, hence the reset.
        if (++walk_ == 0) {  // the stamps wrapped: start them afresh
            std::fill(passedStamp_.begin(), passedStamp_.end(), 0);
            walk_ = 1;
        }
        // Stamping the starting node ends a loop that leads back to it, and means that the
        // starting node's own agent is never the answer.
        passedStamp_[startDense] = walk_;
        std::uint32_t current = startDense;
        for (;;) {
            // Only one edge per node is followed, even when several enter it; judgeIncomingCounts
            // reports that case separately.
            const std::uint32_t incoming = firstIncoming_[current];
            if (incoming == kNone) return nullptr;
            const std::uint32_t source = edgeFrom_[incoming];
            const FlowNode* node = this->node(source);
            // The edge comes from an id that no node has, so there is nothing to read output from.
            if (!node) return nullptr;
            if (passedStamp_[source] == walk_) return nullptr;  // a loop without an agent
            passedStamp_[source] = walk_;
            bool goOn = false;
            const Agent* found =
                std::visit(Overloaded{
                               [&](const AgentNode& agent) { return findAgent(agentsByID, agent.agentID); },
                               [&](const BranchNode&) -> const Agent* {
                                   goOn = true;
                                   return nullptr;
                               },
                               [&](const ToolNode&) -> const Agent* {
                                   goOn = true;
                                   return nullptr;
                               },
                               [](const StartNode&) -> const Agent* { return nullptr; },
                               [](const EndNode&) -> const Agent* { return nullptr; },
                           },
                           node->kind);
            if (!goOn) return found;
            current = source;
        }
    }

private:
    std::uint32_t intern(const Uuid& id)
    {
        // The next dense id is the current size of nodeOf_. It stays in step with ids_ because
        // both grow by one exactly when the map gains an entry.
        auto [found, isNew] = index_.try_emplace(id, static_cast<std::uint32_t>(nodeOf_.size()));
        if (isNew) {
            ids_.push_back(id);
            nodeOf_.push_back(kNone);
        }
        return found->second;
    }

    const Flow& flow_;
    std::unordered_map<Uuid, std::uint32_t, IdHash, IdEqual> index_;
    std::vector<Uuid> ids_;                     // dense → id
    std::vector<std::uint32_t> nodeOf_;         // dense → its first node, or kNone
    std::vector<std::uint32_t> nodeDense_;      // node → dense
    std::vector<std::uint32_t> edgeFrom_;       // edge → dense source
    std::vector<std::uint32_t> edgeTo_;         // edge → dense target
    std::vector<std::uint32_t> firstIncoming_;  // dense → its earliest incoming edge, or kNone
    std::vector<std::uint32_t> incomingCount_;  // dense → edges into it
    std::vector<std::uint32_t> outStart_;       // dense → where its outgoing edges begin in outEdges_
    std::vector<std::uint32_t> outEdges_;       // edges grouped by source, each group in edge order
    // dense → number of the last walk that passed it; 0 when none has.
    std::vector<std::uint32_t> passedStamp_;
    // Number of the latest upstream walk. Walks are numbered from 1, so the initial stamps of 0
    // match none.
    std::uint32_t walk_ = 0;
};

// A case name as a grouping key: ASCII is already in NFC, so only other text is normalised.
std::string caseNameKey(const std::string& name)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII. Normalising makes "é" written as one code point and as "e" plus a combining accent
    // share a key.
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? name : text::toNFC(name);
}

// Works the rules in order. With stopAtError it ends at the first error, which is all that
// runnability needs to know.
class Judge {
public:
    // The agent map holds pointers into agents, so that vector must outlive the Judge; of the
    // tools only the ids are copied.
    Judge(const Flow& flow, const std::vector<Agent>& agents, const std::vector<model::ToolDefinition>& tools,
          bool stopAtError)
        : flow_(flow), graph_(flow), agentsByID_(makeAgentsByID(agents)), stopAtError_(stopAtError)
    {
        toolIDs_.reserve(tools.size());
        for (const auto& tool : tools) toolIDs_.insert(tool.id);
    }

    // Can be called once per Judge, since it moves the findings out. The order of the rules is the
    // order of the findings, and computeReachable must precede the rules that read reached_ or
    // tooLong_. Without a Start node nothing is reached, so a full run warns about every node.
    std::vector<FlowIssue> run()
    {
        const std::optional<std::size_t> start = judgeStartNodes();
        if (!done_) computeReachable(start);
        if (!done_) judgeUnreachable();
        if (!done_) judgeIncomingCounts();
        for (std::size_t i = 0; i < flow_.nodes.size() && !done_; ++i) judgeNode(i);
        if (!done_) judgeEndNameClashes();
        if (!done_) judgeReachableEnd(start.has_value());
        if (!done_) judgePathLength();
        // Only the list is moved away; hasError_ stays readable, which isRunnable relies on.
        return std::move(issues_);
    }

    bool hasError() const { return hasError_; }

private:
    void add(Severity severity, std::string message, std::optional<Uuid> nodeID = std::nullopt)
    {
        FlowIssue issue;
        issue.severity = severity;
        issue.message = std::move(message);
        issue.nodeID = nodeID;
        issues_.push_back(std::move(issue));
        if (severity == Severity::error) {
            hasError_ = true;
            // Warnings never set done_, so in either mode the rules carry on past them.
            done_ = stopAtError_;
        }
    }

    std::string label(const FlowNode* node) const { return nodeLabel(node, agentsByID_); }

    // The first Start node's position in node order.
    std::optional<std::size_t> judgeStartNodes()
    {
        // The first Start node is the one reachability begins from; each later one gets an error
        // of its own.
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < flow_.nodes.size(); ++i) {
            if (!std::holds_alternative<StartNode>(flow_.nodes[i].kind)) continue;
            if (!first)
                first = i;
            else
                add(Severity::error, "A flow can only have one Start node.", flow_.nodes[i].id);
        }
        if (!first) add(Severity::error, "This flow has no Start node.");
        return first;
    }

    // Depth first from the Start node along every edge; ids that no node has are reached too.
    void computeReachable(std::optional<std::size_t> start)
    {
        // The table is sized even without a Start node, because isReached indexes it regardless.
        reached_.assign(graph_.idCount(), 0);
        if (!start) return;
        const std::uint32_t first = graph_.denseOfNode(*start);
        reached_[first] = 1;
        // With the number of steps (agents, branches, tools) on the path that reached each node: where a
        // node has one incoming connection, as a runnable flow's nodes do, its only path.
        std::vector<std::pair<std::uint32_t, std::size_t>> stack{{first, 0}};
        while (!stack.empty()) {
            // Taken by value: the entry is popped next, and pushing targets may move the stack's
            // storage.
            const auto [id, steps] = stack.back();
            stack.pop_back();
            for (std::uint32_t edge : graph_.outgoing(id)) {
                const std::uint32_t target = graph_.edgeTarget(edge);
                // An id is marked when pushed, so it is pushed at most once and a cycle can't keep
                // the loop going.
                if (reached_[target]) continue;
                reached_[target] = 1;
                const FlowNode* node = graph_.node(target);
                const bool isStep = node && !std::holds_alternative<StartNode>(node->kind) &&
                                    !std::holds_alternative<EndNode>(node->kind);
                const std::size_t targetSteps = steps + (isStep ? 1 : 0);
                // Exactly kMaxPathLength steps are still allowed; the next one is recorded. The
                // node can't be null here: the count rises only at agent, branch and tool nodes,
                // so the first to pass the limit is one of them. An End node or unknown id behind
                // it comes after tooLong_ is set.
                if (targetSteps > FlowSpecBuilder::kMaxPathLength && !tooLong_) tooLong_ = node;
                stack.emplace_back(target, targetSteps);
            }
        }
    }

    void judgePathLength()
    {
        if (!tooLong_) return;
        // Only the one node found first is reported, however many lie beyond the limit.
        add(Severity::error, FlowSpecBuilder::chainTooLongDescription(), tooLong_->id);
    }

    bool isReached(std::size_t nodeIndex) const { return reached_[graph_.denseOfNode(nodeIndex)] != 0; }

    void judgeUnreachable()
    {
        for (std::size_t i = 0; i < flow_.nodes.size(); ++i) {
            const FlowNode& node = flow_.nodes[i];
            // Start nodes are left out: the first is reached by definition, and extra ones have
            // already been reported as errors.
            if (std::holds_alternative<StartNode>(node.kind) || isReached(i)) continue;
            add(Severity::warning, label(&node) + " isn't reachable from Start.", node.id);
        }
    }

    // In dense order: the nodes' ids in node order, then the ids that no node has.
    void judgeIncomingCounts()
    {
        for (std::uint32_t dense = 0; dense < graph_.idCount() && !done_; ++dense) {
            // Counting by dense id reports a repeated node id once. Two edges from the same source
            // count as two, and an edge from a node to itself counts as well. An id without a node
            // is labelled "This node".
            if (graph_.incomingCount(dense) < 2) continue;
            add(Severity::error,
                label(graph_.node(dense)) + " has more than one incoming connection — not supported yet.",
                graph_.id(dense));
        }
    }

    void judgeNode(std::size_t nodeIndex)
    {
        const FlowNode& node = flow_.nodes[nodeIndex];
        const std::uint32_t dense = graph_.denseOfNode(nodeIndex);
        const std::uint32_t outgoing = graph_.outgoingCount(dense);
        // The tool rules form a chain, so a tool node gets at most one finding, and a deleted tool
        // hides its connection errors.
        std::visit(Overloaded{
                       [&](const AgentNode& payload) { judgeAgentNode(node, payload, outgoing); },
                       [&](const BranchNode& payload) { judgeBranchNode(node, dense, payload); },
                       [&](const ToolNode& payload) {
                           if (!toolIDs_.contains(payload.toolID))
                               add(Severity::error, "This node references a deleted tool.", node.id);
                           else if (outgoing == 0)
                               add(Severity::error, "This tool node needs a connection to continue the flow.",
                                   node.id);
                           else if (outgoing > 1)
                               add(Severity::error,
                                   "A tool node has a single output — only one connection is allowed.",
                                   node.id);
                       },
                       [&](const EndNode&) {
                           if (outgoing > 0)
                               add(Severity::error, "End can't have outgoing connections.", node.id);
                       },
                       [&](const StartNode&) {
                           if (outgoing == 0)
                               add(Severity::error, "Start isn't connected to anything.", node.id);
                       },
                   },
                   node.kind);
    }

    void judgeAgentNode(const FlowNode& node, const AgentNode& payload, std::uint32_t outgoing)
    {
        const Agent* agent = findAgent(agentsByID_, payload.agentID);
        if (!agent) {
            add(Severity::error, "This node references a deleted agent.", node.id);
            // Without the agent its output kind is unknown, so the connection rules can't be
            // applied.
            return;
        }
        // An enumeration's cases are its ports; an unconnected case ends the flow under its name.
        if (agent->output.kind() == AgentOutputKind::Kind::enumeration) return;
        if (outgoing == 0)
            add(Severity::error, quoted(agent->name) + " needs a connection to continue the flow.", node.id);
        else if (outgoing > 1)
            add(Severity::error,
                quoted(agent->name) + " has a single output — only one connection is allowed.", node.id);
    }

    void judgeBranchNode(const FlowNode& node, std::uint32_t dense, const BranchNode& branch)
    {
        if (!graph_.hasPort(dense, "true"))
            add(Severity::error, "Branch's \"true\" outcome has no connection.", node.id);
        // In a full run all the findings of a branch are collected. When stopping at the first
        // error, this avoids the remaining checks and the upstream walk.
        if (done_) return;
        if (!graph_.hasPort(dense, "false"))
            add(Severity::error, "Branch's \"false\" outcome has no connection.", node.id);
        if (done_) return;
        const Agent* upstream = graph_.upstreamAgent(dense, agentsByID_);
        if (!upstream) {
            add(Severity::error, "Branch has nothing upstream to read " + quoted(branch.field) + " from.",
                node.id);
            // With no agent upstream there is no output to check the field against, so the field
            // check is skipped.
            return;
        }
        if (auto message = branchFieldIssue(branch.field, branch.op, branch.value, upstream->output))
            add(Severity::error, std::move(*message), node.id);
    }

    // Reachable End nodes that carry an agent's output under one case name must carry the same
    // agent's, or the flow's result would have two types. Reported in node order.
    void judgeEndNameClashes()
    {
        // Holds the agent of the first End node seen under each name, and later ones are compared
        // with that one. Ends named "done" fed by agents A, A and B give one finding, on the
        // third.
        std::unordered_map<std::string, const Agent*> references;  // by case name
        for (std::size_t i = 0; i < flow_.nodes.size() && !done_; ++i) {
            const FlowNode& node = flow_.nodes[i];
            const auto* end = std::get_if<EndNode>(&node.kind);
            if (!end || !end->carriesOutput || !isReached(i)) continue;
            const Agent* agent = graph_.upstreamAgent(graph_.denseOfNode(i), agentsByID_);
            // Text output takes no part in the comparison, and neither does an End node with no
            // agent upstream.
            if (!agent || agent->output.kind() == AgentOutputKind::Kind::text) continue;
            auto [reference, isFirst] = references.try_emplace(caseNameKey(end->caseName), agent);
            if (isFirst || reference->second->id == agent->id) continue;
            add(Severity::error,
                "Two End nodes both named \"." + end->caseName + "\" carry different agents' output (" +
                    quoted(reference->second->name) + " and " + quoted(agent->name) +
                    ") — rename one of the End nodes.",
                node.id);
        }
    }

    void judgeReachableEnd(bool hasStart)
    {
        // One reached End node is enough; the rest of the method runs only when there is none.
        for (std::size_t i = 0; i < flow_.nodes.size(); ++i)
            if (std::holds_alternative<EndNode>(flow_.nodes[i].kind) && isReached(i)) return;
        // An enumeration case without a connection ends the flow, so such a flow can finish.
        for (std::size_t i = 0; i < flow_.nodes.size(); ++i) {
            const auto* payload = std::get_if<AgentNode>(&flow_.nodes[i].kind);
            if (!payload || !isReached(i)) continue;
            const Agent* agent = findAgent(agentsByID_, payload->agentID);
            const auto* cases = agent ? agent->output.enumerationCases() : nullptr;
            if (!cases) continue;
            // A case counts as connected if any edge leaves by its name. With cases "yes" and "no"
            // and an edge only from "yes", the flow can finish through "no", so no warning is due.
            for (const auto& enumCase : *cases)
                if (!graph_.hasPort(graph_.denseOfNode(i), enumCase.name)) return;
        }
        // Without a Start node nothing is reached and both loops fall through, so the warning
        // would only add to the missing-Start error.
        if (hasStart)
            add(Severity::warning, "No End node is reachable from Start — this flow can never finish.");
    }

    const Flow& flow_;
    FlowGraph graph_;
    AgentsByID agentsByID_;
    std::unordered_set<Uuid, IdHash, IdEqual> toolIDs_;
    std::vector<char> reached_;          // by dense id
    const FlowNode* tooLong_ = nullptr;  // the first step found past kMaxPathLength from Start
    std::vector<FlowIssue> issues_;
    // True for isRunnable, false for validate; add copies it into done_ when an error arrives.
    bool stopAtError_;
    bool done_ = false;
    bool hasError_ = false;
};

// The rest brings its own leading space, as it is appended directly after the closing quote.
std::string fieldIssue(const std::string& field, std::string_view rest)
{
    std::string message = quoted(field);
    message += rest;
    return message;
}

std::optional<std::string> numberIssue(const std::string& field, WireBranchOperator op,
                                       std::string_view value)
{
    switch (op) {
        // Only the greater-than and less-than comparisons look at the value; equals is accepted
        // whatever the value is.
        case WireBranchOperator::equals:
            return std::nullopt;
        case WireBranchOperator::contains:
            return fieldIssue(field, " is a number — contains doesn't apply.");
        case WireBranchOperator::isEmpty:
            return fieldIssue(field, " is a number — is empty doesn't apply.");
        case WireBranchOperator::greaterThan:
        case WireBranchOperator::lessThan:
            if (isNumberText(value)) return std::nullopt;
            return quoted(value) + " isn't a number.";
    }
    return std::nullopt;
}

}  // namespace

std::vector<FlowIssue> validate(const Flow& flow, const std::vector<Agent>& agents,
                                const std::vector<model::ToolDefinition>& tools)
{
    return Judge(flow, agents, tools, false).run();
}

// Agrees with validate having no error finding, since both work the same rules and stopping early
// only skips what follows a first error.
bool isRunnable(const Flow& flow, const std::vector<Agent>& agents,
                const std::vector<model::ToolDefinition>& tools)
{
    Judge judge(flow, agents, tools, true);
    judge.run();
    return !judge.hasError();
}

// Names a node for messages: an agent by its quoted name, an End node with case name "done" as
// "End (.done)", and a null node or a deleted agent by a general phrase.
std::string nodeLabel(const FlowNode* node, const AgentsByID& agentsByID)
{
    if (!node) return "This node";
    return std::visit(Overloaded{
                          [&](const AgentNode& payload) {
                              const Agent* agent = findAgent(agentsByID, payload.agentID);
                              return agent ? quoted(agent->name) : std::string("This agent node");
                          },
                          [](const BranchNode&) { return std::string("This branch"); },
                          [](const ToolNode&) { return std::string("This tool node"); },
                          [](const EndNode& end) { return "End (." + end.caseName + ")"; },
                          [](const StartNode&) { return std::string("Start"); },
                      },
                      node->kind);
}

// Indexes the whole flow on each call, so asking for many nodes repeats that work; Judge reuses
// one graph instead. The node is looked up by id, and one whose id neither the flow's nodes nor
// its edges name gives null.
const Agent* upstreamAgent(const FlowNode& node, const Flow& flow, const AgentsByID& agentsByID)
{
    FlowGraph graph(flow);
    const std::uint32_t dense = graph.denseOf(node.id);
    return dense == FlowGraph::kNone ? nullptr : graph.upstreamAgent(dense, agentsByID);
}

// The result points into the agent held by the map's source vector, so it lives no longer than
// that agent. Null stands for no agent found.
const AgentOutputKind* upstreamAgentOutput(const FlowNode& node, const Flow& flow,
                                           const AgentsByID& agentsByID)
{
    const Agent* agent = upstreamAgent(node, flow, agentsByID);
    return agent ? &agent->output : nullptr;
}

// Returns the first problem found, or nothing when the comparison fits. The checks build on each
// other: the output must be an object, the field must be one of its own properties, and only then
// does the property's kind decide which operators apply.
std::optional<std::string> branchFieldIssue(const std::string& field, WireBranchOperator op,
                                            std::string_view value, const AgentOutputKind& upstreamOutput)
{
    const auto* properties = upstreamOutput.objectProperties();
    if (!properties)
        return "Branch field " + quoted(field) +
               " isn't available here — the preceding agent doesn't return an object.";
    // Only the object's direct properties are searched, and the first with a matching name wins.
    const model::AgentProperty* property = nullptr;
    for (const auto& candidate : *properties) {
        if (wire::same(candidate.name, field)) {
            property = &candidate;
            break;
        }
    }
    if (!property) return "Branch field " + quoted(field) + " doesn't exist on the preceding agent's output.";

    using Op = WireBranchOperator;
    const bool numeric = op == Op::greaterThan || op == Op::lessThan;
    // The kind decides before the operator: an object is refused with every operator, while a list
    // accepts only isEmpty. Text refuses just greaterThan and lessThan, so equals, contains and
    // isEmpty pass. Lambdas that return either nullopt or a string need the stated return type, as
    // the two would otherwise deduce differently.
    return std::visit(Overloaded{
                          [&](const PropertyKind::Object&) -> std::optional<std::string> {
                              return fieldIssue(field,
                                                " is itself an object — pick one of its properties instead.");
                          },
                          [&](const PropertyKind::Array&) -> std::optional<std::string> {
                              if (op == Op::isEmpty) return std::nullopt;
                              return fieldIssue(field, " is a list — only \"is empty\" applies.");
                          },
                          [&](const PropertyKind::Enumeration&) -> std::optional<std::string> {
                              if (op == Op::equals) return std::nullopt;
                              return fieldIssue(field, " is an enum — only \"=\" applies.");
                          },
                          [&](const PropertyKind::Bool&) -> std::optional<std::string> {
                              if (op == Op::equals) return std::nullopt;
                              return fieldIssue(field, " is a yes/no value — only \"=\" applies.");
                          },
                          [&](const PropertyKind::String&) -> std::optional<std::string> {
                              if (!numeric) return std::nullopt;
                              return fieldIssue(field, " is text — numeric comparisons don't apply.");
                          },
                          [&](const PropertyKind::Int&) { return numberIssue(field, op, value); },
                          [&](const PropertyKind::Double&) { return numberIssue(field, op, value); },
                      },
                      property->kind.value);
}

bool isNumberText(std::string_view value)
{
    return text::readNumber(value).has_value();
}

}  // namespace lumisk::flows
