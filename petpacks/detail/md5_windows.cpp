// MD5 through the system's CNG provider, so the Windows build needs no OpenSSL.
#include <windows.h>
#include <bcrypt.h>

#include "petpacks/detail/md5.hpp"

namespace petpacks::detail {

std::optional<Md5Digest> md5_digest(std::string_view content) {
    Md5Digest digest{};
    // BCryptHash takes the length as a ULONG: longer content goes through a hash object.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        return std::nullopt;
    }
    bool ok = true;
    while (ok && !content.empty()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(content.size(), 1u << 30));
        ok =
            BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(content.data())), chunk, 0));
        content.remove_prefix(chunk);
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return std::nullopt;
    return digest;
}

}  // namespace petpacks::detail
