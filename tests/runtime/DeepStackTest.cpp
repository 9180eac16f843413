// Work that nests deeper than an ordinary stack holds gets a thread with a stack of its own; when the
// system refuses that thread (a per-user limit on threads), a caller whose own stack holds the nesting
// does the work itself, and one whose stack doesn't is told the real cause.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lumisk/core/DeepStack.hpp"
#include "lumisk/wire/WireCoding.hpp"

namespace lumisk {
namespace {

using wire::WireFlowDestination;
using wire::WireFlowRouting;

// A run request whose flow is a chain of `steps` agents: it nests about four levels a step.
wire::WireFlowRunRequest chainOf(std::size_t steps)
{
    WireFlowDestination destination{WireFlowDestination::End{"done", true}};
    for (std::size_t i = 0; i < steps; ++i) {
        WireFlowDestination::Agent step;
        step.agent.name = "Agent " + std::to_string(i);
        *step.next = WireFlowRouting{WireFlowRouting::Single{std::move(destination)}};
        destination = WireFlowDestination{std::move(step)};
    }
    wire::WireFlowRunRequest request;
    request.flow.name = "Chain";
    request.flow.routing = WireFlowRouting{WireFlowRouting::Single{std::move(destination)}};
    request.inputJSON = R"("hello")";
    return request;
}

// Runs `work` on a thread whose whole stack is `bytes`, as a small worker thread of a program is.
void onStackOf(std::size_t bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

TEST(DeepStack, ARefusedThreadLeavesTheWorkToACallerWhoseStackHoldsIt)
{
    // 300 agents nest over 1,200 levels: past what runs on the caller's stack unasked.
    const wire::WireFlowRunRequest request = chainOf(300);
    const auto text = wire::encodeJson(request);
    ASSERT_TRUE(text.ok()) << text.error().message();

    constexpr std::size_t smallStack = std::size_t{512} << 10;
    constexpr std::size_t callersStack = std::size_t{64} << 20;
    struct Case {
        const char* name;
        int refusedWith;  // 0: threads are given
        std::size_t callerStack;
        const char* cause;  // in the message when refused; null: it reads
    };
    const Case cases[] = {
        {"a thread given, to a caller with a small stack", 0, smallStack, nullptr},
        {"no thread, and the caller's stack holds the nesting", EAGAIN, callersStack, nullptr},
        {"no thread, and the caller's stack is too small", EAGAIN, smallStack,
         "levels deep, and the system refused the thread with the stack reading it needs (the limit on "
         "the threads and processes a user may run is reached"},
        {"no memory for the stack, and the caller's is too small", ENOMEM, smallStack,
         "levels deep, and there isn't the memory for the stack reading it needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RefuseStackThreads> refusing;
        if (c.refusedWith) refusing.emplace(c.refusedWith);
        std::optional<Result<wire::WireFlowRunRequest>> read;
        std::optional<Result<std::string>> written;
        onStackOf(c.callerStack, [&] {
            read = wire::decodeFlowRunRequest(*text);
            written = wire::encodeJson(request);
        });
        ASSERT_TRUE(read && written);
        if (!c.cause) {
            ASSERT_TRUE(read->ok()) << read->error().message();
            EXPECT_EQ(**read, request);
            ASSERT_TRUE(written->ok()) << written->error().message();
            EXPECT_EQ(**written, *text);
            continue;
        }
        ASSERT_FALSE(read->ok());
        EXPECT_NE(read->error().message().find(c.cause), std::string::npos) << read->error().message();
        EXPECT_EQ(read->error().message().find("more than there is memory"), std::string::npos);
        // Writing is refused for the same cause, in its own words.
        ASSERT_FALSE(written->ok());
        std::string writing = c.cause;
        writing.replace(writing.find("reading"), 7, "writing");
        EXPECT_NE(written->error().message().find(writing), std::string::npos) << written->error().message();
    }
}

TEST(DeepStack, WorkRunsWhereItsNestingSays)
{
    struct Case {
        const char* name;
        std::size_t levels;
        bool refused;
        bool onCaller;
    };
    const Case cases[] = {
        {"shallow work stays on the caller", kShallowLevels, false, true},
        {"deep work gets a thread", kShallowLevels + 1, false, false},
        {"deep work without a thread stays on a caller with room", kShallowLevels + 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RefuseStackThreads> refusing;
        if (c.refused) refusing.emplace();
        std::thread::id caller;
        std::thread::id ranOn;
        onStackOf(std::size_t{64} << 20, [&] {
            caller = std::this_thread::get_id();
            withStackFor(c.levels, [&] { ranOn = std::this_thread::get_id(); });
        });
        EXPECT_EQ(ranOn == caller, c.onCaller);
    }
}

}  // namespace
}  // namespace lumisk
