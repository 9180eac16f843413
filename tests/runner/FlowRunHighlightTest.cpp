// The run highlight: trace events mapped back onto the flow's nodes and connections.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/FlowRunHighlight.hpp"

namespace lumisk::model {
namespace {

using State = FlowRunHighlight::NodeState;

// Builds an event with only the fields a case needs. An empty node, written {} in the calls, means
// that the event names no node, which is not the same as an empty name.
FlowTraceEvent event(std::string kind, std::optional<std::string> node = std::nullopt,
                     std::string detail = "", std::optional<std::int64_t> tokens = std::nullopt)
{
    FlowTraceEvent e;
    e.kind = std::move(kind);
    e.node = std::move(node);
    e.detail = std::move(detail);
    e.tokenEstimate = tokens;
    return e;
}

// A small flow built by hand: nodes and edges appended in the order a case needs.
struct Graph {
    // The order of these lists matters: when several nodes fit and no connection decides, the
    // first one in the list is taken.
    Flow flow;
    std::vector<Agent> agents;
    std::vector<ToolDefinition> tools;

    // Gives the same agent back for a name already used. Two agent nodes of one name therefore
    // share one agent, which the tests on ambiguous names rely on.
    Uuid agent(const std::string& name)
    {
        for (const Agent& a : agents)
            if (a.name == name) return a.id;
        Agent a;
        a.name = name;
        agents.push_back(a);
        return a.id;
    }
    Uuid node(FlowNodeKind kind)
    {
        FlowNode n;
        n.kind = std::move(kind);
        flow.nodes.push_back(n);
        return n.id;
    }
    Uuid start() { return node(StartNode{}); }
    Uuid agentNode(const std::string& name) { return node(AgentNode{agent(name)}); }
    Uuid branch() { return node(BranchNode{}); }
    Uuid end() { return node(EndNode{}); }
    // Adds a new definition at each call, even for a name already used, unlike agent().
    Uuid tool(const std::string& name)
    {
        ToolDefinition t;
        t.name = name;
        tools.push_back(t);
        return node(ToolNode{t.id});
    }
    Uuid edge(Uuid from, Uuid to, std::optional<std::string> port = std::nullopt)
    {
        FlowEdge e;
        e.fromNodeID = from;
        e.toNodeID = to;
        e.fromPort = std::move(port);
        flow.edges.push_back(e);
        return e.id;
    }
    // Takes the graph as it is at this moment. Add all nodes and connections before calling it.
    FlowRunHighlight highlight() const { return FlowRunHighlight::make(flow, agents, tools); }
};

// A new highlight carries the flow's id, its nodes and the agents' names, and is live with no
// verdict yet.
TEST(FlowRunHighlightTest, CreationCopiesTheFlowAndNames)
{
    Graph g;
    g.start();
    g.agentNode("Writer");
    Agent twin;
    twin.id = g.agents[0].id;
    twin.name = "Twin";
    g.agents.push_back(twin);  // a repeated id: the first wins
    const FlowRunHighlight h = g.highlight();
    EXPECT_EQ(h.flowID, g.flow.id);
    EXPECT_TRUE(h.isLive);
    EXPECT_EQ(h.succeeded, std::nullopt);
    EXPECT_EQ(h.agentNames.at(g.agents[0].id), "Writer");
    EXPECT_EQ(h.nodes, g.flow.nodes);
}

// Runs the full set of events over Start, Writer, lookup and End, then checks the path taken and
// what was stored for each node.
TEST(FlowRunHighlightTest, ARunFollowsItsConnectionsAndRecordsWhatNodesSaw)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid a = g.agentNode("Writer");
    const Uuid t = g.tool("lookup");
    const Uuid e = g.end();
    const Uuid sa = g.edge(s, a);
    const Uuid at = g.edge(a, t);
    const Uuid te = g.edge(t, e);
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted", {}, "{\"q\":1}"));
    h.apply(event("nodeEntered", "Writer", "input: hello"));
    EXPECT_EQ(h.state(a), State::active);
    // This event and the next two name no node. What they carry goes to the current node, which is
    // still Writer.
    h.apply(event("ragRetrieved", {}, "[1] a > b (score 0.87)"));
    h.apply(event("promptBuilt", {}, "Instructions:\n…", 42));
    h.apply(event("outputReceived", {}, "draft"));
    // A tool call moves the run on to the tool's node, and its detail becomes that node's output.
    h.apply(event("toolCalled", "lookup", "{\"ok\":true}"));
    h.apply(event("flowFinished", {}, "draft"));
    h.finish(true);

