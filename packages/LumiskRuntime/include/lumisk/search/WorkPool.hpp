#pragma once
// A fixed set of worker threads for splitting one search or index build into independent parts.
//
// run(count, task) calls task(0) … task(count − 1), each exactly once, spread over the workers and
// the calling thread, and returns when all have finished. The calling thread takes parts too, so a
// task may itself call run without waiting on a worker that is busy with its caller. Several threads
// may call run at once; their parts share the workers. When a part throws, the parts not yet begun
// are passed over, and run throws the first part's exception once every part has ended (a part's
// failure never ends the program from a worker's thread).
//
// Callers choose how to cut their work; the results must not depend on which thread ran a part.
//
// An urgent job goes ahead of the others, so that work someone waits for now (a question) is not
// queued behind long work (an index build): each worker joins it as soon as its current part ends.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumisk::search {

class WorkPool {
public:
    // Starts a worker running `work`; throws std::system_error when the system gives no thread (a
    // per-user limit on threads).
    using ThreadStart = std::function<std::thread(std::function<void()> work)>;

    // `threads` workers besides the callers; 0 runs every part on the calling thread. Workers that
    // can't be started are done without: the pool runs with those it has, and with none, every part
    // runs on the calling thread. `start` (by default std::thread's) lets tests refuse threads.
    explicit WorkPool(unsigned threads, const ThreadStart& start = {});
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The number of threads a run may use at once: the workers started and the caller.
    unsigned concurrency() const { return static_cast<unsigned>(workers_.size()) + 1; }

    enum class Priority { normal, urgent };
    void run(std::size_t count, const std::function<void(std::size_t)>& task,
             Priority priority = Priority::normal);

    // One pool for the process, with one worker less than the hardware has threads (at least 1),
    // made on first use.
    static WorkPool& shared();

private:
    struct Job;
    void work();
    static bool takePart(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;   // jobs with parts not yet taken, urgent ones first
    std::atomic<std::size_t> urgentJobs_{0};  // of them
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace lumisk::search
