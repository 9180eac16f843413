// The Build menu reaches each operation of the focused document: build, warm-up, playground
// question, drafting, evaluation and variant duplication, against the scripted stand-in server.

#include <QAction>

#include "ShellFixture.hpp"
#include "knowledge/SourceOperations.hpp"
#include "services/ModelAccess.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::app::test {
namespace {

using model::RAGIndex;

// Each test starts with one pasted source already built: SetUp() saves the text, which sets off a
// build by itself, and returns only when that build has a finish time. Tests can therefore read
// lastBuildFinishedAt without checking it first.
class OperationsFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(server.listening());
        // The client is made from a finished configuration, so the embedding model for "en" has to
        // be entered before the next line.
        configuration.embeddingModelsByLanguage = {{"en", "embed-en"}};
        client = std::make_unique<services::ScopedModelClient>(configuration);
        window = newWindow();
        state = window->appState();
        (void)knowledge::savePastedText(
            *state, "Battery", "# Battery\n\nLow Power Mode reduces battery drain by dimming the screen.",
            std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(state->project().lastBuildFinishedAt.has_value(), 10000);
    }

    void TearDown() override
    {
        // The base closes down first, so the client is still there while the shell goes away.
        ShellFixture::TearDown();
        client.reset();
    }

    // Declared before configuration, whose initializer reads it. Members are destroyed in reverse
    // order, so the server also outlasts the client.
    lumisk::test::StandInModelServer server;
    llm::ModelConfiguration configuration = lumisk::test::standInConfiguration(server);
    std::unique_ptr<services::ScopedModelClient> client;
    ProjectWindow* window = nullptr;
    model::AppState* state = nullptr;
};

TEST_F(OperationsFixture, BuildMenuItemsRunTheirOperations)
{
    AppCommands& commands = *studio->commands();

    // Build re-reads the pasted source and records a new build.
    const double firstBuild = state->project().lastBuildFinishedAt->secondsSinceReferenceDate;
    // Lets the clock move on, so that the second build's finish time can be strictly greater than
    // the first.
    QTest::qWait(20);
    QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(state->project().lastBuildFinishedAt->secondsSinceReferenceDate > firstBuild,
                             10000);
    EXPECT_EQ(state->project().lastBuiltDescription, "Build Succeeded");

    commands.duplicateVariantAction()->trigger();
    ASSERT_EQ(state->selectedIndex().variants.size(), 2u);
    EXPECT_EQ(state->currentVariant().name, "Default copy");

    commands.warmUpAction()->trigger();
    // The flag is up as soon as trigger() returns, so no wait is needed before checking it or the
    // disabled action.
    EXPECT_TRUE(state->selectedIndex().isWarmingUp);
    EXPECT_FALSE(commands.warmUpAction()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!state->selectedIndex().isWarmingUp, 10000);
    ASSERT_TRUE(state->selectedIndex().warmUpStatus.has_value());
    // rfind() from position 0 can match only at the start; the rest of the status holds a time
    // that varies.
    EXPECT_EQ(state->selectedIndex().warmUpStatus->rfind("Model warmed up in ", 0), 0u)
        << *state->selectedIndex().warmUpStatus;

    state->setSelectedIndexField(&RAGIndex::playgroundQuestion, std::string("What reduces battery drain?"));
    ASSERT_TRUE(commands.runPlaygroundQueryAction()->isEnabled());
    commands.runPlaygroundQueryAction()->trigger();
    EXPECT_TRUE(state->selectedIndex().isAsking);
    QTRY_VERIFY_WITH_TIMEOUT(state->selectedIndex().playgroundResult.has_value(), 10000);

    commands.draftTestQuestionsAction()->trigger();
    // Both conditions are awaited because front() below needs a question to exist.
    QTRY_VERIFY_WITH_TIMEOUT(
        !state->selectedIndex().isDrafting && !state->selectedIndex().testQuestions.empty(), 10000);
    EXPECT_TRUE(state->selectedIndex().testQuestions.front().isDrafted);

    // Evaluation comes after drafting, so there are test questions for it to run on.
    ASSERT_TRUE(commands.runEvaluationAction()->isEnabled());
    commands.runEvaluationAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(state->currentVariant().recallAt5.has_value(), 10000);
    EXPECT_FALSE(state->selectedIndex().isEvaluating);
}

}  // namespace
}  // namespace lumisk::app::test
