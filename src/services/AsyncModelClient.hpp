#pragma once
// Awaitable model calls for coroutines on the GUI thread: each call copies its arguments, runs the
// blocking ModelClient call on the model thread pool and resumes the coroutine on its own thread with
// the result.
//
// The AsyncModelClient may be destroyed while calls are pending: each call holds the client it started
// with. A streamed answer's steps are handed to a callback on the thread of a context object as the
// text each step added, in order, all before the awaiting coroutine resumes; they are dropped when the
// context is gone. Tool handlers run on the pool thread.
//
// Every call takes a CancelToken: cancelling it ends the call on the pool soon after with a
// `cancelled` error (the screens cancel when the user leaves, starts another run or closes the window).

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumisk/core/OutOfMemory.hpp"
#include "lumisk/llm/ModelClient.hpp"

namespace lumisk::services {

// A thread pool that lives as long as the process: never deleted, since pending work may outlive
// static destruction order.
QThreadPool* makeLastingPool(int maxThreads);

// The pool the model calls run on, apart from the global pool so that waiting for the server never
// holds back CPU work there. Lives as long as the process.
QThreadPool* modelThreadPool();

// Awaits a future's result, moved out of it: awaiting the future itself copies the result, which
// for a large model reply is a second copy of it all, made on the awaiting (GUI) thread.
template <class T>
QCoro::Task<T> awaitFuture(QFuture<T> future)
{
    co_await QFuture<void>(future);
    co_return future.takeResult();
}

namespace detail {
template <class T>
inline constexpr bool kIsResult = false;
template <class T>
inline constexpr bool kIsResult<Result<T>> = true;
template <>
inline constexpr bool kIsResult<Status> = true;
}  // namespace detail

// The error of pool work that ran out of memory and whose own boundary didn't say what needed it.
inline Error poolWorkOutOfMemory()
{
    return outOfMemoryError("This task", "close other programs, then try again.");
}

// Starts f() on the pool now and yields its result. Not itself a coroutine: the work (and whatever f
// captured) is handed to the pool before any coroutine frame is involved. Work that yields a Result or
// a Status and runs out of memory yields poolWorkOutOfMemory(): an exception would reach the awaiting
// coroutine, whose caller seldom awaits it, and the operation would end with no word.
template <class F>
auto runOnPool(QThreadPool* pool, F f) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    if constexpr (detail::kIsResult<T>)
        return awaitFuture(QtConcurrent::run(pool, [f = std::move(f)]() mutable {
            return unlessOutOfMemory(f, []() -> T { return poolWorkOutOfMemory(); });
        }));
    else
        return awaitFuture(QtConcurrent::run(pool, std::move(f)));
}

// A task that is already finished: what an operation that started nothing returns to its awaiters.
QCoro::Task<> nothingStarted();

class AsyncModelClient {
public:
    explicit AsyncModelClient(std::shared_ptr<const llm::ModelClient> client,
                              QThreadPool* pool = modelThreadPool());

    const std::shared_ptr<const llm::ModelClient>& client() const { return client_; }

    // One step of a streamed answer, owned: what the step added and the usage reported so far.
    struct StreamDelta {
        std::string text;
        std::optional<llm::Usage> usage;
    };

    QCoro::Task<llm::Availability> availability() const;
    QCoro::Task<Result<std::string>> respond(std::string instructions, std::string prompt,
                                             CancelToken cancel = {}) const;
    // onDelta may be empty: the steps are then not handed over at all.
    QCoro::Task<Result<llm::StreamOutcome>> streamResponse(std::string instructions, std::string prompt,
                                                           QObject* context,
                                                           std::function<void(const StreamDelta&)> onDelta,
                                                           CancelToken cancel = {}) const;
    QCoro::Task<Result<wire::Value>> respondWithSchema(std::string instructions, std::string prompt,
                                                       std::string name, wire::Value schema,
                                                       CancelToken cancel = {}) const;
    QCoro::Task<Result<llm::ToolRunOutcome>> respondWithTools(std::string instructions, std::string prompt,
                                                              std::vector<llm::ModelTool> tools,
                                                              CancelToken cancel = {}) const;
    QCoro::Task<Status> prewarm(std::string instructions, CancelToken cancel = {}) const;
    QCoro::Task<Result<std::optional<std::vector<std::vector<float>>>>> sentenceEmbeddings(
        std::vector<std::string> texts, std::string language, CancelToken cancel = {}) const;

private:
    std::shared_ptr<const llm::ModelClient> client_;
    QThreadPool* pool_;
};

}  // namespace lumisk::services
