// The MD5 digest of a pack file's content, from the platform's crypto library (chosen
// by the build). Any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace petpacks::detail {

using Md5Digest = std::array<unsigned char, 16>;

// None only when the crypto library fails.
[[nodiscard]] std::optional<Md5Digest> md5_digest(std::string_view content);

}  // namespace petpacks::detail
