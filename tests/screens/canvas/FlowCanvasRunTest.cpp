// The run drawn on the canvas from a recorded run's trace: the banner's status, the cards' run
// states and step badges, the edges' run styles, the value bubbles and their details, and Clear
// (Escape) that takes it all away once the run has finished.

#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include "CanvasFixture.hpp"
#include "support/Screenshots.hpp"
#include "ui/LongTextView.hpp"

namespace lumisk::screens::test {
namespace {

using NodeState = model::FlowRunHighlight::NodeState;

model::FlowTraceEvent event(std::string kind, std::optional<std::string> node = std::nullopt,
                            std::string detail = {}, std::optional<std::int64_t> tokens = std::nullopt)
{
    model::FlowTraceEvent made;
    made.kind = std::move(kind);
    made.node = std::move(node);
    made.detail = std::move(detail);
    made.tokenEstimate = tokens;
    return made;
}

class RunFixture : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        writer = add(model::AgentNode{addAgent("Writer")}, {360, 160});
        branch = add(model::BranchNode{"score", model::WireBranchOperator::greaterThan, "3"}, {640, 160});
        end = add(model::EndNode{"result", true}, {920, 160});
        tool = add(model::ToolNode{Uuid::make()}, {640, 420});
        flows::connect(state, flowID, startID(), std::nullopt, writer);
        flows::connect(state, flowID, writer, std::nullopt, branch);
        flows::connect(state, flowID, branch, "true", end);
        flows::connect(state, flowID, branch, "false", tool);
        settle();
        canvas->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get()));
    }

    // Starts a recorded run of the shown flow and plays its first events.
    void startRun(const std::vector<model::FlowTraceEvent>& events)
    {
        auto run = model::FlowRunHighlight::make(flow(), state.agents(), state.tools());
        for (const auto& traced : events) run.apply(traced);
        state.setFlowRunHighlight(run);
        settle();
    }
    void play(const std::vector<model::FlowTraceEvent>& events, std::optional<bool> finishedWith = {})
    {
        state.updateFlowRunHighlight([&](std::optional<model::FlowRunHighlight>& run) {
            for (const auto& traced : events) run->apply(traced);
            if (finishedWith) run->finish(*finishedWith);
        });
        settle();
    }

    const model::FlowEdge& edgeFrom(const Uuid& from, std::optional<std::string> port = std::nullopt) const
    {
        for (const model::FlowEdge* edge : flow().edgesFrom(from))
            if (edge->fromPort == port) return *edge;
        throw std::logic_error("no such edge");
    }
    FlowEdgeItem::Style styleOf(const model::FlowEdge& edge) const
    {
        return scene()->edgeItem(edge.id)->style();
    }
    QString status() const { return canvas->banner()->statusLabel()->text(); }

    Uuid writer, branch, end, tool;
};

