// Test fixtures for the self-update facility: an HTTPS server on 127.0.0.1 with a
// certificate made at start (its CA is handed to the client), with the signer of
// signing.hpp. Tests only.
#pragma once

#include <httplib.h>

#include "webshell/updater/testing/signing.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace webshell::updater::testing {

// A fresh CA and a server certificate for 127.0.0.1 signed by it.
struct TestCertificates {
    std::string ca_pem;
    std::shared_ptr<void> server_cert;  // X509*
    std::shared_ptr<void> server_key;   // EVP_PKEY*
};
[[nodiscard]] TestCertificates make_test_certificates();

// Serves HTTPS on an ephemeral port of 127.0.0.1 until destroyed. Add routes through
// server() before the first request.
class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::SSLServer& server() { return *m_server; }
    [[nodiscard]] const std::string& ca_pem() const { return m_certificates.ca_pem; }
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] int port() const { return m_port; }

private:
    TestCertificates m_certificates;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace webshell::updater::testing
