// A plain-HTTP server on an ephemeral port of 127.0.0.1 for tests of Windows programs
// (the cpp-httplib of test_support/loopback_server.hpp is not in the Windows build):
// one fixed answer per path (404 otherwise; held on a gate if the test wants), each
// connection answered and closed, and a log of the paths asked for. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/gate.hpp"
#include "test_support/winsock_loopback.hpp"

namespace test_support {

// Answers HTTP requests from a table the test fills. One thread accepts connections and gives each
// a thread of its own, which reads the request, logs its path, copies the matching answer, waits
// on that answer's gate if it has one, sends and closes. The table, the log and the list of
// answering threads share m_mutex. Destruction opens gates, closes the listening socket and then
// joins, in that order.
class WinsockHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        // Nothing is sent until it opens; the server opens it at the latest when it stops.
        std::shared_ptr<Gate> hold = nullptr;
    };

    WinsockHttpServer() {
        m_socket = test_support::listen_on_loopback(m_port);
        m_acceptor = std::thread([this] { accept_all(); });
    }
    WinsockHttpServer(const WinsockHttpServer&) = delete;
    WinsockHttpServer& operator=(const WinsockHttpServer&) = delete;
    ~WinsockHttpServer() {
        {
            // Answering threads may be blocked on these gates, and the joins below would then
            // never return.
            std::lock_guard lock(m_mutex);
            for (const auto& [path, answer] : m_answers) {
                if (answer.hold) answer.hold->open();
            }
        }
        // Closing the socket makes accept() fail, which ends accept_all(). Once the acceptor is
        // joined nobody adds to m_answering, so the loop after it needs no lock.
        closesocket(m_socket);
        m_acceptor.join();
        for (auto& answering : m_answering) answering.join();
    }

    // Replaces an earlier answer for the path. A request already matched keeps the copy it took.
    void answer(const std::string& path, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    [[nodiscard]] std::vector<std::string> paths_requested() {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    void accept_all() {
        for (;;) {
            const SOCKET accepted = accept(m_socket, nullptr, nullptr);
            if (accepted == INVALID_SOCKET) return;
            std::lock_guard lock(m_mutex);
            m_answering.emplace_back([this, accepted] { serve(accepted); });
        }
    }

    void serve(SOCKET connection) {
        std::string request;
        char buffer[16 * 1024];
        std::size_t header_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            // The four are the blank line's CRLF CRLF: with header_end at 100 and a body of 20
            // bytes, reading ends at 124 bytes or more.
            if (header_end != std::string::npos && request.size() >= header_end + 4 + wanted) break;
            const int n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
                wanted = content_length(request.substr(0, header_end));
            }
        }
        // The path lies between the first two spaces: "GET /a?x=1 HTTP/1.1" gives "/a" once the
        // query is cut. Without two spaces it is empty.
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        std::string path = first_space == std::string::npos || second_space == std::string::npos
                               ? std::string()
                               : request.substr(first_space + 1, second_space - first_space - 1);
        if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);
        Answer answer{404, "", "text/plain"};
        {
            std::lock_guard lock(m_mutex);
            // Logged before the wait on the gate, so a test can see that a held request has
            // arrived.
            m_paths.push_back(path);
            if (const auto found = m_answers.find(path); found != m_answers.end()) answer = found->second;
        }
        // Waits on the copy with m_mutex released, so other requests, answer() and the destructor
        // can go on meanwhile.
        if (answer.hold) answer.hold->wait();
        const std::string response =
            "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\nContent-Type: " + answer.content_type +
            "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
        std::size_t sent = 0;
        while (sent < response.size()) {
            const int n = send(connection, response.data() + sent, static_cast<int>(response.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        shutdown(connection, SD_SEND);
        closesocket(connection);
    }

    // The length of the body, or 0 without the header. Header names ignore case, hence the lowered
    // copy; the leading CRLF makes the name start a line. "\r\ncontent-length:" is 17 characters,
    // and stoul skips the space after it.
    static std::size_t content_length(const std::string& headers) {
        std::string lower = headers;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    }

    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<std::string> m_paths;
    std::thread m_acceptor;
    std::vector<std::thread> m_answering;
};

}  // namespace test_support
