// When the watchdog may start one listed program again.
//
// A program that is gone less than kQuickRun after the watchdog started it
// died at once.  The first kFreeRestarts such exits in a row are started
// again at the next pass; from then on each start waits kFirstDelay,
// doubling up to kMaxDelay.  A program that could not be started at all is
// tried again after kFirstDelay, doubling up to kMaxDelay.  A run of at
// least kQuickRun, or a successful start, ends the streak.
#ifndef QUILLON_RESTART_BACKOFF_H
#define QUILLON_RESTART_BACKOFF_H

#include <chrono>
#include <optional>

namespace qlim {

class RestartBackoff {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    static constexpr Duration kQuickRun{1000};
    static constexpr int kFreeRestarts = 3;
    static constexpr Duration kFirstDelay{1000};
    static constexpr Duration kMaxDelay{30000};

    // What the watchdog does for a program it found without a process.
    struct Decision {
        bool start_now = false;
        // The wait that began at this pass because the program died at once
        // too often; zero otherwise.
        Duration delay_began{0};
    };

    // The watchdog found no process of the program at `now`.
    Decision missing(Clock::time_point now);
    // The watchdog found a process of the program at `now`.
    void running(Clock::time_point now);
    // The watchdog started the program at `now`.
    void started(Clock::time_point now);
    // Starting failed at `now`; answers the wait before the next try.
    Duration start_failed(Clock::time_point now);

    int quick_exits() const { return quick_exits_; }

    // kFirstDelay doubled `n - 1` times, at most kMaxDelay (n >= 1).
    static Duration delay_for(int n);

private:
    std::optional<Clock::time_point> started_at_;
    bool exit_seen_ = true;
    int quick_exits_ = 0;
    int failed_starts_ = 0;
    Clock::time_point not_before_{};
};

} // namespace qlim

#endif
