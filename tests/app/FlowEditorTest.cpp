// The flow editor: one editor per window that shows each selected flow as a new editor would, its
// header bar, the inspector's flow section (name, kind, hop and history limits, start input,
// context fields, issues), the node section of every node kind, and the debug area's resizable
// slot. Every edit is made through the widgets and checked in the document; a burst of edits is one
// undo step that Ctrl+Z takes back.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>

#include "FlowEditorFixture.hpp"
#include "screens/flows/FlowPropertyListEditor.hpp"
#include "screens/flows/FlowStepper.hpp"
#include "screens/flows/PaneResizeHandle.hpp"
#include "screens/flows/canvas/FlowCanvasGraphicsView.hpp"
#include "screens/flows/canvas/FlowCanvasOverlays.hpp"
#include "screens/flows/canvas/FlowCanvasView.hpp"
#include "screens/flows/debug/DebugTabButton.hpp"
#include "screens/flows/debug/FlowDebugAreaView.hpp"
#include "support/WheelGestures.hpp"
#include "ui/Colors.hpp"

namespace lumisk::app::test {
namespace {

// Choosing a flow shows it as a new editor would, though the window keeps one editor: the canvas at
// zoom 1 without pan, the debug area on its first tab, and its stored height and expansion read
// again, so what another window changed there shows at the next choice.
TEST_F(FlowEditorFixture, EachFlowChosenShowsAsANewEditorWouldInTheOneEditorOfTheWindow)
{
    // open() leaves the new flow selected with an undo baseline after it. The fixture's flowID
    // keeps naming that first flow even when this test adds and selects others, so the id is also
    // kept under a clearer name.
    open();
    // Both windows of this test get the same size, so the range the debug area's height may take
    // is the same in each, and a height dragged in one can be compared with what the other shows.
    window->resize(1200, 900);
    settle();
    const Uuid first = flowID;
    state->renameFlow(first, "Triage");
    auto* canvas = qobject_cast<FlowCanvasView*>(editor->canvas());
    ASSERT_NE(canvas, nullptr);
    auto* area = qobject_cast<debug::FlowDebugAreaView*>(editor->debugArea());
    ASSERT_NE(area, nullptr);
    // The height that counts is the one of the debug area's parent, the slot the editor sizes. The
    // pointer stays usable through every choice of flow below because the editor and its widgets
    // are kept.
    QWidget* debugFrame = editor->debugArea()->parentWidget();
    // Read before the other window stores a height of its own; the last height check expects
    // exactly this value plus the 50 pixels dragged there.
    const int defaultHeight = debugFrame->height();

    // Zoomed in with the canvas's button, panned with a touchpad scroll, another tab picked.
    QTest::mouseClick(canvas->zoomControls()->zoomInButton(), Qt::LeftButton);
    QTest::mouseClick(canvas->zoomControls()->zoomInButton(), Qt::LeftButton);
    QWidget* surface = canvas->graphicsView()->viewport();
    // The event carries a pixel delta and an empty angle delta, as a touchpad's scroll does. The
    // pan must end at exactly (40, -12), so the delta is taken in screen pixels and isn't scaled
    // by the zoom of 1.2.
    QWheelEvent scroll(QPointF(200, 150), surface->mapToGlobal(QPointF(200, 150)), QPoint(40, -12), QPoint(),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &scroll);
    QTest::mouseClick(area->tabButton(debug::FlowDebugAreaView::Tab::issues), Qt::LeftButton);
    settle();
    // These have to hold before another flow is chosen: if the zoom, pan or tab were still at its
    // initial value, the checks after the switch would pass without anything having been reset.
    ASSERT_DOUBLE_EQ(canvas->zoomScale(), 1.2);
    ASSERT_EQ(canvas->panOffset(), QPointF(40, -12));
    ASSERT_EQ(area->selectedTab(), debug::FlowDebugAreaView::Tab::issues);

    // Meanwhile another window collapses the shared debug area and gives it another height.
    ProjectWindow* other = newWindow();
    // The second window needs a flow of its own, since its detail pane holds a flow editor only
    // while a flow is selected.
    other->appState()->addFlow();
    other->resize(1200, 900);
    settle();
    auto* otherEditor = qobject_cast<FlowEditorView*>(other->content()->detail());
    ASSERT_NE(otherEditor, nullptr);
    PaneResizeHandle* handle = otherEditor->resizeHandle();
    // Half the strip's height puts the press inside the handle. Moving to 50 above that point
    // makes the debug area 50 taller, because the handle sits on its upper edge.
    const QPoint grip(100, PaneResizeHandle::kStripHeight / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 50));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 50));
    auto* otherArea = qobject_cast<debug::FlowDebugAreaView*>(otherEditor->debugArea());
    // Collapsing comes after the drag and leaves the dragged height stored, so opening the area
    // again later brings that height back rather than the default.
    QTest::mouseClick(otherArea->collapseButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(area->isExpanded()) << "nothing changes in this window until a flow is chosen";

    // Adding a flow also selects it, and that choice is what makes this window's editor read the
    // stored height and expansion again.
    const Uuid second = state->addFlow();
    settle();
    EXPECT_EQ(window->content()->detail(), editor) << "the editor is not rebuilt for another flow";
    EXPECT_EQ(editor->flowID(), second);
    EXPECT_EQ(editor->nameField()->text(), qs(state->flow(second)->name));
    EXPECT_EQ(inspector->nameField()->text(), qs(state->flow(second)->name));
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    EXPECT_EQ(canvas->panOffset(), QPointF());
    // The zoom and pan are checked twice, in the canvas and in the graphics view that draws it: a
    // reset that reached only the canvas's own values would leave the old picture on screen.
    EXPECT_EQ(canvas->graphicsView()->shownZoom(), 1.0);
    EXPECT_EQ(canvas->graphicsView()->shownPan(), QPointF());
    EXPECT_EQ(canvas->zoomControls()->percentButton()->text(), QStringLiteral("100%"));
    EXPECT_EQ(area->selectedTab(), debug::FlowDebugAreaView::Tab::trace);
    EXPECT_FALSE(area->isExpanded());
    EXPECT_EQ(debugFrame->height(), debug::FlowDebugAreaView::kHeaderHeight);

    // The other window opens it again; back on the first flow this one shows it open, at the
    // height dragged there, and the first flow as new: not as it was left.
    QTest::mouseClick(otherArea->collapseButton(), Qt::LeftButton);
    QTest::mouseClick(canvas->zoomControls()->zoomOutButton(), Qt::LeftButton);
    settle();
    // The zoom-out click above moved the second flow away from zoom 1, so finding 1.0 after this
    // choice proves another reset and not a value that was simply left over.
    state->selectItem(NavigatorSelection::flow(first));
    settle();
    EXPECT_EQ(window->content()->detail(), editor);
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Triage"));
    EXPECT_EQ(canvas->zoomScale(), 1.0);
    EXPECT_EQ(canvas->panOffset(), QPointF());
    EXPECT_EQ(area->selectedTab(), debug::FlowDebugAreaView::Tab::trace);
    EXPECT_TRUE(area->isExpanded());
    EXPECT_EQ(debugFrame->height(), defaultHeight + 50);

    // An edit of the flow left behind doesn't reach the one shown.
    state->selectItem(NavigatorSelection::flow(second));
    // The switch has to be finished before the rename, and the rename gets its own settle() so
    // that an update wrongly delivered to this editor would have arrived by the time the name is
    // compared.
    settle();
    state->renameFlow(first, "Elsewhere");
    settle();
    EXPECT_EQ(editor->nameField()->text(), qs(state->flow(second)->name));
}

