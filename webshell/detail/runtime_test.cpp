#include "webshell/detail/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace {

// Blocking work must not wait for other blocking work to finish: 64 jobs that each
// wait for all the others can only end if each got a thread of its own.
TEST(Runtime, BlockingPoolGrowsForWaitingWork) {
    webshell::detail::Runtime runtime;
    constexpr int JOBS = 64;
    std::latch all_started(JOBS);
    std::vector<std::future<void>> done;
    for (int i = 0; i < JOBS; ++i) {
        done.push_back(runtime.spawn_blocking([&] { all_started.arrive_and_wait(); }));
    }
    for (auto& d : done) d.get();
}

TEST(Runtime, TasksRunOnWorkers) {
    webshell::detail::Runtime runtime;
    std::atomic<int> ran{0};
    std::latch finished(100);
    for (int i = 0; i < 100; ++i) {
        runtime.spawn([&] {
            ++ran;
            finished.count_down();
        });
    }
    finished.wait();
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