TEST_F(RunFixture, ALiveRunThenItsPathAndValues)
{
    EXPECT_FALSE(canvas->banner()->isVisible());
    startRun({});
    EXPECT_TRUE(canvas->banner()->isVisible());
    EXPECT_EQ(status(), QStringLiteral("Starting the run\u2026"));
    // With a highlight, unvisited edges fade.
    EXPECT_EQ(styleOf(edgeFrom(startID())), FlowEdgeItem::Style::dimmed);

    play({event("flowStarted", {}, "{\"request\":\"hi\"}"), event("nodeEntered", "Writer", "input: hello")});
    EXPECT_EQ(status(), QStringLiteral("Running \u00b7 step 2"));
    EXPECT_FALSE(canvas->banner()->clearButton()->isEnabled());
    EXPECT_EQ(item(writer)->runMark().state, NodeState::active);
    EXPECT_TRUE(item(writer)->bubble()->isVisible());
    EXPECT_EQ(item(writer)->bubble()->labelText(), QStringLiteral("RUNNING"));
    EXPECT_EQ(item(writer)->bubble()->textLines(), QStringList{QStringLiteral("input: hello")});
    EXPECT_EQ(item(startID())->bubble()->labelText(), QStringLiteral("RUN INPUT"));
    EXPECT_EQ(item(tool)->runMark().state, NodeState::notReached);
    EXPECT_EQ(item(tool)->opacity(), 0.45);
    EXPECT_FALSE(item(tool)->bubble()->isVisible());
    EXPECT_EQ(styleOf(edgeFrom(startID())), FlowEdgeItem::Style::lastLive);
    // Escape while live leaves the path.
    QTest::keyClick(canvas.get(), Qt::Key_Escape);
    QTest::qWait(250);
    EXPECT_TRUE(state.flowRunHighlight().has_value());

    play({event("promptBuilt", {}, "Instructions", 512), event("outputReceived", {}, "draft"),
          event("branch", {}, "score greaterThan 3 (got 5) -> true"), event("flowFinished", {}, "done")},
         true);
    EXPECT_EQ(status(), QStringLiteral("Run path \u00b7 4 steps"));
    EXPECT_TRUE(canvas->banner()->clearButton()->isEnabled());
    EXPECT_EQ(item(writer)->runMark().state, NodeState::visited);
    EXPECT_EQ(item(writer)->runMark().value->step, 2);
    EXPECT_EQ(item(writer)->bubble()->labelText(), QStringLiteral("OUTPUT"));
    EXPECT_EQ(item(writer)->bubble()->textLines(), QStringList{QStringLiteral("draft")});
    EXPECT_EQ(item(branch)->bubble()->labelText(), QStringLiteral("DECISION"));
    EXPECT_EQ(item(end)->bubble()->labelText(), QStringLiteral("RESULT"));
    EXPECT_EQ(styleOf(edgeFrom(startID())), FlowEdgeItem::Style::visited);
    EXPECT_EQ(styleOf(edgeFrom(branch, "true")), FlowEdgeItem::Style::visited);
    EXPECT_EQ(styleOf(edgeFrom(branch, "false")), FlowEdgeItem::Style::dimmed);

    // The bubble's click opens everything the run recorded for the node.
    RunValueBubbleItem* bubble = item(writer)->bubble();
    QTest::mouseClick(viewport(), Qt::LeftButton, {},
                      pane(bubble->mapToScene(bubble->boundingRect().center())));
    settle();
    ASSERT_NE(bubble->details(), nullptr);
    EXPECT_EQ(bubble->details()->titleText(), QStringLiteral("Step 2"));
    EXPECT_EQ(bubble->details()->rowLabels(), (QStringList{"INPUT", "OUTPUT", "PROMPT SIZE"}));
    bubble->details()->close();
    settle();

    // A moving card hides its bubble until it lands.
    const QPoint from = paneOfNode(writer);
    move(from);
    press(from);
    move(from + QPoint(40, 40), Qt::LeftButton);
    EXPECT_FALSE(item(writer)->bubble()->isVisible());
    release(from + QPoint(40, 40));
    settle();
    EXPECT_TRUE(item(writer)->bubble()->isVisible());

    // Escape once the run is over clears the path, the banner and every mark.
    canvas->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get()));
    QTest::keyClick(canvas.get(), Qt::Key_Escape);
    // A shortcut presses the button the way a click does, a moment later.
    QTRY_VERIFY(!state.flowRunHighlight().has_value());
    settle();
    EXPECT_FALSE(canvas->banner()->isVisible());
    EXPECT_EQ(item(writer)->runMark(), FlowNodeItem::RunMark{});
    EXPECT_EQ(item(tool)->opacity(), 1.0);
    EXPECT_FALSE(item(writer)->bubble()->isVisible());
    EXPECT_EQ(styleOf(edgeFrom(startID())), FlowEdgeItem::Style::plain);
}

