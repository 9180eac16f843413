// The canvas edits the flow through the document: the palette adds nodes on its grid, a drag
// moves a node with one write (one undo step), a drag from a handle connects by the source's
// port or through the port-choice card, refused drops change nothing, the context menu deletes.

#include <QLabel>
#include <QPushButton>

#include "CanvasFixture.hpp"
#include "support/Await.hpp"

namespace lumisk::screens::test {
namespace {

using model::AgentOutputKind;
using model::EndNode;
using model::StartNode;

std::vector<std::optional<std::string>> portsOfEdgesFrom(const model::Flow& flow, const Uuid& from)
{
    std::vector<std::optional<std::string>> ports;
    for (const model::FlowEdge* edge : flow.edgesFrom(from)) ports.push_back(edge->fromPort);
    return ports;
}

QStringList buttonTitles(FlowPortChoiceCard* card)
{
    QStringList titles;
    for (QPushButton* button : card->buttons()) titles << button->text();
    return titles;
}

QPushButton* buttonTitled(FlowPortChoiceCard* card, const QString& title)
{
    for (QPushButton* button : card->buttons())
        if (button->text() == title) return button;
    return nullptr;
}

TEST_F(CanvasFixture, ThePaletteAddsEachKindOnItsGrid)
{
    const Uuid writer = addAgent("Writer");
    const Uuid reviewer = addAgent("Reviewer");
    FlowNodePalette* palette = canvas->palette();

    // No tools: the menu says so and adds nothing.
    EXPECT_EQ(throughPopup([&] { QTest::mouseClick(palette->toolButton(), Qt::LeftButton); }, "No tools yet"),
              QStringList{QStringLiteral("No tools yet")});
    ASSERT_EQ(flow().nodes.size(), 1u);

    EXPECT_EQ(throughPopup([&] { QTest::mouseClick(palette->agentButton(), Qt::LeftButton); }, "Reviewer"),
              (QStringList{QStringLiteral("Writer"), QStringLiteral("Reviewer")}));
    QTest::mouseClick(palette->branchButton(), Qt::LeftButton);
    QTest::mouseClick(palette->endButton(), Qt::LeftButton);
    model::ToolDefinition tool = model::ToolDefinition::makeNew("lookup");
    state.setTools({tool});
    throughPopup([&] { QTest::mouseClick(palette->toolButton(), Qt::LeftButton); }, "lookup");
    throughPopup([&] { QTest::mouseClick(palette->agentButton(), Qt::LeftButton); }, "Writer");
    settle();

    const auto& nodes = flow().nodes;
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(nodes[1].kind, model::FlowNodeKind(model::AgentNode{reviewer}));
    EXPECT_EQ(nodes[2].kind,
              model::FlowNodeKind(model::BranchNode{"", model::WireBranchOperator::equals, ""}));
    EXPECT_EQ(nodes[3].kind, model::FlowNodeKind(EndNode{"result", true}));
    EXPECT_EQ(nodes[4].kind, model::FlowNodeKind(model::ToolNode{tool.id}));
    EXPECT_EQ(nodes[5].kind, model::FlowNodeKind(model::AgentNode{writer}));
    // The grid by the node count when added: four columns 220 apart, rows 150 apart.
    const std::vector<Point> expected{{360, 140}, {580, 140}, {800, 140}, {140, 290}, {360, 290}};
    for (std::size_t index = 1; index < nodes.size(); ++index) {
        EXPECT_EQ(nodes[index].position, expected[index - 1]) << index;
        ASSERT_NE(item(nodes[index].id), nullptr) << index;
        EXPECT_EQ(item(nodes[index].id)->pos(), QPointF(expected[index - 1].x, expected[index - 1].y));
    }
    EXPECT_EQ(scene()->nodeItemCount(), 6u);
    EXPECT_EQ(item(nodes[3].id)->look().title, QStringLiteral(".result"));
    EXPECT_EQ(item(nodes[3].id)->look().subtitle, QStringLiteral("carries value"));
    EXPECT_EQ(item(nodes[2].id)->look().subtitle, QStringLiteral("field = "));
    EXPECT_EQ(state.canvasSelection(), std::nullopt);  // a new node is not selected
}

TEST_F(CanvasFixture, ADragMovesTheCardLiveAndWritesOnceAsOneUndoStep)
{
    const Uuid writer = add(model::AgentNode{addAgent("Writer")}, {400, 200});
    flows::connect(state, flowID, startID(), std::nullopt, writer);
    state.checkpoint();
    settle();
    const int steps = undo.count();
    const Uuid edge = flow().edges.front().id;
    const QPoint from = paneOfNode(writer);

    move(from);
    press(from);
    move(from + QPoint(60, 20), Qt::LeftButton);
    move(from + QPoint(120, 50), Qt::LeftButton);
    // Live: the card and its edge follow; the document is untouched.
    EXPECT_EQ(position(writer), (Point{400, 200}));
    EXPECT_EQ(item(writer)->pos(), QPointF(520, 250));
    EXPECT_EQ(scene()->edgeItem(edge)->ends()->second, QPointF(520, 250));
    EXPECT_FALSE(state.isCheckpointPending());
    EXPECT_FALSE(item(writer)->areHandlesShown());
    release(from + QPoint(120, 50));
    settle();

    EXPECT_EQ(position(writer), (Point{520, 250}));
    EXPECT_EQ(item(writer)->pos(), QPointF(520, 250));
    EXPECT_EQ(scene()->edgeItem(edge)->ends()->second, QPointF(520, 250));
    QTRY_COMPARE(undo.count(), steps + 1);
    state.undo();
    settle();
    EXPECT_EQ(position(writer), (Point{400, 200}));
    EXPECT_EQ(item(writer)->pos(), QPointF(400, 200));

    // At zoom 2 the same travel on screen is half as far in the model.
    canvas->setZoomScale(2);
    const QPoint zoomed = paneOfNode(writer);
    drag(zoomed, zoomed + QPoint(100, -40));
    EXPECT_EQ(position(writer), (Point{450, 180}));

    // A press that moves less than 10 is a click: it selects (once it can't be a double click) and
    // moves nothing.
    drag(paneOfNode(writer), paneOfNode(writer) + QPoint(6, 0));
    EXPECT_EQ(position(writer), (Point{450, 180}));
    const model::CanvasSelection selected{model::CanvasSelection::Case::node, writer};
    EXPECT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(10),
                                          [&] { return state.canvasSelection() == selected; }));
    settle();
    EXPECT_TRUE(item(writer)->isCardSelected());
}

