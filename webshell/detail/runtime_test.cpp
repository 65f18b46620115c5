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

namespace {

// Page files and pictures must not queue behind tasks or blocking work that wait.
TEST(Runtime, ServingIsNotHeldUpByWaitingTasks) {
    webshell::detail::Runtime runtime;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::latch all_waiting(workers);
    for (unsigned i = 0; i < workers; ++i) {
        runtime.spawn([&all_waiting, open] {
            all_waiting.count_down();
            open.wait();
        });
    }
    all_waiting.wait();
    std::promise<void> served;
    runtime.serve([&served] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    gate.set_value();
}

TEST(Runtime, AJobThatThrowsLeavesItsPoolWorking) {
    webshell::detail::ThreadPool pool(1);
    std::promise<void> after;
    pool.post([] { throw std::runtime_error("broken job"); });
    pool.post([&after] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
