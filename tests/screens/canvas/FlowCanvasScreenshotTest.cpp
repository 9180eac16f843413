// Renders the flow editor with its canvas to PNG files for review: a wired flow after a finished
// run (banner, path, step badges, value bubbles) at the editor's minimum size and at 1440 × 900,
// into the test programs' screenshots folder (support/Screenshots.hpp), and checks that the
// canvas's overlays are not squeezed, stay inside the canvas and keep apart.

#include "CanvasFixture.hpp"
#include "screens/flows/FlowEditorView.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"

namespace lumisk::screens::test {
namespace {

model::FlowTraceEvent traced(std::string kind, std::optional<std::string> node, std::string detail)
{
    model::FlowTraceEvent made;
    made.kind = std::move(kind);
    made.node = std::move(node);
    made.detail = std::move(detail);
    return made;
}

TEST_F(CanvasFixture, EditorScreenshotsAtTheSmallestSizeAndAt1440x900)
{
    // The fixture's own canvas goes first, so the canvas inside the FlowEditorView built below is
    // the one left to draw the flow.
    canvas.reset();
    const Uuid classifier = addAgent("Classifier", model::AgentOutputKind::object({}));
    const Uuid writer = addAgent("Reply Writer");
    flows::moveNode(state, startID(), flowID, {120, 140});
    const Uuid agentNode = add(model::AgentNode{classifier}, {340, 140});
    const Uuid branch =
        add(model::BranchNode{"priority", model::WireBranchOperator::equals, "high"}, {560, 140});
    const Uuid reply = add(model::AgentNode{writer}, {780, 140});
    const Uuid urgent = add(model::EndNode{"urgent", true}, {560, 380});
    flows::connect(state, flowID, startID(), std::nullopt, agentNode);
    flows::connect(state, flowID, agentNode, std::nullopt, branch);
    flows::connect(state, flowID, branch, "true", urgent);
    flows::connect(state, flowID, branch, "false", reply);
    // The highlight is made after the last node and edge are in place, because it is built from
    // the flow as it stands at this call.
    auto run = model::FlowRunHighlight::make(flow(), state.agents(), state.tools());
    run.apply(traced("flowStarted", {}, "{\"request\":\"My invoice is wrong\"}"));
    run.apply(traced("nodeEntered", "Classifier", "input: My invoice is wrong"));
    // An event without a node belongs to the step the run is at, here the Classifier entered just
    // before.
    run.apply(traced("outputReceived", {}, "{\"priority\":\"high\",\"topic\":\"billing\"}"));
    // The decision sends the run out of the "true" port to the urgent end node. The path is Start,
    // Classifier, branch and urgent, four steps, while the reply node and its edge stay off it.
    run.apply(traced("branch", {}, "priority equals high -> true"));
    run.apply(traced("flowFinished", {}, "{\"priority\":\"high\"}"));
    run.finish(true);
    state.setFlowRunHighlight(run);
    state.setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, branch});

    FlowEditorView editor(&state, flowID);
    auto* shown = qobject_cast<FlowCanvasView*>(editor.canvas());
    ASSERT_NE(shown, nullptr);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // Takes the larger of hint and minimum for width and height separately: a hint of 900 × 600
    // with a minimum of 800 × 700 gives 900 × 700.
    const QSize smallest = editor.minimumSizeHint().expandedTo(editor.minimumSize());
    for (const auto& [size, name] : {std::pair{smallest, QStringLiteral("smallest")},
                                     std::pair{QSize(1440, 900), QStringLiteral("1440x900")}}) {
        SCOPED_TRACE(ui::utf8(name));
        editor.resize(size);
        settle();
        EXPECT_TRUE(editor.grab().save(lumisk::test::shotFile(QStringLiteral("flow-canvas-") + name)));
        EXPECT_TRUE(shown->banner()->isVisible());
        EXPECT_EQ(lumisk::test::squeezedControls(shown), std::vector<std::string>{});
        // These rectangles are in each overlay's parent's coordinates. Comparing them with one
        // another and with the canvas's rect() holds as long as the overlays are direct children
        // of the canvas.
        const QRect palette = shown->palette()->geometry();
        const QRect zoom = shown->zoomControls()->geometry();
        const QRect banner = shown->banner()->geometry();
        EXPECT_FALSE(palette.intersects(zoom));
        EXPECT_FALSE(banner.intersects(zoom));
        EXPECT_TRUE(shown->rect().contains(palette));
        EXPECT_TRUE(shown->rect().contains(zoom));
    }
}

}  // namespace
}  // namespace lumisk::screens::test