TEST_F(CanvasFixture, ADraggedNodePassesUnderLaterCards)
{
    const Uuid first = add(model::BranchNode{}, {300, 300});
    const Uuid second = add(EndNode{"done", false}, {600, 300});
    drag(paneOfNode(first), paneOfNode(second));
    EXPECT_LT(item(first)->zValue(), item(second)->zValue());
}

TEST_F(CanvasFixture, AConnectionDropConnectsByTheSourcesPorts)
{
    const Uuid writer = add(model::AgentNode{addAgent("Writer")}, {360, 160});
    const Uuid branch =
        add(model::BranchNode{"score", model::WireBranchOperator::greaterThan, "3"}, {360, 420});
    const Uuid triage =
        add(model::AgentNode{addAgent("Triage", AgentOutputKind::enumeration({{Uuid::make(), "billing", {}},
                                                                              {Uuid::make(), "bug", {}},
                                                                              {Uuid::make(), "other", {}}}))},
            {680, 160});
    const Uuid single =
        add(model::AgentNode{addAgent("Sole", AgentOutputKind::enumeration({{Uuid::make(), "only", {}}}))},
            {680, 420});
    const Uuid end = add(EndNode{"result", true}, {960, 300});
    settle();

    // One unnamed port: connected at once, no card; a second drop replaces the first edge.
    connectByDrag(startID(), writer);
    EXPECT_FALSE(canvas->portChoiceCard()->isVisible());
    EXPECT_EQ(portsOfEdgesFrom(flow(), startID()), (std::vector<std::optional<std::string>>{std::nullopt}));
    connectByDrag(startID(), branch);
    ASSERT_EQ(flow().edgesFrom(startID()).size(), 1u);
    EXPECT_EQ(flow().edgesFrom(startID()).front()->toNodeID, branch);
    // The draft line shows only while dragging.
    EXPECT_FALSE(scene()->connectionDrag().has_value());

    // A branch asks: true or false.
    connectByDrag(branch, writer);
    FlowPortChoiceCard* card = canvas->portChoiceCard();
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->textLabel()->text(), QStringLiteral("Connect Branch \u2192 Writer as:"));
    EXPECT_EQ(buttonTitles(card), (QStringList{"true", "false", "Cancel"}));
    QTest::mouseClick(buttonTitled(card, "true"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(card->isVisible());
    connectByDrag(branch, end);
    QTest::mouseClick(buttonTitled(card, "false"), Qt::LeftButton);
    settle();
    // A new "true" edge replaces the old one and leaves "false" alone.
    connectByDrag(branch, triage);
    QTest::mouseClick(buttonTitled(card, "true"), Qt::LeftButton);
    settle();
    ASSERT_EQ(flow().edgesFrom(branch).size(), 2u);
    EXPECT_EQ(flow().edgesFrom(branch)[0]->fromPort, std::optional<std::string>("false"));
    EXPECT_EQ(flow().edgesFrom(branch)[0]->toNodeID, end);
    EXPECT_EQ(flow().edgesFrom(branch)[1]->fromPort, std::optional<std::string>("true"));
    EXPECT_EQ(flow().edgesFrom(branch)[1]->toNodeID, triage);

    // An enumeration offers its cases in order; Cancel makes nothing.
    connectByDrag(triage, end);
    EXPECT_EQ(buttonTitles(card), (QStringList{"billing", "bug", "other", "Cancel"}));
    QTest::mouseClick(buttonTitled(card, "Cancel"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(flow().edgesFrom(triage).empty());
    // A second choice replaces one still open.
    connectByDrag(triage, end);
    connectByDrag(branch, single);
    EXPECT_EQ(buttonTitles(card), (QStringList{"true", "false", "Cancel"}));
    QTest::mouseClick(buttonTitled(card, "Cancel"), Qt::LeftButton);
    settle();
    // An enumeration of one case connects at once by its name.
    connectByDrag(single, end);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(portsOfEdgesFrom(flow(), single), (std::vector<std::optional<std::string>>{"only"}));
    // A Start node is a target like any other.
    connectByDrag(writer, startID());
    ASSERT_EQ(flow().edgesFrom(writer).size(), 1u);
    EXPECT_EQ(flow().edgesFrom(writer).front()->toNodeID, startID());

    // Every edge is on the canvas, labelled by its port.
    EXPECT_EQ(scene()->edgeItemCount(), flow().edges.size());
    for (const model::FlowEdge& edge : flow().edges) ASSERT_NE(scene()->edgeItem(edge.id), nullptr);
}

TEST_F(CanvasFixture, RefusedConnectionsChangeNothing)
{
    const Uuid writer = add(model::AgentNode{addAgent("Writer")}, {400, 160});
    const Uuid end = add(EndNode{"result", true}, {400, 420});
    const Uuid orphan = add(model::AgentNode{Uuid::make()}, {700, 420});
    const std::string before = [&] { return std::to_string(flow().edges.size()); }();

    // Released over empty canvas, or back over the source itself.
    move(paneOfNode(startID()));
    drag(paneOfHandle(startID(), 3), pane(QPointF(700, 160)));
    move(paneOfNode(startID()));
    drag(paneOfHandle(startID(), 3), paneOfNode(startID()));
    EXPECT_TRUE(flow().edges.empty());
    EXPECT_FALSE(canvas->portChoiceCard()->isVisible());

    // No handles where there are no ports: an End node, an agent node whose agent is gone.
    for (const Uuid& portless : {end, orphan}) {
        move(paneOfNode(portless));
        EXPECT_TRUE(item(portless)->isHovering());
        EXPECT_FALSE(item(portless)->areHandlesShown());
    }
    EXPECT_EQ(item(orphan)->look().title, QStringLiteral("Deleted Agent"));
    EXPECT_EQ(item(orphan)->look().subtitle, std::nullopt);
    // A drag from where an End node's handle would be moves the card instead.
    const Point endAt = position(end);
    drag(paneOfHandle(end, 3), paneOfNode(writer) + QPoint(0, 140));
    EXPECT_TRUE(flow().edges.empty());
    EXPECT_NE(position(end), endAt);

    // The drop box: 95 across and 50 up or down, inclusive; the earlier node wins.
    const model::Flow& shown = flow();
    const QPointF centre(400, 160);
    EXPECT_EQ(scene()->dropTarget(shown, startID(), centre + QPointF(95, -50)), writer);
    EXPECT_EQ(scene()->dropTarget(shown, startID(), centre + QPointF(-95, 50)), writer);
    EXPECT_EQ(scene()->dropTarget(shown, startID(), centre + QPointF(96, -50)), std::nullopt);
    EXPECT_EQ(scene()->dropTarget(shown, startID(), centre + QPointF(95, -51)), std::nullopt);
    EXPECT_EQ(scene()->dropTarget(shown, writer, centre), std::nullopt);
    (void)before;
}

TEST_F(CanvasFixture, TheContextMenuDeletesANodeAndItsEdges)
{
    const Uuid writer = add(model::AgentNode{addAgent("Writer")}, {400, 160});
    const Uuid end = add(EndNode{"result", true}, {700, 160});
    flows::connect(state, flowID, startID(), std::nullopt, writer);
    flows::connect(state, flowID, writer, std::nullopt, end);
    state.setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, writer});
    settle();
    FlowNodeItem* endItem = item(end);

    // The Start node offers nothing.
    EXPECT_EQ(contextMenuAt(paneOfNode(startID()), "Delete Node"), QStringList{});
    EXPECT_EQ(contextMenuAt(paneOfNode(writer), "Delete Node"), QStringList{QStringLiteral("Delete Node")});

    EXPECT_EQ(flow().nodes.size(), 2u);
    EXPECT_TRUE(flow().edges.empty());
    EXPECT_EQ(item(writer), nullptr);
    EXPECT_EQ(scene()->edgeItemCount(), 0u);
    EXPECT_EQ(state.canvasSelection(), std::nullopt);
    // The other cards are the same items: only what changed was touched.
    EXPECT_EQ(item(end), endItem);
}

TEST_F(CanvasFixture, OneChangedNodeTouchesOnlyItsCard)
{
    const Uuid branch = add(model::BranchNode{"", model::WireBranchOperator::isEmpty, ""}, {400, 160});
    const Uuid end = add(EndNode{"result", false}, {700, 160});
    flows::connect(state, flowID, startID(), std::nullopt, branch);
    flows::connect(state, flowID, branch, "true", end);
    settle();
    EXPECT_EQ(item(branch)->look().subtitle, QStringLiteral("field is empty"));
    EXPECT_EQ(item(end)->look().subtitle, QStringLiteral("no value"));
    EXPECT_EQ(item(startID())->look().subtitle, QStringLiteral("request"));
    FlowNodeItem* startItem = item(startID());
    FlowEdgeItem* startEdge = scene()->edgeItem(flow().edges[0].id);

    flows::setBranchField(state, flowID, branch, "priority");
    flows::setBranchOperator(state, flowID, branch, model::WireBranchOperator::equals);
    flows::setBranchValue(state, flowID, branch, "high");
    flows::setEndCarriesOutput(state, flowID, end, true);
    flows::moveNode(state, end, flowID, {720, 200});
    settle();
    EXPECT_EQ(item(branch)->look().subtitle, QStringLiteral("priority = high"));
    EXPECT_EQ(item(end)->look().subtitle, QStringLiteral("carries value"));
    EXPECT_EQ(item(end)->pos(), QPointF(720, 200));
    EXPECT_EQ(scene()->edgeItem(flow().edges[1].id)->ends()->second, QPointF(720, 200));
    EXPECT_EQ(item(startID()), startItem);
    EXPECT_EQ(scene()->edgeItem(flow().edges[0].id), startEdge);

    // An edge to a node that is gone is not drawn.
    state.updateFlow(flowID, [&](model::Flow& changed) { changed.edges[1].toNodeID = Uuid::make(); });
    settle();
    EXPECT_EQ(scene()->edgeItem(flow().edges[1].id)->ends(), std::nullopt);
    EXPECT_TRUE(scene()->edgeItem(flow().edges[1].id)->boundingRect().isEmpty());

    // Renaming an agent re-titles its card.
    const Uuid agentID = addAgent("Writer");
    const Uuid writer = add(model::AgentNode{agentID}, {400, 400});
    state.renameAgent(agentID, "Editor");
    settle();
    EXPECT_EQ(item(writer)->look().title, QStringLiteral("Editor"));
}

// A single click selects its node once it can no longer become a double click; a double click
// opens the node's agent or tool without selecting it first, and on any other node selects it.
TEST_F(CanvasFixture, AClickSelectsOnceItCantBeADoubleClickAndADoubleClickOpensWithoutSelecting)
{
    const Uuid agentID = addAgent("Writer");
    const Uuid writer = add(model::AgentNode{agentID}, {400, 160});
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, paneOfNode(writer));
    EXPECT_EQ(state.canvasSelection(), std::nullopt) << "the click may still become a double click";
    EXPECT_TRUE(scene()->hasPendingClick());
    const model::CanvasSelection selected{model::CanvasSelection::Case::node, writer};
    EXPECT_TRUE(lumisk::test::holdsWithin(std::chrono::seconds(10),
                                          [&] { return state.canvasSelection() == selected; }));
    // A click on empty canvas clears it; on an edge line too.
    flows::connect(state, flowID, startID(), std::nullopt, writer);
    settle();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, pane(QPointF(240, 160)));
    settle();
    EXPECT_EQ(state.canvasSelection(), std::nullopt);

    const Uuid toolID = Uuid::make();
    struct DoubleClickCase {
        const char* name;
        model::FlowNodeKind kind;
        model::NavigatorSelection opened;  // the navigator's selection afterwards
        bool selectsNode;
    };
    const model::NavigatorSelection before = state.selectedNavigatorItem();
    for (const DoubleClickCase& c :
         {DoubleClickCase{"agent", model::AgentNode{agentID}, model::NavigatorSelection::agent(agentID),
                          false},
          DoubleClickCase{"tool", model::ToolNode{toolID}, model::NavigatorSelection::tool(toolID), false},
          DoubleClickCase{"branch", model::BranchNode{}, before, true}}) {
        SCOPED_TRACE(c.name);
        state.selectItem(before);
        state.setCanvasSelection(std::nullopt);
        const Uuid node = add(c.kind, {700, 400});
        int selectionChanges = 0;
        const QMetaObject::Connection watching =
            QObject::connect(&state, &model::AppState::changed, [&](model::AppState::Field field) {
                if (field == model::AppState::Field::canvasSelection) ++selectionChanges;
            });
        // The events of a real double click: press, release, double click, release.
        const QPoint at = paneOfNode(node);
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(scene()->hasPendingClick()) << "the first click is dropped, not waiting";
        settle();
        QObject::disconnect(watching);
        EXPECT_EQ(state.selectedNavigatorItem(), c.opened);
        EXPECT_EQ(selectionChanges, c.selectsNode ? 1 : 0);
        EXPECT_EQ(state.canvasSelection().has_value(), c.selectsNode);
        flows::deleteNode(state, node, flowID);
        settle();
    }
}

}  // namespace
}  // namespace lumisk::screens::test