TEST_F(FlowEditorFixture, TheHeaderShowsTheFlowAndItsNameFieldsRenameItAsOneUndoStep)
{
    open();
    EXPECT_EQ(editor->kindBadge()->text(), QStringLiteral("Single-shot"));
    EXPECT_EQ(editor->hopsLabel()->text(), QStringLiteral("Max hops 6"));
    // The whole project is compared as JSON, so an undo that missed a change anywhere in the
    // document, not just in the name, would be noticed.
    const std::string before = storedFlowProject(*state);
    const int steps = undoSteps();

    // Typing in the inspector's field shows in the header's as it goes, and the other way round.
    typeInto(inspector->nameField(), QStringLiteral("Route"));
    // The document has the new name as soon as the keys are handled; only the other widgets need
    // settle() to catch up. The same split between document and widgets runs through the tests
    // below.
    EXPECT_EQ(flow().name, "Route");
    settle();
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Route"));
    // The refresh that follows an edit also reaches the field being typed in. It must keep the
    // focus and leave the cursor after the five characters of "Route", or the next key would go
    // astray.
    EXPECT_TRUE(inspector->nameField()->hasFocus());
    EXPECT_EQ(inspector->nameField()->cursorPosition(), 5);
    editor->nameField()->setFocus();
    // End drops any selection and puts the cursor behind the present text, so " mail" is appended
    // instead of replacing "Route".
    QTest::keyClick(editor->nameField(), Qt::Key_End);
    QTest::keyClicks(editor->nameField(), QStringLiteral(" mail"));
    EXPECT_EQ(flow().name, "Route mail");
    settle();
    EXPECT_EQ(inspector->nameField()->text(), QStringLiteral("Route mail"));
    // The edits through both fields fall into one burst: the count rises by one, and a single
    // Ctrl+Z goes back past "Route mail" and "Route" to the first name.
    expectOneStepUndone(before, steps);
    EXPECT_EQ(editor->nameField()->text(), qs(flow().name));

    // An empty name is stored as typed.
    typeInto(editor->nameField(), {});
    EXPECT_EQ(flow().name, "");
    EXPECT_TRUE(state->isCheckpointPending());

    // A flow that is gone leaves out the header.
    state->deleteFlow(flowID);
    state->selectItem(NavigatorSelection::flow(flowID));
    // The deleted flow was selected again by its id, so the editor is asked to show a flow that
    // can't be found. From here on flow() must not be called, because it dereferences that lookup.
    settle();
    EXPECT_FALSE(editor->header()->isVisible());
    EXPECT_FALSE(inspector->flowSection()->isVisible());
}

