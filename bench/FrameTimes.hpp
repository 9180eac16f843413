#pragma once
// Each iteration of a benchmark timed on its own, so that it reports its slowest frames beside the
// mean: a drag that averages 8 ms can still miss a frame now and then, and that is what is seen.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace lumisk::bench {

class FrameTimes {
public:
    // Runs one frame and times it; the time is the iteration's (the benchmark uses UseManualTime()).
    template <class Frame>
    void time(benchmark::State& state, Frame&& frame)
    {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        seconds_.push_back(seconds);
    }

    // Counters p50_ms, p99_ms and max_ms over the frames timed (nearest rank).
    void report(benchmark::State& state)
    {
        if (seconds_.empty()) return;
        std::sort(seconds_.begin(), seconds_.end());
        const auto rank = [&](double fraction) {
            const auto n = static_cast<double>(seconds_.size());
            const auto index = static_cast<std::size_t>(std::max(1.0, std::ceil(fraction * n))) - 1;
            return seconds_[std::min(index, seconds_.size() - 1)] * 1e3;
        };
        state.counters["p50_ms"] = rank(0.50);
        state.counters["p99_ms"] = rank(0.99);
        state.counters["max_ms"] = seconds_.back() * 1e3;
        state.counters["frames"] = static_cast<double>(seconds_.size());
    }

private:
    std::vector<double> seconds_;
};

}  // namespace lumisk::bench
