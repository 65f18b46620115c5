/*
 * Runs posted jobs on threads that are started only when the queue outgrows the idle ones. One
 * mutex guards the queue, the idle count and the stop flag, and jobs run with it released. Runtime
 * routes each kind of work to its own lazily made pool.
 */
#include "webshell/detail/runtime.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>

namespace webshell::detail {

// At least one thread is allowed, since with a limit of zero posted work would never run.
ThreadPool::ThreadPool(std::size_t max_threads) : m_max(std::max<std::size_t>(1, max_threads)) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Workers leave only once the queue is empty, so jobs already queued still run before the
    // joins return.
    for (auto& t : m_threads) t.join();
}

void ThreadPool::post(std::function<void()> work) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
    // The new job is counted already: with one idle thread, a queue of one reuses it and a queue
    // of two starts another, up to m_max.
    if (m_idle < m_queue.size() && m_threads.size() < m_max) {
        m_threads.emplace_back([this] { worker(); });
    }
    lock.unlock();
    m_wake.notify_one();
}

void ThreadPool::worker() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) return;  // stopping with nothing left
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // Whoever posts work answers its own failures; what still escapes must not end
        // the process through std::terminate.
        try {
            work();
        } catch (const std::exception& e) {
            std::cerr << "a run-time job failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "a run-time job failed\n";
        }
        // Frees what the job captured before the lock is taken again, so a destructor that posts
        // to this pool cannot deadlock.
        work = nullptr;
        lock.lock();
    }
}

namespace {

ThreadPool& pool(std::once_flag& made, std::unique_ptr<ThreadPool>& pool, std::size_t threads) {
    // Concurrent first callers wait here until the one pool is made.
    std::call_once(made, [&] { pool = std::make_unique<ThreadPool>(threads); });
    return *pool;
}

}  // namespace

void Runtime::spawn(std::function<void()> task) {
    // hardware_concurrency may return 0 when the count is unknown.
    pool(m_workers_made, m_workers, std::max(1u, std::thread::hardware_concurrency())).post(std::move(task));
}

std::future<void> Runtime::spawn_blocking(std::function<void()> work) {
    // std::function needs a copyable callable and packaged_task only moves, hence the shared
    // pointer. An exception from the work lands in the future, not in the worker's handler.
    auto job = std::make_shared<std::packaged_task<void()>>(std::move(work));
    auto done = job->get_future();
    pool(m_blocking_made, m_blocking, BLOCKING_POOL_LIMIT).post([job] { (*job)(); });
    return done;
}

void Runtime::serve(std::function<void()> work) {
    pool(m_serving_made, m_serving, SERVING_THREADS).post(std::move(work));
}

}  // namespace webshell::detail
