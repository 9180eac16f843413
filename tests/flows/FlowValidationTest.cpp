// Validation of flow graphs: every finding with its message, severity and node, in rule order, on
// well-made flows and on damaged ones (dangling edges, loops, repeated ids, deleted agents and tools).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "GraphScene.hpp"
#include "flows/FlowCompiler.hpp"
#include "lumisk/flow/BranchTest.hpp"
#include "lumisk/text/NumberText.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::flows::test {
namespace {

using Op = WireBranchOperator;

// An agent whose object output offers one property of every kind.
AgentOutputKind classifierOutput()
{
    // Case rows name these properties as branch fields, so a renamed or retyped one changes which
    // finding a branch row expects: "score" as a double accepts a numeric comparison, while "tags"
    // as a list accepts only "is empty".
    return AgentOutputKind::object({
        property("title", PropertyKind::string()),
        property("count", PropertyKind::int_()),
        property("score", PropertyKind::double_()),
        property("done", PropertyKind::bool_()),
        property("tags", PropertyKind::array(PropertyKind::string())),
        property("meta", PropertyKind::object({property("source", PropertyKind::string())})),
        property("mood", PropertyKind::enumeration(cases({"happy", "sad"}))),
    });
}

// expectCases calls this before a case builds its graph, so builders can refer to these agents and
// tools by name. "Gone" and "Deleted" must stay out of here: the cases get their references to
// deleted agents and tools by naming something that was not added.
void addUsualAgents(GraphScene& s)
{
    s.addAgent("Writer");
    s.addAgent("Classifier", classifierOutput());
    s.addAgent("Ranker", AgentOutputKind::object({property("rank", PropertyKind::int_())}));
    // The two enumeration cases become the router's output ports, which is why the edges below
    // leave "router" by "a" or "b".
    s.addAgent("Router", AgentOutputKind::enumeration(cases({"a", "b"})));
    s.addTool("Search");
    s.addTool("Lookup");
}

// start → classifier → branch, both outcomes ending the flow.
void branchAfterClassifier(GraphScene& s, BranchNode branch, const std::string& agent = "Classifier")
{
    // Callers edit the finished graph by position: edges[0] is start to agent, edges[1] is agent
    // to branch, then come the true and the false outcome. Reordering the edge calls would
    // silently make those cases damage a different connection.
    s.node("start", StartNode{});
    s.node("agent", s.agent(agent));
    s.node("branch", std::move(branch));
    s.node("yes", GraphScene::end("yes"));
    s.node("no", GraphScene::end("no"));
    s.edge("start", "agent");
    s.edge("agent", "branch");
    s.edge("branch", "yes", "true");
    s.edge("branch", "no", "false");
}

// One graph and what validation must say about it. Each expected text is a severity letter (E or
// W), the message, and " @" with the node's name in the scene; a finding about the whole flow has
// no "@" part.
struct Case {
    const char* name;
    // Runs on a new scene that already holds the usual agents and tools but no nodes or edges.
    std::function<void(GraphScene&)> build;
    // Compared as a whole vector, so a finding in the wrong place fails just as a missing one
    // does. An empty list demands a flow without findings.
    std::vector<std::string> expected;
};

// A warning, so a flow with only this finding must still count as runnable. It is expected last
// wherever it appears, and not at all in the cases that have no Start node.
const std::string kNoEnd = "W No End node is reachable from Start — this flow can never finish.";

// Start → `steps` steps (agents, the second a tool) → End.
void chainOfSteps(GraphScene& s, std::size_t steps)
{
    s.addAgent("Writer");
    s.addTool("Lookup");
    s.node("start", StartNode{});
    // With zero steps the loop is skipped and End hangs directly on Start.
    std::string previous = "start";
    // Counting from 1 makes the name equal to the step's position, so the chain of limit plus one
    // must be reported at "step 10001", the first step beyond 10,000.
    for (std::size_t i = 1; i <= steps; ++i) {
        const std::string name = "step " + std::to_string(i);
        // The one tool proves that tools count towards the limit. In the chain of 10,001 steps
        // only 10,000 are agents, so a count of agents alone would find nothing wrong.
        if (i == 2)
            s.node(name, s.tool("Lookup"));
        else
            s.node(name, s.agent("Writer"));
        s.edge(previous, name);
        previous = name;
    }
    // End is not one of the counted steps: a chain of exactly the maximum length plus this node
    // must validate without findings.
    s.node("end", GraphScene::end());
    s.edge(previous, "end");
}

std::vector<Case> ruleCases()
{
    // The expected lists also fix the order of the rules: findings on the number of Start nodes,
    // then unreachable nodes, then what is wrong with single nodes in the order they were added,
    // and the missing End last. Extra incoming connections also come before the findings on single
    // nodes.
    return {
        {"a flow without nodes", [](GraphScene&) {}, {"E This flow has no Start node."}},
        {"a new flow",
         [](GraphScene& s) { s.node("start", StartNode{}); },
         {"E Start isn't connected to anything. @start", kNoEnd}},
        {"start to end",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             // The second argument makes an End that carries no output, the same form the clash
             // cases use to keep an End out of the name comparison.
             s.node("end", GraphScene::end("result", false));
             s.edge("start", "end");
         },
         {}},
        {"two Start nodes: the first one counts",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("start2", StartNode{});
             s.node("end", GraphScene::end());
             // Only the second Start leads anywhere. Reachability begins at the first, so this End
             // is reported as unreachable even though it is wired, and the first Start is reported
             // as unconnected.
             s.edge("start2", "end");
         },
         {"E A flow can only have one Start node. @start2",
          "W End (.result) isn't reachable from Start. @end", "E Start isn't connected to anything. @start",
          kNoEnd}},
        {"no Start node: every node unreachable, with each label",
         [](GraphScene& s) {
             // No edges at all, so each node first gets its unreachable warning, and only after
             // the last warning do the errors of the single nodes follow. The End gets the warning
             // alone, since it needs no outgoing connection.
             s.node("writer", s.agent("Writer"));
             // A reference to an agent that was not added has no name to quote, so the label falls
             // back to "This agent node". The deleted reference also replaces the finding about
             // the missing connection.
             s.node("gone", s.agent("Gone"));
             s.node("branch", GraphScene::branch("score"));
             s.node("search", s.tool("Search"));
             s.node("done", GraphScene::end("done"));
         },
         {"E This flow has no Start node.", "W \"Writer\" isn't reachable from Start. @writer",
          "W This agent node isn't reachable from Start. @gone",
          "W This branch isn't reachable from Start. @branch",
          "W This tool node isn't reachable from Start. @search",
          "W End (.done) isn't reachable from Start. @done",
          "E \"Writer\" needs a connection to continue the flow. @writer",
          "E This node references a deleted agent. @gone",
          "E Branch's \"true\" outcome has no connection. @branch",
          "E Branch's \"false\" outcome has no connection. @branch",
          "E Branch has nothing upstream to read \"score\" from. @branch",
          "E This tool node needs a connection to continue the flow. @search"}},
        {"several incoming connections, to a node and to an id no node has",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("writer", s.agent("Writer"));
             s.node("end", GraphScene::end());
             s.edge("start", "writer");
             s.edge("writer", "end");
             s.edge("start", "end");
             // An id without a node is reported only once it has two incoming edges, hence this
             // edge and the next. The second one also gives "writer" two outputs, while the three
             // edges leaving Start bring no finding.
             s.edge("start", "ghost");
             s.edge("writer", "ghost");
         },
         {"E End (.result) has more than one incoming connection — not supported yet. @end",
          "E This node has more than one incoming connection — not supported yet. @ghost",
          "E \"Writer\" has a single output — only one connection is allowed. @writer"}},
        {"deleted agent and deleted tool; the tool gets nothing more",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("gone", s.agent("Gone"));
             // This tool has no outgoing edge, yet only the deleted reference is expected. It gets
             // no unreachable warning either, so reachability carries on through the deleted agent
             // before it.
             s.node("deltool", s.tool("Deleted"));
             s.edge("start", "gone");
             s.edge("gone", "deltool");
         },
         {"E This node references a deleted agent. @gone", "E This node references a deleted tool. @deltool",
          kNoEnd}},
        {"tool nodes with two connections and with none",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("search", s.tool("Search"));
             s.node("lookup", s.tool("Lookup"));
             s.node("end", GraphScene::end());
             s.edge("start", "search");
             s.edge("search", "end");
             // Both targets are reachable, so the extra output is an error on "search" alone, and
             // "lookup" is reported separately for leading nowhere.
             s.edge("search", "lookup");
         },
         {"E A tool node has a single output — only one connection is allowed. @search",
          "E This tool node needs a connection to continue the flow. @lookup"}},
        {"End with an outgoing connection still counts as a reachable End",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("end", GraphScene::end());
             s.node("after", GraphScene::end("after"));
             s.edge("start", "end");
             // "after" is not reported as unreachable, so the walk from Start goes on through an
             // End that wrongly has an outgoing edge.
             s.edge("end", "after");
         },
         {"E End can't have outgoing connections. @end"}},
        {"branch without its false outcome",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("score", Op::greaterThan, "0.5"));
             // Removes the false outcome, the last edge the helper added. "yes" stays reachable,
             // so the warning about a missing End does not appear.
             s.flow.edges.pop_back();
         },
         {"W End (.no) isn't reachable from Start. @no",
          "E Branch's \"false\" outcome has no connection. @branch"}},
        {"branch without its true outcome",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("score", Op::greaterThan, "0.5"));
             // Second from the end is the true outcome; the false one stays as the last edge.
             s.flow.edges.erase(s.flow.edges.end() - 2);
         },
         {"W End (.yes) isn't reachable from Start. @yes",
          "E Branch's \"true\" outcome has no connection. @branch"}},
        {"branch straight after Start",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("score"));
             s.flow.edges[1].fromNodeID = s.id("start");  // start → branch; the agent leads nowhere
         },
         {"E \"Classifier\" needs a connection to continue the flow. @agent",
          "E Branch has nothing upstream to read \"score\" from. @branch"}},
        {"branch whose only upstream agent was deleted",
         [](GraphScene& s) { branchAfterClassifier(s, GraphScene::branch("score"), "Gone"); },
         {"E This node references a deleted agent. @agent",
          "E Branch has nothing upstream to read \"score\" from. @branch"}},
        {"branch reads through a tool",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("score", Op::lessThan, "1e3"));
             s.node("search", s.tool("Search"));
             // Redirects agent to branch so that it goes to the tool, and the next line joins the
             // tool to the branch. A tool is passed over when looking for the upstream output, so
             // "score" is still found on Classifier and "1e3" is accepted as a number.
             s.flow.edges[1].toNodeID = s.id("search");
             s.edge("search", "branch");
         },
         {}},
        {"branch judged by its earlier incoming edge",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("writer", s.agent("Writer"));
             s.node("classifier", s.agent("Classifier"));
             s.node("branch", GraphScene::branch("score"));
             s.node("yes", GraphScene::end("yes"));
             s.node("no", GraphScene::end("no"));
             s.edge("start", "writer");
             s.edge("start", "classifier");
             // This edge must be added before the classifier's. The branch is judged by the first
             // incoming edge, so it meets Writer, which returns no object; with the two swapped it
             // would meet Classifier, which does have "score".
             s.edge("writer", "branch");
             s.edge("classifier", "branch");
             s.edge("branch", "yes", "true");
             s.edge("branch", "no", "false");
         },
         {"E This branch has more than one incoming connection — not supported yet. @branch",
          "E Branch field \"score\" isn't available here — the preceding agent doesn't return an object. "
          "@branch"}},
        {"a branch and a tool wired in a loop have nothing upstream",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("end", GraphScene::end());
             s.node("branch", GraphScene::branch("score"));
             s.node("search", s.tool("Search"));
             s.node("other", GraphScene::end("other"));
             s.edge("start", "end");
             // From the branch, the way back leads to the tool and from there to the branch again,
             // with no agent on it. The search must notice the repeat and give up with nothing
             // found instead of circling.
             s.edge("branch", "search", "true");
             s.edge("search", "branch");
             s.edge("branch", "other", "false");
         },
         {"W This branch isn't reachable from Start. @branch",
          "W This tool node isn't reachable from Start. @search",
          "W End (.other) isn't reachable from Start. @other",
          "E Branch has nothing upstream to read \"score\" from. @branch"}},
        {"a loop back to Start is a valid flow",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("done"));
             // Turns the false outcome into an edge back to Start. "yes" keeps the flow able to
             // finish, and the only finding is a warning, so this loop must still be runnable.
             s.flow.edges.back().toNodeID = s.id("start");
         },
         {"W End (.no) isn't reachable from Start. @no"}},
        {"two Ends named alike carry different agents' output",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("router", s.agent("Router"));
             s.node("writer", s.agent("Writer"));
             s.node("classifier", s.agent("Classifier"));
             s.node("ranker", s.agent("Ranker"));
             // These three Ends share the default name, but one finding is expected: Writer's text
             // does not clash with an object, while Classifier and Ranker return different ones.
             // The error sits on the later End of the clashing pair.
             s.node("endW", GraphScene::end());
             s.node("endC", GraphScene::end());
             s.node("endR", GraphScene::end());
             s.edge("start", "router");
             s.edge("router", "writer", "a");
             s.edge("router", "classifier", "b");
             s.edge("router", "ranker", "c");  // a port the router doesn't offer: not judged
             s.edge("writer", "endW");
             s.edge("classifier", "endC");
             s.edge("ranker", "endR");
         },
         {"E Two End nodes both named \".result\" carry different agents' output (\"Classifier\" and "
          "\"Ranker\") — "
          "rename one of the End nodes. @endR"}},
        {"case names compare by canonical equivalence",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("router", s.agent("Router"));
             s.node("classifier", s.agent("Classifier"));
             s.node("ranker", s.agent("Ranker"));
             // This name uses the single character U+00E9, the next one an "e" followed by the
             // combining accent U+0301. Their bytes differ, but they are canonically equivalent
             // and must clash; the message quotes the spelling of the later End.
             s.node("endC", GraphScene::end("caf\u00e9"));
             s.node("endR", GraphScene::end("cafe\u0301"));
             s.edge("start", "router");
             s.edge("router", "classifier", "a");
             s.edge("router", "ranker", "b");
             s.edge("classifier", "endC");
             s.edge("ranker", "endR");
         },
         {"E Two End nodes both named \".cafe\u0301\" carry different agents' output (\"Classifier\" and "
          "\"Ranker\") — rename one of the End nodes. @endR"}},
        {"Ends named alike don't clash: text, one agent, no output carried, other case, unreachable",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("router", s.agent("Router"));
             // Writer, Classifier and Ranker each appear twice, so equal names with the same agent
             // behind them are covered. The first of each pair also serves as node name and as
             // port name.
             const std::vector<std::pair<std::string, std::string>> chains{
                 {"writer", "Writer"},          {"writer2", "Writer"}, {"classifier", "Classifier"},
                 {"classifier2", "Classifier"}, {"ranker", "Ranker"},  {"ranker2", "Ranker"}};
             for (const auto& [name, agent] : chains) s.node(name, s.agent(agent));
             s.node("ranker3", s.agent("Ranker"));
             s.node("endW", GraphScene::end());
             s.node("endW2", GraphScene::end());
             s.node("endC", GraphScene::end());
             s.node("endC2", GraphScene::end());
             // Named like the Classifier's Ends but carrying no output, so Ranker's object does
             // not clash with theirs here.
             s.node("endR", GraphScene::end("result", false));
             // Differs from "result" only in its capital letter, which is enough to make it
             // another name.
             s.node("endRcase", GraphScene::end("Result"));
             // Would clash with the Classifier's Ends if it counted, but nothing leads to
             // "ranker3" before it. Unreachable Ends are left out of the comparison and get only
             // their warning.
             s.node("endX", GraphScene::end());
             s.edge("start", "router");
             // The router offers only "a" and "b", so none of these ports exists on it. The
             // targets still count as reachable, which the expected list relies on.
             for (const auto& chain : chains) s.edge("router", chain.first, chain.first);
             s.edge("writer", "endW");
             s.edge("writer2", "endW2");
             s.edge("classifier", "endC");
             s.edge("classifier2", "endC2");
             s.edge("ranker", "endR");
             s.edge("ranker2", "endRcase");
             s.edge("ranker3", "endX");
         },
         {"W \"Ranker\" isn't reachable from Start. @ranker3",
          "W End (.result) isn't reachable from Start. @endX"}},
        {"an unconnected enumeration case ends the flow",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("router", s.agent("Router"));
             s.edge("start", "router");
             // Only "a" is connected. The open "b" is a way for the flow to stop, so neither a
             // missing connection nor a missing End is reported.
             s.edge("router", "start", "a");
         },
         {}},
        {"every enumeration case connected and no End",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("router", s.agent("Router"));
             s.edge("start", "router");
             s.edge("router", "start", "a");
             // With "b" connected as well, no open case is left to stop at, so the missing End is
             // now reported. The second edge into Start also breaks the limit of one incoming
             // connection.
             s.edge("router", "start", "b");
         },
         {"E Start has more than one incoming connection — not supported yet. @start", kNoEnd}},
        {"a chain of steps as long as a flow can run",
         [](GraphScene& s) { chainOfSteps(s, FlowSpecBuilder::kMaxPathLength); },
         {}},
        {"a chain one step longer, a tool among its agents: the step past the limit is named",
         [](GraphScene& s) { chainOfSteps(s, FlowSpecBuilder::kMaxPathLength + 1); },
         {"E This flow runs more than 10,000 steps one after another from Start, more than a flow can run "
          "— split the chain into shorter flows. @step 10001"}},
    };
}