    // The nodes are kept in the order they were reached. The connections are a set, so only
    // lastEdgeID tells which came last.
    EXPECT_EQ(h.visitedNodeIDs, (std::vector<Uuid>{s, a, t, e}));
    EXPECT_EQ(h.visitedEdgeIDs, (std::set<Uuid>{sa, at, te}));
    EXPECT_EQ(h.lastEdgeID, te);
    EXPECT_EQ(h.values.at(s).output, "{\"q\":1}");
    const FlowNodeRunValue& writer = h.values.at(a);
    EXPECT_EQ(writer.input, "hello");
    EXPECT_EQ(writer.retrieval, "[1] a > b (score 0.87)");
    EXPECT_EQ(writer.tokenEstimate, 42);
    EXPECT_EQ(writer.output, "draft");
    // Steps count from 1 and Start has the first, so Writer has step 2.
    EXPECT_EQ(writer.step, 2);
    EXPECT_EQ(h.values.at(t).output, "{\"ok\":true}");
    EXPECT_EQ(h.values.at(e).output, "draft");
    // Writer was active while it ran. After the run has moved on and finished without an error, it
    // is only visited.
    EXPECT_EQ(h.state(a), State::visited);
    EXPECT_FALSE(h.isLive);
    EXPECT_EQ(h.succeeded, true);
    EXPECT_EQ(h.failedNodeID, std::nullopt);
}

TEST(FlowRunHighlightTest, ABranchDecisionPicksThePortOfTheNextConnection)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid b = g.branch();
    // Both nodes use the same agent, so the name in the next event fits either of them. Only the
    // branch's port can decide.
    const Uuid onTrue = g.agentNode("Checker");
    const Uuid onFalse = g.agentNode("Checker");
    g.edge(s, b);
    // Standing first, this connection would win if the port were ignored, so the test can't pass
    // by list order alone.
    g.edge(b, onTrue, "true");  // first in the list
    const Uuid falseEdge = g.edge(b, onFalse, "false");
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted"));
    // The port is the word after the arrow, here "false". The whole detail is kept as the branch
    // node's output.
    h.apply(event("branch", {}, "score greaterThan 3 (got 1) -> false"));
    EXPECT_EQ(h.pendingPort, "false");
    EXPECT_EQ(h.values.at(b).output, "score greaterThan 3 (got 1) -> false");
    h.apply(event("nodeEntered", "Checker", "x"));
    EXPECT_EQ(h.currentNodeID, onFalse);
    EXPECT_EQ(h.lastEdgeID, falseEdge);
    // Following the connection uses the port up, so it can't steer a later step.
    EXPECT_EQ(h.pendingPort, std::nullopt);
}

TEST(FlowRunHighlightTest, TwoNodesOfOneAgent)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid first = g.agentNode("Writer");
    const Uuid second = g.agentNode("Writer");
    // Only the second node is connected. A lookup by name alone would stop at the first and fail
    // the check.
    g.edge(s, second);
    FlowRunHighlight connected = g.highlight();
    connected.apply(event("flowStarted"));
    connected.apply(event("nodeEntered", "Writer"));
    EXPECT_EQ(connected.currentNodeID, second);  // reached by a connection from the current node

    // The same graph without flowStarted has no current node to follow a connection from. The
    // first node of that agent is taken, and no connection is marked.
    FlowRunHighlight unconnected = g.highlight();
    unconnected.apply(event("nodeEntered", "Writer"));  // no current node
    EXPECT_EQ(unconnected.currentNodeID, first);
    EXPECT_EQ(unconnected.lastEdgeID, std::nullopt);
}

