/*
 * Compiles a flow by a depth-first walk: build() asks for a stack that fits the flow, then runs
 * one Compiler, in which routingFrom() and destination() call each other until every path ends at
 * an End. Each step is built whole, with all that follows it nested inside. The walk shares lookup
 * tables by id, a cache of compiled indexes, the set of nodes on the current path and a running
 * count of steps. A failure at any depth is thrown as a Stop, which build() catches and returns as
 * the result.
 */
#include "flows/FlowCompiler.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumisk/core/DeepStack.hpp"
#include "lumisk/core/Overloaded.hpp"
#include "lumisk/retrieval/ContextPacking.hpp"
#include "lumisk/retrieval/SearchKind.hpp"

namespace lumisk::flows {

std::string FlowSpecBuilderError::description() const
{
    // There is no default label, so a compiler that checks switches over enums can point here when
    // a case is added.
    switch (kind) {
        case Case::missingAgent:
            return "A node references a deleted agent.";
        case Case::missingTool:
            return "A node references a deleted tool.";
        case Case::nodeNotConnected:
            return "A node is missing a required connection.";
        case Case::noStartNode:
            return "This flow has no Start node.";
        case Case::startNotConnected:
            return "Start isn't connected to an agent.";
        case Case::missingNode:
            return "A connection points at a node that no longer exists.";
        case Case::chainTooLong:
            return FlowSpecBuilder::chainTooLongDescription();
        case Case::noStack:
            return "This flow's chain of steps can't be compiled here: " +
                   stackRefusal(std::system_error(errorNumber, std::generic_category()), "compiling it") +
                   ".";
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return {};
}

namespace FlowSpecBuilder {

std::string chainTooLongDescription()
{
    // The number comes from the constant, so the sentence stays true when the limit changes.
    const std::string digits = std::to_string(kMaxPathLength);
    std::string count;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left. For 10000 that is at i = 2,
        // with three digits to go, which gives "10,000". The test for i > 0 keeps a six-digit
        // number from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) count += ',';
        count += digits[i];
    }
    return "This flow runs more than " + count +
           " steps one after another from Start, more than a flow can run — split the chain into shorter "
           "flows.";
}

namespace {

using wire::WireFlowDestination;
using wire::WireFlowRouting;

// Ends a compilation at once; build() turns it into its result.
struct Stop {
    // Stop derives from no exception class, so a handler for std::system_error lets it pass.
    FlowSpecBuilderError error;
};

// The table points into `items` and copies nothing, so the vector must outlive it and must not
// grow or shrink meanwhile.
template <class T>
std::unordered_map<Uuid, const T*> firstByID(const std::vector<T>& items)
{
    std::unordered_map<Uuid, const T*> table;
    table.reserve(items.size());
    // try_emplace leaves an entry that is already there, so of two items with one id the earlier
    // stays.
    for (const T& item : items) table.try_emplace(item.id, &item);
    return table;
}

// Four search kinds map onto three wire kinds: spotlight and keyword both become keyword.
wire::WireRAGIndexKind wireKind(retrieval::SearchKind kind)
{
    switch (kind) {
        case retrieval::SearchKind::vector:
            return wire::WireRAGIndexKind::vector;
        case retrieval::SearchKind::hybrid:
            return wire::WireRAGIndexKind::hybrid;
        case retrieval::SearchKind::spotlight:
        case retrieval::SearchKind::keyword:
            return wire::WireRAGIndexKind::keyword;
    }
    return wire::WireRAGIndexKind::keyword;
}

// An index's chunks as a compiled flow carries them: composed from the project's chunks as they are
// written, which the composer keeps alive and unchanged by sharing their lists.
class IndexChunks final : public wire::WireRAGChunks::Composer {
public:
    // Chunks are numbered in the order of the index's sources, and within a source in the order of
    // its list. A list whose document is not among the sources is left out, and a source without a
    // list adds nothing.
    explicit IndexChunks(const model::RAGIndex& index)
    {
        for (const model::SourceDocument& source : index.sources) {
            const auto found = index.chunksByDocument.find(source.id);
            if (found == index.chunksByDocument.end()) continue;
            // The shared list is kept before pointers into it are taken. Without this hold the
            // pointers in chunks_ would dangle once the project replaced or dropped the list.
            lists_.push_back(found->second);
            for (const model::DocumentChunk& chunk : *found->second) chunks_.push_back(&chunk);
        }
    }

    // The pointers are good only as long as this object lives, since it holds the lists they point
    // into.
    const std::vector<const model::DocumentChunk*>& chunks() const { return chunks_; }

    std::size_t size() const override { return chunks_.size(); }

    // `i` must be below size(); it is not checked. A chunk without an embedding resets the one in
    // `out`, so a record reused from chunk to chunk does not keep the previous chunk's vector.
    void compose(std::size_t i, wire::WireRAGChunk& out) const override
    {
        const model::DocumentChunk& chunk = *chunks_[i];
        out.id = chunk.id;
        retrieval::joinBreadcrumbInto(out.breadcrumb, chunk.breadcrumb);
        chunk.searchTextInto(out.searchableText);
        // The parent's text is preferred when the chunk has one, so a search can match the small
        // chunk while the larger passage around it is what gets packed.
        out.packableText.assign(chunk.parentText ? *chunk.parentText : chunk.text);
        // Carried whenever the chunk has one, whatever the kind: the request records the index as it is.
        if (chunk.embedding)
            out.embedding = chunk.embedding->shared();
        else
            out.embedding.reset();
    }

private:
    std::vector<Shared<model::ChunkList>> lists_;
    // Points into the lists held by lists_, and the position here is the `i` that compose() takes.
    std::vector<const model::DocumentChunk*> chunks_;
};

// An index as every attachment of it in one compilation carries it.
struct CompiledIndex {
    wire::WireRAGIndexKind kind = wire::WireRAGIndexKind::keyword;
    wire::WireRAGChunks chunks;
};

// The kind is settled from the index's active settings together with its chunks, with a test that
// tells which of them have an embedding, so the settings alone do not decide it.
CompiledIndex compileIndex(const model::RAGIndex& index)
{
    auto chunks = std::make_shared<const IndexChunks>(index);
    const retrieval::SearchKind kind = retrieval::effectiveSearchKind(
        index.activeSettings().index, chunks->chunks(),
        [](const model::DocumentChunk* chunk) { return chunk->embedding.has_value(); });
    // The kind has to be worked out before this line, because the move leaves `chunks` empty.
    return {wireKind(kind), wire::WireRAGChunks(std::move(chunks))};
}

// Serves one compilation. It refers to the flow, agents, tools and indexes it was given, so they
// must stay in place until compile() returns, and its step count is not reset between calls.
class Compiler {
public:
    Compiler(const model::Flow& flow, const std::vector<model::Agent>& agents,
             const std::vector<model::ToolDefinition>& tools, const std::vector<model::RAGIndex>& ragIndexes,
             BuildOptions options)
        : options_(options),
          flow_(flow),
          agents_(firstByID(agents)),
          tools_(firstByID(tools)),
          indexes_(firstByID(ragIndexes)),
          nodes_(firstByID(flow.nodes))
    {
        // Flow::node and Flow::edgesFrom, as tables: a large flow is walked without rescanning it.
        for (const model::FlowEdge& edge : flow.edges) edgesFrom_[edge.fromNodeID].push_back(&edge);
    }

    // Start itself is not a step: its input and settings go into the spec, and the walk begins at
    // the agent behind its first edge. Other edges leaving Start are not looked at.
    wire::WireFlowSpec compile()
    {
        const model::FlowNode* start = flow_.startNode();
        if (!start) throw Stop{FlowSpecBuilderError::noStartNode()};
        const std::vector<const model::FlowEdge*>& edges = edgesFrom(start->id);
        if (edges.empty()) throw Stop{FlowSpecBuilderError::startNotConnected()};
        const model::FlowNode* first = node(edges.front()->toNodeID);
        // A first node that is gone, that is no agent node, or whose agent was deleted ends in the
        // same error. Further down the chain, destination() tells these apart.
        const auto* agentNode = first ? std::get_if<model::AgentNode>(&first->kind) : nullptr;
        const model::Agent* agent = agentNode ? findAgent(agentNode->agentID) : nullptr;
        if (!agent) throw Stop{FlowSpecBuilderError::startNotConnected()};

        wire::WireFlowSpec spec;
        spec.name = flow_.name;
        spec.kind = flow_.kind;
        spec.maxHops = flow_.maxHops;
        spec.maxHistoryTokens = flow_.maxHistoryTokens;
        spec.startInput = flow_.startInput;
        spec.contextFields = flow_.contextFields;
        // The first agent is entered here because destination() is not called for it. The entry
        // lives until compile() returns, so an edge leading back to this agent is found to be a
        // loop.
        const PathEntry entry(*this, first->id);
        spec.firstAgent = agentSpec(*agent);
        spec.routing = routingFrom(*first, *agent);
        return spec;
    }

private:
    // Marks a node as being compiled while it is on the walk's path.
    class PathEntry {
    public:
        PathEntry(Compiler& compiler, const Uuid& node) : compiler_(compiler), node_(node)
        {
            // Checked before the node is added, so 10,000 steps fit on one path and the next one
            // stops the walk. The error names the node that did not fit.
            if (compiler.onPath_.size() >= kMaxPathLength)
                throw Stop{FlowSpecBuilderError::chainTooLong(node)};
            // A node already on the path means a loop, which would otherwise nest without end. The
            // throw leaves the constructor, so no destructor runs and the mark set by the earlier
            // entry stays. The count covers the whole compilation: an agent reached from both
            // sides of a branch is compiled twice and counts as two steps.
            if (compiler.onPath_.contains(node) || ++compiler.steps_ > kMaxCompiledSteps)
                throw Stop{FlowSpecBuilderError::nodeNotConnected(node)};
            compiler.onPath_.insert(node);
        }
        // Taking the mark away lets another path pass through the same node. This also runs while
        // a Stop unwinds the walk.
        ~PathEntry() { compiler_.onPath_.erase(node_); }
        // A copy's destructor would take the node off the path while the original entry still
        // stood for it.
        PathEntry(const PathEntry&) = delete;
        PathEntry& operator=(const PathEntry&) = delete;

    private:
        Compiler& compiler_;
        Uuid node_;
    };

    const model::FlowNode* node(const Uuid& id) const
    {
        const auto found = nodes_.find(id);
        return found == nodes_.end() ? nullptr : found->second;
    }

    // A node without outgoing edges gets a shared empty list, so callers can hold the reference in
    // either case. Edges keep the flow's order, which makes front() the earliest one.
    const std::vector<const model::FlowEdge*>& edgesFrom(const Uuid& id) const
    {
        static const std::vector<const model::FlowEdge*> none;
        const auto found = edgesFrom_.find(id);
        return found == edgesFrom_.end() ? none : found->second;
    }

    const model::Agent* findAgent(const Uuid& id) const
    {
        const auto found = agents_.find(id);
        return found == agents_.end() ? nullptr : found->second;
    }

    wire::WireAgentSpec agentSpec(const model::Agent& agent)
    {
        wire::WireAgentSpec spec;
        spec.name = agent.name;
        spec.instructions = agent.instructions;
        spec.input = agent.input;
        spec.output = agent.output;
        spec.contextFields = agent.contextFieldNames;
        for (const model::AgentRAGAttachment& attachment : agent.ragAttachments) {
            const auto index = indexes_.find(attachment.ragIndexID);
            if (index == indexes_.end()) continue;  // a deleted index: the attachment is dropped
            // An index is compiled at its first attachment and found here afterwards, so three
            // agents that search one index cost one compilation of it.
            auto compiled = compiledIndexes_.find(attachment.ragIndexID);
            if (compiled == compiledIndexes_.end())
                compiled =
                    compiledIndexes_.emplace(attachment.ragIndexID, compileIndex(*index->second)).first;
            // topK and threshold belong to the attachment, while the kind and chunks come from the
            // index, so two agents can search one index with different limits.
            wire::WireRAGAttachment& out = spec.ragAttachments.emplace_back();
            out.indexKind = compiled->second.kind;
            out.topK = attachment.topK;
            out.threshold = attachment.threshold;
            out.chunks = compiled->second.chunks;
        }
        return spec;
    }

    // An agent whose output is an enumeration routes by case name; any other agent has a single
    // way on.
    WireFlowRouting routingFrom(const model::FlowNode& node, const model::Agent& agent)
    {
        const std::vector<const model::FlowEdge*>& edges = edgesFrom(node.id);
        WireFlowRouting routing;
        if (const std::vector<model::AgentEnumCase>* cases = agent.output.enumerationCases()) {
            WireFlowRouting::ByCase byCase;
            for (const model::AgentEnumCase& enumCase : *cases) {
                // A repeated case name would compile to the same destination again.
                if (byCase.destinations.contains(enumCase.name)) continue;
                const model::FlowEdge* edge = nullptr;
                for (const model::FlowEdge* candidate : edges)
                    if (candidate->fromPort && *candidate->fromPort == enumCase.name) {
                        edge = candidate;
                        break;
                    }
                // A case without an edge ends the flow under its own name. With cases "yes" and
                // "no" and only "yes" connected, "no" becomes End{"no", false}. An enumeration
                // agent with no edges at all therefore still compiles.
                byCase.destinations[enumCase.name] =
                    edge ? destination(edge->toNodeID)
                         : WireFlowDestination{WireFlowDestination::End{enumCase.name, false}};
            }
            routing.value = std::move(byCase);
            return routing;
        }
        // Without cases there is no name to end the flow under, so an edge is required. The first
        // one is taken whatever port it names.
        if (edges.empty()) throw Stop{FlowSpecBuilderError::nodeNotConnected(node.id)};
        routing.value = WireFlowRouting::Single{destination(edges.front()->toNodeID)};
        return routing;
    }

    // Edges without a port name never match, and the first match in the flow's order wins.
    const model::FlowEdge* firstEdgeWithPort(const std::vector<const model::FlowEdge*>& edges,
                                             std::string_view port) const
    {
        for (const model::FlowEdge* edge : edges)
            if (edge->fromPort && *edge->fromPort == port) return edge;
        return nullptr;
    }

    WireFlowDestination destination(const Uuid& nodeID)
    {
        const model::FlowNode* node = this->node(nodeID);
        if (!node) throw Stop{FlowSpecBuilderError::missingNode()};
        return std::visit(Overloaded{
                              [&](const model::StartNode&) -> WireFlowDestination {
                                  // Start cannot be a destination, so an edge into it is reported
                                  // like an edge to a node that is gone.
                                  throw Stop{FlowSpecBuilderError::missingNode()};
                              },
                              [&](const model::AgentNode& payload) -> WireFlowDestination {
                                  const model::Agent* agent = findAgent(payload.agentID);
                                  if (!agent) throw Stop{FlowSpecBuilderError::missingAgent(node->id)};
                                  // The entry must stay in scope while routingFrom() compiles
                                  // everything after this agent; ended sooner, it would let a loop
                                  // go unnoticed.
                                  const PathEntry entry(*this, node->id);
                                  WireFlowDestination::Agent step;
                                  step.agent = agentSpec(*agent);
                                  *step.next = routingFrom(*node, *agent);
                                  return {std::move(step)};
                              },
                              [&](const model::BranchNode& payload) -> WireFlowDestination {
                                  const std::vector<const model::FlowEdge*>& edges = edgesFrom(node->id);
                                  const model::FlowEdge* whenTrue = firstEdgeWithPort(edges, "true");
                                  const model::FlowEdge* whenFalse = firstEdgeWithPort(edges, "false");
                                  if (!whenTrue || !whenFalse)
                                      throw Stop{FlowSpecBuilderError::nodeNotConnected(node->id)};
                                  // One entry covers both sides. Each side is compiled in full on
                                  // its own, even when the two meet again at the same node.
                                  const PathEntry entry(*this, node->id);
                                  WireFlowDestination::Branch step;
                                  step.field = payload.field;
                                  step.op = payload.op;
                                  step.value = payload.value;
                                  *step.then = destination(whenTrue->toNodeID);
                                  *step.otherwise = destination(whenFalse->toNodeID);
                                  return {std::move(step)};
                              },
                              [&](const model::ToolNode& payload) -> WireFlowDestination {
                                  const auto tool = tools_.find(payload.toolID);
                                  if (tool == tools_.end())
                                      throw Stop{FlowSpecBuilderError::missingTool(node->id)};
                                  const std::vector<const model::FlowEdge*>& edges = edgesFrom(node->id);
                                  if (edges.empty())
                                      throw Stop{FlowSpecBuilderError::nodeNotConnected(node->id)};
                                  const PathEntry entry(*this, node->id);
                                  WireFlowDestination::Tool step;
                                  step.tool = {tool->second->name, tool->second->mockResponseJSON};
                                  if (options_.toolArguments) {
                                      step.tool.arguments = tool->second->arguments;
                                      step.tool.id = tool->second->id.toString();
                                  }
                                  *step.next = destination(edges.front()->toNodeID);
                                  return {std::move(step)};
                              },
                              [&](const model::EndNode& payload) -> WireFlowDestination {
                                  // An End makes no PathEntry: nothing follows it, so it adds
                                  // nothing to the path or to the step count.
                                  return {WireFlowDestination::End{payload.caseName, payload.carriesOutput}};
                              },
                          },
                          node->kind);
    }

    const BuildOptions options_;
    const model::Flow& flow_;
    const std::unordered_map<Uuid, const model::Agent*> agents_;
    const std::unordered_map<Uuid, const model::ToolDefinition*> tools_;
    const std::unordered_map<Uuid, const model::RAGIndex*> indexes_;
    const std::unordered_map<Uuid, const model::FlowNode*> nodes_;
    std::unordered_map<Uuid, std::vector<const model::FlowEdge*>> edgesFrom_;
    std::unordered_map<Uuid, CompiledIndex> compiledIndexes_;
    std::unordered_set<Uuid> onPath_;
    // Only grows, unlike onPath_, which shrinks as the walk returns.
    std::size_t steps_ = 0;
};

}  // namespace

FlowSpecBuildResult build(const model::Flow& flow, const std::vector<model::Agent>& agents,
                          const std::vector<model::ToolDefinition>& tools,
                          const std::vector<model::RAGIndex>& ragIndexes, BuildOptions options)
{
    try {
        // The walk recurses a few times per step of the longest path, which passes each step node once.
        const auto steps = static_cast<std::size_t>(
            std::count_if(flow.nodes.begin(), flow.nodes.end(), [](const model::FlowNode& node) {
                // Agent, branch and tool nodes remain, the same ones that make a PathEntry.
                return !std::holds_alternative<model::StartNode>(node.kind) &&
                       !std::holds_alternative<model::EndNode>(node.kind);
            }));
        std::optional<wire::WireFlowSpec> spec;
        const auto compile = [&] { spec = Compiler(flow, agents, tools, ragIndexes, options).compile(); };
        try {
            // Three steps ask for a depth of 12. The cap of 40,004 is enough for any flow, because
            // the walk stops at the first node past kMaxPathLength.
            withStackFor(4 * std::min(steps, kMaxPathLength + 1), compile);
        } catch (const std::system_error& refused) {
            return FlowSpecBuilderError::noStack(refused.code().value());
        }
        // Set by now, since a compilation that failed left by an exception.
        return std::move(*spec);
    } catch (const Stop& stop) {
        return stop.error;
    }
}

}  // namespace FlowSpecBuilder
}  // namespace lumisk::flows
