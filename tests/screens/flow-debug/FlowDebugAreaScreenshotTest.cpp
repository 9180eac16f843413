// Renders the flow editor's debug area to PNG files for review, each tab at the window's minimum
// size and at 1440 × 900 (into $LUMISK_SHOTS_DIR when set, else the build folder's screenshots/),
// and checks that none of its controls is squeezed below its text or overlaps its neighbour.

#include <QScrollArea>
#include <QScrollBar>

#include "app/FlowEditorFixture.hpp"
#include "screens/flows/debug/DebugBusyIndicator.hpp"
#include "screens/flows/debug/DebugClickableRow.hpp"
#include "screens/flows/debug/FlowChatView.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "screens/flows/debug/FlowRunBar.hpp"
#include "screens/flows/debug/FlowTraceList.hpp"
#include "support/LayoutChecks.hpp"
#include "support/Screenshots.hpp"
#include "ui/BreakAnywhere.hpp"
#include "ui/ClampedText.hpp"
#include "ui/Fonts.hpp"

namespace lumisk::app::test {
namespace {

using debug::FlowDebugAreaView;
using Tab = FlowDebugAreaView::Tab;
using Kind = model::FlowConsoleLine::Kind;

// Settles before grabbing, so pending layout work is done when the picture is taken. The checks
// are EXPECTs: a picture that can't be written fails the test but lets the remaining sizes and
// tabs run.
void save(QWidget* widget, const QString& name)
{
    settle();
    const QImage image = widget->grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(lumisk::test::shotFile(QStringLiteral("flow-debug-") + name))) << utf8(name);
}

// The time comes first, in milliseconds since the run began, so that a list of calls reads like a
// trace. Without a token estimate the event carries none, which differs from an estimate of 0.
model::FlowTraceEvent traceEvent(std::int64_t ms, std::string kind, std::optional<std::string> node,
                                 std::string detail, std::optional<std::int64_t> tokens = std::nullopt)
{
    model::FlowTraceEvent event;
    event.elapsedMS = ms;
    event.kind = std::move(kind);
    event.node = std::move(node);
    event.detail = std::move(detail);
    event.tokenEstimate = tokens;
    return event;
}

TEST_F(FlowEditorFixture, DebugAreaScreenshotsOfEveryTab)
{
    open();
    state->renameFlow(flowID, "Support chat");
    model::Agent agent = model::Agent::makeNew("Helper");
    state->setAgents({agent});
    const Uuid helper = addNode(model::AgentNode{agent.id});
    flows::connect(*state, flowID, startID(), std::nullopt, helper);
    addNode(model::BranchNode{"tier", model::WireBranchOperator::equals, "gold"});  // a warning: unreachable
    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    // The selection goes to a new flow and back, so the flow under test is the selected one again
    // before its messages, outcome and console lines are set.
    state->selectItem(NavigatorSelection::flow(state->addFlow()));
    state->selectItem(NavigatorSelection::flow(flowID));

    model::FlowRunOutcome outcome;
    outcome.trace = {
        traceEvent(0, "flowStarted", std::nullopt, "Where is my order?"),
        traceEvent(2, "nodeEntered", "Helper", "input: Where is my order?"),
        traceEvent(3, "promptBuilt", "Helper",
                   "Instructions:\nAnswer the customer kindly.\n\nPrompt:\nWhere is my order?", 182),
        traceEvent(912, "outputReceived", "Helper",
                   "It left the warehouse this morning and arrives tomorrow."),
        traceEvent(913, "flowFinished", std::nullopt,
                   "It left the warehouse this morning and arrives tomorrow."),
    };
    outcome.resultLines = {"RESULT: It left the warehouse this morning and arrives tomorrow."};
    // Must follow the filling of resultLines, since back() on an empty vector is undefined.
    outcome.resultLine = outcome.resultLines.back();
    // The one message and the outcome set next form a single chat turn, the turn 0 whose context
    // is expanded below. The message repeats the text of the flowStarted event, so the Chat and
    // Trace tabs tell the same story.
    state->setConversationMessages({{flowID, {"Where is my order?"}}});
    state->setLastFlowRunOutcome(outcome);
    std::vector<model::FlowConsoleLine> lines;
    const std::pair<const char*, Kind> texts[] = {
        {"Run of “Support chat” started at 10:41:07", Kind::info},
        {"Compiling the flow", Kind::step},
        {"Running “Helper”…", Kind::step},
        {"{\"kind\":\"promptBuilt\",\"node\":\"Helper\",\"tokenEstimate\":182}", Kind::output},
        {"RESULT: It left the warehouse this morning and arrives tomorrow.", Kind::output},
        {"Finished in 0.9 s — the result is in the Chat tab.", Kind::success},
    };
    for (const auto& [text, kind] : texts) lines.push_back(model::FlowConsoleLine{Uuid::make(), text, kind});
    state->setFlowConsoleLines(lines);
    settle();

    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    // Kept in a variable because the first entry, the smallest size, is needed again after the
    // loop.
    const auto sizes = lumisk::test::reviewSizes(window);
    for (const auto& [size, name] : sizes) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        // Opened before the tabs are walked, so the Chat picture includes the turn's context and
        // the squeeze and overlap checks cover it as well.
        view->chatTranscript()->setExpandedContextTurn(0);
        for (Tab tab : {Tab::chat, Tab::trace, Tab::console, Tab::issues}) {
            view->pressTab(tab);
            save(window, name + QStringLiteral("-") + FlowDebugAreaView::title(tab).toLower());
            EXPECT_EQ(lumisk::test::squeezedControls(view), std::vector<std::string>{});
            EXPECT_EQ(lumisk::test::overlappingNeighbours(view), std::vector<std::string>{});
        }
    }
    // A single-shot flow's run bar, the area collapsed, and a failed run's header.
    flows::setFlowKind(*state, flowID, model::FlowKind::singleShot);
    // The outcome is reused: its trace and result stay, and the error is added on top. It has to
    // be set on the state again for the view to hear of the failure.
    outcome.errorMessage = "Run failed (exit 1) — see the console tab.";
    state->setLastFlowRunOutcome(outcome);
    window->resize(sizes.front().first);
    view->pressTab(Tab::trace);
    save(window, QStringLiteral("smallest-run-bar-failed"));
    EXPECT_EQ(lumisk::test::squeezedControls(view), std::vector<std::string>{});
    // The first toggle collapses the area for the picture, the second opens it again.
    view->toggleExpanded();
    save(window, QStringLiteral("smallest-collapsed"));
    view->toggleExpanded();
}

