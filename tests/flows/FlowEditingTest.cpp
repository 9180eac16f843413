// The flow editing operations driven through AppState: what each edit does to the graph, that it
// is one notice naming the flow and one undo step that puts the flow back exactly, the port rule of
// connect, and the questions the editor asks (findings, runnability, output ports).

#include <gtest/gtest.h>

#include <QObject>
#include <functional>
#include <tuple>

#include "GraphScene.hpp"
#include "flows/FlowEditing.hpp"
#include "model/UndoStack.hpp"

namespace lumisk::flows::test {
namespace {

using Field = AppState::Field;
using Op = WireBranchOperator;

// Records every changed(field) and itemChanged(list, id) notice, in order.
class Notices {
public:
    // Both lambdas capture this, so a recorder must stay in place for as long as it listens.
    // Recording starts at construction: build it after the Document, or the notices of the setup
    // are counted too.
    explicit Notices(AppState& state)
    {
        QObject::connect(&state, &AppState::changed, &context_, [this](Field f) { changed.push_back(f); });
        QObject::connect(&state, &AppState::itemChanged, &context_,
                         [this](Field list, Uuid id) { items.emplace_back(list, id); });
    }
    // Looks at changed notices alone; itemChanged notices are compared through items.
    std::size_t count(Field field) const
    {
        return static_cast<std::size_t>(std::count(changed.begin(), changed.end(), field));
    }
    void clear()
    {
        changed.clear();
        items.clear();
    }
    // The two signals go into separate lists, so each list keeps its own order but the order
    // between a changed and an itemChanged notice is not kept.
    std::vector<Field> changed;
    std::vector<std::pair<Field, Uuid>> items;

private:
    // The receiver context of both connections. As the last member it is destroyed first, which
    // disconnects the lambdas before the vectors they write to are gone.
    QObject context_;
};

// A window's document holding one flow, start → classifier → branch → yes / no, with its
// agents and a tool; the setup is already an undo step, so an edit's undo comes back to it.
struct Document {
    // Declared before state so that it is destroyed after it, since state is handed a pointer to
    // this stack.
    UndoStack stack;
    AppState state;
    // Builds the project and remembers ids by name. The state gets a copy of its flow, so later
    // edits don't show here, and a node added by an edit has no name in it.
    GraphScene scene;
    // The flow that the rows of edits() aim at. A test may overwrite it with an unknown id to aim
    // them at no flow, after which flow() must not be called.
    Uuid flowID;

    Document()
    {
        state.setUndoManager(&stack);
        scene.addAgent("Writer");
        // The branch below reads "score" from this agent, which is why the untouched flow has no
        // findings.
        scene.addAgent("Classifier", AgentOutputKind::object({property("score", PropertyKind::double_())}));
        // This agent and the next two have three cases, one case and none. No node of the flow
        // uses them; they serve the output port table.
        scene.addAgent("Router", AgentOutputKind::enumeration(cases({"a", "b", "c"})));
        scene.addAgent("Single", AgentOutputKind::enumeration(cases({"only"})));
        scene.addAgent("Empty", AgentOutputKind::enumeration({}));
        scene.addTool("Search");
        scene.flow.name = "Route";
        // The order of these calls matters, because tests index the results: nodes 0 to 4 are
        // start, classifier, branch, yes, no, and edges 0 to 3 are start to classifier, classifier
        // to branch, "true", "false".
        scene.node("start", StartNode{});
        scene.node("classifier", scene.agent("Classifier"));
        scene.node("branch", GraphScene::branch("score", Op::greaterThan, "0.5"));
        scene.node("yes", GraphScene::end("yes"));
        scene.node("no", GraphScene::end("no"));
        scene.flow.nodes[1].position = Point{200, 160};
        scene.edge("start", "classifier");
        scene.edge("classifier", "branch");
        scene.edge("branch", "yes", "true");
        scene.edge("branch", "no", "false");
        flowID = scene.flow.id;
        state.setAgents(scene.agents);
        state.setTools(scene.tools);
        state.setFlows({scene.flow});
        // Asking for a checkpoint and taking it at once closes the setup as a step of its own, so
        // each test starts with no checkpoint pending.
        state.scheduleCheckpoint();
        state.checkpoint();
    }

