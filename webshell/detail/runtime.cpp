#include "webshell/detail/runtime.hpp"

#include <algorithm>
#include <memory>

namespace webshell::detail {

ThreadPool::ThreadPool(std::size_t max_threads) : m_max(std::max<std::size_t>(1, max_threads)) {}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void ThreadPool::post(std::function<void()> work) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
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
        work();
        lock.lock();
    }
}

void Runtime::start() {
    std::call_once(m_started, [this] {
        m_workers = std::make_unique<ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
        m_blocking = std::make_unique<ThreadPool>(BLOCKING_POOL_LIMIT);
    });
}

void Runtime::spawn(std::function<void()> task) {
    start();
    m_workers->post(std::move(task));
}

std::future<void> Runtime::spawn_blocking(std::function<void()> work) {
    start();
    auto job = std::make_shared<std::packaged_task<void()>>(std::move(work));
    auto done = job->get_future();
    m_blocking->post([job] { (*job)(); });
    return done;
}

}  // namespace webshell::detail