// The branch field check, one flow per field, operator and value.
std::vector<Case> branchFieldCases()
{
    // One branch placed after the given agent: the field it reads, its operator, and the text it
    // compares with.
    struct Row {
        const char* agent;
        const char* field;
        Op op;
        const char* value;
        const char* message;  // null when the branch fits
    };
    // A value is checked only for the numeric comparisons: "angry" for the enum, "maybe" for the
    // yes/no field and "abc" for the integer all pass with equals. Field names are case sensitive,
    // and an object field is refused before its operator is considered, so both "meta" rows share
    // a message.
    const std::vector<Row> rows{
        {"Writer", "score", Op::equals, "",
         "Branch field \"score\" isn't available here — the preceding agent "
         "doesn't return an object."},
        {"Classifier", "nope", Op::equals, "",
         "Branch field \"nope\" doesn't exist on the preceding agent's output."},
        {"Classifier", "Score", Op::equals, "",
         "Branch field \"Score\" doesn't exist on the preceding agent's output."},
        {"Classifier", "meta", Op::equals, "",
         "\"meta\" is itself an object — pick one of its properties instead."},
        {"Classifier", "meta", Op::isEmpty, "",
         "\"meta\" is itself an object — pick one of its properties instead."},
        {"Classifier", "tags", Op::isEmpty, "", nullptr},
        {"Classifier", "tags", Op::equals, "x", "\"tags\" is a list — only \"is empty\" applies."},
        {"Classifier", "mood", Op::equals, "angry", nullptr},
        {"Classifier", "mood", Op::contains, "ha", "\"mood\" is an enum — only \"=\" applies."},
        {"Classifier", "done", Op::equals, "maybe", nullptr},
        {"Classifier", "done", Op::isEmpty, "", "\"done\" is a yes/no value — only \"=\" applies."},
        {"Classifier", "title", Op::contains, "x", nullptr},
        {"Classifier", "title", Op::isEmpty, "", nullptr},
        {"Classifier", "title", Op::greaterThan, "3", "\"title\" is text — numeric comparisons don't apply."},
        {"Classifier", "title", Op::lessThan, "3", "\"title\" is text — numeric comparisons don't apply."},
        {"Classifier", "count", Op::greaterThan, "3.5", nullptr},
        {"Classifier", "count", Op::equals, "abc", nullptr},
        {"Classifier", "count", Op::contains, "3", "\"count\" is a number — contains doesn't apply."},
        {"Classifier", "count", Op::isEmpty, "", "\"count\" is a number — is empty doesn't apply."},
        {"Classifier", "count", Op::greaterThan, " 3", "\" 3\" isn't a number."},
        {"Classifier", "count", Op::lessThan, "", "\"\" isn't a number."},
        {"Classifier", "score", Op::lessThan, "-2.5", nullptr},
        {"Classifier", "score", Op::greaterThan, "3 ", "\"3 \" isn't a number."},
        {"Classifier", "score", Op::greaterThan, "ten", "\"ten\" isn't a number."},
    };
    std::vector<Case> result;
    for (const auto& row : rows) {
        std::vector<std::string> expected;
        // These findings are errors on the branch node, so the rows hold only the message; a null
        // message leaves the expected list empty.
        if (row.message) expected.push_back(std::string("E ") + row.message + " @branch");
        // The row is captured by value because the builder runs after this function has returned
        // and its local table is gone. The pointers inside the copy refer to string literals,
        // which outlive it.
        result.push_back({row.field,
                          [row](GraphScene& s) {
                              branchAfterClassifier(s, GraphScene::branch(row.field, row.op, row.value),
                                                    row.agent);
                          },
                          expected});
    }
    return result;
}

void expectCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // A new scene for each case, so that nodes, edges and added agents do not leak from one
        // into the next.
        GraphScene scene;
        addUsualAgents(scene);
        c.build(scene);
        const auto issues = scene.validate();
        EXPECT_EQ(scene.describe(issues), c.expected) << c.name;
        // Ties the two entry points together: isRunnable must be false exactly when validation
        // reports an error. Warnings alone, such as an unreachable End, leave a flow runnable.
        const bool hasError = std::any_of(issues.begin(), issues.end(), [](const FlowIssue& i) {
            return i.severity == FlowIssue::Severity::error;
        });
        EXPECT_EQ(isRunnable(scene.flow, scene.agents, scene.tools), !hasError) << c.name;
    }
}

TEST(FlowValidation, EachRuleInOrder)
{
    expectCases(ruleCases());
}

TEST(FlowValidation, BranchFieldFitsTheUpstreamOutput)
{
    expectCases(branchFieldCases());
}

// Damage a project file can hold: each is named or tolerated, never a crash.
TEST(FlowValidation, DamagedGraphs)
{
    const std::vector<Case> cases{
        {"an edge from an id no node has counts as incoming",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("end", GraphScene::end());
             s.edge("start", "end");
             // "ghost" has no node, yet its edge is counted with the one from Start, giving End
             // two incoming connections.
             s.edge("ghost", "end");
         },
         {"E End (.result) has more than one incoming connection — not supported yet. @end"}},
        {"edges into and out of a deleted node",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("end", GraphScene::end());
             // With one edge in and one out, the deleted node brings no finding. End counts as
             // reachable through it, so the walk follows the ids on the edges and does not stop
             // where no node is found.
             s.edge("start", "gone");
             s.edge("gone", "end");
         },
         {}},
        {"ports nothing offers",
         [](GraphScene& s) {
             branchAfterClassifier(s, GraphScene::branch("done"));
             // The edge is still followed although Start offers no such port, so nothing behind it
             // is reported as unreachable.
             s.flow.edges[0].fromPort = "bogus";
             // The unknown port name brings no finding of its own, but the edge counts: "no" now
             // has this one and the false outcome coming in.
             s.edge("branch", "no", "maybe");
         },
         {"E End (.no) has more than one incoming connection — not supported yet. @no"}},
        {"two nodes share an id: the first is looked up, both are judged",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("twin", s.agent("Writer"));
             // Pushed in directly to reuse the id of "twin". The edge from Start reaches both
             // nodes: the agent is told it needs a connection, and the End with the same id
             // satisfies the rule that an End must be reachable.
             s.flow.nodes.push_back(FlowNode{s.id("twin"), GraphScene::end(), Point{}});
             s.edge("start", "twin");
         },
         {"E \"Writer\" needs a connection to continue the flow. @twin"}},
        {"two agents share an id: the first is used",
         [](GraphScene& s) {
             Agent twin = Agent::makeNew("Twin");
             // The scene keeps an agent's id under "agent " plus its name. Taking it over makes
             // two agents with one id, and the expected label quotes "Writer", the one added
             // first.
             twin.id = s.id("agent Writer");
             twin.output = classifierOutput();
             s.agents.push_back(twin);
             s.node("start", StartNode{});
             s.node("writer", s.agent("Writer"));
             s.edge("start", "writer");
         },
         {"E \"Writer\" needs a connection to continue the flow. @writer", kNoEnd}},
        {"a branch that feeds itself",
         [](GraphScene& s) {
             s.node("start", StartNode{});
             s.node("branch", GraphScene::branch("score"));
             s.node("end", GraphScene::end());
             // Added before the edge from Start, so the search for an upstream agent first leads
             // from the branch to itself and must stop there.
             s.edge("branch", "branch", "true");
             s.edge("start", "branch");
             s.edge("branch", "end", "false");
         },
         {"E This branch has more than one incoming connection — not supported yet. @branch",
          "E Branch has nothing upstream to read \"score\" from. @branch"}},
    };
    expectCases(cases);
}