// One stepper with the flow field it edits, both as member pointers, so the same steps run for
// each limit on a newly opened window. Both bounds are inclusive, and the start value is read from
// the flow instead of being listed here.
struct StepperCase {
    const char* name;
    FlowKind kind;
    FlowStepper* (FlowDetailsView::*stepper)() const;
    std::int64_t model::Flow::*field;
    std::int64_t lowest;
    std::int64_t highest;
    std::int64_t step;
};

TEST_F(FlowEditorFixture, TheSteppersMoveByTheirStepAndStopAtTheirBounds)
{
    const StepperCase cases[] = {
        {"max hops", FlowKind::singleShot, &FlowDetailsView::hopsStepper, &model::Flow::maxHops, 1, 50, 1},
        {"history tokens", FlowKind::conversational, &FlowDetailsView::historyStepper,
         &model::Flow::maxHistoryTokens, 200, 20000, 200},
    };
    for (const StepperCase& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        // The history stepper is on show only for a conversational flow, and a click on a hidden
        // button would do nothing.
        if (c.kind == FlowKind::conversational) {
            QTest::mouseClick(inspector->kindButton(FlowKind::conversational), Qt::LeftButton);
            settle();
        }
        // Closes the change of kind as an undo step of its own. Without it, the one Ctrl+Z below
        // would take back the kind together with the stepper's clicks.
        state->checkpoint();
        FlowStepper* stepper = (inspector->*c.stepper)();
        ASSERT_TRUE(stepper->isVisible());
        const std::string before = storedFlowProject(*state);
        const int steps = undoSteps();
        const std::int64_t start = flow().*c.field;

        QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
        EXPECT_EQ(flow().*c.field, start + c.step);
        EXPECT_EQ(stepper->valueLabel()->text(), QString::number(start + c.step));
        // The loop ends only because the button turns itself off at the bound, within the click
        // and without settle(). For max hops this goes from 7 up to 50, and the loop below from 50
        // down to 1; history tokens take 99 clicks from 20000 down to 200.
        while (stepper->incrementButton()->isEnabled())
            QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
        EXPECT_EQ(flow().*c.field, c.highest);
        QTest::mouseClick(stepper->incrementButton(), Qt::LeftButton);
        EXPECT_EQ(flow().*c.field, c.highest) << "a disabled step changes nothing";
        while (stepper->decrementButton()->isEnabled())
            QTest::mouseClick(stepper->decrementButton(), Qt::LeftButton);
        EXPECT_EQ(flow().*c.field, c.lowest);
        settle();
        EXPECT_EQ(stepper->valueLabel()->text(), QString::number(c.lowest));
        if (c.field == &model::Flow::maxHops) {
            EXPECT_EQ(editor->hopsLabel()->text(), QStringLiteral("Max hops 1"));
        }
        // Dozens of clicks up and down still make one undo step, which leads back to the start
        // value and not to a value in between.
        expectOneStepUndone(before, steps);
        EXPECT_EQ(stepper->valueLabel()->text(), QString::number(start));

        // A stored value past the bound (a hand-edited file) is shown as it is; a step brings it back.
        state->updateFlow(flowID, [&](model::Flow& f) { f.*c.field = c.highest * 3; });
        settle();
        EXPECT_EQ(stepper->valueLabel()->text(), QString::number(c.highest * 3));
        EXPECT_FALSE(stepper->incrementButton()->isEnabled());
        // One step down from beyond the range lands on the bound, not one step below the stored
        // value: max hops go from 150 to 50, not 149, and history tokens from 60000 to 20000.
        QTest::mouseClick(stepper->decrementButton(), Qt::LeftButton);
        EXPECT_EQ(flow().*c.field, c.highest);
        window->closeApproved();
    }
}

