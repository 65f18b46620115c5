// Test helpers of the self-update facility that need no network: a minisign signer
// built on libsodium, a temporary directory and byte helpers. Tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace webshell::updater::testing {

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

// A new directory under the temporary directory, removed with everything in it; its
// path is a field here, as the facility's tests read it.
struct TempDir : test_support::TempDir {
    TempDir() : test_support::TempDir("updater-test"), path(test_support::TempDir::path()) {}
    const std::filesystem::path path;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);

[[nodiscard]] std::string base64(std::string_view bytes);
[[nodiscard]] std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace webshell::updater::testing
