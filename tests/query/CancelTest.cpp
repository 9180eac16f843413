// Cancelling the index operations that talk to the model while their request hangs (a server that
// sends only keep-alives): the request ends, the model pool goes idle, the busy flag is cleared and
// nothing of the cancellation lands in the project as a model failure.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "PlaygroundFixture.hpp"
#include "model/ModelRequests.hpp"
#include "query/Evaluation.hpp"
#include "query/Playground.hpp"
#include "query/TestQuestions.hpp"
#include "query/WarmUp.hpp"

namespace lumisk::query {
namespace {

using namespace std::chrono_literals;
using model::ModelOperation;
using model::RAGIndex;
using test::ScriptedReply;
using testing::chunkOf;

class CancelTest : public testing::DocumentFixture {
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        addSource({chunkOf("bananas grow in tropical climates", {"Fruit", "Banana"}),
                   chunkOf("apples grow in cool climates", {"Fruit", "Apple"})});
        changeSettings([](model::BuildSettings& s) {
            s.index = model::IndexKind::keyword;
            s.transform = model::QueryTransform::direct;
        });
        setQuestion("Where do bananas grow?");
    }

    const RAGIndex& index() const { return state.selectedIndex(); }
};

TEST_F(CancelTest, CancelledOperationEndsItsRequestAndRecordsNoFailure)
{
    struct Case {
        const char* name;
        ModelOperation operation;
        model::QueryTransform transform;
        std::function<QCoro::Task<>(model::AppState&)> start;
        std::function<void(const RAGIndex&)> expectNothingRecorded;
    };
    const auto noAnswer = [](const RAGIndex& index) {
        EXPECT_FALSE(index.isAsking);
        EXPECT_FALSE(index.playgroundResult);  // not "… failed to answer: … cancelled"
        EXPECT_TRUE(index.currentVariant().recordedLatencies.empty());
    };
    const Case cases[] = {
        {"playground question", ModelOperation::playgroundQuestion, model::QueryTransform::direct,
         startPlaygroundQuery, noAnswer},
        {"agentic playground question", ModelOperation::playgroundQuestion, model::QueryTransform::tool,
         startPlaygroundQuery, noAnswer},
        {"warm-up", ModelOperation::warmUp, model::QueryTransform::direct, startWarmUp,
         [](const RAGIndex& index) {
             EXPECT_FALSE(index.isWarmingUp);
             EXPECT_FALSE(index.warmUpStatus);  // not "Warm-up failed: … cancelled"
         }},
        {"evaluation", ModelOperation::evaluation, model::QueryTransform::rewrite, startEvaluation,
         [](const RAGIndex& index) {
             EXPECT_FALSE(index.isEvaluating);
             EXPECT_FALSE(index.evaluateProgress);
             ASSERT_EQ(index.testQuestions.size(), 1u);
             EXPECT_EQ(index.testQuestions[0].status, model::QuestionStatus::notEvaluated);
             EXPECT_FALSE(index.currentVariant().recallAt5);
             EXPECT_FALSE(index.currentVariant().mrr);
         }},
        {"test-question drafting", ModelOperation::testQuestionDrafting, model::QueryTransform::direct,
         [](model::AppState& s) { return startDraftingTestQuestions(s, 5); },
         [](const RAGIndex& index) {
             EXPECT_FALSE(index.isDrafting);
             EXPECT_FALSE(index.draftProgress);
             EXPECT_EQ(index.testQuestions.size(), 1u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changeSettings([&](model::BuildSettings& s) { s.transform = c.transform; });
        state.updateSelectedIndex([](RAGIndex& index) {
            index.testQuestions.clear();
            model::TestQuestion question;
            question.question = "Where do bananas grow?";
            question.expectedBreadcrumb = {"Fruit", "Banana"};
            index.testQuestions.push_back(question);
        });
        // A server of its own per case: the keep-alives it doesn't take go with it.
        test::StandInModelServer hanging;
        for (int i = 0; i < 3; ++i) hanging.enqueue(ScriptedReply::keepAliveOnly());
        useConfiguration(test::standInConfiguration(hanging));
        const auto chats = [&] { return hanging.requests("/v1/chat/completions"); };

        auto done = test::whenDone(c.start(state));
        ASSERT_TRUE(test::holdsWithin(10s, [&] { return !chats().empty(); }));
        EXPECT_FALSE(*done);  // hanging on the keep-alives
        state.modelRequests().cancel(c.operation, index().id);

        EXPECT_TRUE(test::holdsWithin(10s, [&] { return *done; }));
        EXPECT_TRUE(
            test::holdsWithin(10s, [] { return services::modelThreadPool()->activeThreadCount() == 0; }));
        EXPECT_EQ(chats().size(), 1u);  // nothing more was asked
        c.expectNothingRecorded(index());
        useConfiguration(test::standInConfiguration(server));
    }
}

TEST_F(CancelTest, ANewQuestionAfterACancelAsksAgainAndOverlappingQuestionsAreKept)
{
    // Questions may overlap: a second doesn't cancel the first, and both land.
    auto slow = ScriptedReply::text("First.");
    slow.delaySeconds = 0.3;
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text("Second."));
    auto first = test::whenDone(startPlaygroundQuery(state));
    test::wait(startPlaygroundQuery(state));
    ASSERT_TRUE(test::holdsWithin(10s, [&] { return *first; }));
    EXPECT_EQ(index().currentVariant().recordedLatencies.size(), 2u);

    // A question started after a cancel gets a fresh token and answers.
    state.modelRequests().cancel(ModelOperation::playgroundQuestion, index().id);
    server.enqueue(ScriptedReply::text("Third."));
    test::wait(startPlaygroundQuery(state));
    ASSERT_TRUE(index().playgroundResult);
    EXPECT_EQ(index().playgroundResult->answer, "Third.");
}

}  // namespace
}  // namespace lumisk::query
