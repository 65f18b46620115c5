// An HTTP or HTTPS server on an ephemeral port of 127.0.0.1, served on a thread of its
// own until destroyed. Routes are added through server() before start().
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "test_support/certificates.hpp"

namespace test_support {

enum class Scheme { Http, Https };

class LoopbackServer {
public:
    // HTTPS uses a certificate of a fresh test authority (see ca_pem()).
    explicit LoopbackServer(Scheme scheme = Scheme::Http);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    // Binds and returns once the server accepts connections.
    void start();
    // Ends the accept loop and waits for it; answers still running finish first.
    void stop();

    [[nodiscard]] httplib::Server& server() { return *m_server; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] std::string url(std::string_view path) const { return origin() + std::string(path); }
    // The authority to trust for HTTPS; empty for plain HTTP.
    [[nodiscard]] std::string ca_pem() const { return m_certificates ? m_certificates->ca_pem() : std::string(); }

private:
    std::unique_ptr<TestCertificates> m_certificates;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace test_support