TEST(FlowValidation, FindingsGetFreshIdsEachTime)
{
    GraphScene scene;
    addUsualAgents(scene);
    scene.node("start", StartNode{});
    scene.node("writer", scene.agent("Writer"));
    const auto first = scene.validate();
    const auto second = scene.validate();
    // The four are the unreachable writer, the unconnected Start, the writer's missing connection
    // and the missing End. This is an ASSERT because the loop below indexes both lists by the size
    // of the first.
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i].id, second[i].id);
        EXPECT_NE(first[i], second[i]);
        // Comparison includes the id, so two equal findings from separate runs differ. Copying the
        // id across shows that nothing else does.
        FlowIssue same = second[i];
        same.id = first[i].id;
        EXPECT_EQ(first[i], same);
    }
}

TEST(FlowValidation, UpstreamWalk)
{
    GraphScene scene;
    addUsualAgents(scene);
    scene.node("start", StartNode{});
    scene.node("classifier", scene.agent("Classifier"));
    scene.node("search", scene.tool("Search"));
    scene.node("branch", GraphScene::branch("score"));
    scene.node("end", GraphScene::end());
    scene.edge("start", "classifier");
    scene.edge("classifier", "search");
    scene.edge("search", "branch");
    scene.edge("branch", "end", "true");
    const AgentsByID agents = makeAgentsByID(scene.agents);
    const Flow& flow = scene.flow;
    // Starting from End, the walk goes back over the branch and the tool until it meets an agent.
    const Agent* found = upstreamAgent(*flow.node(scene.id("end")), flow, agents);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Classifier");
    // Compares addresses, not contents: the output must be the one inside the agent found above,
    // not a copy of it.
    EXPECT_EQ(upstreamAgentOutput(*flow.node(scene.id("end")), flow, agents), &found->output);
    EXPECT_EQ(upstreamAgent(*flow.node(scene.id("classifier")), flow, agents), nullptr);  // Start before it
    EXPECT_EQ(upstreamAgent(*flow.node(scene.id("start")), flow, agents), nullptr);       // nothing before it
}

