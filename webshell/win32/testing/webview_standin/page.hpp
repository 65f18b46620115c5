// The test's end of the stand-in web view: a loopback listener whose address goes to
// the program in NIMB_WEBVIEW_STANDIN, and per program process one connection that
// plays its page (requests answered once, events kept in the order the stand-in sent
// them). Any thread.
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/winsock_loopback.hpp"

namespace standin::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Only a hang takes this long.
inline constexpr auto HANG = std::chrono::milliseconds(60'000);

class PageConnection {
public:
    explicit PageConnection(SOCKET socket) : m_socket(socket) {
        m_reader = std::thread([this] { read(); });
    }
    PageConnection(const PageConnection&) = delete;
    PageConnection& operator=(const PageConnection&) = delete;
    ~PageConnection() {
        shutdown(m_socket, SD_BOTH);
        closesocket(m_socket);
        m_reader.join();
    }

    // Sends one request and waits for its answer; throws when the program is gone or
    // the answer does not come.
    json call(json request) {
        std::unique_lock lock(m_mutex);
        const long long id = ++m_last_id;
        request["id"] = id;
        const std::string line = request.dump() + "\n";
        lock.unlock();
        {
            std::lock_guard send_lock(m_send_mutex);
            std::size_t sent = 0;
            while (sent < line.size()) {
                const int n = send(m_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
                if (n <= 0) throw std::runtime_error("the stand-in's connection is closed");
                sent += static_cast<std::size_t>(n);
            }
        }
        lock.lock();
        if (!m_changed.wait_for(lock, HANG, [&] { return m_replies.contains(id) || m_closed; })) {
            throw std::runtime_error("no answer to " + request.dump().substr(0, 200));
        }
        if (!m_replies.contains(id))
            throw std::runtime_error("the program went away during " + request.dump().substr(0, 200));
        json reply = std::move(m_replies[id]);
        m_replies.erase(id);
        return reply;
    }

    // The first event from `from` on that `holds`; nullopt when none came before a hang
    // or the connection closed.
    template <std::predicate<const json&> Condition>
    std::optional<json> wait_event(Condition holds, std::size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<json> found;
        m_changed.wait_for(lock, HANG, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i) {
                if (holds(m_events[i])) {
                    found = m_events[i];
                    return true;
                }
            }
            return m_closed;
        });
        return found;
    }
    std::optional<json> wait_event(const std::string& name, std::size_t from = 0) {
        return wait_event([&](const json& event) { return event["event"] == name; }, from);
    }
    // True once the program closed its end (it exited).
    bool wait_closed() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, HANG, [&] { return m_closed; });
    }

    [[nodiscard]] std::vector<json> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    [[nodiscard]] std::size_t event_count() {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    void read() {
        std::string pending;
        char buffer[64 * 1024];
        for (;;) {
            const int n = recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(m_mutex);
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                json message = json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                if (message.contains("reply") && message["reply"].is_number_integer()) {
                    const long long id = message["reply"].get<long long>();
                    m_replies[id] = std::move(message);
                } else {
                    m_events.push_back(std::move(message));
                }
            }
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    SOCKET m_socket;
    std::mutex m_send_mutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_last_id = 0;
    std::map<long long, json> m_replies;
    std::vector<json> m_events;
    bool m_closed = false;
    std::thread m_reader;
};

// Listens on an ephemeral port of 127.0.0.1; each program process that loads the
// stand-in connects once.
class PageListener {
public:
    PageListener() {
        m_socket = test_support::listen_on_loopback(m_port);
        m_acceptor = std::thread([this] { accept_all(); });
    }
    PageListener(const PageListener&) = delete;
    PageListener& operator=(const PageListener&) = delete;
    ~PageListener() {
        closesocket(m_socket);
        m_acceptor.join();
    }

    [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // The n-th connection (from 0), once it is there; null after a hang.
    std::shared_ptr<PageConnection> connection(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, HANG, [&] { return m_connections.size() > n; });
        return m_connections.size() > n ? m_connections[n] : nullptr;
    }

private:
    void accept_all() {
        for (;;) {
            const SOCKET accepted = accept(m_socket, nullptr, nullptr);
            if (accepted == INVALID_SOCKET) return;
            auto made = std::make_shared<PageConnection>(accepted);
            std::lock_guard lock(m_mutex);
            m_connections.push_back(std::move(made));
            m_changed.notify_all();
        }
    }

    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<PageConnection>> m_connections;
    std::thread m_acceptor;
};

}  // namespace standin::testing
