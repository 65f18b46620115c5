#include "test_support/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace test_support {
namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    // "hash" is computed from the subject's public key and "keyid" is taken from the issuer's key
    // identifier, so both must be set before this runs.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// Signed by `issuer` (itself when null) with `issuer_key`.
X509* make_certificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* common_name, long serial,
                       bool authority) {
    X509* certificate = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Starting an hour back tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    if (authority) {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(certificate, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
        add_extension(certificate, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above.
    require(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

}  // namespace

TestCertificates::TestCertificates() {
    m_ca_key = EVP_EC_gen("P-256");
    m_server_key = EVP_EC_gen("P-256");
    require(m_ca_key != nullptr && m_server_key != nullptr, "EVP_EC_gen");
    m_ca = make_certificate(m_ca_key, nullptr, m_ca_key, "Nimb Test CA", 1, true);
    m_server = make_certificate(m_server_key, m_ca, m_ca_key, "127.0.0.1", 2, false);

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_ca);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    m_ca_pem.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
}

TestCertificates::~TestCertificates() {
    X509_free(m_server);
    X509_free(m_ca);
    EVP_PKEY_free(m_server_key);
    EVP_PKEY_free(m_ca_key);
}

}  // namespace test_support
