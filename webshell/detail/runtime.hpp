// The shell's run time: worker threads (one per logical processor) for tasks and a
// blocking pool of at most 512 threads for work that waits. Created on first use.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell::detail {

class ThreadPool {
public:
    // Grows up to max_threads as work waits for a free thread.
    explicit ThreadPool(std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> work);

private:
    void worker();

    std::size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

class Runtime {
public:
    static constexpr std::size_t BLOCKING_POOL_LIMIT = 512;

    void spawn(std::function<void()> task);
    std::future<void> spawn_blocking(std::function<void()> work);

private:
    std::once_flag m_started;
    std::unique_ptr<ThreadPool> m_workers;
    std::unique_ptr<ThreadPool> m_blocking;
    void start();
};

}  // namespace webshell::detail