TEST_F(FlowEditorFixture, TheKindPickerSwapsTheStartInputForTheHistoryLimitAndKeepsTheStartInput)
{
    open();
    // A copy, not a reference: it is compared with the flow's list after the kind has been
    // changed. The check below that it isn't empty also covers the access to the first row at the
    // end of the test.
    const auto startInput = flow().startInput;
    ASSERT_FALSE(startInput.empty());
    EXPECT_TRUE(inspector->startInputBlock()->isVisible());
    EXPECT_FALSE(inspector->historyBlock()->isVisible());
    EXPECT_TRUE(inspector->kindButton(FlowKind::singleShot)->isChecked());

    QTest::mouseClick(inspector->kindButton(FlowKind::conversational), Qt::LeftButton);
    EXPECT_EQ(flow().kind, FlowKind::conversational);
    settle();
    EXPECT_FALSE(inspector->startInputBlock()->isVisible());
    EXPECT_TRUE(inspector->historyBlock()->isVisible());
    EXPECT_EQ(inspector->historyNote()->text(),
              QStringLiteral("send() takes a plain message \u2014 there's no typed Start input for a "
                             "conversational flow. Any agent can read the trimmed transcript via a "
                             "\"history\" Flow Context field."));
    EXPECT_EQ(editor->kindBadge()->text(), QStringLiteral("Conversational"));
    // Only the block in the inspector is hidden. The list stays in the document, which is why
    // switching back can show the same rows again.
    EXPECT_EQ(flow().startInput, startInput);

    QTest::mouseClick(inspector->kindButton(FlowKind::singleShot), Qt::LeftButton);
    EXPECT_EQ(flow().kind, FlowKind::singleShot);
    settle();
    EXPECT_TRUE(inspector->startInputBlock()->isVisible());
    ASSERT_EQ(inspector->startInputEditor()->rows().size(), startInput.size());
    EXPECT_EQ(inspector->startInputEditor()->rows()[0]->nameField()->text(), qs(startInput[0].name));
}

