// Cancelling an agent's model requests while they hang (a server that sends only keep-alives), by its
// operation or by the window's state ending: the request ends, the model pool goes idle, and the run
// hands back nothing, so no "model failed" text reaches the screen or the agent.
#include <chrono>
#include <functional>
#include <memory>

#include "AgentFixture.hpp"
#include "agents/AgentRunner.hpp"
#include "agents/InstructionRefiner.hpp"
#include "model/AppState.hpp"

namespace lumisk::agents {
namespace {

using namespace std::chrono_literals;
using model::ModelOperation;
using test::ScriptedReply;
namespace Refiner = AgentInstructionRefiner;

// Awaits the task; the flag says whether it handed anything back.
template <class T>
QCoro::Task<> note(QCoro::Task<std::optional<T>> task, std::shared_ptr<std::optional<bool>> handedBack)
{
    const auto outcome = co_await std::move(task);
    *handedBack = outcome.has_value();
}

class CancelTest : public testing::AgentFixture {};

TEST_F(CancelTest, CancelledRunsEndTheirRequestAndHandBackNothing)
{
    struct Case {
        const char* name;
        ModelOperation operation;
        std::function<QCoro::Task<>(model::AppState&, Uuid, std::shared_ptr<std::optional<bool>>)> start;
    };
    const Case cases[] = {
        {"agent run", ModelOperation::agentRun,
         [](model::AppState& state, Uuid id, auto handedBack) {
             return note(runAgent(state, id, "go"), handedBack);
         }},
        {"instruction refinement", ModelOperation::instructionRefinement,
         [](model::AppState& state, Uuid id, auto handedBack) {
             return note(Refiner::refine(state, id), handedBack);
         }},
    };
    enum class Ending { cancel, windowCloses };
    for (const Case& c : cases) {
        for (const Ending ending : {Ending::cancel, Ending::windowCloses}) {
            SCOPED_TRACE(std::string(c.name) +
                         (ending == Ending::cancel ? ", cancelled" : ", window closed"));
            server.clearRequests();
            server.enqueue(ScriptedReply::keepAliveOnly());
            auto state = std::make_unique<model::AppState>();
            const Uuid id = state->addAgent();
            auto handedBack = std::make_shared<std::optional<bool>>();
            auto done = test::whenDone(c.start(*state, id, handedBack));
            ASSERT_TRUE(test::holdsWithin(10s, [&] { return !chats().empty(); }));
            EXPECT_FALSE(*done);  // hanging on the keep-alives

            if (ending == Ending::cancel)
                state->modelRequests().cancel(c.operation, id);
            else
                state.reset();

            EXPECT_TRUE(test::holdsWithin(10s, [&] { return *done; }));
            EXPECT_TRUE(
                test::holdsWithin(10s, [] { return services::modelThreadPool()->activeThreadCount() == 0; }));
            EXPECT_EQ(*handedBack, std::optional<bool>(false));  // no "failed: … cancelled" result
            EXPECT_EQ(chats().size(), 1u);
        }
    }
}

}  // namespace
}  // namespace lumisk::agents
