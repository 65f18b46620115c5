#include "test_support/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace test_support {

LoopbackServer::LoopbackServer(Scheme scheme) {
    if (scheme == Scheme::Https) {
        m_certificates = std::make_unique<TestCertificates>();
        // The server takes its own references to the certificate and key.
        m_server =
            std::make_unique<httplib::SSLServer>(m_certificates->server_certificate(), m_certificates->server_key());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    if (!m_server->is_valid()) throw std::runtime_error("cannot make the loopback server");
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("cannot bind the loopback server");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so wait for it (a bounded wait: the
    // loop starts at once unless the machine stalls).
    for (int i = 0; i < 20'000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_server->is_running()) throw std::runtime_error("the loopback server did not start");
}

void LoopbackServer::stop() {
    if (!m_thread.joinable()) return;
    m_server->stop();
    m_thread.join();
}

std::string LoopbackServer::origin() const {
    return std::string(m_certificates ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace test_support