// A failed run whose error, detail and result are paths of 300 characters without a space: they wrap
// at the Trace tab's edge at both sizes, and the tab never scrolls sideways.
TEST_F(FlowEditorFixture, TheTraceWrapsLongPathsAtItsEdge)
{
    open();
    std::string path = "/home/user/";
    while (path.size() < 300) path += "LumiskProjects/SupportFlows/";
    // The loop overshoots: 11 characters to start with plus 28 for each repeat make 291 after ten
    // repeats and 319 after eleven. The cut brings the path to exactly 300.
    path.resize(300);
    model::FlowRunOutcome outcome;
    outcome.errorMessage = "Couldn't build the runner in " + path;
    // The first detail is the bare path, while the error, the second detail and the result have
    // words before it. A break at a space can't make room for 300 unbroken characters, so the path
    // itself has to be broken.
    outcome.trace = {traceEvent(0, "flowStarted", std::nullopt, path),
                     traceEvent(4, "flowFailed", std::nullopt, "exit 1 in " + path)};
    outcome.resultLine = "RESULT: " + path;
    state->setLastFlowRunOutcome(outcome);
    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    view->pressTab(Tab::trace);
    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        EXPECT_EQ(lumisk::test::textPastRightEdge(view), std::vector<std::string>{});
        // Taking the first row relies on the trace list having one, which the two events above
        // provide.
        EXPECT_EQ(lumisk::test::unreachableControls({{"error", view->traceList()->errorLabel()},
                                                     {"result", view->traceList()->resultLabel()},
                                                     {"first row", view->traceList()->rows().front()}}),
                  std::vector<std::string>{});
        save(window, name + QStringLiteral("-trace-long-paths"));
    }
}

