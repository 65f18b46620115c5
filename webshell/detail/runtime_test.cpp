#include "webshell/detail/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts arrivals; wait_for_all fails instead of hanging when they never all come, and
// release() lets every waiting arrival go either way, so a failing test still ends.
// A mutex and condition variable, not std::latch or std::atomic::wait: where there is no
// futex (mingw-w64's GCC 12) those bump a counter and notify without the lock the waiter
// checks it under, so a notify between the check and the sleep is lost for good.
class Meeting {
public:
    explicit Meeting(int expected) : m_expected(expected) {}
    // Arrives and waits until everyone has, or until released.
    void arrive_and_wait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_arrived >= m_expected || m_released; });
    }
    void arrive() {
        std::lock_guard lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
    }
    // Only a hang reaches the limit.
    [[nodiscard]] bool wait_for_all(std::chrono::seconds limit = 60s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_arrived >= m_expected; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int arrived() {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_expected;
    int m_arrived = 0;
    bool m_released = false;
};

// Blocking work must not wait for other blocking work to finish: 64 jobs that each
// wait for all the others can only end if each got a thread of its own.
TEST(Runtime, BlockingPoolGrowsForWaitingWork) {
    constexpr int JOBS = 64;
    Meeting all_started(JOBS);  // outlives the runtime's threads
    webshell::detail::Runtime runtime;
    std::vector<std::future<void>> done;
    for (int i = 0; i < JOBS; ++i) {
        done.push_back(runtime.spawn_blocking([&] { all_started.arrive_and_wait(); }));
    }
    EXPECT_TRUE(all_started.wait_for_all()) << all_started.arrived() << " of " << JOBS << " jobs got a thread";
    all_started.release();
    for (auto& d : done) d.get();
}

TEST(Runtime, TasksRunOnWorkers) {
    constexpr int TASKS = 100;
    Meeting finished(TASKS);  // outlives the runtime's threads
    webshell::detail::Runtime runtime;
    for (int i = 0; i < TASKS; ++i) runtime.spawn([&] { finished.arrive(); });
    EXPECT_TRUE(finished.wait_for_all()) << finished.arrived() << " of " << TASKS << " tasks ran";
}

}  // namespace

namespace {

// Page files and pictures must not queue behind tasks or blocking work that wait.
TEST(Runtime, ServingIsNotHeldUpByWaitingTasks) {
    const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Meeting all_waiting(workers);  // outlives the runtime's threads
    webshell::detail::Runtime runtime;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    for (int i = 0; i < workers; ++i) {
        runtime.spawn([&all_waiting, open] {
            all_waiting.arrive();
            open.wait();
        });
    }
    ASSERT_TRUE(all_waiting.wait_for_all()) << all_waiting.arrived() << " of " << workers << " workers started";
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