TEST(FlowRunHighlightTest, NodeEnteredWithoutAMatchingNode)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid a = g.agentNode("Writer");
    g.edge(s, a);
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted"));
    // Set by hand, so that the test can tell an event that leaves the port alone from one that
    // clears it.
    h.pendingPort = "billing";
    FlowRunHighlight before = h;
    h.apply(event("nodeEntered", std::nullopt, "input: x"));
    EXPECT_EQ(h, before);  // no name: nothing at all, the port included
    h.apply(event("nodeEntered", "Nobody", "input: x"));
    EXPECT_EQ(h.pendingPort, std::nullopt);  // an agent no node uses: only the port is cleared
    // The snapshot gets the one expected change, so the comparison proves that nothing else moved.
    before.pendingPort.reset();
    EXPECT_EQ(h, before);
}

TEST(FlowRunHighlightTest, ANodeReachedTwiceKeepsItsFirstStep)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid a = g.agentNode("Writer");
    const Uuid r = g.agentNode("Reviewer");
    g.edge(s, a);
    g.edge(a, r);
    // This connection closes a loop, so Writer can be entered a second time.
    g.edge(r, a);
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted"));
    h.apply(event("nodeEntered", "Writer", "input: input: first"));
    EXPECT_EQ(h.values.at(a).input, "input: first");  // one leading "input: " only
    h.apply(event("nodeEntered", "Reviewer", "no prefix"));
    EXPECT_EQ(h.values.at(r).input, "no prefix");
    // A second visit replaces the input but keeps the step and the place in the visited list. The
    // steps stay Start 1, Writer 2, Reviewer 3.
    h.apply(event("nodeEntered", "Writer", "input: second"));
    EXPECT_EQ(h.values.at(a).input, "second");
    EXPECT_EQ(h.values.at(a).step, 2);
    EXPECT_EQ(h.values.at(r).step, 3);
    EXPECT_EQ(h.visitedNodeIDs, (std::vector<Uuid>{s, a, r}));
}

// Each row gives the current node one connection for each port and checks which port the route's
// text selects, if one fits.
TEST(FlowRunHighlightTest, RoutePortsFromARouteDetail)
{
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        std::string detail;
        std::optional<std::string> expected;
        bool withCurrentNode;
    };
    // In "Intent.refund" both ports occur in the text and "intent" is listed first, yet the part
    // after the dot decides, so the result is "refund". With "re", the exact match wins over
    // "refund", which stands before it.
    const Case cases[] = {
        {"trimmed, then case-insensitive containment",
         {"billing", "refund"},
         "  Billing \n",
         "billing",
         true},
        {"the dot rule before containment", {"intent", "refund"}, "Intent.refund", "refund", true},
        {"exact match first", {"refund", "re"}, "re", "re", true},
        {"nothing fits: cleared", {"billing", "refund"}, "shipping", std::nullopt, true},
        {"no current node: cleared", {"billing"}, "billing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph g;
        const Uuid s = g.start();
        const Uuid a = g.agentNode("Triage");
        g.edge(s, a);
        for (const auto& port : c.ports) g.edge(a, g.end(), port);
        FlowRunHighlight h = g.highlight();
        // Without these two events there is no current node, so there are no outgoing ports to
        // compare the text with.
        if (c.withCurrentNode) {
            h.apply(event("flowStarted"));
            h.apply(event("nodeEntered", "Triage"));
        }
        // An old value is put in first, so an empty port afterwards means that it was cleared and
        // not that it had never been set.
        h.pendingPort = "stale";
        h.apply(event("routeTaken", {}, c.detail));
        EXPECT_EQ(h.pendingPort, c.expected);
    }
}