// A message and a reply each holding a run of 10,000 letters without a break point: each bubble
// wraps within the chat panel, 60 pixels clear of the opposite side, at both sizes; the chat never
// scrolls sideways, and the reply is there whole to select.
TEST_F(FlowEditorFixture, ABubbleWithALongRunStaysWithinTheChatPanel)
{
    open();
    flows::setFlowKind(*state, flowID, model::FlowKind::conversational);
    const std::string run(10000, 'W');
    model::FlowRunOutcome outcome;
    // The reply bubble is expected to show what follows "RESULT: ", so the prefix is absent from
    // the text compared below.
    outcome.resultLines = {"RESULT: Here it is: " + run + " and that is all."};
    outcome.resultLine = outcome.resultLines.back();
    state->setConversationMessages({{flowID, {"Spell it: " + run}}});
    state->setLastFlowRunOutcome(outcome);
    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    view->pressTab(Tab::chat);
    auto* transcript = view->chatTranscript();
    // The transcript's own width can't tell whether it fits; that takes the viewport of the scroll
    // area around it, hence the null check before the loop.
    QScrollArea* scroller = lumisk::test::enclosingScrollArea(transcript);
    ASSERT_NE(scroller, nullptr);
    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        save(window, name + QStringLiteral("-chat-long-run"));
        ASSERT_EQ(transcript->turns().size(), 1u);
        // Looked up anew for each size, after the resize has settled, rather than held across
        // resizes.
        const auto& turn = transcript->turns().front();
        ASSERT_NE(turn.reply, nullptr);
        EXPECT_EQ(turn.reply->text(), QString::fromStdString("Here it is: " + run + " and that is all."));
        // The viewport's width leaves out a visible vertical scroll bar. A transcript no wider
        // than this has nothing to scroll to sideways.
        const int panel = scroller->viewport()->width();
        EXPECT_LE(transcript->width(), panel) << "no sideways scrolling";
        // Both bubbles are mapped into the transcript's coordinates, because a widget's own
        // geometry is relative to its direct parent and couldn't be compared with the transcript's
        // width.
        const QRect reply(turn.reply->mapTo(transcript, QPoint(0, 0)), turn.reply->size());
        const QRect message(turn.message->mapTo(transcript, QPoint(0, 0)), turn.message->size());
        EXPECT_GE(reply.left(), 16);
        // The panel's margin is 16 on both sides and the clearance 60. In a transcript 500 wide
        // the reply may reach from 16 to 424, and the message from 76 to 484.
        EXPECT_LE(reply.right(), transcript->width() - 16 - 60) << "60 clear of the right side";
        EXPECT_GE(message.left(), 16 + 60) << "60 clear of the left side";
        EXPECT_LE(message.right(), transcript->width() - 16);
        // Wrapped: many lines, as tall as the letters need at the bubble's width.
        EXPECT_GT(turn.reply->height(), 20 * turn.reply->fontMetrics().height());
        EXPECT_EQ(lumisk::test::overlappingNeighbours(view), std::vector<std::string>{});
        // Brings the reply's top to 8 pixels below the viewport's top, as far as the scroll range
        // allows, since setValue clamps to it. The reset to 0 afterwards lets the next size start
        // its first picture from the top.
        scroller->verticalScrollBar()->setValue(reply.top() - 8);
        save(window, name + QStringLiteral("-chat-long-run-reply"));
        scroller->verticalScrollBar()->setValue(0);
    }
}