    // Not const, so the check functions, which get a const Document, read scene.ids.at instead.
    Uuid id(const std::string& name) { return scene.id(name); }
    // Requires that flowID names an existing flow, as the result is dereferenced unchecked. The
    // reference is to live state, so a test that needs the flow as it was must copy it before
    // editing.
    const Flow& flow() const { return *state.flow(flowID); }
    // Each finding becomes one string: E or W for its severity, the message, then @ and the node's
    // scene name, or its id when the scene has no name for it.
    std::vector<std::string> findings() const { return scene.describe(flowIssues(state, flowID)); }
};

// One row of the edit table. apply makes a single edit, and check compares the document with a
// copy of the flow taken before it.
struct Edit {
    const char* name;
    std::function<void(Document&)> apply;
    std::function<void(const Document&, const Flow& before)> check;
};

// Two tests share these rows, one with a real flow and one with a missing flowID. An apply
// function must therefore not call flow(); the edge deletion takes its id from
// state.flows().front() for that reason. The check functions run in the first test alone.
std::vector<Edit> edits()
{
    return {
        {"add a node",
         [](Document& d) {
             addNode(d.state, ToolNode{d.id("tool Search")}, d.flowID, Point{10, 20});
         },
         [](const Document& d, const Flow& before) {
             // The new node goes to the end of the list, where back() finds it.
             ASSERT_EQ(d.flow().nodes.size(), before.nodes.size() + 1);
             const FlowNode& added = d.flow().nodes.back();
             EXPECT_EQ(added.kind, FlowNodeKind(ToolNode{d.scene.ids.at("tool Search")}));
             EXPECT_EQ(added.position, (Point{10, 20}));
             // The added node must carry an id that the flow did not have before.
             EXPECT_FALSE(before.node(added.id));
             // Adding a node doesn't select it.
             EXPECT_FALSE(d.state.canvasSelection());
         }},
        {"move a node",
         [](Document& d) {
             moveNode(d.state, d.id("classifier"), d.flowID, Point{-3.5, 7.25});
         },
         [](const Document& d, const Flow& before) {
             Flow expected = before;
             // Comparing whole flows shows that the position is all that changed. The negative and
             // fractional coordinates must come back as given, neither clamped nor rounded.
             expected.nodes[1].position = Point{-3.5, 7.25};
             EXPECT_EQ(d.flow(), expected);
         }},
        {"connect a free port",
         [](Document& d) { connect(d.state, d.flowID, d.id("yes"), std::string("x"), d.id("no")); },
         [](const Document& d, const Flow& before) {
             // "yes" is an End node, which offers no output ports, yet the edge from its port "x"
             // is made: connect doesn't check that a port exists.
             ASSERT_EQ(d.flow().edges.size(), before.edges.size() + 1);
             const FlowEdge& made = d.flow().edges.back();
             EXPECT_EQ(made.fromNodeID, d.scene.ids.at("yes"));
             EXPECT_EQ(made.fromPort, std::optional<std::string>("x"));
             EXPECT_EQ(made.toNodeID, d.scene.ids.at("no"));
         }},
        {"connect a port again",
         [](Document& d) { connect(d.state, d.flowID, d.id("branch"), std::string("true"), d.id("no")); },
         [](const Document& d, const Flow& before) {
             const auto& edges = d.flow().edges;
             // The old "true" edge is removed and a new one is appended, so the count stays at 4
             // and edges 2 and 3 go from "true", "false" to "false", "true".
             ASSERT_EQ(edges.size(), before.edges.size());
             EXPECT_EQ(edges[2], before.edges[3]);  // the "false" edge stays, moved up
             EXPECT_EQ(edges[3].fromPort, std::optional<std::string>("true"));
             EXPECT_EQ(edges[3].toNodeID, d.scene.ids.at("no"));
             // The port gets a new edge with its own id; the old edge is not given another target.
             EXPECT_NE(edges[3].id, before.edges[2].id);
         }},
        {"delete a node with its edges", [](Document& d) { deleteNode(d.state, d.id("branch"), d.flowID); },
         [](const Document& d, const Flow& before) {
             Flow expected = before;
             // The branch is node 2, and edges 1 to 3 all touch it: one comes in from the
             // classifier and two go out. Only edge 0, start to classifier, is left.
             expected.nodes.erase(expected.nodes.begin() + 2);
             expected.edges.erase(expected.edges.begin() + 1, expected.edges.end());
             EXPECT_EQ(d.flow(), expected);
         }},
        {"delete an edge",
         [](Document& d) { deleteEdge(d.state, d.state.flows().front().edges[1].id, d.flowID); },
         [](const Document& d, const Flow& before) {
             Flow expected = before;
             // The nodes at both ends stay, even though the branch can no longer be reached from
             // Start.
             expected.edges.erase(expected.edges.begin() + 1);
             EXPECT_EQ(d.flow(), expected);
         }},
        {"flow kind", [](Document& d) { setFlowKind(d.state, d.flowID, FlowKind::conversational); },
         [](const Document& d, const Flow&) { EXPECT_EQ(d.flow().kind, FlowKind::conversational); }},
        {"max hops", [](Document& d) { setMaxHops(d.state, d.flowID, 12); },
         [](const Document& d, const Flow&) { EXPECT_EQ(d.flow().maxHops, 12); }},
        {"max history tokens", [](Document& d) { setMaxHistoryTokens(d.state, d.flowID, 4000); },
         [](const Document& d, const Flow&) { EXPECT_EQ(d.flow().maxHistoryTokens, 4000); }},
        {"start input",
         [](Document& d) { setStartInput(d.state, d.flowID, {property("topic", PropertyKind::int_())}); },
         [](const Document& d, const Flow&) {
             ASSERT_EQ(d.flow().startInput.size(), 1u);
             EXPECT_EQ(d.flow().startInput[0].name, "topic");
         }},
        {"context fields",
         [](Document& d) {
             setContextFields(d.state, d.flowID, {property("history", PropertyKind::string())});
         },
         [](const Document& d, const Flow&) {
             ASSERT_EQ(d.flow().contextFields.size(), 1u);
             EXPECT_EQ(d.flow().contextFields[0].name, "history");
         }},
        {"branch field", [](Document& d) { setBranchField(d.state, d.flowID, d.id("branch"), " Score "); },
         [](const Document& d, const Flow&) {
             // The name is stored as typed, with its spaces and capital letter, and the operator
             // and value are untouched.
             EXPECT_EQ(std::get<BranchNode>(d.flow().nodes[2].kind),
                       (BranchNode{" Score ", Op::greaterThan, "0.5"}));
         }},
        {"branch operator",
         [](Document& d) { setBranchOperator(d.state, d.flowID, d.id("branch"), Op::isEmpty); },
         [](const Document& d, const Flow&) {
             // The value "0.5" survives the switch to an operator that tests for emptiness.
             EXPECT_EQ(std::get<BranchNode>(d.flow().nodes[2].kind),
                       (BranchNode{"score", Op::isEmpty, "0.5"}));
         }},
        {"branch value", [](Document& d) { setBranchValue(d.state, d.flowID, d.id("branch"), ""); },
         [](const Document& d, const Flow&) {
             // An empty value is stored like any other and doesn't reset the field or the
             // operator.
             EXPECT_EQ(std::get<BranchNode>(d.flow().nodes[2].kind),
                       (BranchNode{"score", Op::greaterThan, ""}));
         }},
        {"end case name", [](Document& d) { setEndCaseName(d.state, d.flowID, d.id("yes"), "approved"); },
         [](const Document& d, const Flow&) {
             // Renaming the case leaves the output flag true.
             EXPECT_EQ(std::get<EndNode>(d.flow().nodes[3].kind), (EndNode{"approved", true}));
         }},
        {"end carries output", [](Document& d) { setEndCarriesOutput(d.state, d.flowID, d.id("no"), false); },
         [](const Document& d, const Flow&) {
             EXPECT_EQ(std::get<EndNode>(d.flow().nodes[4].kind), (EndNode{"no", false}));
         }},
    };
}

// Each edit changes the flow as one notice naming it, asks for a checkpoint, and one undo puts the
// flow back exactly, ids and order included.
TEST(FlowEditing, EachEditIsOneNoticeAndOneUndoStep)
{
    // Each row gets a new Document, so no edit sees the result of another.
    for (const auto& edit : edits()) {
        SCOPED_TRACE(edit.name);
        Document d;
        const Flow before = d.flow();
        const int steps = d.stack.count();
        Notices notices(d.state);
        edit.apply(d);
        // Guards the table itself: a row whose edit changed nothing would pass the undo comparison
        // below without proving anything.
        EXPECT_NE(d.flow(), before);
        edit.check(d, before);
        EXPECT_EQ(notices.count(Field::flows), 1u);
        EXPECT_EQ(notices.items, (std::vector<std::pair<Field, Uuid>>{{Field::flows, d.flowID}}));
        EXPECT_TRUE(d.state.isCheckpointPending());
        // The edit has only asked for a checkpoint, so the stack has not grown yet.
        EXPECT_EQ(d.stack.count(), steps);

        // Undo comes while the checkpoint is still pending. It must take back this edit and not
        // the setup step before it, and the stack count ends where it started.
        d.state.undo();
        EXPECT_EQ(d.state.flows(), std::vector<Flow>{before});
        EXPECT_EQ(d.stack.count(), steps);
        // Putting the flow back must not ask for a checkpoint, or the undo would itself be waiting
        // to become a step.
        EXPECT_FALSE(d.state.isCheckpointPending());
    }
}

// The moves of a drag come within the checkpoint's quiet period: one undo puts the node back where
// the drag began.
TEST(FlowEditing, DragOfManyMovesIsOneUndoStep)
{
    Document d;
    const Flow before = d.flow();
    const int steps = d.stack.count();
    // No checkpoint is taken between the moves. The last one, i = 60, gives x = 300 + 60 = 360 and
    // y = 160 - 60 / 2.0 = 130; dividing by 2.0 keeps the half steps, such as 159.5 for i = 1.
    for (int i = 1; i <= 60; ++i)
        moveNode(d.state, d.id("branch"), d.flowID, Point{300.0 + i, 160.0 - i / 2.0});
    EXPECT_EQ(d.flow().nodes[2].position, (Point{360, 130}));
    EXPECT_EQ(d.stack.count(), steps);
    d.state.undo();
    EXPECT_EQ(d.state.flows(), std::vector<Flow>{before});
    EXPECT_EQ(d.stack.count(), steps);

    // A pause longer than the quiet period ends a step: undo goes back to where the pause was.
    moveNode(d.state, d.id("branch"), d.flowID, Point{1, 1});
    // Taking the checkpoint by hand stands for the quiet period running out, so the test need not
    // wait.
    d.state.checkpoint();
    moveNode(d.state, d.id("branch"), d.flowID, Point{2, 2});
    d.state.undo();
    // flow() dereferences its lookup, so the flow's presence is asserted first.
    ASSERT_TRUE(d.state.flow(d.flowID));
    EXPECT_EQ(d.flow().nodes[2].position, (Point{1, 1}));
}

// An edit of a flow that does not exist changes nothing, notifies nothing and asks for no
// checkpoint; the deletions still clear a selection of the id they were given.
TEST(FlowEditing, EditsOfAMissingFlowDoNothing)
{
    for (const auto& edit : edits()) {
        SCOPED_TRACE(edit.name);
        Document d;
        const std::vector<Flow> flows = d.state.flows();
        const quint64 revision = d.state.revision();
        // Replaced after the setup, so the node ids that the rows use are still real and the flow
        // is the one thing missing.
        d.flowID = Uuid::make();
        Notices notices(d.state);
        edit.apply(d);
        EXPECT_EQ(d.state.flows(), flows);
        EXPECT_TRUE(notices.changed.empty());
        EXPECT_FALSE(d.state.isCheckpointPending());
        // The revision is compared as well as the content, which catches a write that stores equal
        // flows but still counts as a change.
        EXPECT_EQ(d.state.revision(), revision);
    }

    Document d;
    const Uuid missing = Uuid::make();
    // The selected node is real and only the flow id is wrong. The deletion clears the selection
    // by the node's id, while all five nodes stay in the flow.
    d.state.setCanvasSelection(CanvasSelection{CanvasSelection::Case::node, d.id("branch")});
    deleteNode(d.state, d.id("branch"), missing);
    EXPECT_FALSE(d.state.canvasSelection());
    EXPECT_EQ(d.flow().nodes.size(), 5u);
    d.state.setCanvasSelection(CanvasSelection{CanvasSelection::Case::edge, d.flow().edges[0].id});
    deleteEdge(d.state, d.flow().edges[0].id, missing);
    EXPECT_FALSE(d.state.canvasSelection());
    EXPECT_FALSE(d.state.isCheckpointPending());
}

// Ids the flow lacks: the flow is still edited as one notice and a checkpoint, and stays as it was.
TEST(FlowEditing, EditsOfAMissingNodeOrEdgeStillCount)
{
    // The rows cover two cases: ids that match nothing, and real nodes of another kind, such as a
    // branch setter given an End node.
    const std::vector<std::pair<const char*, std::function<void(Document&)>>> rows{
        {"move",
         [](Document& d) {
             moveNode(d.state, Uuid::make(), d.flowID, Point{1, 2});
         }},
        {"delete node", [](Document& d) { deleteNode(d.state, Uuid::make(), d.flowID); }},
        {"delete edge", [](Document& d) { deleteEdge(d.state, Uuid::make(), d.flowID); }},
        {"branch field on an End node",
         [](Document& d) { setBranchField(d.state, d.flowID, d.id("yes"), "x"); }},
        {"case name on a branch",
         [](Document& d) { setEndCaseName(d.state, d.flowID, d.id("branch"), "x"); }},
        {"carries output of no node",
         [](Document& d) { setEndCarriesOutput(d.state, d.flowID, Uuid::make(), false); }},
    };
    for (const auto& [name, apply] : rows) {
        SCOPED_TRACE(name);
        Document d;
        const Flow before = d.flow();
        Notices notices(d.state);
        apply(d);
        EXPECT_EQ(d.flow(), before);
        // Unlike with a missing flow, the flow itself is found here, so the notice is sent
        // although no node or edge matches.
        EXPECT_EQ(notices.count(Field::flows), 1u);
        EXPECT_TRUE(d.state.isCheckpointPending());
    }
}

// A port is identified by its node and its name, and having no name counts as a port of its own.
// Connecting from a port that is in use drops its old edge and appends the new one.
TEST(FlowEditing, ConnectKeepsOneEdgePerPort)
{
    Document d;
    addNode(d.state, d.scene.agent("Writer"), d.flowID, Point{});
    // The scene has no name for a node added by an edit, so its id is read from the end of the
    // list.
    const Uuid writer = d.flow().nodes.back().id;

    // A branch's "true" port again: one edge from it, the new one last; "false" stays.
    connect(d.state, d.flowID, d.id("branch"), std::string("true"), writer);
    connect(d.state, d.flowID, d.id("branch"), std::string("true"), d.id("yes"));
    // edgesFrom returns pointers to the flow's own edges, as the address comparison below relies
    // on. They must not be used after a further edit, which may move the edges.
    auto fromBranch = d.flow().edgesFrom(d.id("branch"));
    ASSERT_EQ(fromBranch.size(), 2u);
    EXPECT_EQ(fromBranch[0]->fromPort, std::optional<std::string>("false"));
    EXPECT_EQ(fromBranch[1]->fromPort, std::optional<std::string>("true"));
    EXPECT_EQ(fromBranch[1]->toNodeID, d.id("yes"));
    EXPECT_EQ(&d.flow().edges.back(), fromBranch[1]);

    // The unnamed port is replaced whatever its target; a named port of the same node stays.
    connect(d.state, d.flowID, writer, std::string("x"), d.id("no"));
    connect(d.state, d.flowID, writer, std::nullopt, d.id("yes"));
    // The second unnamed edge replaces the first although their targets differ. The "x" edge was
    // made earlier and is kept, so it comes first in the list.
    connect(d.state, d.flowID, writer, std::nullopt, d.id("branch"));
    auto fromWriter = d.flow().edgesFrom(writer);
    ASSERT_EQ(fromWriter.size(), 2u);
    EXPECT_EQ(fromWriter[0]->fromPort, std::optional<std::string>("x"));
    EXPECT_EQ(fromWriter[1]->fromPort, std::nullopt);
    EXPECT_EQ(fromWriter[1]->toNodeID, d.id("branch"));

    // Nothing is refused: an edge into Start, out of an End, from a node to itself.
    connect(d.state, d.flowID, d.id("yes"), std::nullopt, d.id("start"));
    connect(d.state, d.flowID, d.id("start"), std::nullopt, d.id("start"));
    EXPECT_EQ(d.flow().edges.back().toNodeID, d.id("start"));
    EXPECT_EQ(d.flow().edgesFrom(d.id("yes")).size(), 1u);
    // The edge from Start to itself uses the same unnamed port as the original edge.
    EXPECT_EQ(d.flow().edgesFrom(d.id("start")).size(), 1u);  // replaced the edge to the classifier
}

// Re-connecting moves an edge behind the other incoming edges of its target, and the branch is
// then judged by the agent whose edge is now first.
TEST(FlowEditing, ReconnectingChangesWhichAgentABranchReads)
{
    // At first the classifier's edge into the branch comes before Writer's, so "score" is found
    // and only the double connection is an error. Connecting the classifier again moves its edge
    // to the end; Writer's is now first, and as it returns text the field error appears too.
    Document d;
    addNode(d.state, d.scene.agent("Writer"), d.flowID, Point{});
    const Uuid writer = d.flow().nodes.back().id;
    connect(d.state, d.flowID, writer, std::nullopt, d.id("branch"));
    const std::string several =
        "E This branch has more than one incoming connection — not supported yet. @branch";
    const std::string notObject =
        "E Branch field \"score\" isn't available here — the preceding agent doesn't return an object. "
        "@branch";
    // The added Writer node has no scene name, so its finding ends in its id. Nothing leads to it,
    // which gives the warning in both comparisons.
    const std::string unreachable = "W \"Writer\" isn't reachable from Start. @" + writer.toString();
    EXPECT_EQ(d.findings(), (std::vector<std::string>{unreachable, several}));
    connect(d.state, d.flowID, d.id("classifier"), std::nullopt, d.id("branch"));
    EXPECT_EQ(d.findings(), (std::vector<std::string>{unreachable, several, notObject}));
}

TEST(FlowEditing, DeletingClearsOnlyTheSelectionOfTheDeletedItem)
{
    Document d;
    const Uuid edgeIntoBranch = d.flow().edges[1].id;
    d.state.setCanvasSelection(CanvasSelection{CanvasSelection::Case::edge, edgeIntoBranch});
    deleteNode(d.state, d.id("branch"), d.flowID);
    // Deleting the branch also removed the selected edge, yet the selection stays: deleteNode
    // clears a selection of the node itself, not of the edges that go with it.
    EXPECT_EQ(d.state.canvasSelection(), (CanvasSelection{CanvasSelection::Case::edge, edgeIntoBranch}));
    EXPECT_TRUE(d.flow().edges.size() == 1 && d.flow().edges[0].toNodeID == d.id("classifier"));

    d.state.setCanvasSelection(CanvasSelection{CanvasSelection::Case::node, d.id("yes")});
    deleteNode(d.state, d.id("no"), d.flowID);
    // "yes" is selected while "no" is deleted, so the selection must hold until "yes" itself goes.
    EXPECT_TRUE(d.state.canvasSelection());
    deleteNode(d.state, d.id("yes"), d.flowID);
    EXPECT_FALSE(d.state.canvasSelection());

    const Uuid edge = d.flow().edges[0].id;
    // A selection matches by its case as well as its id, so deleting the edge leaves this one
    // alone.
    d.state.setCanvasSelection(CanvasSelection{CanvasSelection::Case::node, edge});  // a node case, same id
    deleteEdge(d.state, edge, d.flowID);
    EXPECT_TRUE(d.state.canvasSelection());
    EXPECT_TRUE(d.flow().edges.empty());
}

TEST(FlowEditing, FindingsAndRunnabilityFollowTheProject)
{
    Document d;
    // A missing flow and no flow at all both give an empty list and yet can't be run, so an empty
    // list alone doesn't mean that a flow is runnable.
    EXPECT_TRUE(flowIssues(d.state, Uuid::make()).empty());
    EXPECT_TRUE(flowIssues(d.state, std::nullopt).empty());
    EXPECT_FALSE(canRunFlow(d.state, Uuid::make()));
    EXPECT_FALSE(canRunFlow(d.state, std::nullopt));

    EXPECT_TRUE(d.findings().empty());
    EXPECT_TRUE(canRunFlow(d.state, d.flowID));

    // Warnings only: still runnable.
    addNode(d.state, EndNode{"spare", false}, d.flowID, Point{});
    // The spare End has no incoming edge, which is what the warning reports.
    const Uuid spare = d.flow().nodes.back().id;
    EXPECT_EQ(d.findings(),
              (std::vector<std::string>{"W End (.spare) isn't reachable from Start. @" + spare.toString()}));
    EXPECT_TRUE(canRunFlow(d.state, d.flowID));

    // Deleting the agent leaves its node, which validation now names.
    d.state.deleteAgent(d.id("agent Classifier"));
    // The spare End is still unconnected and still has its warning, so this error is picked out by
    // index. "agent Classifier" is the scene's name for the agent and "classifier" that of the
    // node using it.
    EXPECT_EQ(d.findings()[1], "E This node references a deleted agent. @classifier");
    EXPECT_FALSE(canRunFlow(d.state, d.flowID));
}

TEST(FlowEditing, OutputPortsByNodeKind)
{
    Document d;
    using Ports = std::vector<std::optional<std::string>>;
    // A list holding nullopt means one output without a name; an empty list means no output at
    // all.
    const Ports unnamed{std::nullopt};
    // An agent's ports follow the output kind found in the state: one per enumeration case, in
    // order, even for a single case, and otherwise one unnamed port. "Gone" was not added to the
    // scene, so as an agent it has no ports, while a tool keeps its unnamed port even when
    // deleted.
    const std::vector<std::tuple<const char*, FlowNodeKind, Ports>> rows{
        {"start", StartNode{}, unnamed},
        {"text agent", d.scene.agent("Writer"), unnamed},
        {"object agent", d.scene.agent("Classifier"), unnamed},
        {"enumeration agent", d.scene.agent("Router"), Ports{"a", "b", "c"}},
        {"one-case enumeration", d.scene.agent("Single"), Ports{"only"}},
        {"enumeration without cases", d.scene.agent("Empty"), Ports{}},
        {"deleted agent", d.scene.agent("Gone"), Ports{}},
        {"branch", GraphScene::branch("x"), Ports{"true", "false"}},
        {"tool", d.scene.tool("Search"), unnamed},
        {"deleted tool", d.scene.tool("Gone"), unnamed},
        {"end", EndNode{"result", true}, Ports{}},
    };
    // Each node is built on the spot and belongs to no flow: its ports depend on its kind and on
    // the agents in the state.
    for (const auto& [name, kind, ports] : rows)
        EXPECT_EQ(outputPorts(FlowNode{Uuid::make(), kind, Point{}}, d.state), ports) << name;
}

}  // namespace
}  // namespace lumisk::flows::test
