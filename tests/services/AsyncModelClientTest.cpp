// The awaitable wrappers run the blocking calls off the GUI thread and resume on it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "services/AsyncModelClient.hpp"
#include "support/Await.hpp"
#include "support/StandInModelServer.hpp"

namespace lumisk::services {
namespace {

using test::ScriptedReply;

using test::wait;

class AsyncModelClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt allows one application object per process, so an existing one is kept. argc and argv
        // are static because QCoreApplication holds on to them for as long as it lives.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "knowledge_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);  // lives for the whole program, as an application does
        }
    }

    test::StandInModelServer server;
    AsyncModelClient async{std::make_shared<llm::ModelClient>(test::standInConfiguration(server))};
};

TEST_F(AsyncModelClientTest, RunsOffTheGuiThreadAndResumesOnIt)
{
    QThread* gui = QThread::currentThread();
    QThread* handlerThread = nullptr;
    // Two scripted replies make one exchange: the first asks for the tool, which runs the handler,
    // and the second ends the call with the text the task returns.
    server.enqueue(ScriptedReply::tools({{"c1", "where", "{}"}}));
    server.enqueue(ScriptedReply::text("done"));
    llm::ModelTool tool{"where", "", wire::Object{}, [&](const wire::Value&) -> Result<std::string> {
                            handlerThread = QThread::currentThread();
                            return std::string("here");
                        }};

    std::vector<llm::ModelTool> tools{tool};
    // The coroutine reaches its captures through the closure, so the closure is a named local that
    // outlives the wait; a temporary could be gone by the time the task resumes.
    auto task = [&]() -> QCoro::Task<std::string> {
        auto outcome = co_await async.respondWithTools(std::string(), std::string("x"), tools);
        EXPECT_EQ(QThread::currentThread(), gui);
        co_return outcome ? outcome->content : outcome.error().message();
    };
    EXPECT_EQ(wait(task()), "done");
    ASSERT_NE(handlerThread, nullptr);
    EXPECT_NE(handlerThread, gui);
}

TEST_F(AsyncModelClientTest, StepsArriveInOrderBeforeTheTaskResumes)
{
    server.enqueue(ScriptedReply::text("a b c d"));
    QObject context;
    std::vector<std::string> seen;
    auto task = [&]() -> QCoro::Task<std::vector<std::string>> {
        auto outcome =
            co_await async.streamResponse("", "x", &context, [&](const AsyncModelClient::StreamDelta& d) {
                // Steps run on the context's thread, here the test's own, so the vector needs no
                // lock.
                EXPECT_EQ(QThread::currentThread(), context.thread());
                seen.push_back(d.text);
            });
        EXPECT_TRUE(outcome);
        // The vector is copied out right at resumption, so a step delivered later would be missing
        // from the result.
        co_return seen;
    };
    EXPECT_EQ(wait(task()), (std::vector<std::string>{"a ", "b ", "c ", "d"}));
}

TEST_F(AsyncModelClientTest, ACancelEndsTheAwaitedCall)
{
    ScriptedReply never = ScriptedReply::keepAliveOnly();
    server.enqueue(never);
    const CancelToken cancel = CancelToken::make();
    // Cancelled once the server has the call: looked for while the call is awaited.
    QTimer whenAsked;
    // Polling every 5 ms makes the cancel hit a call the server already holds, not one that has
    // yet to start.
    whenAsked.callOnTimeout([&] {
        if (!server.requests("/v1/chat/completions").empty()) cancel.cancel();
    });
    whenAsked.start(5);
    auto outcome = wait(async.streamResponse("", "x", nullptr, {}, cancel));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().category(), Error::Category::cancelled);
}

