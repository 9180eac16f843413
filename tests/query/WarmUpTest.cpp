// Warm-up of the answering model: its status lines, its requests, and where it writes.
#include <gtest/gtest.h>

#include "PlaygroundFixture.hpp"
#include "query/ContextPacking.hpp"
#include "query/WarmUp.hpp"

namespace lumisk::query {
namespace {

using test::pollUntil;
using test::ScriptedReply;
using testing::messageOf;
using testing::wait;

// Checks the status texts by themselves, then runs warm-ups against the scripted server. A warm-up
// raises isWarmingUp and clears the old status, sends a prewarm request and then a probe, and ends
// by writing a success, failure or unavailable status to the index it started on. A run that
// reaches the server therefore needs two queued replies, in that order.
TEST(WarmUpStatusTest, SecondsWithOneDecimal)
{
    struct Case {
        double seconds;
        const char* shown;
    };
    // The seconds are rounded, not cut: 0.96 shows as 1.0 and 0.04 as 0.0.
    for (const Case& c : std::vector<Case>{{2.31, "2.3"}, {0.96, "1.0"}, {0.04, "0.0"}, {12.0, "12.0"}})
        EXPECT_EQ(warmedUpStatus(c.seconds), std::string("Model warmed up in ") + c.shown +
                                                 "s — the next question should start answering sooner.");
    EXPECT_EQ(warmUpFailedStatus("boom"), "Warm-up failed: boom");
}

class WarmUpTest : public testing::DocumentFixture {
protected:
    // Follows the selection, so in the last test it returns the newly added index once that is
    // selected.
    const model::RAGIndex& index() const { return state.selectedIndex(); }
};

TEST_F(WarmUpTest, PrewarmsThenProbesWithTheAnsweringInstructions)
{
    // An old status is put in place so that its clearing at the start can be seen.
    state.updateSelectedIndex([](model::RAGIndex& i) { i.warmUpStatus = "old"; });
    server.enqueue(ScriptedReply::text("O"));
    auto probe = ScriptedReply::text("OK");
    probe.delaySeconds = 0.2;
    server.enqueue(probe);

    auto task = startWarmUp(state);
    // Both changes are made before startWarmUp returns, which lets the second call see that a run
    // is under way.
    EXPECT_TRUE(index().isWarmingUp);
    EXPECT_FALSE(index().warmUpStatus);
    warmUpModel(state);  // dropped while one runs
    wait(std::move(task));

    EXPECT_FALSE(index().isWarmingUp);
    ASSERT_TRUE(index().warmUpStatus);
    const std::string status = *index().warmUpStatus;
    EXPECT_EQ(status.rfind("Model warmed up in ", 0), 0u) << status;
    EXPECT_TRUE(status.ends_with("s — the next question should start answering sooner.")) << status;

    const auto requests = chatRequests();
    // Two requests belong to one run; four would mean that the second call wasn't dropped.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(messageOf(requests[0], "system"), answerInstructions);
    EXPECT_EQ(messageOf(requests[1], "system"), answerInstructions);
    EXPECT_EQ(messageOf(requests[1], "user"), kWarmUpProbePrompt);
    EXPECT_FALSE(state.isCheckpointPending());
}

TEST_F(WarmUpTest, UnavailableServerAndFailedProbe)
{
    // The prewarm gets a good reply, so the 503 meets the probe.
    server.enqueue(ScriptedReply::text("O"));
    server.enqueue(ScriptedReply::httpStatus(503, R"({"error":{"message":"loading"}})"));
    wait(startWarmUp(state));
    ASSERT_TRUE(index().warmUpStatus);
    EXPECT_EQ(index().warmUpStatus->rfind(
                  "Warm-up failed: The model server at " + server.baseURL() + " answered 503", 0),
              0u)
        << *index().warmUpStatus;

    // Forgets the first run's requests, so the empty list at the end speaks for the unreachable
    // run alone.
    server.clearRequests();
    useUnreachableServer();
    wait(startWarmUp(state));
    EXPECT_EQ(index().warmUpStatus, std::string(kWarmUpUnavailableStatus));
    EXPECT_FALSE(index().isWarmingUp);
    EXPECT_TRUE(chatRequests().empty());
}

TEST_F(WarmUpTest, StatusLandsOnTheIndexThatStartedIt)
{
    const Uuid started = index().id;
    auto probe = ScriptedReply::text("OK");
    probe.waitsForRelease = true;
    server.enqueue(ScriptedReply::text("O"));
    server.enqueue(probe);

    // Another index is selected while the server holds the probe.
    auto task = startWarmUp(state);
    // Two requests mean the probe has reached the server, so the switch surely happens in the
    // middle of the run.
    pollUntil([&] { return chatRequests().size() == 2; });
    state.addRAGIndex();
    server.release();
    wait(std::move(task));

    EXPECT_NE(index().id, started);
    EXPECT_FALSE(index().warmUpStatus);
    EXPECT_FALSE(index().isWarmingUp);
    ASSERT_TRUE(state.ragIndex(started));
    EXPECT_FALSE(state.ragIndex(started)->isWarmingUp);
    EXPECT_TRUE(state.ragIndex(started)->warmUpStatus);
}

}  // namespace
}  // namespace lumisk::query