// A bubble that shrinks (three lines of input while its node runs, then one line) leaves nothing of
// itself on screen: where the taller bubble was, the window shows what a fresh drawing of the canvas
// shows. Once as the run goes on (the card changes with it), once for the bubble alone, and once for
// the Start node where a new flow opens it, its bubble partly off the canvas's leading edge, as a
// second message starts a run over the first one's path.
TEST_F(RunFixture, AShrinkingBubbleLeavesNoTraceOnTheCanvas)
{
    const std::string longInput =
        "input: pyenv local does not switch the interpreter when the shell has not been set up for it, "
        "so the old version keeps answering every call";
    const auto windowPixels = [&](const QRect& area, bool fresh) {
        const QPoint at = viewport()->mapTo(canvas.get(), area.topLeft());
        const qreal ratio = canvas->devicePixelRatioF();
        const QImage image =
            fresh ? canvas->grab().toImage() : canvas->screen()->grabWindow(canvas->winId()).toImage();
        return image.copy(QRect(at * ratio, area.size() * ratio)).convertToFormat(QImage::Format_RGB32);
    };
    const auto shrinks = [&](RunValueBubbleItem* bubble, const std::function<void()>& shrink) {
        ASSERT_TRUE(bubble->isVisible());
        ASSERT_EQ(bubble->textLines().size(), 3);
        const QRect tall = view()->mapFromScene(bubble->sceneBoundingRect()).boundingRect();
        QTRY_VERIFY(!canvas->screen()->grabWindow(canvas->winId()).isNull());
        shrink();
        settle();
        ASSERT_EQ(bubble->textLines().size(), 1);
        const QRect small = view()->mapFromScene(bubble->sceneBoundingRect()).boundingRect();
        ASSERT_LT(small.bottom() + 2, tall.bottom());
        // The band the tall bubble covered below the small one, as far as the pane shows it.
        const QRect left =
            QRect(tall.left(), small.bottom() + 2, tall.width(), tall.bottom() - small.bottom() - 2) &
            viewport()->rect();
        ASSERT_FALSE(left.isEmpty());
        EXPECT_TRUE(windowPixels(left, false) == windowPixels(left, true));
    };

    RunValueBubbleItem* bubble = item(writer)->bubble();
    startRun({});
    play({event("flowStarted", {}, "{\"request\":\"hi\"}"), event("nodeEntered", "Writer", longInput)});
    shrinks(bubble, [&] {
        play({event("promptBuilt", {}, "Instructions", 512), event("outputReceived", {}, "draft")});
    });

    model::FlowNodeRunValue value = *item(writer)->runMark().value;
    value.input = longInput;
    bubble->setValue(value, model::AgentNode{}, true);
    settle();
    value.input = "input: hello";
    shrinks(bubble, [&] { bubble->setValue(value, model::AgentNode{}, true); });

    // The Start node where a new flow places it, at the zoom and pan a new flow opens with.
    ASSERT_EQ(position(startID()), (Point{80, 160}));
    ASSERT_EQ(view()->shownPan(), QPointF());
    RunValueBubbleItem* start = item(startID())->bubble();
    play({event("flowStarted", {}, longInput.substr(7)), event("nodeEntered", "Writer", "input: hi")});
    ASSERT_LT(view()->mapFromScene(start->sceneBoundingRect()).boundingRect().left(), 0);
    // The second message's run starts with nothing reached (the bubble hides), then reaches Start.
    shrinks(start, [&] {
        startRun({});
        play({event("flowStarted", {}, "hi")});
    });
    // For review: the window as shown, the Start node's small bubble at the pane's leading edge.
    EXPECT_TRUE(canvas->screen()
                    ->grabWindow(canvas->winId())
                    .save(lumisk::test::shotFile(QStringLiteral("flow-canvas-shrunk-bubble"))));
}

TEST_F(RunFixture, AFailedRunMarksTheNodeThatFailed)
{
    startRun({event("flowStarted"), event("nodeEntered", "Writer", "input: hello"),
              event("error", "Writer", "The model server is unreachable")});
    play({}, false);
    EXPECT_EQ(status(), QStringLiteral("Run failed at step 2"));
    EXPECT_EQ(item(writer)->runMark().state, NodeState::failed);
    EXPECT_TRUE(item(writer)->bubble()->isError());
    EXPECT_EQ(item(writer)->bubble()->labelText(), QStringLiteral("ERROR"));
    // Wrapped to the chip's width.
    EXPECT_EQ(item(writer)->bubble()->textLines().join(QLatin1Char(' ')),
              QStringLiteral("The model server is unreachable"));

    // A run of another flow takes this flow's banner away.
    model::FlowRunHighlight other;
    other.flowID = Uuid::make();
    state.setFlowRunHighlight(other);
    settle();
    EXPECT_FALSE(canvas->banner()->isVisible());
    EXPECT_EQ(item(writer)->runMark(), FlowNodeItem::RunMark{});
}

