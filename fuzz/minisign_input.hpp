// The minisign targets read a signature or key file's text. Most inputs are encoded
// to the base64 form the manifest carries, so that the mutations reach the file's
// lines; an input that starts with "!" goes in as raw base64 text instead.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fuzz {

// A key pair made for these targets, the signed data and its pre-hashed signature.
inline constexpr std::string_view KEY_FILE_BASE64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjdFMUVGNDMzQUMzMjQxMQpSV1FSSk1NNlErL2g5MkRjZnlrRis2Q2"
    "MwT1FMU2Q4dHdhNk15NStUSHE2RE9NM0JNM2l1ZGhscAo=";
inline constexpr std::string_view SIGNATURE_FILE_BASE64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRUkpNTTZRKy9oOXczQnhjU2JIRlYrRURr"
    "SVJSQVV0cjR3VkZWZG9kOWhieTU0T2VyTjg4QndhRGlmWEtjcXA1S3pyNlVjbmxEZXJQRnV1S29VWXdreURBcVF5NzhCeEFJPQp0cnVzdGVk"
    "IGNvbW1lbnQ6IHRpbWVzdGFtcDoxIGZpbGU6ZGF0YS5iaW4KQUtDbnhQd2x2WlBVcjkzMnNwTllkV2RleVYyWUFvdjJ1SDJ0Qi92Y1FJRm1w"
    "bXl0d0FQRm1qZC8vU29XZWM5cjhpcnFxSHhiczNxMGRpUmlxUjYxQnc9PQo=";
inline constexpr std::string_view SIGNED_DATA = "installer bytes";

inline std::span<const std::uint8_t> signed_data() {
    return {reinterpret_cast<const std::uint8_t*>(SIGNED_DATA.data()), SIGNED_DATA.size()};
}

inline std::string base64_text(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == '!') return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace fuzz