TEST_F(AsyncModelClientTest, ACancelEndsTheRunningCallsOfAFullPoolAndTheOnesQueuedBehindThem)
{
    // Every thread of the pool hangs on keep-alives and one more call waits for a thread; one
    // cancel ends them all, and the waiting one never reaches the server.
    struct Case {
        const char* name;
        ScriptedReply hanging;
    };
    const Case cases[] = {
        {"keep-alives", ScriptedReply::keepAliveOnly()},
        {"endless text", ScriptedReply::endless()},
    };
    constexpr int threads = 2;
    static QThreadPool* const pool = makeLastingPool(threads);  // as the model pool: never deleted
    const AsyncModelClient busy(std::make_shared<llm::ModelClient>(test::standInConfiguration(server)), pool);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one server, so the request count has to start again from zero.
        server.clearRequests();
        for (int i = 0; i < threads; ++i) server.enqueue(c.hanging);
        const CancelToken cancel = CancelToken::make();
        // Shared ownership keeps the slots alive for the coroutines even if an assertion leaves
        // the test early. A slot stays empty both before its call ends and after a success, so
        // only a real cancel passes the check below.
        auto outcomes = std::make_shared<std::vector<std::optional<Error::Category>>>(threads + 1);
        std::vector<std::shared_ptr<bool>> done;
        // With 2 threads this starts 3 calls. The lambda captures nothing and takes what it needs
        // as parameters, which live in the coroutine's frame after the temporary closure is gone.
        for (int i = 0; i < threads + 1; ++i)
            done.push_back(test::whenDone([](const AsyncModelClient& client, CancelToken token, auto outcomes,
                                             int slot) -> QCoro::Task<> {
                auto outcome = co_await client.respond("", "x", std::move(token));
                (*outcomes)[static_cast<std::size_t>(slot)] =
                    outcome ? std::nullopt : std::optional(outcome.error().category());
            }(busy, cancel, outcomes, i)));
        // Cancelling before both requests arrive would not test running calls.
        ASSERT_TRUE(test::holdsWithin(std::chrono::seconds(10), [&] {
            return server.requests("/v1/chat/completions").size() == static_cast<std::size_t>(threads);
        }));
        EXPECT_EQ(pool->activeThreadCount(), threads);

        cancel.cancel();
        for (const auto& flag : done)
            EXPECT_TRUE(test::holdsWithin(std::chrono::seconds(10), [&] { return *flag; }));
        for (const auto& outcome : *outcomes) EXPECT_EQ(outcome, Error::Category::cancelled);
        // Still 2 requests for 3 calls: the queued one ended without being sent.
        EXPECT_EQ(server.requests("/v1/chat/completions").size(), static_cast<std::size_t>(threads));
        // The pool outlives the loop pass, so the next case needs both threads free again.
        EXPECT_TRUE(
            test::holdsWithin(std::chrono::seconds(10), [&] { return pool->activeThreadCount() == 0; }));
    }
}

TEST_F(AsyncModelClientTest, ErrorsComeBackAsValues)
{
    server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"boom"}})"));
    auto answer = wait(async.respond("", "x"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "The model server at " + server.baseURL() + " answered 500 Internal Server Error: boom");

    // The failed call leaves the client usable.
    auto availability = wait(async.availability());
    EXPECT_TRUE(availability.isAvailable());
    EXPECT_TRUE(wait(async.prewarm("i")));
}

// A pool job's result reaches the awaiter moved, never copied: a run's result may hold a reply of
// tens of megabytes, and a copy would be made on the GUI thread.
TEST_F(AsyncModelClientTest, APoolJobsResultComesBackWithoutACopy)
{
    struct Counted {
        // Copies share one counter, so a copy made anywhere on the way shows in the final object:
        // one copy would read 1. A move hands the pointer on and leaves the count alone.
        std::shared_ptr<int> copies = std::make_shared<int>(0);
        Counted() = default;
        Counted(const Counted& other) : copies(other.copies) { ++*copies; }
        Counted(Counted&&) noexcept = default;
        // With copy assignment deleted, a path that assigns by copy would not compile.
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) noexcept = default;
    };
    const Counted result = wait(runOnPool(modelThreadPool(), [] { return Counted(); }));
    EXPECT_EQ(*result.copies, 0);
}

}  // namespace
}  // namespace lumisk::services
