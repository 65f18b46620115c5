// A scripted pet service on 127.0.0.1 (ephemeral port, HTTP or HTTPS) for tests:
// per path a sequence of answers (status, raw body, held on a gate before the headers
// or in the body, a cut in the body), a log of every request, hooks when a request
// arrives, and the peak number of requests it was answering at the same time.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_support/gate.hpp"
#include "test_support/loopback_server.hpp"

namespace petpacks::testing {

using test_support::Gate;
using test_support::Scheme;

struct ScriptedAnswer {
    ScriptedAnswer(int status_code = 200, std::string content = {}, std::string type = "application/json")
        : status(status_code), body(std::move(content)), content_type(std::move(type)) {}

    int status;
    std::string body;
    std::string content_type;
    // Nothing is sent until this gate opens (a gate never opened: a service that never answers).
    std::shared_ptr<Gate> hold_headers;
    // After the headers and this many body bytes, nothing more until `stall` opens.
    std::optional<std::size_t> stall_after;
    std::shared_ptr<Gate> stall;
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
    explicit FakePetService(Scheme scheme = Scheme::Http) : m_server(scheme) {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        };
        m_server.server().Get(".*", handler);
        m_server.server().Post(".*", handler);
        m_server.server().set_keep_alive_timeout(2);
        m_server.start();
    }
    FakePetService(const FakePetService&) = delete;
    FakePetService& operator=(const FakePetService&) = delete;
    ~FakePetService() {
        // Held answers go on, so the server's threads can end.
        std::vector<std::shared_ptr<Gate>> gates;
        {
            std::lock_guard lock(m_mutex);
            gates = m_gates;
        }
        for (const auto& gate : gates) gate->open();
        m_server.stop();
    }

    // A gate the service opens at the latest when it stops.
    [[nodiscard]] std::shared_ptr<Gate> gate() {
        auto made = std::make_shared<Gate>();
        std::lock_guard lock(m_mutex);
        m_gates.push_back(made);
        return made;
    }

    // The answers for a path, in order; the last one repeats.
    void script(const std::string& path, std::vector<ScriptedAnswer> answers) {
        std::lock_guard lock(m_mutex);
        m_scripts[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
    }

    // Called on the server's thread for every request as it arrives, before it is answered.
    void on_arrival(std::function<void(const LoggedRequest&)> hook) {
        std::lock_guard lock(m_mutex);
        m_on_arrival = std::move(hook);
    }

    // Opens the gate when a request for the path arrives (replacing any arrival hook).
    void open_on_arrival(std::string path, std::shared_ptr<Gate> gate) {
        on_arrival([path = std::move(path), gate = std::move(gate)](const LoggedRequest& request) {
            if (request.path == path) gate->open();
        });
    }

    [[nodiscard]] std::string origin() const { return m_server.origin(); }
    [[nodiscard]] std::string url(const std::string& path) const { return m_server.url(path); }
    [[nodiscard]] std::string ca_pem() const { return m_server.ca_pem(); }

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
    // A request counts from its arrival until the last byte of its answer is handed to
    // the connection, so a client that starts the next one after reading a body never
    // sees both counted.
    [[nodiscard]] int peak_in_flight() {
        std::lock_guard lock(m_mutex);
        return m_peak;
    }

private:
    // Ends one request's count, once, whichever way its answer ends.
    std::function<void()> end_of_answer() {
        return [this, ended = std::make_shared<std::once_flag>()] {
            std::call_once(*ended, [this] {
                std::lock_guard lock(m_mutex);
                --m_in_flight;
            });
        };
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        ScriptedAnswer scripted;
        LoggedRequest logged{request.method, request.path, request.body, request.get_header_value("Content-Type"),
                             request.get_header_value("User-Agent")};
        std::function<void(const LoggedRequest&)> on_arrival;
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back(logged);
            m_peak = std::max(m_peak, ++m_in_flight);
            on_arrival = m_on_arrival;
            auto found = m_scripts.find(request.path);
            if (found == m_scripts.end() || found->second.empty()) {
                scripted.status = 404;
            } else {
                scripted = found->second.front();
                if (found->second.size() > 1) found->second.pop_front();
            }
        }
        if (on_arrival) on_arrival(logged);
        const auto end = end_of_answer();
        if (scripted.hold_headers) scripted.hold_headers->wait();
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        auto body = std::make_shared<std::string>(std::move(scripted.body));
        const std::size_t length = scripted.generated_size > 0 ? scripted.generated_size : body->size();
        if (scripted.chunked) {
            response.set_chunked_content_provider(
                scripted.content_type,
                [size = scripted.generated_size, end](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        end();
                        sink.done();
                        return true;
                    }
                    const std::string filler(std::min<std::size_t>(size - offset, 64 * 1024), ' ');
                    return sink.write(filler.data(), filler.size());
                },
                [end](bool) { end(); });
            return;
        }
        if (length == 0) {
            // A provider of zero bytes would leave out Content-Length.
            response.set_content("", scripted.content_type);
            end();
            return;
        }
        response.set_content_provider(
            length, scripted.content_type,
            [body, scripted, length, end](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                if (scripted.stall_after && offset >= *scripted.stall_after && scripted.stall) scripted.stall->wait();
                std::size_t chunk = std::min<std::size_t>(wanted, 64 * 1024);
                if (scripted.stall_after && offset < *scripted.stall_after) {
                    chunk = std::min(chunk, *scripted.stall_after - offset);
                }
                if (scripted.cut_after) {
                    if (offset >= *scripted.cut_after) {
                        end();
                        return false;
                    }
                    chunk = std::min(chunk, *scripted.cut_after - offset);
                }
                if (offset + chunk == length) end();
                if (scripted.generated_size > 0) {
                    const std::string filler(chunk, ' ');
                    return sink.write(filler.data(), filler.size());
                }
                return sink.write(body->data() + offset, chunk);
            },
            [end](bool) { end(); });
    }

    test_support::LoopbackServer m_server;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Gate>> m_gates;
    std::map<std::string, std::deque<ScriptedAnswer>> m_scripts;
    std::function<void(const LoggedRequest&)> m_on_arrival;
    std::vector<LoggedRequest> m_log;
    int m_in_flight = 0;
    int m_peak = 0;
};

}  // namespace petpacks::testing