TEST(FlowRunBannerText, FollowsTheRun)
{
    struct Case {
        bool isLive;
        std::optional<bool> succeeded;
        int steps;
        const char* text;
    };
    const Case cases[] = {
        {true, {}, 0, "Starting the run\u2026"},
        {true, {}, 3, "Running \u00b7 step 3"},
        {false, true, 1, "Run path \u00b7 1 step"},
        {false, true, 0, "Run path \u00b7 0 steps"},
        {false, true, 12, "Run path \u00b7 12 steps"},
        {false, false, 0, "Run failed before the flow started"},
        {false, {}, 4, "Run failed at step 4"},
    };
    for (const Case& c : cases) {
        model::FlowRunHighlight run;
        run.isLive = c.isLive;
        run.succeeded = c.succeeded;
        for (int step = 0; step < c.steps; ++step) run.visitedNodeIDs.push_back(Uuid::make());
        EXPECT_EQ(FlowRunBanner::statusText(run), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(RunValueBubbleText, LabelsAndTexts)
{
    model::FlowNodeRunValue value;
    EXPECT_EQ(runValueText(value, true), QStringLiteral("Working\u2026"));
    EXPECT_EQ(runValueText(value, false), QStringLiteral("\u2014"));
    value.input = "x";
    EXPECT_EQ(runValueText(value, true), QStringLiteral("input: x"));
    EXPECT_EQ(runValueText(value, false), QStringLiteral("x"));
    value.output = "y";
    EXPECT_EQ(runValueText(value, false), QStringLiteral("y"));
    EXPECT_EQ(runValueLabel(value, model::ToolNode{}, true), QStringLiteral("Running"));
    value.error = "boom";
    EXPECT_EQ(runValueText(value, true), QStringLiteral("boom"));
    EXPECT_EQ(runValueLabel(value, model::ToolNode{}, true), QStringLiteral("Error"));
    EXPECT_EQ(runValueKindLabel(model::StartNode{}), QStringLiteral("Run input"));
    EXPECT_EQ(runValueKindLabel(model::AgentNode{}), QStringLiteral("Output"));
    EXPECT_EQ(runValueKindLabel(model::BranchNode{}), QStringLiteral("Decision"));
    EXPECT_EQ(runValueKindLabel(model::ToolNode{}), QStringLiteral("Returned"));
    EXPECT_EQ(runValueKindLabel(model::EndNode{}), QStringLiteral("Result"));
}

// A long output in the details popover: whole, wrapped within the popover's width (a run without a
// break point too), scrolling within at most 420 pixels, and selectable so that Copy takes it whole.
TEST(RunValueDetailsText, ALongValueIsShownWholeSelectableAndScrollable)
{
    std::string output;
    for (int i = 0; output.size() < 200000; ++i)
        output += "line " + std::to_string(i) + " of the agent's long answer, as it wrote it\n";
    output += std::string(10000, 'W');
    model::FlowNodeRunValue value;
    value.step = 3;
    value.input = "the question";
    value.output = output;
    value.error = "boom";
    RunValueDetails details(value, model::AgentNode{}, nullptr);
    details.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&details));
    QApplication::processEvents();
    EXPECT_LE(details.height(), 420);
    auto texts = details.findChildren<ui::LongTextView*>();
    ASSERT_EQ(texts.size(), 3);
    ui::LongTextView* shown = texts[1];
    EXPECT_EQ(shown->text(), QString::fromStdString(output));
    EXPECT_FALSE(shown->isCut());
    EXPECT_LE(shown->width(), 380);
    EXPECT_GT(shown->height(), 1000) << "taller than the popover: it scrolls";
    shown->setFocus();
    QTest::keyClick(shown, Qt::Key_A, Qt::ControlModifier);
    QSignalSpy copied(shown, &ui::LongTextView::copied);
    QTest::keyClick(shown, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(copied.count() > 0 || copied.wait(20000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(output));
}

TEST_F(RunFixture, ThePortChoiceCardSitsBelowTheBanner)
{
    startRun({event("flowStarted")});
    play({}, true);
    ASSERT_TRUE(canvas->banner()->isVisible());
    move(paneOfNode(branch));
    drag(paneOfHandle(branch, 3), paneOfNode(tool));
    FlowPortChoiceCard* card = canvas->portChoiceCard();
    ASSERT_TRUE(card->isVisible());
    // The banner's capsule lies inside its widget's shadow margin of 8.
    const QRect capsule = canvas->banner()->geometry().adjusted(8, 8, -8, -8);
    EXPECT_FALSE(card->geometry().intersects(capsule));
    EXPECT_GT(card->geometry().top(), capsule.bottom());
}

}  // namespace
}  // namespace lumisk::screens::test
