// The work pool: every part runs exactly once, from several callers at once and from inside a part;
// a part that throws reaches its caller, on whichever thread it ran, and the pool works on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "lumisk/search/WorkPool.hpp"

namespace lumisk::search {
namespace {

TEST(WorkPool, RunsEveryPartOnceWhateverTheWorkers)
{
    for (unsigned workers : {0u, 1u, 3u}) {
        WorkPool pool(workers);
        EXPECT_EQ(pool.concurrency(), workers + 1);
        for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
            std::vector<std::atomic<int>> runs(count);
            pool.run(count, [&](std::size_t i) { runs[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i].load(), 1) << workers << " " << count << " " << i;
        }
    }
}

// Under a per-user thread limit a worker can't start: the pool runs with the workers it got, and with
// none, on the caller's thread alone.
TEST(WorkPool, RunsWithTheThreadsThatCouldStart)
{
    for (unsigned started : {0u, 1u, 2u}) {
        SCOPED_TRACE(started);
        unsigned tries = 0;
        const WorkPool::ThreadStart start = [&](std::function<void()> work) {
            if (tries++ == started)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(work));
        };
        WorkPool pool(7, start);
        EXPECT_EQ(tries, started + 1) << "no start is tried after one failed";
        EXPECT_EQ(pool.concurrency(), started + 1);
        std::vector<std::atomic<int>> runs(1000);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        pool.run(runs.size(), [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_LE(threads.size(), started + 1);
        if (started == 0) {
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

TEST(WorkPool, APartThatThrowsReachesTheCallerAndThePoolWorksOn)
{
    // One part throws, on the calling thread or a worker's (the parts are many): the caller gets that
    // exception once every part has ended, and the next run is whole.
    for (unsigned workers : {0u, 3u}) {
        WorkPool pool(workers);
        for (std::size_t thrower : {0u, 17u, 999u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, part " << thrower);
            std::atomic<int> running{0};
            EXPECT_THROW(pool.run(1000,
                                  [&](std::size_t i) {
                                      ++running;
                                      std::this_thread::yield();
                                      --running;
                                      if (i == thrower) throw std::bad_alloc();
                                  }),
                         std::bad_alloc);
            EXPECT_EQ(running.load(), 0);
            std::vector<std::atomic<int>> runs(100);
            pool.run(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
            for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        }
    }
}

TEST(WorkPool, CallersShareWorkersAndPartsMayRunMore)
{
    WorkPool pool(2);
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                pool.run(8, [&](std::size_t) {
                    pool.run(5, [&](std::size_t j) { total += static_cast<long>(j); });
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 4L * 50 * 8 * (0 + 1 + 2 + 3 + 4));
}

}  // namespace
}  // namespace lumisk::search