// Details of two lines show both whole, longer ones end their second line in "…", and a node name of
// several lines shows every line: each row is as tall as its tallest column, by the fonts' metrics.
TEST_F(FlowEditorFixture, TheTraceShowsTwoLinesOfDetailAndWholeNodeNames)
{
    open();
    std::string longDetail;
    // Ends at 926 characters: ten chunks of 35 and sixteen of 36, as the number grows to two
    // digits. The text has no line break, so its second line is full by width alone and the rest
    // must be cut.
    for (int i = 0; longDetail.size() < 900; ++i)
        longDetail += "retrieved chunk " + std::to_string(i) + " of the handbook, ";
    model::FlowRunOutcome outcome;
    outcome.trace = {
        traceEvent(2, "nodeEntered", "Helper", "input: Where is my order?\nSecond line of the input"),
        traceEvent(3, "promptBuilt", "Helper", longDetail, 182),
        traceEvent(9, "nodeEntered", "Order lookup\nwith carrier\nand warehouse", "input: 42"),
        traceEvent(912, "outputReceived", "Helper", "It left the warehouse this morning.")};
    state->setLastFlowRunOutcome(outcome);
    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    view->pressTab(Tab::trace);
    // The checks below count on the order in which findChildren returns a row's labels: the node
    // name at index 2 and the detail last. Adding or reordering labels in a row means changing
    // these indices.
    const auto columns = [](QWidget* row) { return row->findChildren<ui::ClampedLabel*>(); };
    const int captionLine = QFontMetrics(ui::Fonts::caption()).height();
    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        settle();
        const auto& rows = view->traceList()->rows();
        // An ASSERT, because the checks below index rows 0 to 2 directly.
        ASSERT_EQ(rows.size(), 4u);
        for (QWidget* row : rows) {
            // Every column's lines fit the row: nothing is cut at its bottom.
            for (ui::ClampedLabel* column : columns(row)) {
                // Compares the height of the lines to draw with the space inside the label; the
                // next check then makes sure that the label itself ends within the row. Either
                // could fail alone: a label may be too short for its lines, or tall enough but
                // hang out of its row.
                EXPECT_LE(column->shown().height(), column->contentsRect().height()) << utf8(column->text());
                EXPECT_LE(column->geometry().bottom(), row->rect().bottom()) << utf8(column->text());
            }
        }
        // The line break in the detail gives exactly two lines, which is the limit, so nothing is
        // cut and no "…" appears.
        const ui::ClampedText twoLines = columns(rows[0]).back()->shown();
        EXPECT_EQ(twoLines.lines(), (QStringList{"input: Where is my order?", "Second line of the input"}));
        EXPECT_FALSE(twoLines.isCut());
        EXPECT_GE(rows[0]->height(), 2 * captionLine);
        const ui::ClampedText cut = columns(rows[1]).back()->shown();
        EXPECT_EQ(cut.lineCount(), 2);
        EXPECT_TRUE(cut.isCut());
        EXPECT_TRUE(cut.lines().back().endsWith(QStringLiteral("\u2026")));
        // The name has two line breaks, so three lines are the least it can show; a narrow column
        // may wrap it into more. The limit of two lines that holds for details must not apply
        // here.
        const ui::ClampedText node = columns(rows[2])[2]->shown();
        EXPECT_FALSE(node.isCut());
        EXPECT_GE(node.lineCount(), 3);
        EXPECT_GE(rows[2]->height(), node.height());
        EXPECT_EQ(lumisk::test::overlappingNeighbours(view), std::vector<std::string>{});
        save(window, name + QStringLiteral("-trace-two-line-details"));
    }
}

// The Run button keeps its own width: beside start-input fields, and alone in the bar of a flow
// without start-input properties, where it sits in the middle instead of stretching over the bar.
TEST_F(FlowEditorFixture, TheRunButtonKeepsItsOwnWidth)
{
    open();
    auto* view = qobject_cast<FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(view, nullptr);
    // Fetched once and used through each change of the fields, so the run bar has to keep this
    // same button when its start-input fields come and go.
    QPushButton* run = view->runBar()->runButton();
    model::AgentProperty request;
    request.name = "request";
    for (const auto& [size, name] : lumisk::test::reviewSizes(window)) {
        SCOPED_TRACE(utf8(name));
        window->resize(size);
        for (const bool withFields : {true, false}) {
            // Sets the properties outright in both cases, so the result doesn't depend on what the
            // flow started with or on what the previous size left behind.
            flows::setStartInput(*state, flowID,
                                 withFields ? std::vector<model::AgentProperty>{request}
                                            : std::vector<model::AgentProperty>{});
            settle();
            ASSERT_EQ(view->runBar()->fields().size(), withFields ? 1u : 0u);
            // The expected width is the size hint, raised to the minimum where that is larger. A
            // layout that stretches or squeezes the button breaks the equality.
            EXPECT_EQ(run->width(), run->sizeHint().expandedTo(run->minimumSize()).width());
            const QRect bar = view->bottomBar()->rect();
            const QRect button(run->mapTo(view->bottomBar(), QPoint(0, 0)), run->size());
            EXPECT_TRUE(bar.contains(button));
            if (!withFields) {
                EXPECT_LT(run->width(), bar.width() / 4);
                // One pixel of tolerance covers rounding: in a bar 800 wide, with its centre at
                // 399, a button 101 wide leaves 699 pixels to share, so it starts at 349 or 350
                // and its centre is at 399 or 400.
                EXPECT_LE(std::abs(button.center().x() - bar.center().x()), 1);
                save(window, name + QStringLiteral("-run-button-alone"));
            }
            EXPECT_EQ(lumisk::test::squeezedControls(view), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace lumisk::app::test
