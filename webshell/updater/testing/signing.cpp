// Signatures and base64 with libsodium.
#include "webshell/updater/testing/signing.hpp"

#include <sodium.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace webshell::updater::testing {

// Produces minisign public-key and signature texts from a fresh Ed25519 key pair, with small byte,
// file and base64 helpers. The constructor makes the pair and a random key id, keeps the secret
// key and stores the public-key file in base64. sign_file_text later signs with that secret and
// writes the same id into the signature, so that a verifier can match the two; sign adds the outer
// base64.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(std::string_view bytes) {
    // The length counts the terminating NUL: 3 bytes need 5 characters here, cut to 4 below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

namespace {

std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

MinisignKey::MinisignKey() : m_secret(crypto_sign_SECRETKEYBYTES), m_key_id(8) {
    // A repeated call returns 1, so only a negative result is a failure and several keys can be
    // made.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    std::vector<std::uint8_t> pk(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_keypair(pk.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
    // Tag, key id and key: 2 + 8 + 32 = 42 raw bytes.
    std::string record = "Ed" + as_text(m_key_id) + as_text(pk);
    char hex[17];
    // The comment shows the id as a little-endian number, highest byte first: bytes 01 02 ... 08
    // print as 0807...01.
    std::vector<std::uint8_t> id_reversed(m_key_id.rbegin(), m_key_id.rend());
    sodium_bin2hex(hex, sizeof hex, id_reversed.data(), id_reversed.size());
    const std::string file =
        "untrusted comment: minisign public key " + std::string(hex) + "\n" + base64(record) + "\n";
    m_pubkey_base64 = base64(file);
}

std::string MinisignKey::sign_file_text(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                                        bool prehashed) const {
    // Declared outside the branch because message may point into it until the signing below.
    std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    std::vector<std::uint8_t> sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), m_secret.data());
    // The second signature covers the first one and the trusted comment, so neither can be
    // exchanged alone.
    std::string global_message = as_text(sig) + std::string(trusted_comment);
    std::vector<std::uint8_t> global(crypto_sign_BYTES);
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), m_secret.data());
    // The tag tells the verifier what was signed: "ED" the BLAKE2b digest, "Ed" the data itself.
    const std::string record = std::string(prehashed ? "ED" : "Ed") + as_text(m_key_id) + as_text(sig);
    return "untrusted comment: signature from a test key\n" + base64(record) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(as_text(global)) + "\n";
}

std::string MinisignKey::sign(std::span<const std::uint8_t> data, std::string_view trusted_comment,
                              bool prehashed) const {
    return base64(sign_file_text(data, trusted_comment, prehashed));
}

}  // namespace webshell::updater::testing