TEST(FlowValidation, NodeLabels)
{
    GraphScene scene;
    addUsualAgents(scene);
    const AgentsByID agents = makeAgentsByID(scene.agents);
    // Labels are built from the agents alone, so an existing tool and a deleted one read the same.
    // An empty End name is kept as it is and leaves just the dot.
    const std::vector<std::pair<FlowNodeKind, std::string>> rows{
        {StartNode{}, "Start"},
        {scene.agent("Writer"), "\"Writer\""},
        {scene.agent("Gone"), "This agent node"},
        {GraphScene::branch("x"), "This branch"},
        {scene.tool("Search"), "This tool node"},
        {scene.tool("Gone"), "This tool node"},
        {GraphScene::end("result"), "End (.result)"},
        {GraphScene::end(""), "End (.)"},
    };
    for (const auto& [kind, label] : rows) {
        const FlowNode node{Uuid::make(), kind, Point{}};
        EXPECT_EQ(nodeLabel(&node, agents), label);
    }
    // A null node is allowed and gets the general label, the same wording expected above for an
    // edge target that no node has.
    EXPECT_EQ(nodeLabel(nullptr, agents), "This node");
}

TEST(FlowValidation, NumberTextsReadAsTheRunnerReadsThem)
{
    // Each text as the value of `amount lessThan <text>` on an int field: whether validation takes it
    // as a number, and whether the runner's branch holds for an amount of 5. A value validation passes
    // must compare as that number at run time, and one it refuses never holds there.
    struct Row {
        // A std::string rather than a C string, so that the last row can keep its embedded NUL as
        // a third character; read as a C string it would be a valid "30".
        std::string text;
        bool isNumber;
        bool fiveIsLess;
    };
    // Worked through: "0x10" is 16, so 5 is less and the branch holds, while "0x4" is 4 and it
    // does not. Surrounding white space is refused on either side, although strtod itself would
    // skip it at the front.
    const std::vector<Row> rows{
        {"3", true, false},         {"10", true, true},
        {"-2.5", true, false},      {"1e3", true, true},
        {"+40", true, true},        {".5", true, false},
        {"6.", true, true},         {"0x10", true, true},
        {"0x100", true, true},      {"0X1p4", true, true},
        {"0x4", true, false},       {"inf", true, true},
        {"INFINITY", true, true},   {"-inf", true, false},
        {"nan", true, false},                               // not-a-number is less than nothing
        {"NaN(1)", true, false},    {"1e400", true, true},  // out of range: infinity, as strtod reads it
        {"", false, false},         {" 30", false, false},
        {"\t30", false, false},     {"\n30", false, false},
        {"30 ", false, false},      {"30\n", false, false},
        {"abc", false, false},      {"1,5", false, false},
        {"30abc", false, false},    {"-", false, false},
        {"+-30", false, false},     {"e3", false, false},
        {"0x", false, false},       {"1e", false, false},
        {"infinite", false, false}, {std::string("30\0", 3), false, false},
    };
    // An integer field still accepts fractions, hexadecimal and infinity as the value to compare
    // with; only the text has to read as a number.
    const AgentOutputKind output = AgentOutputKind::object({property("amount", PropertyKind::int_())});
    for (const Row& row : rows) {
        SCOPED_TRACE('"' + row.text + '"');
        EXPECT_EQ(isNumberText(row.text), row.isNumber);
        // No issue means the branch was accepted, so a value must be present exactly for the texts
        // that are not numbers.
        const std::optional<std::string> issue = branchFieldIssue("amount", Op::lessThan, row.text, output);
        EXPECT_EQ(issue.has_value(), !row.isNumber) << issue.value_or("");

        const wire::Value five = *wire::parseJson(R"({"amount":5})");
        EXPECT_EQ(flow::decideBranch(five, "amount", Op::lessThan, row.text).holds, row.fiveIsLess);
        // The same text as the field's value equals it, not-a-number included: two identical texts
        // are never unequal.
        const wire::Value asField(wire::Object{{"amount", wire::Value(row.text)}});
        EXPECT_TRUE(flow::decideBranch(asField, "amount", Op::equals, row.text).holds);
    }
}

}  // namespace
}  // namespace lumisk::flows::test
