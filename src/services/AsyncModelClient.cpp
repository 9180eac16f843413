/*
 * Turns blocking model calls into awaitable tasks by running them on a thread pool. Each call
 * packs a shared pointer to the client, its own arguments and the cancel token into a lambda and
 * gives it to runOnPool, whose task yields the lambda's result. Streaming adds a second path:
 * while the call runs, its steps are posted to the thread of the context object. The calls share
 * only the client and the pool, so several may be pending at once.
 */
#include "services/AsyncModelClient.hpp"

#include <QMetaObject>
#include <QPointer>

namespace lumisk::services {

QCoro::Task<> nothingStarted()
{
    // This statement makes the function a coroutine, which is how it gets a Task to return without
    // doing any work.
    co_return;
}

QThreadPool* makeLastingPool(int maxThreads)
{
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(maxThreads);
    return pool;
}

QThreadPool* modelThreadPool()
{
    // Initialised once, even if several threads make the first call together. At most 8 jobs run
    // at a time; a ninth waits in the pool's queue until one ends.
    static QThreadPool* pool = makeLastingPool(8);
    return pool;
}

AsyncModelClient::AsyncModelClient(std::shared_ptr<const llm::ModelClient> client, QThreadPool* pool)
    : client_(std::move(client)), pool_(pool)
{
}

// The calls are plain functions that hand a self-contained job to the pool; only awaitFuture is a
// coroutine, so nothing of *this or of the arguments is touched after the call returns.

QCoro::Task<llm::Availability> AsyncModelClient::availability() const
{
    // The lambda captures this local copy. Naming client_ inside it would capture `this` instead,
    // and the job could then read an AsyncModelClient that has already been destroyed.
    auto client = client_;
    return runOnPool(pool_, [client] { return client->availability(); });
}

QCoro::Task<Result<std::string>> AsyncModelClient::respond(std::string instructions, std::string prompt,
                                                           CancelToken cancel) const
{
    auto client = client_;
    return runOnPool(pool_, [client, instructions = std::move(instructions), prompt = std::move(prompt),
                             cancel] { return client->respond(instructions, prompt, cancel); });
}

QCoro::Task<Result<llm::StreamOutcome>> AsyncModelClient::streamResponse(
    std::string instructions, std::string prompt, QObject* context,
    std::function<void(const StreamDelta&)> onDelta, CancelToken cancel) const
{
    auto client = client_;
    QPointer<QObject> target(context);
    return runOnPool(pool_, [client, instructions = std::move(instructions), prompt = std::move(prompt),
                             target, onDelta = std::move(onDelta), cancel] {
        // Only the step's own text crosses threads, so a long answer costs time in proportion to it.
        std::function<void(const llm::StreamSnapshot&)> forward;
        // Without a callback `forward` stays an empty function, so no step is copied or posted.
        if (onDelta)
            forward = [&](const llm::StreamSnapshot& snapshot) {
                if (!target) return;
                // Queued, so onDelta runs later in the event loop of the target's thread and this
                // pool thread does not wait for it. The posted lambda therefore owns its data: a
                // copy of onDelta and a std::string made from snapshot.delta.
                QMetaObject::invokeMethod(
                    target.data(),
                    [onDelta, delta = StreamDelta{std::string(snapshot.delta), snapshot.usage}] {
                        onDelta(delta);
                    },
                    Qt::QueuedConnection);
            };
        return client->streamResponse(instructions, prompt, forward, cancel);
    });
}

QCoro::Task<Result<wire::Value>> AsyncModelClient::respondWithSchema(std::string instructions,
                                                                     std::string prompt, std::string name,
                                                                     wire::Value schema,
                                                                     CancelToken cancel) const
{
    auto client = client_;
    return runOnPool(pool_, [client, instructions = std::move(instructions), prompt = std::move(prompt),
                             name = std::move(name), schema = std::move(schema), cancel] {
        return client->respondWithSchema(instructions, prompt, name, schema, cancel);
    });
}

QCoro::Task<Result<llm::ToolRunOutcome>> AsyncModelClient::respondWithTools(std::string instructions,
                                                                            std::string prompt,
                                                                            std::vector<llm::ModelTool> tools,
                                                                            CancelToken cancel) const
{
    auto client = client_;
    // The tools move into the job and live as long as it does, so whatever their handlers refer to
    // must stay valid until the job ends, not just until this function returns.
    return runOnPool(pool_, [client, instructions = std::move(instructions), prompt = std::move(prompt),
                             tools = std::move(tools), cancel] {
        return client->respondWithTools(instructions, prompt, tools, cancel);
    });
}

QCoro::Task<Status> AsyncModelClient::prewarm(std::string instructions, CancelToken cancel) const
{
    auto client = client_;
    return runOnPool(pool_, [client, instructions = std::move(instructions), cancel] {
        return client->prewarm(instructions, cancel);
    });
}

QCoro::Task<Result<std::optional<std::vector<std::vector<float>>>>> AsyncModelClient::sentenceEmbeddings(
    std::vector<std::string> texts, std::string language, CancelToken cancel) const
{
    auto client = client_;
    // The result has two layers to check: an error, or a success whose optional may still be empty
    // instead of holding vectors.
    return runOnPool(pool_, [client, texts = std::move(texts), language = std::move(language), cancel] {
        return client->sentenceEmbeddings(texts, language, cancel);
    });
}

}  // namespace lumisk::services
