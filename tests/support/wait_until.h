// Waiting for a state that the server or another process reaches a moment
// after the step that causes it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quillon::testing {

// Polls `done` every 10 ms until it holds; false when it still does not after
// `ms`.
inline bool wait_until(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quillon::testing
