// Minisign verification with libsodium: Ed25519 over the data ("Ed", legacy) or over
// its BLAKE2b-512 digest ("ED", pre-hashed), plus the global signature over the
// signature and the trusted comment.
#include <sodium.h>

#include <array>
#include <cstring>

#include "records/text.hpp"
#include "webshell/updater/updater.hpp"

namespace webshell::updater {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A decoded key or signature line starts with 2 algorithm bytes and 8 key-id bytes. The rest is
// the 32-byte key or the 64-byte signature, making 42 and 74 bytes in all.
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t ALGORITHM_BYTES = 2;
// The two algorithm names differ just in the case of the second letter, so the comparison must
// stay exact.
constexpr std::string_view ALGORITHM_LEGACY = "Ed";
constexpr std::string_view ALGORITHM_PREHASHED = "ED";
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM = "Unsupported signature algorithm";
constexpr std::string_view OTHER_KEY = "The signature was created with a different key than the one provided";
constexpr std::string_view BAD_SIGNATURE = "The signature verification failed";
constexpr std::string_view BAD_COMMENT_SIGNATURE = "The trusted comment signature verification failed";

// sodium_init returns 0 the first time, 1 if the library is already set up and -1 on failure. The
// static keeps the first answer for the life of the process, so a failed start is not tried again.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 with padding; the error names where the text stops being base64.
Result<Bytes> decode_base64(std::string_view text) {
    // Room for 3 bytes per 4 characters plus 3 for an incomplete group: 5 characters give 6 bytes.
    // An empty text still gets a buffer, and the resize below cuts it to the decoded length.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                                     sodium_base64_VARIANT_ORIGINAL);
    // With an end pointer passed, libsodium can return 0 though it stopped early, so the end must
    // be compared too. No characters are set to be ignored, so a space or line feed ends the text:
    // "not base64!" stops at offset 3.
    if (rc != 0 || end != text.data() + text.size()) {
        const std::size_t offset = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return std::unexpected("Invalid base64 text at offset " + std::to_string(offset));
    }
    out.resize(length);
    return out;
}

// The lines of a minisign file; a final line feed and carriage returns before line feeds are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. Blank lines at the end go,
    // however many, but those inside stay and count: "a\n\nb\n\n" gives a, an empty line and b.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// One base64 line of a minisign file, of an exact decoded length.
Result<Bytes> decode_line(std::string_view line, std::size_t length) {
    auto bytes = decode_base64(line);
    // Bad base64 and a wrong length give the same error. The exact length is what keeps the
    // fixed-size copies in the parsers inside the buffer.
    if (!bytes || bytes->size() != length) return std::unexpected(std::string(INVALID_ENCODING));
    return bytes;
}

struct PublicKey {
    // Compared with the id in the signature to report a mismatched key; it takes no part in the
    // cryptographic check.
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    // Held without its prefix, as the global signature covers just the text after it.
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// The base64 setting or manifest value decodes to the text of a minisign file.
Result<std::string> decode_file_text(std::string_view base64, std::string_view not_text) {
    // This layer of base64 wraps the whole file, and its error keeps the offset; the lines inside
    // are decoded later by decode_line.
    auto bytes = decode_base64(base64);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!records::is_valid_utf8(text)) return std::unexpected(std::string(not_text));
    return text;
}

Result<PublicKey> parse_public_key(std::string_view base64) {
    auto text = decode_file_text(
        base64, "the public key cannot be decoded: it must be the base64 text of a minisign public-key file");
    if (!text) return std::unexpected(std::move(text.error()));
    const auto lines = split_lines(*text);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        return std::unexpected(std::string(INVALID_ENCODING));
    }
    auto record = decode_line(lines[1], ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES);
    if (!record) return std::unexpected(std::move(record.error()));
    // A key is marked "Ed" even when it checks pre-hashed signatures; "ED" is refused here.
    if (std::string_view(reinterpret_cast<const char*>(record->data()), ALGORITHM_BYTES) != ALGORITHM_LEGACY) {
        return std::unexpected(std::string(UNSUPPORTED_ALGORITHM));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), record->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
    std::memcpy(key.key.data(), record->data() + ALGORITHM_BYTES + KEY_ID_BYTES, key.key.size());
    return key;
}

Result<Signature> parse_signature(std::string_view base64) {
    auto text = decode_file_text(base64, "the signature \"" + std::string(base64) +
                                             "\" cannot be decoded: it must be the base64 text of a minisign "
                                             "signature file");
    if (!text) return std::unexpected(std::move(text.error()));
    const auto lines = split_lines(*text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return std::unexpected(std::string(INVALID_ENCODING));
    }
    auto record = decode_line(lines[1], ALGORITHM_BYTES + KEY_ID_BYTES + crypto_sign_BYTES);
    if (!record) return std::unexpected(std::move(record.error()));
    // This line has no algorithm or key id, just the 64 signature bytes.
    auto global = decode_line(lines[3], crypto_sign_BYTES);
    if (!global) return std::unexpected(std::move(global.error()));

    Signature sig;
    const std::string_view algorithm(reinterpret_cast<const char*>(record->data()), ALGORITHM_BYTES);
    if (algorithm == ALGORITHM_PREHASHED) {
        sig.prehashed = true;
    } else if (algorithm != ALGORITHM_LEGACY) {
        return std::unexpected(std::string(UNSUPPORTED_ALGORITHM));
    }
    std::memcpy(sig.key_id.data(), record->data() + ALGORITHM_BYTES, KEY_ID_BYTES);
    std::memcpy(sig.signature.data(), record->data() + ALGORITHM_BYTES + KEY_ID_BYTES, sig.signature.size());
    // Copied, since the lines are views into text, which ends with this function.
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
    return sig;
}

}  // namespace

// The steps run in the order that decides which error a caller sees: library, key file, signature
// file, key id, data, trusted comment. Success needs both signatures to hold.
Result<void> verify_signature(std::span<const std::uint8_t> data, std::string_view signature_base64,
                              std::string_view pubkey_base64) {
    if (!sodium_ready()) return std::unexpected(std::string("the cryptography library could not be initialised"));
    auto key = parse_public_key(pubkey_base64);
    if (!key) return std::unexpected(std::move(key.error()));
    auto sig = parse_signature(signature_base64);
    if (!sig) return std::unexpected(std::move(sig.error()));
    if (sig->key_id != key->key_id) return std::unexpected(std::string(OTHER_KEY));

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> signed_bytes = data;
    if (sig->prehashed) {
        // Unkeyed BLAKE2b at its full 64 bytes. The digest is declared outside this block because
        // signed_bytes goes on pointing at it.
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(sig->signature.data(), signed_bytes.data(), signed_bytes.size(), key->key.data()) !=
        0) {
        return std::unexpected(std::string(BAD_SIGNATURE));
    }
    // The global message is the 64 raw signature bytes followed by the comment, so a comment of
    // "c" makes 65 bytes. This ties the comment to this one signature: put beside a different one,
    // it fails.
    Bytes global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                    key->key.data()) != 0) {
        return std::unexpected(std::string(BAD_COMMENT_SIGNATURE));
    }
    return {};
}

}  // namespace webshell::updater
