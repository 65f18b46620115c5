// Test fixtures for the self-update facility: an HTTPS server on 127.0.0.1 with a
// certificate made at start (its CA is handed to the client), with the signer of
// signing.hpp. Tests only.
#pragma once

#include <httplib.h>

#include "webshell/updater/testing/signing.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/loopback_server.hpp"
#include "test_support/temp_dir.hpp"

namespace webshell::updater::testing {

// Serves HTTPS on an ephemeral port of 127.0.0.1 until destroyed, with a certificate
// of a fresh test CA. Add routes through server() before the first request.
class HttpsServer {
public:
    HttpsServer() : m_server(test_support::Scheme::Https) { m_server.start(); }

    httplib::Server& server() { return m_server.server(); }
    [[nodiscard]] std::string ca_pem() const { return m_server.ca_pem(); }
    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    [[nodiscard]] int port() const { return m_server.port(); }

private:
    test_support::LoopbackServer m_server;
};

}  // namespace webshell::updater::testing
