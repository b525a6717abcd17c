/*
 * Decides, from times the caller passes in, whether a program may start again: started() arms one
 * exit check, missing() uses it up and may move not_before_ into the future, and start_failed()
 * moves that same field.
 */
#include "restart_backoff.h"

#include <algorithm>

namespace qlim {

RestartBackoff::Duration RestartBackoff::delay_for(int n) {
    Duration d = kFirstDelay;
    for (int i = 1; i < n && d < kMaxDelay; ++i)
        d *= 2;
    return std::min(d, kMaxDelay);
}

RestartBackoff::Decision RestartBackoff::missing(Clock::time_point now) {
    Decision d;
    // The watchdog reports a missing program at pass after pass. exit_seen_ lets one exit count
    // once, so later passes neither raise quick_exits_ nor push the wait further back.
    if (started_at_ && !exit_seen_) {
        exit_seen_ = true;
        if (now - *started_at_ < kQuickRun) {
            if (++quick_exits_ > kFreeRestarts) {
                d.delay_began = delay_for(quick_exits_ - kFreeRestarts);
                not_before_ = now + d.delay_began;
            }
        } else {
            quick_exits_ = 0;
        }
    }
    d.start_now = now >= not_before_;
    return d;
}

void RestartBackoff::running(Clock::time_point now) {
    if (started_at_ && now - *started_at_ >= kQuickRun)
        quick_exits_ = 0;
}

void RestartBackoff::started(Clock::time_point now) {
    started_at_ = now;
    exit_seen_ = false;
    failed_starts_ = 0;
}

RestartBackoff::Duration RestartBackoff::start_failed(Clock::time_point now) {
    Duration wait = delay_for(++failed_starts_);
    not_before_ = now + wait;
    return wait;
}

} // namespace qlim
