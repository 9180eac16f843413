#pragma once
// How long the GUI thread's event loop went without turning: the gaps between ticks of a 1 ms timer.
// What a user sees as a frozen window, whatever froze it.

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace lumisk::bench {

class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
        clock_.start();
        timer_.start();
    }
    // The longest gap so far, counting the one still open: a run that never lets the loop turn is
    // one stall as long as the run.
    double longestMS() const
    {
        return static_cast<double>(std::max(longest_, clock_.nsecsElapsed() - last_)) / 1e6;
    }
    // Gaps over 100 ms so far.
    int longStalls() const { return longStalls_ + (clock_.nsecsElapsed() - last_ > kLong ? 1 : 0); }
    // Starts a new phase: the longest gap so far is handed back and forgotten.
    double takeLongestMS()
    {
        const double longest = longestMS();
        longest_ = 0;
        last_ = clock_.nsecsElapsed();
        return longest;
    }

private:
    static constexpr qint64 kLong = 100'000'000;

    void note()
    {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        if (now - last_ > kLong) ++longStalls_;
        last_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    int longStalls_ = 0;
};

}  // namespace lumisk::bench
