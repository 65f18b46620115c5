// A throw-away certificate authority and a server certificate for 127.0.0.1, made
// in memory for tests of the HTTPS client against a loopback server.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <string>

namespace petpacks::testing {

class TestCertificates {
public:
    TestCertificates() {
        // The authority has to exist before the server certificate, which takes its issuer name
        // and signature from it. Passing a null issuer together with the authority's own key makes
        // the first certificate self-signed.
        m_ca_key = EVP_EC_gen("P-256");
        m_ca = make_certificate(m_ca_key, nullptr, m_ca_key, "Nimb Test CA", true);
        m_server_key = EVP_EC_gen("P-256");
        m_server = make_certificate(m_server_key, m_ca, m_ca_key, "127.0.0.1", false);
        if (m_ca == nullptr || m_server == nullptr) std::abort();
    }
    // The four raw pointers are owned here, and a copy would free them twice.
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates() {
        X509_free(m_server);
        X509_free(m_ca);
        EVP_PKEY_free(m_server_key);
        EVP_PKEY_free(m_ca_key);
    }

    // This pointer and the key below stay owned by this object, so they must not be used after it
    // is destroyed.
    [[nodiscard]] X509* server_certificate() const { return m_server; }
    [[nodiscard]] EVP_PKEY* server_key() const { return m_server_key; }
    [[nodiscard]] std::string ca_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_ca);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The data pointer refers to memory inside the BIO, so the text is copied out before the
        // BIO is freed.
        std::string pem(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return pem;
    }

private:
    static void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // Without an issuer the certificate stands in as its own, which fits the self-signed case.
        X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it at the
        // end.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }

    // The caller owns the result, which is null when signing fails.
    static X509* make_certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* common_name,
                                  bool authority) {
        // Shared by all calls, so the authority and the server certificate never carry the same
        // serial number under one issuer name.
        static long serial = 1;
        X509* certificate = X509_new();
        // The field counts from zero: 2 means X.509 version 3, which extensions require.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
        // Starting an hour in the past tolerates small clock differences.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        // The key must be set before the "hash" key identifier below, which is computed from it.
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
        if (authority) {
            add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
            add_extension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
            add_extension(certificate, issuer, NID_subject_key_identifier, "hash");
        } else {
            add_extension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
            // OpenSSL matches an IP address against this entry and not against the common name.
            add_extension(certificate, issuer, NID_subject_alt_name, "IP:127.0.0.1");
            add_extension(certificate, issuer, NID_ext_key_usage, "serverAuth");
        }
        // Signing comes last because the signature covers the fields and extensions set above.
        if (X509_sign(certificate, issuer_key, EVP_sha256()) == 0) {
            X509_free(certificate);
            return nullptr;
        }
        return certificate;
    }

    EVP_PKEY* m_ca_key = nullptr;
    X509* m_ca = nullptr;
    EVP_PKEY* m_server_key = nullptr;
    X509* m_server = nullptr;
};

}  // namespace petpacks::testing
