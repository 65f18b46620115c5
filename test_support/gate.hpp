// A gate a test opens once to let a held step go on (an answer of a fake server, a
// worker waiting for its turn). Any thread may wait on it or open it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace test_support {

class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }
    // False if the gate stayed shut for the whole time; for success paths only a hang
    // reaches the limit.
    [[nodiscard]] bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_opened.wait_for(lock, limit, [this] { return m_open; });
    }
    [[nodiscard]] bool is_open() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// A hook that opens the gate; lets a callback of one party release another's step.
inline std::function<void()> opener(std::shared_ptr<Gate> gate) {
    return [gate = std::move(gate)] { gate->open(); };
}

}  // namespace test_support
