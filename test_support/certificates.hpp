// A throw-away certificate authority and a server certificate for 127.0.0.1 signed by
// it, made in memory, for tests of HTTPS clients against a loopback server.
#pragma once

#include <openssl/types.h>

#include <string>

namespace test_support {

class TestCertificates {
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

    [[nodiscard]] X509* server_certificate() const { return m_server; }
    [[nodiscard]] EVP_PKEY* server_key() const { return m_server_key; }
    // The authority in PEM, for the client's extra trusted roots.
    [[nodiscard]] const std::string& ca_pem() const { return m_ca_pem; }

private:
    EVP_PKEY* m_ca_key = nullptr;
    X509* m_ca = nullptr;
    EVP_PKEY* m_server_key = nullptr;
    X509* m_server = nullptr;
    std::string m_ca_pem;
};

}  // namespace test_support
