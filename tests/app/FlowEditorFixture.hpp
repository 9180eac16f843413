#pragma once
// A project window showing a new flow in its editor, and the helpers the flow editor's tests share.

#include <QLineEdit>

#include "ShellFixture.hpp"
#include "flows/FlowEditing.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/ProjectFile.hpp"
#include "screens/flows/FlowDetailsView.hpp"
#include "screens/flows/FlowEditorView.hpp"
#include "screens/flows/FlowNodeDetails.hpp"

namespace lumisk::app::test {

using model::AppState;
using model::FlowKind;
using model::NavigatorSelection;
using namespace lumisk::screens;

inline std::string storedFlowProject(const AppState& state)
{
    return wire::toJson(model::encodeProject(state.makeSnapshot()));
}

class FlowEditorFixture : public ShellFixture {
protected:
    // A window showing a new flow (Start only) in its editor, with an undo baseline after it.
    void open()
    {
        window = newWindow();
        state = window->appState();
        flowID = state->addFlow();
        state->checkpoint();
        settle();
        editor = qobject_cast<FlowEditorView*>(window->content()->detail());
        ASSERT_NE(editor, nullptr);
        inspector = editor->inspector();
    }

    const model::Flow& flow() const { return *state->flow(flowID); }
    int undoSteps() const { return state->undoManager()->count(); }
    Uuid startID() const { return flow().startNode()->id; }

    // Waits for the burst's checkpoint, then Ctrl+Z in the window puts back exactly `before`.
    void expectOneStepUndone(const std::string& before, int steps)
    {
        QTRY_COMPARE(undoSteps(), steps + 1);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(storedFlowProject(*state), before);
        EXPECT_EQ(undoSteps(), steps);
        settle();
    }

    Uuid addNode(model::FlowNodeKind kind)
    {
        flows::addNode(*state, std::move(kind), flowID, {300, 160});
        return flow().nodes.back().id;
    }

    void selectNode(const Uuid& id)
    {
        state->setCanvasSelection(model::CanvasSelection{model::CanvasSelection::Case::node, id});
        settle();
        ASSERT_NE(inspector->nodeSection(), nullptr);
    }

    static void typeInto(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    Uuid flowID;
    FlowEditorView* editor = nullptr;
    FlowDetailsView* inspector = nullptr;
};

}  // namespace lumisk::app::test
