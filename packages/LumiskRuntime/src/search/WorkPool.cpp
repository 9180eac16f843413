#include "lumisk/search/WorkPool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace lumisk::search {

struct WorkPool::Job {
    const std::function<void(std::size_t)>* task = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> failed{false};  // a part threw: the parts not yet begun are passed over
    std::mutex mutex;
    std::condition_variable allDone;
    bool done = false;
    bool urgent = false;
    std::exception_ptr error;  // the first part's exception, under `mutex`
};

WorkPool::WorkPool(unsigned threads, const ThreadStart& start)
{
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        try {
            std::function<void()> work = [this] { this->work(); };
            std::thread worker = start ? start(std::move(work)) : std::thread(std::move(work));
            if (worker.joinable()) workers_.push_back(std::move(worker));  // room reserved: no throw
        } catch (...) {
            break;  // a process under a thread limit: the callers' own threads do the work
        }
    }
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

WorkPool& WorkPool::shared()
{
    static WorkPool pool(std::max(2u, std::thread::hardware_concurrency()) - 1);
    return pool;
}

// Runs one part of the job; false when every part was already taken. A worker may still hold a job
// whose caller has returned: it then only finds no part left, and never touches the task.
bool WorkPool::takePart(Job& job)
{
    const std::size_t part = job.next.fetch_add(1, std::memory_order_relaxed);
    if (part >= job.count) return false;
    if (!job.failed.load(std::memory_order_relaxed)) {
        try {
            (*job.task)(part);
        } catch (...) {
            std::lock_guard lock(job.mutex);
            if (!job.error) job.error = std::current_exception();
            job.failed.store(true, std::memory_order_relaxed);
        }
    }
    if (job.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count) {
        std::lock_guard lock(job.mutex);
        job.done = true;
        job.allDone.notify_all();
    }
    return true;
}

// A worker stays with its job while no urgent job waits, and otherwise goes to the front of the queue
// when its part ends.
void WorkPool::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = jobs_.front();
            if (job->next.load(std::memory_order_relaxed) >= job->count) {
                jobs_.pop_front();
                if (job->urgent) urgentJobs_.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
        }
        while (takePart(*job))
            if (!job->urgent && urgentJobs_.load(std::memory_order_relaxed) > 0) break;
    }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& task, Priority priority)
{
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->task = &task;
    job->count = count;
    job->urgent = priority == Priority::urgent;
    {
        std::lock_guard lock(mutex_);
        if (job->urgent) {
            jobs_.push_front(job);
            urgentJobs_.fetch_add(1, std::memory_order_relaxed);
        } else {
            jobs_.push_back(job);
        }
    }
    if (count - 1 < workers_.size())
        for (std::size_t i = 1; i < count; ++i) wake_.notify_one();
    else
        wake_.notify_all();
    while (takePart(*job)) {
    }
    {
        std::unique_lock lock(job->mutex);
        job->allDone.wait(lock, [&] { return job->done; });
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find(jobs_.begin(), jobs_.end(), job);
        if (it != jobs_.end()) {
            jobs_.erase(it);
            if (job->urgent) urgentJobs_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    // Every part has ended, so no worker touches the task any more: the failure can reach the caller.
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace lumisk::search