TEST(FlowRunHighlightTest, ErrorsAndFinishingMarkTheFailedNode)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid a = g.agentNode("Writer");
    const Uuid t = g.tool("lookup");
    g.edge(s, a);
    g.edge(a, t);
    {
        SCOPED_TRACE("an error before any node, without a name");
        FlowRunHighlight h = g.highlight();
        // Active but not current: the error has no name and no current node to blame, so no node
        // is marked as failed. The active mark goes all the same.
        h.activeNodeID = a;
        h.apply(event("error", {}, "boom"));
        EXPECT_EQ(h.failedNodeID, std::nullopt);
        EXPECT_EQ(h.activeNodeID, std::nullopt);
    }
    {
        SCOPED_TRACE("an error naming a node, with no current node");
        FlowRunHighlight h = g.highlight();
        h.apply(event("error", "lookup", "bad tool"));
        EXPECT_EQ(h.failedNodeID, t);
        EXPECT_EQ(h.values.count(t), 0u);  // never visited: its value isn't written
    }
    {
        SCOPED_TRACE("finish(false) blames the active node");
        FlowRunHighlight h = g.highlight();
        h.apply(event("flowStarted"));
        h.apply(event("nodeEntered", "Writer"));
        h.finish(false);
        EXPECT_EQ(h.failedNodeID, a);
        EXPECT_EQ(h.state(a), State::failed);
        EXPECT_EQ(h.activeNodeID, std::nullopt);
        EXPECT_EQ(h.succeeded, false);
    }
    {
        SCOPED_TRACE("finish(false) without an active node blames the current one");
        FlowRunHighlight h = g.highlight();
        h.apply(event("flowStarted"));
        h.apply(event("nodeEntered", "Writer"));
        // The output ends Writer's active time but leaves it current, so finish(false) falls back
        // to the current node.
        h.apply(event("outputReceived", {}, "out"));
        h.finish(false);
        EXPECT_EQ(h.failedNodeID, a);
    }
    {
        SCOPED_TRACE("an earlier error's mark stays, also after a success");
        for (bool succeeded : {false, true}) {
            FlowRunHighlight h = g.highlight();
            h.apply(event("flowStarted"));
            h.apply(event("error", {}, "stopped at start"));
            EXPECT_EQ(h.values.at(s).error, "stopped at start");
            // Writer is now the active node, and finish(false) would blame it if Start weren't
            // marked already. The first mark wins, and finish(true) doesn't remove it either.
            h.apply(event("nodeEntered", "Writer"));
            h.finish(succeeded);
            EXPECT_EQ(h.failedNodeID, s);
        }
    }
}

TEST(FlowRunHighlightTest, FlowStartedStartsTheBookkeepingOver)
{
    Graph g;
    const Uuid s = g.start();
    const Uuid a = g.agentNode("Writer");
    g.edge(s, a);
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted", {}, "one"));
    h.apply(event("nodeEntered", "Writer"));
    h.apply(event("error", {}, "x"));
    // The second start clears the path, the connections and the failure mark of the first, then
    // visits Start again. Its output is now "two".
    h.apply(event("flowStarted", {}, "two"));
    EXPECT_EQ(h.visitedNodeIDs, (std::vector<Uuid>{s}));
    EXPECT_TRUE(h.visitedEdgeIDs.empty());
    EXPECT_EQ(h.failedNodeID, std::nullopt);
    EXPECT_EQ(h.values.at(s).output, "two");
    EXPECT_TRUE(h.isLive);

    // With no Start node there is nowhere to move to. The current and active node stay as they
    // were, while the visited list is still emptied.
    Graph noStart;
    noStart.agentNode("Writer");
    FlowRunHighlight k = noStart.highlight();
    k.apply(event("nodeEntered", "Writer"));
    const auto current = k.currentNodeID;
    k.apply(event("flowStarted"));
    EXPECT_EQ(k.currentNodeID, current);  // no Start node: kept
    EXPECT_EQ(k.activeNodeID, current);
    EXPECT_TRUE(k.visitedNodeIDs.empty());
}

TEST(FlowRunHighlightTest, UnknownKindsAndUnknownToolsChangeNothing)
{
    Graph g;
    const Uuid s = g.start();
    g.edge(s, g.tool("lookup"));
    FlowRunHighlight h = g.highlight();
    h.apply(event("flowStarted"));
    // Taken after flowStarted, so there is a current node that a wrongly accepted event could
    // change.
    const FlowRunHighlight before = h;
    // The tool's name is a real one, so it is the unknown kind alone that makes the event count
    // for nothing.
    h.apply(event("somethingNew", "lookup", "x"));
    h.apply(event("toolCalled", std::nullopt, "x"));
    // Kinds are compared with their case. If this one were accepted, it would replace Start's
    // output.
    h.apply(event("FlowStarted", {}, "case matters"));
    EXPECT_EQ(h, before);
}

}  // namespace
}  // namespace lumisk::model
