// Refining an agent's instructions from the builder against the scripted stand-in model server: the
// rewrite is offered before anything changes, taken as one undo step or discarded, a server that is
// down or too slow gives its message and leaves the next try working, and a rewrite only ever reaches
// the agent it was made from.

#include <QLabel>
#include <QPushButton>

#include "AgentBuilderFixture.hpp"
#include "ui/BreakAnywhere.hpp"

namespace lumisk::app::test {
namespace {

using lumisk::test::ScriptedReply;

const char* const kRewrite =
    R"({"instructions":"Sort each ticket into one queue.","summary":"Made it specific."})";

class AgentRefinementTest : public AgentBuilderFixture {
protected:
    void SetUp() override
    {
        AgentBuilderFixture::SetUp();
        open();
        state->updateAgent(agentID, [](model::Agent& a) {
            a.instructions = "sort tickets";
            a.summary = "Routes support tickets";
        });
        state->checkpoint();
        page->flush();
    }

    // Presses "Refine Instructions" and waits until the refinement has ended.
    void refine()
    {
        QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
        ASSERT_TRUE(instructions->refineButton()->isEnabled());
        QTest::mouseClick(instructions->refineButton(), Qt::LeftButton);
        // While it runs: a spinner in place of the label, the button disabled, the text still editable.
        // A refused connection may have ended it by the time the click returns.
        if (finished.count() == 0) {
            EXPECT_TRUE(instructions->refinement().isRefining);
            EXPECT_FALSE(instructions->refineButton()->isEnabled());
            EXPECT_TRUE(instructions->refineButton()->text().isEmpty());
            EXPECT_FALSE(instructions->editor()->isReadOnly());
        }
        // The signal is what is waited for; the bound only keeps a hang from lasting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 180000));
        settle();
    }