// One of the flow's two property lists with the editor that shows it. Both use the same kind of
// editor, so one test body covers them through the member pointers.
struct ListCase {
    const char* name;
    FlowPropertyListEditor* (FlowDetailsView::*editor)() const;
    std::vector<wire::AgentProperty> model::Flow::*field;
};

TEST_F(FlowEditorFixture, StartInputAndContextFieldsAreEditedRowByRow)
{
    const ListCase cases[] = {
        {"start input", &FlowDetailsView::startInputEditor, &model::Flow::startInput},
        {"context fields", &FlowDetailsView::contextEditor, &model::Flow::contextFields}};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        FlowPropertyListEditor* list = (inspector->*c.editor)();
        const auto list0 = flow().*c.field;
        const std::string before = storedFlowProject(*state);
        const int steps = undoSteps();

        QTest::mouseClick(list->addButton(), Qt::LeftButton);
        QTest::mouseClick(list->addButton(), Qt::LeftButton);
        // This refers to the list inside the document, so it is used only until the next edit; the
        // later checks fetch the flow again each time.
        const auto& properties = flow().*c.field;
        ASSERT_EQ(properties.size(), list0.size() + 2);
        EXPECT_EQ(properties.back().name, "field");
        EXPECT_EQ(properties[properties.size() - 2].name, "field");
        // Two new rows may share the name "field", so a row can be told apart only by its id. The
        // row edited below is therefore remembered by propertyID().
        EXPECT_NE(properties.back().id, properties[properties.size() - 2].id);
        EXPECT_EQ(properties.back().kind, wire::PropertyKind::string());
        settle();
        ASSERT_EQ(list->rows().size(), properties.size());
        FlowPropertyRow* row = list->rows().back();
        const Uuid id = row->propertyID();

        typeInto(row->nameField(), QStringLiteral("city"));
        EXPECT_EQ((flow().*c.field).back().name, "city");
        row->typePicker()->setFocus();
        for (int i = 0; i < 4; ++i) QTest::keyClick(row->typePicker(), Qt::Key_Down);  // String → Object
        EXPECT_EQ((flow().*c.field).back().kind, wire::PropertyKind::object({}));
        QTest::mouseClick(row->optionalBox(), Qt::LeftButton);
        EXPECT_TRUE((flow().*c.field).back().isOptional);
        typeInto(row->descriptionField(), QStringLiteral(" "));
        // A description of one space is stored untrimmed, while an emptied field becomes no
        // description at all, not an empty string.
        EXPECT_EQ((flow().*c.field).back().description, std::optional<std::string>(" "));
        typeInto(row->descriptionField(), {});
        EXPECT_EQ((flow().*c.field).back().description, std::nullopt);
        settle();
        EXPECT_EQ(list->rows().back(), row) << "the row being edited is kept";
        EXPECT_EQ(row->typePicker()->currentText(), QStringLiteral("Object"));

        // Deleting the other new row leaves this one, with its id.
        QTest::mouseClick(list->rows()[list->rows().size() - 2]->deleteButton(), Qt::LeftButton);
        // The rows are the original ones, the other new one and the edited one, so the second to
        // last is the one deleted. With one original row that is index 1 of 0 to 2.
        ASSERT_EQ((flow().*c.field).size(), list0.size() + 1);
        EXPECT_EQ((flow().*c.field).back().id, id);
        settle();
        EXPECT_EQ(list->rows().size(), list0.size() + 1);
        // Two additions, the edits of four fields and a deletion are all one burst, so one undo
        // restores the original list.
        expectOneStepUndone(before, steps);
        EXPECT_EQ(list->rows().size(), list0.size());
        window->closeApproved();
    }
}

