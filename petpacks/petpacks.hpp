// Pet packs: the names and content rules of pack files. Pure functions (the file
// check reads one file); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace petpacks {

// ---------------------------------------------------------------------------
// Pack file names and content

// A single plain file name of 1 to 255 bytes with the given extension (ASCII case
// ignored): no '/', '\', ".", "..", drive prefix, control character or bad UTF-8.
[[nodiscard]] bool is_safe_file_name(std::string_view name, std::string_view extension);
// A sprite-strip name: ".png" in any case, or a name carrying its digest as
// "_strip_md5_" + 32 lower-case hex digits + ".png".
[[nodiscard]] bool is_valid_png_file_name(std::string_view name);
// The 32-character digest text a sprite-strip name carries, if any.
[[nodiscard]] std::optional<std::string> strip_md5_of_file_name(std::string_view name);
// The MD5 digest (RFC 1321) of the content as 32 lower-case hex digits.
[[nodiscard]] std::string digest_text(std::string_view content);
// Whether the complete content is acceptable for a pack file of that name.
[[nodiscard]] bool verify_resource_bytes(std::string_view name, std::string_view content);
// Reads the regular file `file.path` in `directory` (never through a link) and verifies
// it; anything that cannot be read answers false.
[[nodiscard]] bool verify_resource_file(const std::filesystem::path& directory, const records::ClaimFile& file);

}  // namespace petpacks