    std::size_t chatRequests() const { return server.requests("/v1/chat/completions").size(); }
};

TEST_F(AgentRefinementTest, TheRewriteIsOfferedAndTakingItIsOneUndoStep)
{
    server.enqueue(ScriptedReply::text(kRewrite));
    const std::string before = stored();
    refine();
    ASSERT_TRUE(instructions->rewriteCard()->isVisible());
    EXPECT_EQ(instructions->rewriteSummary()->text(), QStringLiteral("Made it specific."));
    EXPECT_EQ(instructions->rewriteText()->text(), QStringLiteral("Sort each ticket into one queue."));
    EXPECT_TRUE(instructions->refineButton()->isEnabled());
    EXPECT_EQ(instructions->refineButton()->text(), QStringLiteral("Refine Instructions"));
    // Nothing changes until the rewrite is taken.
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(state->isCheckpointPending());
    // The model saw the agent's instructions as they were when the button was pressed.
    ASSERT_EQ(chatRequests(), 1u);
    EXPECT_NE(server.requests("/v1/chat/completions")[0].body.find("sort tickets"), std::string::npos);

    const int steps = undoSteps();
    click(instructions->useButton());
    EXPECT_EQ(agent().instructions, "Sort each ticket into one queue.");
    EXPECT_EQ(agent().summary, "Routes support tickets");  // the rewrite's summary goes nowhere
    EXPECT_FALSE(instructions->rewriteCard()->isVisible());
    EXPECT_EQ(instructions->editor()->toPlainText(), QStringLiteral("Sort each ticket into one queue."));
    expectOneStep(steps);
    undoInWindow();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(instructions->editor()->toPlainText(), QStringLiteral("sort tickets"));
}

TEST_F(AgentRefinementTest, DiscardingTheRewriteChangesNothing)
{
    server.enqueue(ScriptedReply::text(kRewrite));
    const std::string before = stored();
    const int steps = undoSteps();
    refine();
    click(instructions->discardButton());
    EXPECT_FALSE(instructions->rewriteCard()->isVisible());
    EXPECT_FALSE(instructions->refinement().offered.has_value());
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(state->isCheckpointPending());
    EXPECT_EQ(undoSteps(), steps);
}

TEST_F(AgentRefinementTest, PressingAgainTakesTheOfferAwayAtOnce)
{
    server.enqueue(ScriptedReply::text(kRewrite));
    refine();
    ASSERT_TRUE(instructions->rewriteCard()->isVisible());
    server.enqueue(ScriptedReply::httpStatus(503, R"({"error":{"message":"loading"}})"));
    QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
    click(instructions->refineButton());
    EXPECT_FALSE(instructions->rewriteCard()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    settle();
    // A failure after that leaves no card, only the error text.
    EXPECT_FALSE(instructions->rewriteCard()->isVisible());
    EXPECT_TRUE(instructions->errorLabel()->isVisible());
    EXPECT_TRUE(instructions->errorLabel()->plainText().startsWith(
        QStringLiteral("The model server at %1 answered 503").arg(QString::fromStdString(server.baseURL()))))
        << utf8(instructions->errorLabel()->plainText());
}

// A server that is down or stalls ends in its message beside the enabled button; the next press
// against a working server gives a rewrite. The API key appears in no message. Only the stalled
// reply is a matter of time, and it never comes: the working server's timeouts are roomy, so a busy
// machine's slow answers are no failures.
TEST_F(AgentRefinementTest, ADownOrSlowServerGivesItsMessageAndTheNextTryWorks)
{
    llm::ModelConfiguration roomy = configuration;
    roomy.connectTimeoutSeconds = 60;
    roomy.availabilityTimeoutSeconds = 60;
    roomy.idleTimeoutSeconds = 60;
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        QString messageStart;
    };
    const Case cases[] = {
        {"down",
         [&] {
             auto down = roomy;
             down.baseURL = lumisk::test::closedPortURL();
             useConfiguration(down);
         },
         QStringLiteral("On-device model unavailable \u2014 start the local model server to refine "
                        "instructions. Couldn't reach the model server at ")},
        {"slow",
         [&] {
             auto impatient = roomy;
             impatient.idleTimeoutSeconds = 1;
             useConfiguration(impatient);
             // Held until the server stops at the end of the test.
             auto stalled = ScriptedReply::text(kRewrite);
             stalled.delaySeconds = 3600;
             server.enqueue(stalled);
         },
         QStringLiteral("The model server at ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = stored();
        c.breakIt();
        refine();
        const QString message = instructions->errorLabel()->plainText();
        EXPECT_TRUE(message.startsWith(c.messageStart)) << utf8(message);
        EXPECT_TRUE(instructions->errorLabel()->isVisible());
        EXPECT_FALSE(message.contains(QString::fromLatin1(lumisk::test::kTestApiKey)));
        EXPECT_FALSE(instructions->rewriteCard()->isVisible());
        EXPECT_TRUE(instructions->refineButton()->isEnabled());
        EXPECT_EQ(stored(), before);

        useConfiguration(roomy);
        server.enqueue(ScriptedReply::text(kRewrite));
        refine();
        EXPECT_FALSE(instructions->errorLabel()->isVisible());
        EXPECT_TRUE(instructions->rewriteCard()->isVisible());
        click(instructions->discardButton());
    }
}

// The rewrite stays with the agent it was made from: another agent shown meanwhile gets no card, and
// taking the rewrite later changes only the agent it belongs to.
TEST_F(AgentRefinementTest, ARewriteNeverReachesAnotherAgent)
{
    auto reply = ScriptedReply::text(kRewrite);
    reply.delaySeconds = 1;  // still on its way while the other agent is shown
    server.enqueue(reply);
    QSignalSpy finished(instructions, &AgentInstructionsSection::refinementFinished);
    QTest::mouseClick(instructions->refineButton(), Qt::LeftButton);
    const Uuid other = state->addAgent();  // selected: the page now shows it
    state->updateAgent(other, [](model::Agent& a) { a.instructions = "other words"; });
    settle();
    page->flush();
    ASSERT_EQ(page->agentID(), other);
    EXPECT_FALSE(instructions->refinement().isRefining);
    EXPECT_TRUE(instructions->refineButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    settle();
    EXPECT_FALSE(instructions->rewriteCard()->isVisible());
    EXPECT_EQ(state->agent(other)->instructions, "other words");

    state->selectItem(model::NavigatorSelection::agent(agentID));
    settle();
    page->flush();
    ASSERT_TRUE(instructions->rewriteCard()->isVisible());
    click(instructions->useButton());
    EXPECT_EQ(agent().instructions, "Sort each ticket into one queue.");
    EXPECT_EQ(state->agent(other)->instructions, "other words");
}

TEST_F(AgentRefinementTest, ARewriteForAnAgentDeletedMeanwhileIsDropped)
{
    auto reply = ScriptedReply::text(kRewrite);
    reply.delaySeconds = 1;
    server.enqueue(reply);
    AgentBuilderView lone(state, agentID);
    QSignalSpy finished(lone.instructions(), &AgentInstructionsSection::refinementFinished);
    QTest::mouseClick(lone.instructions()->refineButton(), Qt::LeftButton);
    state->deleteAgent(agentID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 30000));
    lone.flush();
    EXPECT_TRUE(lone.isShowingNotFound());
    EXPECT_FALSE(lone.instructions()->refinement().offered.has_value());
    EXPECT_FALSE(lone.instructions()->refinement().isRefining);
}

}  // namespace
}  // namespace lumisk::app::test
