// Test fixtures for the self-update facility: an HTTPS server on 127.0.0.1 with a
// certificate made at start (its CA is handed to the client), and a minisign signer
// built on libsodium. Tests only.
#pragma once

#include <httplib.h>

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

// A minisign key pair; signatures and the public key come as the base64 texts of
// their minisign files, as the feed and the build setting carry them.
class MinisignKey {
public:
    MinisignKey();
    [[nodiscard]] const std::string& pubkey_base64() const { return m_pubkey_base64; }
    [[nodiscard]] std::string sign(std::span<const std::uint8_t> data, std::string_view trusted_comment = "test",
                                   bool prehashed = true) const;
    // The minisign signature file before its outer base64.
    [[nodiscard]] std::string sign_file_text(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                                             bool prehashed) const;

private:
    std::vector<std::uint8_t> m_secret;
    std::vector<std::uint8_t> m_key_id;
    std::string m_pubkey_base64;
};

// A new directory under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);

[[nodiscard]] std::string base64(std::string_view bytes);
[[nodiscard]] std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace webshell::updater::testing