// Scrolling the inspector past a row's type picker leaves the flow and the undo history as they
// are; the picker takes the wheel only while it has keyboard focus.
TEST_F(FlowEditorFixture, TheWheelScrollsTheInspectorPastATypePickerUnlessItHasFocus)
{
    const ListCase cases[] = {
        {"start input", &FlowDetailsView::startInputEditor, &model::Flow::startInput},
        {"context fields", &FlowDetailsView::contextEditor, &model::Flow::contextFields}};
    open();
    // The window is kept low and each list gets six more rows, so the inspector's content is
    // taller than its view and the wheel has something to scroll.
    window->resize(1100, 659);
    state->updateFlow(flowID, [&](model::Flow& f) {
        for (const ListCase& c : cases)
            for (const char* name : {"city", "country", "region", "street", "postcode", "phone"}) {
                wire::AgentProperty property;
                property.name = name;
                (f.*c.field).push_back(property);
            }
    });
    // The rows were added straight to the document. Closing that change here leaves no checkpoint
    // pending, which the first condition given to the wheel check relies on.
    state->checkpoint();
    settle();
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlowPropertyListEditor* list = (inspector->*c.editor)();
        // Six rows were added, so the third from the end is "street", with other new rows above
        // and below it.
        const std::size_t row = (flow().*c.field).size() - 3;  // one of those added
        ASSERT_EQ(list->rows().size(), (flow().*c.field).size());
        const std::string before = storedFlowProject(*state);
        const int steps = undoSteps();
        // The first condition says that nothing was edited: same document, same undo count, no
        // checkpoint pending. The second says that the picker did take the wheel, seen by the
        // row's type no longer being String.
        lumisk::test::expectWheelScrollsThePageUnlessFocused(
            list->rows()[row]->typePicker(),
            [&] {
                return storedFlowProject(*state) == before && undoSteps() == steps &&
                       !state->isCheckpointPending();
            },
            [&] { return (flow().*c.field)[row].kind != wire::PropertyKind::string(); });
        // The focused picker has changed the type by now. That edit is closed so that the next
        // list starts with nothing pending.
        state->checkpoint();
        settle();
    }
}

TEST(FlowPropertyKinds, ChangingTheTypeKeepsMembersWhereTheNewTypeHoldsThem)
{
    using wire::PropertyKind;
    using Base = PropertyKind::BaseKind;
    wire::AgentProperty member;
    member.name = "street";
    const PropertyKind object = PropertyKind::object({member});
    wire::AgentEnumCase aCase;
    aCase.name = "low";
    const PropertyKind enumeration = PropertyKind::enumeration({aCase});
    // An array wraps an object or enumeration whole and gives it back when converted the other
    // way: object {street} becomes array of object {street}, then object {street} again. A plain
    // type isn't carried over, so int becomes an array of strings, while array to array keeps its
    // element type.
    const struct {
        PropertyKind from;
        Base to;
        PropertyKind expected;
    } cases[] = {
        {object, Base::array, PropertyKind::array(object)},
        {PropertyKind::array(object), Base::object, object},
        {object, Base::bool_, PropertyKind::bool_()},
        {PropertyKind::bool_(), Base::object, PropertyKind::object({})},
        {enumeration, Base::array, PropertyKind::array(enumeration)},
        {PropertyKind::array(enumeration), Base::enumeration, enumeration},
        {PropertyKind::int_(), Base::array, PropertyKind::array(PropertyKind::string())},
        {PropertyKind::array(PropertyKind::int_()), Base::array, PropertyKind::array(PropertyKind::int_())},
        {object, Base::enumeration, PropertyKind::enumeration({})},
        {enumeration, Base::string, PropertyKind::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.typeLabel() + " -> " + std::string(wire::textOf(c.to)));
        EXPECT_EQ(c.from.converted(c.to), c.expected);
    }
}

