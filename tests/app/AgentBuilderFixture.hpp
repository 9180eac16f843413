#pragma once
// A project window showing a new agent in the agent builder, the stand-in model server the builder's
// refinement talks to, and the helpers the builder's tests share.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <optional>

#include "ShellFixture.hpp"
#include "lumisk/wire/Json.hpp"
#include "model/ProjectFile.hpp"
#include "screens/agents/AgentBuilderView.hpp"
#include "screens/agents/AgentDiagramView.hpp"
#include "screens/agents/AgentInstructionsSection.hpp"
#include "screens/agents/AgentSections.hpp"
#include "services/ModelAccess.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::app::test {

using model::AppState;
using namespace lumisk::screens;

class AgentBuilderFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        useConfiguration(configuration);
    }

    void TearDown() override
    {
        client.reset();
        ShellFixture::TearDown();
    }

    // A window showing a new agent in the builder, with an undo baseline after it.
    void open()
    {
        window = newWindow();
        state = window->appState();
        agentID = state->addAgent();
        state->checkpoint();
        settle();
        page = qobject_cast<AgentBuilderView*>(window->content()->detail());
        ASSERT_NE(page, nullptr);
        instructions = page->instructions();
    }

    void useConfiguration(llm::ModelConfiguration chosen)
    {
        client.reset();
        client.emplace(std::move(chosen));
    }

    const model::Agent& agent() const { return *state->agent(agentID); }
    int undoSteps() const { return state->undoManager()->count(); }
    std::string stored() const { return wire::toJson(model::encodeProject(state->makeSnapshot())); }

    void click(QAbstractButton* button)
    {
        ASSERT_TRUE(button->isVisible()) << utf8(button->text());
        ASSERT_TRUE(button->isEnabled()) << utf8(button->text());
        // A check box takes clicks on its box and label only, at its left end.
        const QPoint at =
            qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
        settle();
    }

    // Types into a field as a user does, after selecting everything in it.
    void typeInto(QWidget* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        settle();
    }

    // Waits for the burst's checkpoint: it is one more undo step.
    void expectOneStep(int stepsBefore)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return undoSteps() == stepsBefore + 1; }, 5000))
            << undoSteps() << " steps, not " << stepsBefore + 1;
    }

    // Ctrl+Z in the window: the document's undo.
    void undoInWindow()
    {
        QWidget* focused = QApplication::focusWidget();
        focus(window);
        QTest::keyClick(focused && window->isAncestorOf(focused) ? focused : window, Qt::Key_Z,
                        Qt::ControlModifier);
        settle();
        page->flush();
    }

    lumisk::test::StandInModelServer server;
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    std::optional<services::ScopedModelClient> client;
    ProjectWindow* window = nullptr;
    AppState* state = nullptr;
    Uuid agentID;
    AgentBuilderView* page = nullptr;
    AgentInstructionsSection* instructions = nullptr;
};

}  // namespace lumisk::app::test
