// Certificates with OpenSSL, the HTTPS server with cpp-httplib.
#include "webshell/updater/testing/feed_fixtures.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace webshell::updater::testing {
namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    // Issuer and subject are both named because "hash" is computed from the subject's key, while
    // "keyid" is copied from the issuer's own identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, so a slightly slow clock does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

}  // namespace

TestCertificates make_test_certificates() {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    require(ca_key && server_key, "EVP_EC_gen");

    X509* ca = new_certificate(ca_key, "nimb updater test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Has to be in place before the leaf's "keyid" extension, which copies it.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    require(X509_sign(ca, ca_key, EVP_sha256()) > 0, "X509_sign ca");

    X509* leaf = new_certificate(server_key, "127.0.0.1", 2);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca));
    add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
    add_extension(leaf, ca, NID_authority_key_identifier, "keyid");
    // Signing comes last because the signature covers the names and extensions set above.
    require(X509_sign(leaf, ca_key, EVP_sha256()) > 0, "X509_sign leaf");

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    TestCertificates out;
    // The bytes belong to the BIO, so they are copied out before BIO_free.
    out.ca_pem.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    out.server_cert = std::shared_ptr<void>(leaf, [](void* p) { X509_free(static_cast<X509*>(p)); });
    out.server_key = std::shared_ptr<void>(server_key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return out;
}

HttpsServer::HttpsServer() : m_certificates(make_test_certificates()) {
    m_server = std::make_unique<httplib::SSLServer>(static_cast<X509*>(m_certificates.server_cert.get()),
                                                    static_cast<EVP_PKEY*>(m_certificates.server_key.get()));
    require(m_server->is_valid(), "SSLServer");
    // Binding before the thread starts makes the port known to url(); listen_after_bind blocks,
    // hence the thread.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    require(m_port > 0, "bind_to_any_port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a server destroyed at once would never end.
    for (int i = 0; i < 10'000 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    require(m_server->is_running(), "listen_after_bind");
}

HttpsServer::~HttpsServer() {
    // Makes listen_after_bind return; without it join() would wait forever.
    m_server->stop();
    m_thread.join();
}

std::string HttpsServer::url(std::string_view path) const {
    // The path brings its own leading slash: port 8443 with "/feed" ends in ":8443/feed".
    return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace webshell::updater::testing
