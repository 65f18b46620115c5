// A scripted pet service on 127.0.0.1 (ephemeral port, HTTP or HTTPS) for tests:
// per path a sequence of answers (status, raw body, a delay before the headers, a
// stall or a cut in the body), a log of every request and the peak number of
// requests it was answering at the same time.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace petpacks::testing {

struct ScriptedAnswer {
    ScriptedAnswer(int status_code = 200, std::string content = {}, std::string type = "application/json")
        : status(status_code), body(std::move(content)), content_type(std::move(type)) {}

    int status;
    std::string body;
    std::string content_type;
    std::chrono::milliseconds delay_before_headers{0};
    // After the headers and this many body bytes, wait this long before the rest.
    std::optional<std::size_t> stall_after;
    std::chrono::milliseconds stall{0};
    // Send only this many bytes of the announced body, then close the connection.
    std::optional<std::size_t> cut_after;
    // A body of this many bytes made on the fly instead of `body` (for huge answers).
    std::size_t generated_size = 0;
    // Sent in chunks without a Content-Length (generated_size bytes of spaces).
    bool chunked = false;
    // Extra headers, e.g. Location.
    std::vector<std::pair<std::string, std::string>> headers;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
    std::string user_agent;
};

class FakePetService {
public:
    // Plain HTTP; or HTTPS with this certificate and key (the server takes its own references).
    FakePetService() : m_server(std::make_unique<httplib::Server>()) { start(); }
    FakePetService(X509* certificate, EVP_PKEY* key)
        : m_server(std::make_unique<httplib::SSLServer>(certificate, key)), m_scheme("https") {
        start();
    }
    FakePetService(const FakePetService&) = delete;
    FakePetService& operator=(const FakePetService&) = delete;
    ~FakePetService() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server->stop();
        m_thread.join();
    }

    // The answers for a path, in order; the last one repeats.
    void script(const std::string& path, std::vector<ScriptedAnswer> answers) {
        std::lock_guard lock(m_mutex);
        m_scripts[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
    }

    [[nodiscard]] std::string origin() const { return m_scheme + "://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] std::string url(const std::string& path) const { return origin() + path; }
    [[nodiscard]] int port() const { return m_port; }

    [[nodiscard]] std::vector<LoggedRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    [[nodiscard]] std::vector<std::string> paths_requested() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> paths;
        for (const auto& request : m_log) paths.push_back(request.path);
        return paths;
    }
    [[nodiscard]] int peak_in_flight() {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    void start() {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        };
        m_server->Get(".*", handler);
        m_server->Post(".*", handler);
        m_server->set_keep_alive_timeout(2);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Sleeps, but wakes when the service stops so no test waits for a stall to end.
    void pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, duration, [this] { return m_stopping; });
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        ScriptedAnswer scripted;
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type"),
                             request.get_header_value("User-Agent")});
            m_peak = std::max(m_peak, ++m_in_flight);
            auto found = m_scripts.find(request.path);
            if (found == m_scripts.end() || found->second.empty()) {
                scripted.status = 404;
            } else {
                scripted = found->second.front();
                if (found->second.size() > 1) found->second.pop_front();
            }
        }
        pause(scripted.delay_before_headers);
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        auto body = std::make_shared<std::string>(std::move(scripted.body));
        const std::size_t length = scripted.generated_size > 0 ? scripted.generated_size : body->size();
        if (scripted.chunked) {
            response.set_chunked_content_provider(
                scripted.content_type,
                [size = scripted.generated_size](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    const std::string filler(std::min<std::size_t>(size - offset, 64 * 1024), ' ');
                    return sink.write(filler.data(), filler.size());
                },
                [this](bool) {
                    std::lock_guard lock(m_mutex);
                    --m_in_flight;
                });
            return;
        }
        if (length == 0) {
            // A provider of zero bytes would leave out Content-Length.
            response.set_content("", scripted.content_type);
            std::lock_guard lock(m_mutex);
            --m_in_flight;
            return;
        }
        response.set_content_provider(
            length, scripted.content_type,
            [this, body, scripted](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                if (scripted.stall_after && offset >= *scripted.stall_after && scripted.stall.count() > 0) {
                    pause(scripted.stall);
                }
                std::size_t chunk = std::min<std::size_t>(wanted, 64 * 1024);
                if (scripted.stall_after && offset < *scripted.stall_after) {
                    chunk = std::min(chunk, *scripted.stall_after - offset);
                }
                if (scripted.cut_after) {
                    if (offset >= *scripted.cut_after) return false;
                    chunk = std::min(chunk, *scripted.cut_after - offset);
                }
                if (scripted.generated_size > 0) {
                    const std::string filler(chunk, ' ');
                    return sink.write(filler.data(), filler.size());
                }
                return sink.write(body->data() + offset, chunk);
            },
            [this](bool) {
                std::lock_guard lock(m_mutex);
                --m_in_flight;
            });
    }

    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme = "http";
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::string, std::deque<ScriptedAnswer>> m_scripts;
    std::vector<LoggedRequest> m_log;
    int m_in_flight = 0;
    int m_peak = 0;
};

}  // namespace petpacks::testing