TEST_F(FlowEditorFixture, IssuesAreListedAndFollowTheFlow)
{
    open();
    // Start alone: one error and one warning.
    auto issues = flows::flowIssues(*state, flowID);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_TRUE(inspector->issuesBlock()->isVisible());
    EXPECT_EQ(inspector->issuesHeading()->text(), QStringLiteral("ISSUES (2)"));
    ASSERT_EQ(inspector->issueRows().size(), 2u);
    // Rows are matched by index, so the inspector has to list the issues in the order flowIssues()
    // returns them.
    for (std::size_t i = 0; i < issues.size(); ++i) {
        const bool warning = issues[i].severity == flows::FlowIssue::Severity::warning;
        EXPECT_EQ(inspector->issueRows()[i].message->text(), qs(issues[i].message));
        EXPECT_EQ(inspector->issueRows()[i].symbol, warning ? QStringLiteral("exclamationmark.triangle.fill")
                                                            : QStringLiteral("xmark.octagon.fill"));
        EXPECT_EQ(inspector->issueRows()[i].message->palette().color(QPalette::WindowText),
                  warning ? Colors::orange() : Colors::red());
    }
    // The block's heading counts both issues, but the header counts only the error, hence "2"
    // there and "1 issue" here.
    EXPECT_EQ(editor->readinessLabel()->text(), QStringLiteral("1 issue"));

    // Connected to an End: nothing left to say.
    const Uuid end = addNode(model::EndNode{"result", true});
    flows::connect(*state, flowID, startID(), std::nullopt, end);
    settle();
    EXPECT_FALSE(inspector->issuesBlock()->isVisible());
    EXPECT_TRUE(inspector->issueRows().empty());
    EXPECT_EQ(editor->readinessLabel()->text(), QStringLiteral("Ready to run"));

    // Two branches in the path, edited from their inspector: errors counted, warnings not.
    const Uuid branch = addNode(model::BranchNode{"score", model::WireBranchOperator::equals, "1"});
    flows::connect(*state, flowID, startID(), std::nullopt, branch);
    settle();
    issues = flows::flowIssues(*state, flowID);
    const auto errors = std::count_if(issues.begin(), issues.end(), [](const auto& issue) {
        return issue.severity == flows::FlowIssue::Severity::error;
    });
    // At least two errors are needed for the plural "issues" to be tested. Their exact number is
    // taken from flowIssues(), so a new validation rule needn't change this test.
    ASSERT_GE(errors, 2);
    EXPECT_EQ(editor->readinessLabel()->text(), QString::number(errors) + QStringLiteral(" issues"));
    EXPECT_EQ(inspector->issuesHeading()->text(), QStringLiteral("ISSUES (%1)").arg(issues.size()));
    ASSERT_EQ(inspector->issueRows().size(), issues.size());
    for (std::size_t i = 0; i < issues.size(); ++i)
        EXPECT_EQ(inspector->issueRows()[i].message->text(), qs(issues[i].message));

    // A deleted agent shows up as soon as the agent goes.
    flows::deleteNode(*state, branch, flowID);
    model::Agent agent = model::Agent::makeNew("Classifier");
    const Uuid agentID = agent.id;
    state->setAgents({agent});
    flows::connect(*state, flowID, startID(), std::nullopt, addNode(model::AgentNode{agentID}));
    // addNode() appends, and connecting adds no node, so the last node is still the agent node
    // made in the call above.
    const Uuid agentNode = flow().nodes.back().id;
    flows::connect(*state, flowID, agentNode, std::nullopt, end);
    settle();
    EXPECT_EQ(editor->readinessLabel()->text(), QStringLiteral("Ready to run"));
    state->deleteAgent(agentID);
    settle();
    EXPECT_EQ(window->content()->detail(), editor);
    ASSERT_FALSE(inspector->issueRows().empty());
    // Other issues may be listed beside this one, so the message is looked for in every row
    // instead of at a fixed place.
    bool named = false;
    for (const auto& row : inspector->issueRows())
        named |= row.message->text() == QStringLiteral("This node references a deleted agent.");
    EXPECT_TRUE(named);
    EXPECT_EQ(editor->readinessLabel()->text(), QStringLiteral("1 issue"));
}

