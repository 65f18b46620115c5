/*
 * Computes the digest in one OpenSSL call; a failed call or a length other than 16 bytes gives
 * none.
 */
#include <openssl/evp.h>

#include "petpacks/detail/md5.hpp"

namespace petpacks::detail {

std::optional<Md5Digest> md5_digest(std::string_view content) {
    Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace petpacks::detail
