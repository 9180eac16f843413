#include "lumisk/retrieval/OnDemand.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "lumisk/search/Bm25Scan.hpp"
#include "lumisk/search/WorkPool.hpp"

namespace lumisk::retrieval {

struct KeywordOnDemand::State {
    std::size_t count = 0;
    search::Bm25Index::Parts searchParts;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::shared_ptr<const search::Bm25Index> index;  // once built
    std::thread builder;                             // started by the first question
    bool failed = false;                             // the build threw or couldn't start: never again
};

KeywordOnDemand::KeywordOnDemand(std::size_t count, search::Bm25Index::Parts searchParts)
    : state_(std::make_shared<State>())
{
    state_->count = count;
    state_->searchParts = std::move(searchParts);
    // The pool is made before this object is done, so that one of static storage is destroyed first:
    // its builder still runs parts on the pool until the destructor has joined it.
    search::WorkPool::shared();
}

KeywordOnDemand::~KeywordOnDemand()
{
    state_->stopping = true;  // the build's remaining entries read as empty: it ends soon
    std::thread builder;
    {
        std::lock_guard lock(state_->mutex);
        builder = std::move(state_->builder);
    }
    if (builder.joinable()) builder.join();
}

bool KeywordOnDemand::indexed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->index != nullptr;
}

std::vector<search::Scored> KeywordOnDemand::rank(std::string_view query, std::size_t depth) const
{
    std::shared_ptr<const search::Bm25Index> index;
    {
        std::lock_guard lock(state_->mutex);
        index = state_->index;
    }
    if (index) return index->search(query, depth);
    const std::string one(query);
    std::vector<search::Scored> ranked = std::move(
        search::scanBm25(state_->count, state_->searchParts, {&one, 1}, depth, &search::WorkPool::shared())
            .front());
    // The index is built after the answer, as the studio builds its own: never in the way of the
    // question that asked for it.
    std::lock_guard lock(state_->mutex);
    if (!state_->index && !state_->failed && !state_->builder.joinable()) {
        try {
            state_->builder = std::thread(build, state_);
        } catch (...) {
            state_->failed = true;  // no thread to be had: the scan goes on answering
        }
    }
    return ranked;
}

bool KeywordOnDemand::buildFailed() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

// The builder thread's body. A build that fails (out of memory over a large table, an entry that
// can't be read) leaves no index: the scan goes on answering, and the program goes on.
void KeywordOnDemand::build(const std::shared_ptr<State>& state)
{
    std::shared_ptr<const search::Bm25Index> built;
    try {
        built = std::make_shared<const search::Bm25Index>(search::Bm25Index::buildFromParts(
            state->count,
            [&state](std::size_t i, const std::function<void(std::string_view)>& part) {
                if (!state->stopping.load(std::memory_order_relaxed)) state->searchParts(i, part);
            },
            &search::WorkPool::shared()));
    } catch (...) {
        std::lock_guard lock(state->mutex);
        state->failed = true;
        return;
    }
    if (state->stopping) return;
    std::lock_guard lock(state->mutex);
    state->index = std::move(built);
}

struct VectorsOnDemand::State {
    std::function<std::shared_ptr<const search::VectorBlock>()> read;
    mutable std::once_flag started;
    mutable std::shared_future<std::shared_ptr<const search::VectorBlock>> block;
};

VectorsOnDemand::VectorsOnDemand(std::function<std::shared_ptr<const search::VectorBlock>()> read)
    : state_(std::make_unique<State>())
{
    state_->read = std::move(read);
    search::WorkPool::shared();  // made first, as above: the reading runs on it
}

VectorsOnDemand::~VectorsOnDemand()
{
    // A reading left to the first question (deferred) never started: nothing to wait for.
    if (state_->block.valid() &&
        state_->block.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
        state_->block.wait();
}

void VectorsOnDemand::start() const
{
    std::call_once(state_->started, [this] {
        const auto read = [this] {
            std::shared_ptr<const search::VectorBlock> made = state_->read();
            return made ? made : std::make_shared<const search::VectorBlock>();
        };
        try {
            state_->block = std::async(std::launch::async, read).share();
        } catch (const std::system_error&) {
            // No thread to be had (a per-user limit): the first question reads them itself.
            state_->block = std::async(std::launch::deferred, read).share();
        }
    });
}

std::shared_ptr<const search::VectorBlock> VectorsOnDemand::get() const
{
    start();
    return state_->block.get();
}

}  // namespace lumisk::retrieval