// The debug area's height: the stored setting clamped to 140…(editor area − 220), never below 140;
// the handle drags it within that range; collapsed, the area keeps its own height.
TEST_F(FlowEditorFixture, TheDebugAreaKeepsItsStoredHeightWithinTheEditorArea)
{
    open();
    // An editor outside a project window can be given any height, free of the window's minimum
    // size and its other panes.
    FlowEditorView view(state, flowID);
    view.show();
    settle();
    QWidget* area = view.resizeHandle()->line()->parentWidget();
    QWidget* debugFrame = view.debugArea()->parentWidget();
    // The height taken by everything outside the area that canvas and debug area share. Adding it
    // to a wanted area height gives the height the view must have.
    const int chrome = view.height() - area->height();
    // The upper bound is the area height less 220, but the minimum of 140 wins: at 320 the bound
    // would be 100, so 140 is shown. At 600 a stored 1000 shows as 380, and at 810 the bound is
    // 590, so 580 fits unchanged.
    const struct {
        int areaHeight;
        double stored;
        int shown;
    } cases[] = {{320, 240, 140}, {800, 240, 240}, {600, 1000, 380}, {800, 50, 140}, {810, 580, 580}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.areaHeight);
        FlowEditorView::storeDebugAreaHeight(c.stored);
        view.resize(1000, chrome + c.areaHeight);
        settle();
        ASSERT_EQ(area->height(), c.areaHeight);
        EXPECT_EQ(debugFrame->height(), c.shown);
        EXPECT_EQ(FlowEditorView::storedDebugAreaHeight(), c.stored) << "reading never clamps the setting";
    }

    // Dragging up makes it taller, and a drag past either bound stops there.
    FlowEditorView::storeDebugAreaHeight(240);
    view.resize(1000, chrome + 800);
    settle();
    PaneResizeHandle* handle = view.resizeHandle();
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(handle->height(), PaneResizeHandle::kStripHeight);
    const QPoint grip(100, PaneResizeHandle::kStripHeight / 2);
    // Moves count from the point of the press, and the setting follows each of them before the
    // release: 240 + 100 gives 340, 2000 up stops at 800 - 220 = 580, and 2000 down stops at 140.
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip - QPoint(0, 100));
    EXPECT_EQ(FlowEditorView::storedDebugAreaHeight(), 340);
    QTest::mouseMove(handle, grip - QPoint(0, 2000));
    EXPECT_EQ(FlowEditorView::storedDebugAreaHeight(), 580);
    QTest::mouseMove(handle, grip + QPoint(0, 2000));
    EXPECT_EQ(FlowEditorView::storedDebugAreaHeight(), 140);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(0, 2000));
    settle();
    EXPECT_EQ(debugFrame->height(), 140);

    // Collapsed: no handle, the area's own height; expanded again: the stored height.
    FlowEditorView::storeDebugAreaHeight(300);
    view.setDebugAreaExpanded(false);
    settle();
    EXPECT_FALSE(FlowEditorView::storedDebugAreaExpanded());
    EXPECT_FALSE(handle->isVisible());
    // The collapsed height comes from the area's size hint and isn't stored, so the setting of 300
    // survives and returns on expanding; it lies within 140 to 580 and is shown unclamped.
    EXPECT_EQ(debugFrame->height(), view.debugArea()->sizeHint().height());
    view.setDebugAreaExpanded(true);
    settle();
    EXPECT_TRUE(handle->isVisible());
    EXPECT_EQ(debugFrame->height(), 300);
}

}  // namespace
}  // namespace lumisk::app::test
