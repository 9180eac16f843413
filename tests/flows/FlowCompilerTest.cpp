/*
 * Draws small flows in memory, compiles them with FlowSpecBuilder::build and checks either the
 * wire form that comes out or the error that stops it. A test fills a Project with agents, tools
 * and indexes, wires nodes to them by id, then hands the build result to spec when it expects
 * success or to errorOf when it expects failure. Compiled flows are compared as values, as JSON
 * with sorted keys, or byte for byte with a checked-in request file. Indexes must be in the
 * Project before it is built, because an attachment holds just an index id, which is looked up
 * during compilation.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flows/FlowCompiler.hpp"
#include "lumisk/core/DeepStack.hpp"
#include "lumisk/wire/Json.hpp"
#include "lumisk/wire/WireCoding.hpp"
#include "support/TempDir.hpp"

namespace lumisk::flows {
namespace {

using namespace lumisk::model;
using wire::Value;
using wire::WireFlowDestination;
using wire::WireFlowRouting;

// Gives the expected End as a whole destination, so one EXPECT_EQ covers the kind of step, its
// case name and its output flag together.
WireFlowDestination endStep(std::string caseName, bool carriesOutput)
{
    return {WireFlowDestination::End{std::move(caseName), carriesOutput}};
}

// The parse result is dereferenced without a check, so the text has to be a well-formed UUID.
// Tests use it for ids that show up in written output, where a fresh id would differ on every run.
Uuid id(const char* text)
{
    return *Uuid::parse(text);
}

// A flow drawn node by node, with the project's agents, tools and indexes beside it.
struct Project {
    // A default Flow has no Start node. A test either adds one with start() or replaces the flow
    // with Flow::makeNew, whose first node is the Start and which brings one start input.
    Flow flow;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;
    std::vector<RAGIndex> indexes;

    // References returned by addAgent and addTool stay valid while a test draws.
    Project()
    {
        // A seventeenth push_back could move the elements and leave earlier references from
        // addAgent or addTool dangling. Raise the number before drawing a test with more agents or
        // tools than this.
        agents.reserve(16);
        tools.reserve(16);
    }

    // Returns the id and not a reference, because flow.nodes isn't reserved and the next add may
    // move the nodes. A node given no id keeps the one it was constructed with.
    Uuid add(FlowNodeKind kind, std::optional<Uuid> nodeID = std::nullopt)
    {
        FlowNode node;
        if (nodeID) node.id = *nodeID;
        node.kind = std::move(kind);
        flow.nodes.push_back(node);
        return node.id;
    }
    Uuid start(std::optional<Uuid> nodeID = std::nullopt) { return add(StartNode{}, nodeID); }
    Uuid agentNode(const Agent& agent, std::optional<Uuid> nodeID = std::nullopt)
    {
        return add(AgentNode{agent.id}, nodeID);
    }
    Uuid endNode(std::string caseName, bool carriesOutput, std::optional<Uuid> nodeID = std::nullopt)
    {
        return add(EndNode{std::move(caseName), carriesOutput}, nodeID);
    }
    // Appends the edge without checking it: neither end has to exist and a port may repeat, which
    // is how the error tests draw broken flows. The order of calls matters, since the first edge
    // drawn from a port is the one compiled.
    void connect(Uuid from, Uuid to, std::optional<std::string> port = std::nullopt,
                 std::optional<Uuid> edgeID = std::nullopt)
    {
        FlowEdge edge;
        if (edgeID) edge.id = *edgeID;
        edge.fromNodeID = from;
        edge.fromPort = std::move(port);
        edge.toNodeID = to;
        flow.edges.push_back(edge);
    }
    // The returned reference lets a test set instructions, attachments or the id after the agent
    // is added. Nodes copy the agent's id, so a changed id has to be set before agentNode is
    // called.
    Agent& addAgent(std::string name, AgentOutputKind output = AgentOutputKind::text())
    {
        Agent agent = Agent::makeNew(std::move(name));
        agent.output = std::move(output);
        agents.push_back(std::move(agent));
        return agents.back();
    }
    ToolDefinition& addTool(std::string name)
    {
        tools.push_back(ToolDefinition::makeNew(std::move(name)));
        return tools.back();
    }

    // Compiles the project as it stands at the call and leaves it unchanged, so a test may build,
    // alter the project and build again.
    FlowSpecBuildResult build() const { return FlowSpecBuilder::build(flow, agents, tools, indexes); }
};

// The returned reference points into the result. With a temporary such as spec(p.build()) it lasts
// only until the end of the full expression, so tests copy the spec or keep the result in a
// variable before holding references into it.
const wire::WireFlowSpec& spec(const FlowSpecBuildResult& result)
{
    // ADD_FAILURE doesn't leave the function, so a reference to something is still needed after a
    // failed compile. The static empty spec outlives the call and lets the test run on, already
    // marked as failed.
    static const wire::WireFlowSpec none;
    if (const auto* error = std::get_if<FlowSpecBuilderError>(&result)) {
        ADD_FAILURE() << "compiling failed: " << error->description();
        return none;
    }
    return std::get<wire::WireFlowSpec>(result);
}

// An empty optional means the flow compiled. Returning a copy lets callers compare with EXPECT_EQ
// against an expected error or std::nullopt, and use it after the result is gone.
std::optional<FlowSpecBuilderError> errorOf(const FlowSpecBuildResult& result)
{
    if (const auto* error = std::get_if<FlowSpecBuilderError>(&result)) return *error;
    return std::nullopt;
}

// Rebuilds the value recursively with the members of each object ordered by key. Arrays keep their
// order, so {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}: comparisons ignore the order of keys but
// still notice swapped elements.
Value sortedKeys(const Value& v)
{
    if (v.isObject()) {
        wire::Object object;
        for (const auto& [key, element] : v.asObject()) object.emplace_back(key, sortedKeys(element));
        std::sort(object.begin(), object.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return Value(std::move(object));
    }
    if (v.type() == Value::Type::array) {
        wire::Array array;
        for (const auto& element : v.asArray()) array.push_back(sortedKeys(element));
        return Value(std::move(array));
    }
    return v;
}

// Both sides of a JSON comparison go through here, so layout and key order drop out. Text that
// doesn't parse records a failure and gives a default Value, which keeps the test running.
Value parsed(const std::string& text)
{
    auto value = wire::parseJson(text);
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().message());
    return value.ok() ? sortedKeys(*value) : Value();
}

// Keeps the text exactly as written, key order included, which the tests for repeatable output
// depend on. A failed encoding is recorded and gives an empty string.
std::string encoded(const wire::WireFlowSpec& spec)
{
    auto text = wire::encodeJson(spec);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().message());
    return text.ok() ? *text : std::string();
}

DocumentChunk chunk(std::vector<std::string> breadcrumb, std::string text,
                    std::optional<std::vector<double>> embedding = std::nullopt)
{
    DocumentChunk c;
    c.breadcrumb = std::move(breadcrumb);
    c.text = std::move(text);
    // No argument and an empty vector are different inputs: the first leaves the chunk without an
    // embedding, the second gives it one that holds no numbers. The choice of search kind depends
    // on that difference.
    if (embedding) c.embedding = Embedding(std::move(*embedding));
    return c;
}

// An index of the given kind whose sources hold the given chunk lists, in order.
RAGIndex index(IndexKind kind, std::vector<ChunkList> sources, std::optional<Uuid> indexID = std::nullopt)
{
    RAGIndex result(indexID.value_or(Uuid::make()), "Help");
    // A new index already has a variant, and its settings hold the configured kind. The kind that
    // is compiled can differ, since it also depends on the chunks' embeddings.
    result.variants.front().settings.index = kind;
    for (ChunkList& chunks : sources) {
        SourceDocument source;
        source.name = "source.md";
        // The chunk list is filed under the source's id before the source is moved into the list.
        // The map only finds chunks by source; the order in which they compile comes from the
        // sources vector.
        result.chunksByDocument[source.id] = Shared<ChunkList>(std::move(chunks));
        result.sources.push_back(std::move(source));
    }
    return result;
}

// Stores the index's id and nothing else of it. The same index also has to be put in the project's
// indexes, or the compiler treats the attachment as one to a deleted index and leaves it out.
AgentRAGAttachment attach(const RAGIndex& index, std::int64_t topK = 3, double threshold = 0.01)
{
    AgentRAGAttachment a;
    a.ragIndexID = index.id;
    a.topK = topK;
    a.threshold = threshold;
    return a;
}

// --- the written form of a compiled flow -------------------------------------------------------

TEST(FlowSpecBuilder, StartAgentEndCompilesToTheDocumentedRequest)
{
    Project p;
    p.flow = Flow::makeNew("Answer");
    // The start input's id is part of the written request, so it is pinned to match the expected
    // text. Node and agent ids aren't written and can stay random.
    p.flow.startInput[0].id = id("11111111-1111-4111-8111-111111111111");
    Agent& agent = p.addAgent("Answerer");
    agent.instructions = "Answer the request.";
    // Set so that the comparison below would fail if an agent's summary ever found its way into
    // the request.
    agent.summary = "not compiled";
    const Uuid answerer = p.agentNode(agent);
    const Uuid end = p.endNode("result", true);
    p.connect(p.flow.nodes[0].id, answerer);
    p.connect(answerer, end);

    // The run's input is itself JSON but travels as a plain string, which is why its quotes appear
    // escaped in the expected text.
    const wire::WireFlowRunRequest request{spec(p.build()), "/opt/LumiskRuntime", "/cache/Lumisk/Builds/F",
                                           R"({"request":"hello"})"};
    auto text = wire::encodeJson(request);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(parsed(*text), parsed(R"({
        "flow": {
            "name": "Answer", "kind": "Single-shot", "maxHops": 6, "maxHistoryTokens": 2000,
            "startInput": [{"id": "11111111-1111-4111-8111-111111111111", "name": "request",
                            "kind": {"string": {}}, "description": "The flow's input", "isOptional": false}],
            "contextFields": [],
            "firstAgent": {"name": "Answerer", "instructions": "Answer the request.", "input": [],
                           "output": {"text": {}}, "contextFields": [], "ragAttachments": []},
            "routing": {"single": {"_0": {"end": {"caseName": "result", "carriesOutput": true}}}}
        },
        "runtimePath": "/opt/LumiskRuntime",
        "packageDirectory": "/cache/Lumisk/Builds/F",
        "inputJSON": "{\"request\":\"hello\"}"
    })"))
        << *text;
}

TEST(FlowSpecBuilder, EnumerationAgentRoutesEachCaseAndEndsUnconnectedOnes)
{
    Project p;
    const Uuid start = p.start();
    // Two of the cases differ only in capitals. The edge from port "billing" must not serve
    // "Billing", which is why the expected routing sends the first to Writer and ends the other.
    Agent& router =
        p.addAgent("Router", AgentOutputKind::enumeration({{Uuid::make(), "billing", std::nullopt},
                                                           {Uuid::make(), "other", "Anything"},
                                                           {Uuid::make(), "Billing", std::nullopt}}));
    const Agent& writer = p.addAgent("Writer");
    const Uuid routerNode = p.agentNode(router);
    const Uuid writerNode = p.agentNode(writer);
    const Uuid done = p.endNode("done", true);
    p.connect(start, routerNode);
    p.connect(routerNode, writerNode, "billing");
    p.connect(routerNode, done, "billing");  // a later edge of the same port is ignored
    p.connect(writerNode, done);

    const auto text = encoded(spec(p.build()));
    // A case without an edge isn't an error: it compiles to an End named after the case that
    // carries no output. The connected case holds the next agent in full, together with that
    // agent's own routing.
    EXPECT_EQ(*parsed(text).find("routing"), parsed(R"({"byCase": {"_0": {
        "billing": {"agent": {"_0": {"name": "Writer", "instructions": "", "input": [], "output": {"text": {}},
                                     "contextFields": [], "ragAttachments": []},
                              "next": {"single": {"_0": {"end": {"caseName": "done", "carriesOutput": true}}}}}},
        "other": {"end": {"caseName": "other", "carriesOutput": false}},
        "Billing": {"end": {"caseName": "Billing", "carriesOutput": false}}
    }}})"))
        << text;

    // An enumeration without cases needs no outgoing edge and compiles to an empty routing,
    // whereas a text or object agent without an edge is an error.
    Project empty;
    const Uuid emptyStart = empty.start();
    const Agent& noCases = empty.addAgent("No cases", AgentOutputKind::enumeration({}));
    empty.connect(emptyStart, empty.agentNode(noCases));
    EXPECT_EQ(*parsed(encoded(spec(empty.build()))).find("routing"), parsed(R"({"byCase": {"_0": {}}})"));
}

TEST(FlowSpecBuilder, BranchesToolsAndFurtherAgentsAreCopiedInPlace)
{
    Project p;
    const Uuid start = p.start();
    Agent& first = p.addAgent("Scorer", AgentOutputKind::object({}));
    first.contextFieldNames = {"tier"};
    const Agent& second = p.addAgent("Second");
    ToolDefinition& tool = p.addTool("Lookup");
    // Deliberately not valid JSON. The expected tool step further down holds the same characters,
    // so the response has to pass through compilation as text without being parsed.
    tool.mockResponseJSON = "{ \"not\": parsed";
    tool.arguments = {wire::AgentProperty{}};
    tool.arguments[0].name = "orderId";
    const Uuid firstNode = p.agentNode(first);
    const Uuid branchNode = p.add(BranchNode{"score", WireBranchOperator::greaterThan, "3"});
    const Uuid toolNode = p.add(ToolNode{tool.id});
    const Uuid secondNode = p.agentNode(second);
    const Uuid high = p.endNode("high", true);
    const Uuid low = p.endNode("low", false);
    p.connect(start, firstNode);
    // Agents that don't enumerate cases and tools follow their first edge whatever its port is
    // called. The made-up port names here and on the tool's edge would break the compile if ports
    // were matched for them.
    p.connect(firstNode, branchNode, "anything");
    // The false edge is drawn before the true one, so the checks below hold only if a branch picks
    // its sides by port name and not by drawing order.
    p.connect(branchNode, low, "false");
    p.connect(branchNode, toolNode, "true");
    p.connect(toolNode, secondNode, "whatever port");
    p.connect(toolNode, low);  // only the first edge of a tool counts
    p.connect(secondNode, high);
    p.connect(secondNode, low);  // only the first edge of a text agent counts

    const wire::WireFlowSpec compiled = spec(p.build());
    EXPECT_EQ(compiled.firstAgent.contextFields, std::vector<std::string>{"tier"});
    // The routing and destinations are variants, so std::get throws and fails the test when the
    // compiled shape is different. The references stay valid because compiled is a named copy that
    // lives to the end of the test.
    const auto& single = std::get<WireFlowRouting::Single>(compiled.routing.value);
    const auto& branch = std::get<WireFlowDestination::Branch>(single.destination.value);
    EXPECT_EQ(branch.field, "score");
    EXPECT_EQ(branch.op, WireBranchOperator::greaterThan);
    EXPECT_EQ(branch.value, "3");
    EXPECT_EQ(*branch.otherwise, endStep("low", false));
    const auto& toolStep = std::get<WireFlowDestination::Tool>(branch.then->value);
    // The expected tool has no arguments although the project's tool declares one, which shows
    // that a plain build leaves them out.
    EXPECT_EQ(toolStep.tool, (wire::WireToolSpec{"Lookup", "{ \"not\": parsed"}));
    const auto& agentStep = std::get<WireFlowDestination::Agent>(toolStep.next->value);
    EXPECT_EQ(agentStep.agent.name, "Second");
    EXPECT_EQ(std::get<WireFlowRouting::Single>(agentStep.next->value).destination, endStep("high", true));

    // An export's flows carry the tools' declared arguments; a run's don't.
    const FlowSpecBuildResult exported =
        FlowSpecBuilder::build(p.flow, p.agents, p.tools, p.indexes, {.toolArguments = true});
    const auto& exportedBranch = std::get<WireFlowDestination::Branch>(
        std::get<WireFlowRouting::Single>(spec(exported).routing.value).destination.value);
    EXPECT_EQ(std::get<WireFlowDestination::Tool>(exportedBranch.then->value).tool.arguments, tool.arguments);
}

TEST(FlowSpecBuilder, TwoStartsCompileFromTheFirst)
{
    Project p;
    const Uuid first = p.start();
    const Uuid second = p.start();
    const Agent& a = p.addAgent("A");
    const Agent& b = p.addAgent("B");
    const Uuid aNode = p.agentNode(a);
    const Uuid bNode = p.agentNode(b);
    const Uuid end = p.endNode("e", true);
    // The second Start is wired first, and to a different agent. Getting "A" therefore shows that
    // the order of the nodes decides which Start is used, and not the order of the edges.
    p.connect(second, bNode);
    p.connect(first, aNode);
    p.connect(first, bNode);  // later edges from Start are ignored
    p.connect(aNode, end);
    p.connect(bNode, end);
    EXPECT_EQ(spec(p.build()).firstAgent.name, "A");
}

// --- compile errors ---------------------------------------------------------------------------------

TEST(FlowSpecBuilder, StructuralProblemsGiveTheirErrors)
{
    using Case = FlowSpecBuilderError::Case;
    // Each row draws one broken flow and states the error kind, the node it names and the message
    // a user reads. Draw functions return std::nullopt when the error names no node.
    struct Row {
        const char* name;
        // Draws the flow; returns the node the error names, if it names one.
        std::function<std::optional<Uuid>(Project&)> draw;
        Case error;
        std::string description;
    };
    // An id that no node has. The rows that use it capture it by reference, so it has to stay in
    // scope for as long as they are run.
    const Uuid gone = Uuid::make();
    const std::vector<Row> rows = {
        {"no Start node",
         [](Project& p) {
             p.agentNode(p.addAgent("A"));
             return std::nullopt;
         },
         Case::noStartNode, "This flow has no Start node."},
        {"Start without an edge",
         [](Project& p) {
             p.start();
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"Start to an End",
         [](Project& p) {
             p.connect(p.start(), p.endNode("e", true));
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"Start to a branch",
         [](Project& p) {
             p.connect(p.start(), p.add(BranchNode{}));
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"Start to a tool",
         [](Project& p) {
             p.connect(p.start(), p.add(ToolNode{p.addTool("T").id}));
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"Start to a missing node",
         [&](Project& p) {
             p.connect(p.start(), gone);
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"Start to a deleted agent",
         [](Project& p) {
             // Directly after Start, a deleted agent counts as Start having no agent to go to, and
             // no node is named. The next row has the same deleted agent one step further in,
             // where it is reported as missing and named.
             p.connect(p.start(), p.add(AgentNode{Uuid::make()}));
             return std::nullopt;
         },
         Case::startNotConnected, "Start isn't connected to an agent."},
        {"a deleted agent deeper in",
         [](Project& p) {
             // The agent's node is added before the Start here, as in many of these rows, so the
             // compiler has to find the Start by its kind and not by its position.
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid deleted = p.add(AgentNode{Uuid::make()});
             p.connect(p.start(), a);
             p.connect(a, deleted);
             return std::optional(deleted);
         },
         Case::missingAgent, "A node references a deleted agent."},
        {"a deleted tool",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid tool = p.add(ToolNode{Uuid::make()});
             p.connect(p.start(), a);
             p.connect(a, tool);
             p.connect(tool, p.endNode("e", true));
             return std::optional(tool);
         },
         Case::missingTool, "A node references a deleted tool."},
        {"an edge deeper in to a missing node",
         [&](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             p.connect(p.start(), a);
             p.connect(a, gone);
             return std::nullopt;
         },
         Case::missingNode, "A connection points at a node that no longer exists."},
        {"an edge back into Start",
         [](Project& p) {
             // Start can't be a destination. An edge into it is reported like an edge to a node
             // that doesn't exist, and not as a loop.
             const Uuid start = p.start();
             const Uuid a = p.agentNode(p.addAgent("A"));
             p.connect(start, a);
             p.connect(a, start);
             return std::nullopt;
         },
         Case::missingNode, "A connection points at a node that no longer exists."},
        {"a text agent without an edge",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             p.connect(p.start(), a);
             return std::optional(a);
         },
         Case::nodeNotConnected, "A node is missing a required connection."},
        {"an object agent without an edge deeper in",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             // A gives B a valid way in, so the error has to name B, the node that lacks the
             // outgoing edge, and not the agent that leads to it.
             const Uuid b = p.agentNode(p.addAgent("B", AgentOutputKind::object({})));
             p.connect(p.start(), a);
             p.connect(a, b);
             return std::optional(b);
         },
         Case::nodeNotConnected, "A node is missing a required connection."},
        {"a tool without an edge",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid tool = p.add(ToolNode{p.addTool("T").id});
             p.connect(p.start(), a);
             p.connect(a, tool);
             return std::optional(tool);
         },
         Case::nodeNotConnected, "A node is missing a required connection."},
        {"a branch with only a true edge",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid branch = p.add(BranchNode{});
             p.connect(p.start(), a);
             p.connect(a, branch);
             p.connect(branch, p.endNode("e", true), "true");
             return std::optional(branch);
         },
         Case::nodeNotConnected, "A node is missing a required connection."},
        {"a branch whose false side is missing before its true side is compiled",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid branch = p.add(BranchNode{});
             p.connect(p.start(), a);
             p.connect(a, branch);
             // The true side leads to a deleted agent, which would be missingAgent if it were
             // compiled. The port "False" doesn't match "false", so the branch lacks a side, and
             // that is reported first: both edges are looked up before either side is compiled.
             p.connect(branch, p.add(AgentNode{Uuid::make()}), "true");
             p.connect(branch, p.endNode("e", true), "False");
             return std::optional(branch);
         },
         Case::nodeNotConnected, "A node is missing a required connection."},
        {"the true side fails before the false side",
         [](Project& p) {
             const Uuid a = p.agentNode(p.addAgent("A"));
             const Uuid branch = p.add(BranchNode{});
             const Uuid deletedTool = p.add(ToolNode{Uuid::make()});
             p.connect(p.start(), a);
             p.connect(a, branch);
             // Both sides are broken in different ways and the false edge is drawn first.
             // Expecting the deleted tool pins that the true side is compiled first, whatever the
             // drawing order.
             p.connect(branch, p.add(AgentNode{Uuid::make()}), "false");
             p.connect(branch, deletedTool, "true");
             return std::optional(deletedTool);
         },
         Case::missingTool, "A node references a deleted tool."},
        {"cases fail in the enumeration's order",
         [](Project& p) {
             const Uuid router = p.agentNode(
                 p.addAgent("R", AgentOutputKind::enumeration({{Uuid::make(), "a", std::nullopt},
                                                               {Uuid::make(), "b", std::nullopt}})));
             const Uuid deletedTool = p.add(ToolNode{Uuid::make()});
             p.connect(p.start(), router);
             // The edge for "b" is drawn first and leads to a deleted agent, while "a" leads to a
             // deleted tool. The error must be the tool's, because cases compile in the order in
             // which the enumeration lists them.
             p.connect(router, p.add(AgentNode{Uuid::make()}), "b");
             p.connect(router, deletedTool, "a");
             return std::optional(deletedTool);
         },
         Case::missingTool, "A node references a deleted tool."},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message. It matters most with the ASSERT below, which ends
        // the whole test and so leaves later rows unrun.
        SCOPED_TRACE(row.name);
        Project p;
        const std::optional<Uuid> node = row.draw(p);
        const auto error = errorOf(p.build());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, row.error);
        // Compares optionals, so a row that returned std::nullopt also demands that the error
        // names no node.
        EXPECT_EQ(error->nodeID, node);
        EXPECT_EQ(error->description(), row.description);
    }
}

// Shapes only an unvalidated flow has: the walk ends with an error instead of running on.
TEST(FlowSpecBuilder, LoopsAndRunawayShapesEndWithAnError)
{
    {
        SCOPED_TRACE("a loop back into the first agent");
        Project p;
        const Uuid a = p.agentNode(p.addAgent("A"));
        const Uuid b = p.agentNode(p.addAgent("B"));
        p.connect(p.start(), a);
        p.connect(a, b);
        p.connect(b, a);
        // The walk goes A, B, A and stops when it meets A again, so the error names the node that
        // was re-entered and not B, whose edge closes the loop.
        EXPECT_EQ(errorOf(p.build()), FlowSpecBuilderError::nodeNotConnected(a));
    }
    {
        SCOPED_TRACE("a tool wired to itself");
        Project p;
        const Uuid a = p.agentNode(p.addAgent("A"));
        const Uuid tool = p.add(ToolNode{p.addTool("T").id});
        p.connect(p.start(), a);
        p.connect(a, tool);
        p.connect(tool, tool);
        EXPECT_EQ(errorOf(p.build()), FlowSpecBuilderError::nodeNotConnected(tool));
    }
    {
        // Compiled flows copy what follows a branch into each side, so every level doubles the
        // work: the sixtieth branch would be copied 2^59 times. The flow has no loop, so noticing
        // repeated nodes on a path isn't enough to stop the walk.
        SCOPED_TRACE("branches whose two sides meet again, sixty deep");
        Project p;
        Uuid previous = p.agentNode(p.addAgent("A"));
        p.connect(p.start(), previous);
        for (int i = 0; i < 60; ++i) {
            const Uuid branch = p.add(BranchNode{});
            // In the first round the previous node is the text agent, which needs one edge with no
            // port. From the second round on it is a branch, and both of its sides lead to the new
            // branch.
            p.connect(previous, branch, i == 0 ? std::nullopt : std::optional<std::string>("true"));
            if (i > 0) p.connect(previous, branch, "false");
            previous = branch;
        }
        p.connect(previous, p.endNode("t", true), "true");
        p.connect(previous, p.endNode("f", true), "false");
        // Only the kind is checked, which leaves open at which branch the walk gives up.
        const auto error = errorOf(p.build());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, FlowSpecBuilderError::Case::nodeNotConnected);
    }
    {
        SCOPED_TRACE("a chain longer than any request could hold");
        Project p;
        const Agent& a = p.addAgent("A");
        Uuid previous = p.start();
        std::vector<Uuid> chain;
        // The nodes all refer to one agent, which is allowed since only meeting the same node
        // again makes a loop. The five extra steps set the first step past the limit apart from
        // the last step of the chain.
        for (std::size_t i = 0; i < FlowSpecBuilder::kMaxPathLength + 5; ++i) {
            chain.push_back(p.agentNode(a));
            p.connect(previous, chain.back());
            previous = chain.back();
        }
        p.connect(previous, p.endNode("e", true));
        // Named as validation names it: the cause, on the first step past the limit.
        const auto error = errorOf(p.build());
        // The chain counts from zero, so the element at index kMaxPathLength is step
        // kMaxPathLength + 1, the first one over the limit.
        EXPECT_EQ(error, FlowSpecBuilderError::chainTooLong(chain[FlowSpecBuilder::kMaxPathLength]));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->description(),
                  "This flow runs more than 10,000 steps one after another from Start, more than a flow can "
                  "run — split the chain into shorter flows.");
    }
}

// A long chain compiles on a thread with a deep stack; when the system refuses that thread, it compiles
// on the caller's stack where that holds it, and otherwise says the real cause: never a crash.
TEST(FlowSpecBuilder, ALongChainWithoutAThreadCompilesWhereItFitsOrSaysWhy)
{
    Project p;
    const Agent& a = p.addAgent("A");
    Uuid previous = p.start();
    // Two thousand steps stay under the path limit, so the length itself can't be the reason for
    // an error and only the stack is left to decide the outcome.
    for (std::size_t i = 0; i < 2'000; ++i) {
        const Uuid next = p.agentNode(a);
        p.connect(previous, next);
        previous = next;
    }
    p.connect(previous, p.endNode("e", true));
    struct Case {
        const char* name;
        std::size_t callerStack;
        bool compiles;
    };
    // The shifts give 64 MiB and 512 KiB. The flow is the same in both cases; just the stack of
    // the calling thread differs.
    const Case cases[] = {
        {"a caller whose stack holds it", std::size_t{64} << 20, true},
        {"a caller with a small stack", std::size_t{512} << 10, false},
    };
    // In effect while it is in scope, which covers both cases, so a build can't move to a
    // deep-stack thread of its own. The threads this test starts with pthread_create are still
    // expected to succeed.
    const RefuseStackThreads refusing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FlowSpecBuildResult> built;
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, c.callerStack), 0);
        pthread_t thread;
        // Captures by reference, which is sound because the thread is joined within the same loop
        // round, before built, body or the project go out of scope.
        auto body = [&] { built = p.build(); };
        // pthread_create takes a plain function pointer, so the lambda captures nothing and
        // receives body through the void pointer.
        ASSERT_EQ(pthread_create(
                      &thread, &attributes,
                      [](void* work) -> void* {
                          (*static_cast<decltype(body)*>(work))();
                          return nullptr;
                      },
                      &body),
                  0);
        pthread_attr_destroy(&attributes);
        // Joining makes the thread's write to built visible here. Reading built any earlier would
        // be a data race.
        pthread_join(thread, nullptr);
        ASSERT_TRUE(built.has_value());
        const auto error = errorOf(*built);
        if (c.compiles) {
            EXPECT_EQ(error, std::nullopt);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, FlowSpecBuilderError::Case::noStack);
        // rfind with a start position of 0 can match only at the beginning, so a result of 0 means
        // the message starts with this text. What follows the prefix is left open.
        EXPECT_EQ(
            error->description().rfind("This flow's chain of steps can't be compiled here: the system "
                                       "refused the thread with the stack compiling it needs (the limit "
                                       "on the threads and processes a user may run is reached",
                                       0),
            0u)
            << error->description();
    }
}

TEST(FlowSpecBuilder, RepeatedIdsAndCaseNamesCompileOnce)
{
    Project p;
    Agent& first = p.addAgent("First");
    Agent& twin = p.addAgent("Twin");
    // With two agents under one id, the node made from it could mean either. The test expects the
    // earlier one in the project's list.
    twin.id = first.id;
    // Two cases share the name "x". Destinations are keyed by name, so they fold into one entry,
    // which the size check at the end confirms.
    const Agent& router = p.addAgent("R", AgentOutputKind::enumeration({{Uuid::make(), "x", std::nullopt},
                                                                        {Uuid::make(), "x", std::nullopt}}));
    const Uuid start = p.start();
    const Uuid firstNode = p.agentNode(first);
    const Uuid routerNode = p.agentNode(router);
    p.connect(start, firstNode);
    p.connect(firstNode, routerNode);
    p.connect(routerNode, p.endNode("x", true), "x");
    const wire::WireFlowSpec compiled = spec(p.build());
    EXPECT_EQ(compiled.firstAgent.name, "First");
    const auto& next = std::get<WireFlowDestination::Agent>(
        std::get<WireFlowRouting::Single>(compiled.routing.value).destination.value);
    EXPECT_EQ(std::get<WireFlowRouting::ByCase>(next.next->value).destinations.size(), 1u);
}

// --- attachments ------------------------------------------------------------------------------------

// A one-agent flow whose agent has the given attachments, compiled; the first agent's attachments.
std::vector<wire::WireRAGAttachment> compiledAttachments(std::vector<RAGIndex> indexes,
                                                         std::vector<AgentRAGAttachment> attachments)
{
    Project p;
    Agent& agent = p.addAgent("A");
    agent.ragAttachments = std::move(attachments);
    p.indexes = std::move(indexes);
    const Uuid node = p.agentNode(agent);
    p.connect(p.start(), node);
    p.connect(node, p.endNode("e", true));
    return spec(p.build()).firstAgent.ragAttachments;
}

TEST(FlowSpecBuilder, ChunksCarryTheirComposedTexts)
{
    DocumentChunk noted = chunk({"Guide", "Setup", "Wi-Fi"}, "Hold the button.");
    // A note that is present but empty still adds its line, so the searchable text ends in a
    // newline. An empty list of questions adds nothing.
    noted.contextualNote = "";
    noted.generatedQuestions = std::vector<std::string>{};
    DocumentChunk asked = chunk({}, "Body");
    asked.contextualNote = "Note";
    asked.generatedQuestions = std::vector<std::string>{"Why?", "How?"};
    // A parent text takes the chunk's place in the packable text, while the searchable text is
    // still built from the chunk itself.
    asked.parentText = "Whole section";
    DocumentChunk questionsOnly = chunk({"A"}, "Text");
    questionsOnly.generatedQuestions = std::vector<std::string>{"Q?"};
    // Present but empty, so it still replaces the chunk's text and the packable text comes out
    // empty. Without a note, the question follows directly after the text with no blank line
    // between them.
    questionsOnly.parentText = "";
    const RAGIndex help = index(IndexKind::keyword, {{noted, asked}, {questionsOnly}});

    const auto attachments = compiledAttachments({help}, {attach(help, 7, 0.25)});
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].topK, 7);
    EXPECT_EQ(attachments[0].threshold, 0.25);
    const std::vector<wire::WireRAGChunk> chunks = attachments[0].chunks.all();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].id, noted.id);
    EXPECT_EQ(chunks[0].breadcrumb, "Guide > Setup > Wi-Fi");
    EXPECT_EQ(chunks[0].searchableText, "Hold the button.\n");
    EXPECT_EQ(chunks[0].packableText, "Hold the button.");
    EXPECT_EQ(chunks[1].breadcrumb, "");
    EXPECT_EQ(chunks[1].searchableText, "Body\nNote\nWhy?\nHow?");
    EXPECT_EQ(chunks[1].packableText, "Whole section");
    EXPECT_EQ(chunks[2].searchableText, "Text\nQ?");
    EXPECT_EQ(chunks[2].packableText, "");
}

TEST(FlowSpecBuilder, ChunksFollowSourceOrderAndSkipUnlistedSources)
{
    const DocumentChunk a1 = chunk({}, "a1"), a2 = chunk({}, "a2"), b1 = chunk({}, "b1");
    RAGIndex help = index(IndexKind::keyword, {{a1, a2}, {b1}});
    // Only the list of sources is reordered; the chunks stay filed under their ids. The expected
    // order b1, a1, a2 therefore shows that compilation follows the list and not the map.
    std::swap(help.sources[0], help.sources[1]);
    // Filed under an id that no source has, so "orphan" must not turn up among the compiled texts.
    help.chunksByDocument[Uuid::make()] = Shared<ChunkList>(ChunkList{chunk({}, "orphan")});
    SourceDocument empty;
    help.sources.insert(help.sources.begin(), empty);  // a source with no chunk list

    const auto attachments = compiledAttachments({help}, {attach(help)});
    std::vector<std::string> texts;
    for (const auto& c : attachments[0].chunks.all()) texts.push_back(c.packableText);
    EXPECT_EQ(texts, (std::vector<std::string>{"b1", "a1", "a2"}));
}

// Compiled chunks are composed from the project's as they are written: what is written is what the
// index held when compiled, whatever happens to the project after, and a list long enough to be
// written in parts on the pool reads as the chunks written one by one.
TEST(FlowSpecBuilder, CompiledChunksAreTheIndexAsCompiled)
{
    // Chunks are dealt out in turn, so chunk i lands in source i % 3 at position i / 3. The first
    // source gets 234 of the 700 and the others 233 each.
    std::vector<ChunkList> sources(3);
    for (int i = 0; i < 700; ++i) {
        // The quotes in the text need escaping in JSON, and the embedding mixes sizes and signs,
        // so the round trip at the end also tests how strings and numbers are written.
        DocumentChunk c = chunk({"Guide", "Part " + std::to_string(i)}, "Text \"" + std::to_string(i) + "\"",
                                std::vector<double>{0.1 * i, -0.5, 1e-7});
        c.contextualNote = "Note " + std::to_string(i);
        if (i % 3 == 0) c.parentText = "Section " + std::to_string(i / 3);
        sources[i % 3].push_back(std::move(c));
    }
    // Held through a pointer so that the index can be destroyed in the middle of the test, before
    // the compiled flow is written a second time.
    auto help = std::make_unique<RAGIndex>(index(IndexKind::hybrid, std::move(sources)));
    Project p;
    Agent& agent = p.addAgent("A");
    agent.ragAttachments = {attach(*help)};
    p.indexes = {*help};
    const Uuid node = p.agentNode(agent);
    p.connect(p.start(), node);
    p.connect(node, p.endNode("e", true));
    const wire::WireFlowSpec compiled = spec(p.build());
    const std::vector<wire::WireRAGChunk> expected = compiled.firstAgent.ragAttachments[0].chunks.all();
    ASSERT_EQ(expected.size(), 700u);
    EXPECT_EQ(expected[3].packableText, "Section 3");  // the fourth of the first source: 9
    EXPECT_EQ(expected[3].searchableText, "Text \"9\"\nNote 9");

    // The project changes and goes away.
    const std::string before = encoded(compiled);
    // Whichever source comes first in the map, its first chunk was compiled, so a spec that still
    // read the live index would now write "Changed" or fail once the index is gone.
    help->chunksByDocument.begin()->second.edit().front().text = "Changed";
    p = Project();
    help.reset();
    EXPECT_EQ(encoded(compiled), before);

    wire::WireFlowSpec held = compiled;
    // Replaces the composed chunks with an ordinary list of the same chunks. Text and equality
    // must agree between the two forms, so nothing that reads a spec needs to know which one it
    // holds.
    held.firstAgent.ragAttachments[0].chunks = expected;
    EXPECT_EQ(encoded(held), before);
    EXPECT_EQ(held, compiled);
    auto read = wire::decodeFlowSpec(before);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, compiled);
}

TEST(FlowSpecBuilder, EachAttachmentSearchesByTheEffectiveKind)
{
    using Kind = wire::WireRAGIndexKind;
    const std::vector<double> e3 = {0.5, 0.25, 0.125};
    struct Row {
        const char* name;
        IndexKind configured;
        std::vector<ChunkList> sources;
        Kind expected;
    };
    // Vector and hybrid survive only when there is at least one chunk and every chunk has an
    // embedding; otherwise the attachment falls back to keyword. An empty embedding and mixed
    // dimensions still count as embedded, and an index set to keyword or spotlight stays on
    // keyword even with embeddings.
    const std::vector<Row> rows = {
        {"keyword", IndexKind::keyword, {{chunk({}, "a", e3)}}, Kind::keyword},
        {"spotlight", IndexKind::spotlight, {{chunk({}, "a", e3)}}, Kind::keyword},
        {"vector, all embedded",
         IndexKind::vector,
         {{chunk({}, "a", e3)}, {chunk({}, "b", e3)}},
         Kind::vector},
        {"hybrid, all embedded", IndexKind::hybrid, {{chunk({}, "a", e3)}}, Kind::hybrid},
        {"hybrid with an empty embedding",
         IndexKind::hybrid,
         {{chunk({}, "a", std::vector<double>{})}},
         Kind::hybrid},
        {"vector with one chunk unembedded",
         IndexKind::vector,
         {{chunk({}, "a", e3)}, {chunk({}, "b")}},
         Kind::keyword},
        {"hybrid with one chunk unembedded",
         IndexKind::hybrid,
         {{chunk({}, "a"), chunk({}, "b", e3)}},
         Kind::keyword},
        {"vector without chunks", IndexKind::vector, {}, Kind::keyword},
        {"mixed dimensions",
         IndexKind::vector,
         {{chunk({}, "a", e3), chunk({}, "b", std::vector<double>{1, 0})}},
         Kind::vector},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RAGIndex help = index(row.configured, row.sources);
        const auto attachments = compiledAttachments({help}, {attach(help)});
        ASSERT_EQ(attachments.size(), 1u);
        EXPECT_EQ(attachments[0].indexKind, row.expected);
        // A chunk's embedding is carried exactly when it has one, shared with the index's records.
        std::vector<const DocumentChunk*> stored;
        // Collects the index's own chunks in source order, the order in which they are compiled,
        // so that both lists can be compared position by position. The pointers stay valid because
        // help isn't changed in this round.
        for (const auto& source : help.sources)
            for (const auto& c : *help.chunksByDocument.at(source.id)) stored.push_back(&c);
        const std::vector<wire::WireRAGChunk> chunks = attachments[0].chunks.all();
        ASSERT_EQ(chunks.size(), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const auto& compiled = chunks[i];
            ASSERT_EQ(compiled.embedding.has_value(), stored[i]->embedding.has_value()) << i;
            if (compiled.embedding) {
                // Compares addresses and not numbers: the compiled chunk has to point at the same
                // embedding data. This holds even though the index was copied on its way into the
                // project.
                EXPECT_EQ(compiled.embedding->get(), stored[i]->embedding->shared().get()) << i;
            }
        }
    }
}

TEST(FlowSpecBuilder, DeletedIndexesAreLeftOutAndSharedIndexesCarriedByEach)
{
    const RAGIndex help = index(IndexKind::hybrid, {{chunk({}, "a", std::vector<double>{1, 2})}});
    const RAGIndex other = index(IndexKind::keyword, {});
    AgentRAGAttachment deleted;
    deleted.ragIndexID = Uuid::make();

    Project p;
    Agent& first = p.addAgent("First");
    // The deleted attachment comes first, so the others must move up without changing their order:
    // top counts 2 and 5 end up at positions 0 and 2, with the other index between them. One index
    // attached twice stays two attachments.
    first.ragAttachments = {deleted, attach(help, 2), attach(other), attach(help, 5)};
    Agent& second = p.addAgent("Second");
    second.ragAttachments = {attach(help, 9)};
    p.indexes = {help, other};
    const Uuid a = p.agentNode(first);
    const Uuid b = p.agentNode(second);
    p.connect(p.start(), a);
    p.connect(a, b);
    p.connect(b, p.endNode("e", true));

    const wire::WireFlowSpec compiled = spec(p.build());
    const auto& attachments = compiled.firstAgent.ragAttachments;
    ASSERT_EQ(attachments.size(), 3u);
    EXPECT_EQ(attachments[0].topK, 2);
    EXPECT_EQ(attachments[1].indexKind, wire::WireRAGIndexKind::keyword);
    // An index without chunks is still carried, unlike a deleted one, which disappears from the
    // list.
    EXPECT_TRUE(attachments[1].chunks.empty());
    EXPECT_EQ(attachments[2].topK, 5);
    const auto& secondAttachments =
        std::get<WireFlowDestination::Agent>(
            std::get<WireFlowRouting::Single>(compiled.routing.value).destination.value)
            .agent.ragAttachments;
    ASSERT_EQ(secondAttachments.size(), 1u);
    EXPECT_TRUE(secondAttachments[0].chunks.sharesWith(attachments[0].chunks))
        << "composed once per compilation";

    // The written request carries the index once per attachment.
    const std::string text = encoded(compiled);
    std::size_t count = 0;
    // Counts how often the id of the index's only chunk occurs in the text. The first agent
    // attaches the index twice and the second agent once, which makes 3, even though the chunks
    // are shared in memory.
    for (std::size_t at = text.find(help.chunksByDocument.begin()->second->front().id.toString());
         at != std::string::npos;
         at = text.find(help.chunksByDocument.begin()->second->front().id.toString(), at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

TEST(FlowSpecBuilder, SameFlowCompilesToTheSameText)
{
    Project p;
    const RAGIndex help = index(IndexKind::vector, {{chunk({"x"}, "a", std::vector<double>{0.1, 0.2})}});
    // The cases are listed out of alphabetical order and the texts are compared without sorting
    // keys, so any order that varied between two compilations would show up.
    Agent& agent = p.addAgent("A", AgentOutputKind::enumeration({{Uuid::make(), "b", std::nullopt},
                                                                 {Uuid::make(), "a", std::nullopt},
                                                                 {Uuid::make(), "c", std::nullopt}}));
    agent.ragAttachments = {attach(help)};
    p.indexes = {help};
    const Uuid node = p.agentNode(agent);
    p.connect(p.start(), node);
    p.connect(node, p.endNode("a", true), "a");
    EXPECT_EQ(encoded(spec(p.build())), encoded(spec(p.build())));
}

// --- the request file -------------------------------------------------------------------------------

// The flow of the checked-in request: a classifier with an index, a checker behind one case, a
// branch, a tool and three Ends.
wire::WireFlowRunRequest goldenRequest()
{
    Project p;
    p.flow = Flow::makeNew("Support triage");
    // Ids that end up in the request are fixed here and below: those of inputs, context fields,
    // chunks, cases and properties. The agents' and the tool's ids aren't written, so they are
    // left to chance.
    p.flow.id = id("0F0E0D0C-0B0A-4909-8807-060504030201");
    p.flow.nodes[0].id = id("10000000-0000-4000-8000-000000000001");
    p.flow.startInput[0].id = id("20000000-0000-4000-8000-000000000001");
    wire::AgentProperty tier;
    tier.id = id("20000000-0000-4000-8000-000000000002");
    tier.name = "customerTier";
    p.flow.contextFields = {tier};

    DocumentChunk timing =
        chunk({"Refunds", "Timing"}, "Refunds take 5 days.", std::vector<double>{0.25, -0.5, 0.125});
    timing.id = id("30000000-0000-4000-8000-000000000001");
    timing.contextualNote = "From the refunds page.";
    timing.generatedQuestions = std::vector<std::string>{"How long do refunds take?"};
    DocumentChunk receipt = chunk({"Refunds"}, "Keep the receipt.", std::vector<double>{0.5, 0.5, 0.0});
    receipt.id = id("30000000-0000-4000-8000-000000000002");
    receipt.parentText = "Refunds\n\nKeep the receipt. Bring it.";
    // Has to be filled before the classifier is set up, because attach reads the id from
    // p.indexes[0].
    p.indexes = {index(IndexKind::hybrid, {{timing, receipt}}, id("40000000-0000-4000-8000-000000000001"))};

    Agent& classifier = p.addAgent(
        "Classifier",
        AgentOutputKind::enumeration({{id("50000000-0000-4000-8000-000000000001"), "refund", "Money back"},
                                      {id("50000000-0000-4000-8000-000000000002"), "other", std::nullopt}}));
    classifier.instructions = "Sort the request.\nCustomer tier: {{context.customerTier}}";
    classifier.contextFieldNames = {"customerTier"};
    classifier.ragAttachments = {attach(p.indexes[0], 3, 0.01)};
    wire::AgentProperty amount;
    amount.id = id("60000000-0000-4000-8000-000000000001");
    amount.name = "amount";
    amount.kind = wire::PropertyKind::double_();
    amount.description = "In euros";
    wire::AgentProperty reason;
    reason.id = id("60000000-0000-4000-8000-000000000002");
    reason.name = "reason";
    // Taking this second reference leaves classifier valid thanks to the space Project reserves.
    Agent& checker = p.addAgent("Refund checker", AgentOutputKind::object({amount, reason}));
    checker.instructions = "Read the amount.";
    ToolDefinition& escalate = p.addTool("Escalate");
    escalate.mockResponseJSON = R"({"ticket": "T-1"})";

    const Uuid classifierNode = p.agentNode(classifier, id("10000000-0000-4000-8000-000000000002"));
    const Uuid checkerNode = p.agentNode(checker, id("10000000-0000-4000-8000-000000000003"));
    const Uuid branchNode = p.add(BranchNode{"amount", WireBranchOperator::greaterThan, "100"},
                                  id("10000000-0000-4000-8000-000000000004"));
    const Uuid toolNode = p.add(ToolNode{escalate.id}, id("10000000-0000-4000-8000-000000000005"));
    const Uuid escalated = p.endNode("escalated", true, id("10000000-0000-4000-8000-000000000006"));
    const Uuid approved = p.endNode("approved", true, id("10000000-0000-4000-8000-000000000007"));
    p.connect(p.flow.nodes[0].id, classifierNode);
    // The "other" case gets no edge on purpose. It becomes the third End of the request, next to
    // the two that are drawn.
    p.connect(classifierNode, checkerNode, "refund");
    p.connect(checkerNode, branchNode);
    p.connect(branchNode, toolNode, "true");
    p.connect(branchNode, approved, "false");
    p.connect(toolNode, escalated);

    // The paths are just text inside the request, and compiling and writing it don't need them to
    // exist. They are constants so that the file comes out the same on every machine.
    return {spec(p.build()), "/usr/share/lumisk-studio/LumiskRuntime",
            "/home/user/.cache/Lumisk/Builds/0F0E0D0C-0B0A-4909-8807-060504030201",
            R"({"request":"My order never arrived"})"};
}

// Built from a directory fixed at compile time, so the test finds the file whatever directory it
// is run from.
std::filesystem::path goldenPath()
{
    return std::filesystem::path(LUMISK_TEST_SUPPORT_DIR) / ".." / "fixtures" / "flows" / "run-request.json";
}

TEST(FlowSpecBuilder, CompiledFlowWritesTheCheckedInRequest)
{
    const test::TempDir folder;
    const auto path = folder.file("LumiskRunRequest-" + Uuid::make().toString() + ".json");
    const wire::WireFlowRunRequest request = goldenRequest();
    // Setting this variable, even to an empty value, rewrites the checked-in file from the current
    // output before the comparison. The comparison then only shows that two writes agree, so run
    // the test without it to check against the stored bytes.
    if (std::getenv("LUMISK_WRITE_GOLDEN")) {
        ASSERT_TRUE(wire::writeRequestFile(goldenPath(), request).ok());
    }
    const Status written = wire::writeRequestFile(path, request);
    ASSERT_TRUE(written.ok()) << written.error().message();
    // Compares raw bytes, so spacing, key order and the form of numbers count here, unlike in the
    // tests that go through parsed.
    EXPECT_EQ(test::readFile(path), test::readFile(goldenPath()));

    // Reads the stored file and not the fresh one, which shows that the reader turns the
    // checked-in text back into an equal request.
    auto read = wire::readFlowRunRequest(goldenPath());
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, request);
}

// Whatever a project file holds, compiling and writing end in a whole request or in an error that
// leaves no file behind.
TEST(FlowSpecBuilder, BadNumbersInTheProjectLeaveNoRequestFile)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Project p;
    // JSON has no way to write NaN. Compilation lets it through, and the error comes only when the
    // request is written.
    const RAGIndex help = index(IndexKind::vector, {{chunk({}, "a", std::vector<double>{0.5, nan})}});
    Agent& agent = p.addAgent("A");
    agent.ragAttachments = {attach(help)};
    p.indexes = {help};
    const Uuid node = p.agentNode(agent);
    p.connect(p.start(), node);
    p.connect(node, p.endNode("e", true));

    const test::TempDir folder;
    const Status written =
        wire::writeRequestFile(folder.file("LumiskRunRequest-X.json"), {spec(p.build()), "/r", "/p", "{}"});
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().message().find("isn't finite"), std::string::npos) << written.error().message();
    // The folder was empty at the start, so this also rules out a partly written or temporary file
    // left beside the requested name.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    p.agents[0].ragAttachments[0].threshold = std::numeric_limits<double>::infinity();
    // Swaps in an index without chunks, which takes the NaN out of the project. The infinite
    // threshold is then the only thing left that can make writing fail.
    p.indexes = {index(IndexKind::keyword, {})};
    // The new index has a new id. Without this line the attachment would count as deleted and be
    // left out along with its threshold, and the write would succeed.
    p.agents[0].ragAttachments[0].ragIndexID = p.indexes[0].id;
    EXPECT_FALSE(
        wire::writeRequestFile(folder.file("LumiskRunRequest-Y.json"), {spec(p.build()), "/r", "/p", "{}"})
            .ok());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace lumisk::flows
