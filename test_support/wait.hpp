// Waiting for a state another process reaches (a file written, a page value set): the
// condition is asked again until it holds, up to a limit only a hang reaches.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// True once `holds()` does; false when the limit passed first.
template <class Condition>
[[nodiscard]] bool wait_until(Condition holds, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
