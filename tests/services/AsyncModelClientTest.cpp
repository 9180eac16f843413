// The awaitable wrappers run the blocking calls off the GUI thread and resume on it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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
    server.enqueue(ScriptedReply::tools({{"c1", "where", "{}"}}));
    server.enqueue(ScriptedReply::text("done"));
    llm::ModelTool tool{"where", "", wire::Object{}, [&](const wire::Value&) -> Result<std::string> {
                            handlerThread = QThread::currentThread();
                            return std::string("here");
                        }};

    std::vector<llm::ModelTool> tools{tool};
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
                EXPECT_EQ(QThread::currentThread(), context.thread());
                seen.push_back(d.text);
            });
        EXPECT_TRUE(outcome);
        co_return seen;
    };
    EXPECT_EQ(wait(task()), (std::vector<std::string>{"a ", "b ", "c ", "d"}));
}

TEST_F(AsyncModelClientTest, ACancelEndsTheAwaitedCall)
{
    ScriptedReply never = ScriptedReply::keepAliveOnly();
    server.enqueue(never);
    const CancelToken cancel = CancelToken::make();
    QTimer::singleShot(200, [cancel] { cancel.cancel(); });
    auto outcome = wait(async.streamResponse("", "x", nullptr, {}, cancel));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().category(), Error::Category::cancelled);
}

TEST_F(AsyncModelClientTest, ErrorsComeBackAsValues)
{
    server.enqueue(ScriptedReply::httpStatus(500, R"({"error":{"message":"boom"}})"));
    auto answer = wait(async.respond("", "x"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "The model server answered 500 Internal Server Error: boom");

    auto availability = wait(async.availability());
    EXPECT_TRUE(availability.isAvailable());
    EXPECT_TRUE(wait(async.prewarm("i")));
}

}  // namespace
}  // namespace lumisk::services
