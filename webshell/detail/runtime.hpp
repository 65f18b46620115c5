// The shell's run time: worker threads (one per logical processor) for tasks, a
// blocking pool of at most 512 threads for work that waits, and a small pool of its
// own for the answers of the page's files, so they never queue behind tasks. Each
// pool is created on first use. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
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

    // Work that throws is reported on standard error; the thread goes on.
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
    // Page files are decoded from memory and pet images read from a local disk: two
    // threads keep a burst of them moving without competing with the page's own work.
    static constexpr std::size_t SERVING_THREADS = 2;

    void spawn(std::function<void()> task);
    std::future<void> spawn_blocking(std::function<void()> work);
    // Prepares the answer of a page-file or local-file request.
    void serve(std::function<void()> work);

private:
    std::once_flag m_workers_made, m_blocking_made, m_serving_made;
    std::unique_ptr<ThreadPool> m_workers;
    std::unique_ptr<ThreadPool> m_blocking;
    std::unique_ptr<ThreadPool> m_serving;
};

}  // namespace webshell::detail
