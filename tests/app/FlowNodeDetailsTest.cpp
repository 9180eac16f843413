// The inspector's section for a selected node, one case per node kind: what it shows, what its
// controls write, its connections and the Delete Node button.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "FlowEditorFixture.hpp"

namespace lumisk::app::test {
namespace {

using model::WireBranchOperator;

// Gives the branch data of the node with this id, or null when the flow has no such node or the
// node is of another kind. The pointer leads into the flow passed in, so the tests look it up
// again after each edit instead of keeping it.
const model::BranchNode* branchOf(const model::Flow& flow, const Uuid& id)
{
    const model::FlowNode* node = flow.node(id);
    return node ? std::get_if<model::BranchNode>(&node->kind) : nullptr;
}

// The same lookup for an End node. The null check comes first because the kind can only be reached
// through a node that exists.
const model::EndNode* endOf(const model::Flow& flow, const Uuid& id)
{
    const model::FlowNode* node = flow.node(id);
    return node ? std::get_if<model::EndNode>(&node->kind) : nullptr;
}

// Takes one branch through editing, undo, disconnecting and deletion. Each stage starts from what
// the one before left: the connections are read after the undo, and the node is deleted once it
// has none.
TEST_F(FlowEditorFixture, ABranchNodeEditsItsTestAndListsItsPorts)
{
    open();
    const Uuid branch = addNode(model::BranchNode{"score", WireBranchOperator::equals, "3"});
    const Uuid high = addNode(model::EndNode{"high", false});
    const Uuid low = addNode(model::EndNode{"result", true});
    // The "true" port is connected before "false"; the rows are later checked by position, so this
    // order decides which one is at index 0.
    flows::connect(*state, flowID, branch, "true", high);
    flows::connect(*state, flowID, branch, "false", low);
    state->checkpoint();
    selectNode(branch);
    FlowNodeDetails* section = inspector->nodeSection();
    EXPECT_FALSE(inspector->flowSection()->isVisible());
    EXPECT_EQ(section->titleLabel()->text(), QStringLiteral("BRANCH (F5)"));
    EXPECT_EQ(section->fieldField()->text(), QStringLiteral("score"));
    EXPECT_EQ(section->operatorPicker()->currentText(), QStringLiteral("="));
    QStringList operators;
    // The order matters as well as the texts, since the key presses below reach an operator by its
    // place in this list.
    for (int i = 0; i < section->operatorPicker()->count(); ++i)
        operators << section->operatorPicker()->itemText(i);
    EXPECT_EQ(operators, (QStringList{QStringLiteral("="), QStringLiteral("contains"),
                                      QStringLiteral("is empty"), QStringLiteral(">"), QStringLiteral("<")}));
    // The stored project and the step count are taken after the setup and before the first edit,
    // so that the undo check further down covers the edits alone.
    const std::string before = storedFlowProject(*state);
    const int steps = undoSteps();

    typeInto(section->fieldField(), QStringLiteral("label"));
    EXPECT_EQ(branchOf(flow(), branch)->field, "label");
    section->operatorPicker()->setFocus();
    // From "=" at index 0, two presses pass "contains" at 1 and land on "is empty" at 2. The model
    // is read before settle(), so the key press itself must have written the operator.
    QTest::keyClick(section->operatorPicker(), Qt::Key_Down);
    QTest::keyClick(section->operatorPicker(), Qt::Key_Down);
    EXPECT_EQ(branchOf(flow(), branch)->op, WireBranchOperator::isEmpty);
    settle();
    EXPECT_FALSE(section->valueField()->isVisible()) << "is empty needs no value";
    EXPECT_EQ(branchOf(flow(), branch)->value, "3") << "the value stays for another operator";
    // One more press goes from index 2 to ">" at 3, an operator that takes a value, so the value
    // field has to come back with the "3" it had.
    QTest::keyClick(section->operatorPicker(), Qt::Key_Down);
    EXPECT_EQ(branchOf(flow(), branch)->op, WireBranchOperator::greaterThan);
    settle();
    EXPECT_TRUE(section->valueField()->isVisible());
    EXPECT_EQ(section->valueField()->text(), QStringLiteral("3"));
    typeInto(section->valueField(), QStringLiteral("7"));
    EXPECT_EQ(branchOf(flow(), branch)->value, "7");
    EXPECT_EQ(inspector->nodeSection(), section) << "edits sync the section in place";
    // The new field name, three operator moves and the new value are expected to undo together as
    // one step. The two checks after it show that the controls follow the undo, not just the
    // model.
    expectOneStepUndone(before, steps);
    EXPECT_EQ(section->fieldField()->text(), QStringLiteral("score"));
    EXPECT_EQ(section->operatorPicker()->currentText(), QStringLiteral("="));

    // The connections in stored order, each with its port and its target's title.
    ASSERT_TRUE(section->connectionsBlock()->isVisible());
    // An assertion that ends the test here, because the rows are indexed next and a shorter list
    // would be read past its end.
    ASSERT_EQ(section->connectionRows().size(), 2u);
    EXPECT_EQ(section->connectionRows()[0].port->text(), QStringLiteral(".true \u2192"));
    EXPECT_EQ(section->connectionRows()[0].target->text(), QStringLiteral(".high"));
    EXPECT_EQ(section->connectionRows()[1].port->text(), QStringLiteral(".false \u2192"));
    EXPECT_EQ(section->connectionRows()[1].target->text(), QStringLiteral(".result"));

    // Removing one keeps the node selected; the last one takes the block with it.
    QTest::mouseClick(section->connectionRows()[0].remove, Qt::LeftButton);
    settle();
    EXPECT_EQ(flow().edgesFrom(branch).size(), 1u);
    EXPECT_EQ(state->canvasSelection()->id, branch);
    ASSERT_EQ(section->connectionRows().size(), 1u);
    // With "true" gone, the "false" row has moved up to index 0, so the second click on index 0
    // removes the other connection.
    EXPECT_EQ(section->connectionRows()[0].port->text(), QStringLiteral(".false \u2192"));
    QTest::mouseClick(section->connectionRows()[0].remove, Qt::LeftButton);
    settle();
    EXPECT_TRUE(flow().edgesFrom(branch).empty());
    EXPECT_FALSE(section->connectionsBlock()->isVisible());

    // Deleting the node brings back the flow section.
    QTest::mouseClick(section->deleteButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(flow().node(branch), nullptr);
    EXPECT_EQ(state->canvasSelection(), std::nullopt);
    // The section pointer taken at the start is not used after the deletion; the inspector is
    // asked again and has no node section to give.
    EXPECT_EQ(inspector->nodeSection(), nullptr);
    EXPECT_TRUE(inspector->flowSection()->isVisible());
}

TEST_F(FlowEditorFixture, AnEndNodeEditsItsCaseAndWhetherItCarriesTheValue)
{
    open();
    const Uuid end = addNode(model::EndNode{"result", true});
    // The start node's connection has no port name, which is why its row at the end of this test
    // shows a bare arrow where a branch's row shows ".true" before it.
    flows::connect(*state, flowID, startID(), std::nullopt, end);
    state->checkpoint();
    selectNode(end);
    FlowNodeDetails* section = inspector->nodeSection();
    EXPECT_EQ(section->titleLabel()->text(), QStringLiteral("END"));
    EXPECT_EQ(section->caseNameField()->placeholderText(), QStringLiteral("caseName"));
    EXPECT_TRUE(section->carriesOutputBox()->isChecked());
    // The End already has a connection coming in from the start node, so this also shows that
    // incoming ones don't count.
    EXPECT_FALSE(section->connectionsBlock()->isVisible()) << "no outgoing connection, no block";
    const std::string before = storedFlowProject(*state);
    const int steps = undoSteps();

    typeInto(section->caseNameField(), QStringLiteral("done"));
    EXPECT_EQ(endOf(flow(), end)->caseName, "done");
    QTest::mouseClick(section->carriesOutputBox(), Qt::LeftButton);
    EXPECT_FALSE(endOf(flow(), end)->carriesOutput);
    // The name is checked again after the click on the box: writing one of the two values must
    // keep the other.
    EXPECT_EQ(endOf(flow(), end)->caseName, "done");
    // The rename and the click on the box are expected to undo as a single step, back to "result"
    // with the box checked.
    expectOneStepUndone(before, steps);
    EXPECT_EQ(section->caseNameField()->text(), QStringLiteral("result"));
    EXPECT_TRUE(section->carriesOutputBox()->isChecked());

    // The Start node's connection names the End by its case.
    selectNode(startID());
    // Fetched again for the newly selected node instead of reusing the End's section.
    FlowNodeDetails* start = inspector->nodeSection();
    EXPECT_EQ(start->titleLabel()->text(), QStringLiteral("START"));
    EXPECT_EQ(start->explanationLabel()->text(),
              QStringLiteral("Defines the flow's input \u2014 edit its fields from the flow-level inspector "
                             "(deselect this node)."));
    EXPECT_EQ(start->deleteButton(), nullptr) << "the start node can't be deleted here";
    ASSERT_EQ(start->connectionRows().size(), 1u);
    EXPECT_EQ(start->connectionRows()[0].port->text(), QStringLiteral("\u2192"));
    // This is the name the undo restored, not "done", so the check depends on the undo above.
    EXPECT_EQ(start->connectionRows()[0].target->text(), QStringLiteral(".result"));
}

// Agent and tool nodes show what they name, open it, and say when it is gone.
struct ReferenceCase {
    // Goes into the trace, so a failure tells which round it came from.
    const char* name;
    // Picks the setup, the expected texts and the delete call: true for the agent round, false for
    // the tool round.
    bool agent;
};

TEST_F(FlowEditorFixture, AgentAndToolNodesShowWhatTheyNameAndOpenIt)
{
    for (const ReferenceCase c : {ReferenceCase{"agent", true}, ReferenceCase{"tool", false}}) {
        SCOPED_TRACE(c.name);
        open();
        Uuid referenced;
        if (c.agent) {
            model::Agent agent = model::Agent::makeNew("Sorter");
            // The object output is what the detail label later shows as "Output: Object".
            agent.output = model::AgentOutputKind::object({});
            referenced = agent.id;
            state->setAgents({agent});
        } else {
            model::ToolDefinition tool;
            tool.name = "lookupOrder";
            referenced = tool.id;
            state->setTools({tool});
        }
        // The node is made from the id alone, so the name in the section has to come from the
        // agent or tool it refers to.
        const Uuid node =
            c.agent ? addNode(model::AgentNode{referenced}) : addNode(model::ToolNode{referenced});
        selectNode(node);
        FlowNodeDetails* section = inspector->nodeSection();
        EXPECT_EQ(section->titleLabel()->text(),
                  c.agent ? QStringLiteral("AGENT NODE") : QStringLiteral("TOOL NODE"));
        EXPECT_EQ(section->referenceNameLabel()->text(),
                  c.agent ? QStringLiteral("Sorter") : QStringLiteral("lookupOrder"));
        EXPECT_EQ(section->referenceDetailLabel()->text(),
                  c.agent ? QStringLiteral("Output: Object")
                          : QStringLiteral("Runs deterministically \u2014 mock data in Studio runs."));
        EXPECT_FALSE(section->deletedLabel()->isVisible());
        EXPECT_EQ(section->editReferenceButton()->text(),
                  c.agent ? QStringLiteral("Edit Agent\u2026") : QStringLiteral("Edit Tool\u2026"));

        // Gone: the red note, no way to open it, and the node can still be deleted.
        if (c.agent)
            state->deleteAgent(referenced);
        else
            state->deleteTool(referenced);
        settle();
        // Read through the section fetched before the deletion: the open section must change in
        // place, without the node being selected again.
        EXPECT_TRUE(section->deletedLabel()->isVisible());
        EXPECT_EQ(section->deletedLabel()->text(), c.agent ? QStringLiteral("This agent was deleted.")
                                                           : QStringLiteral("This tool was deleted."));
        EXPECT_FALSE(section->editReferenceButton()->isVisible());
        ASSERT_NE(section->deleteButton(), nullptr);
        // Each round opens its own window, so this one is closed before the next begins.
        window->closeApproved();
    }
}

TEST_F(FlowEditorFixture, EditAgentOpensTheAgentAndLeavesTheCanvasSelection)
{
    open();
    model::Agent agent = model::Agent::makeNew("Sorter");
    state->setAgents({agent});
    const Uuid node = addNode(model::AgentNode{agent.id});
    // Leaves nothing pending before the click, so that a pending checkpoint found afterwards could
    // only come from opening the agent.
    state->checkpoint();
    selectNode(node);
    const int steps = undoSteps();
    QTest::mouseClick(inspector->nodeSection()->editReferenceButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->selectedNavigatorItem(), NavigatorSelection::agent(agent.id));
    // The navigator's selection and the canvas's are separate: the first moves to the agent while
    // the second stays on the node.
    EXPECT_EQ(state->canvasSelection()->id, node);
    EXPECT_FALSE(state->isCheckpointPending());
    // Opening the agent only navigates, so it must add no undo step.
    EXPECT_EQ(undoSteps(), steps);
}

}  // namespace
}  // namespace lumisk::app::test
