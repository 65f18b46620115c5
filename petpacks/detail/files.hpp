// Whole-file reads and writes that never go through a link and never leave a
// partly written target behind. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace petpacks::detail {

// The content of a regular file, not followed through a link; the error is the
// system's description. A file larger than `limit` bytes is refused.
[[nodiscard]] records::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Writes the bytes to a fresh temporary sibling, flushes it to disk and renames it
// over `path`, so the target holds either its old content or all of the new.
[[nodiscard]] records::Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The system's description of an error number, as std::error_code gives it.
[[nodiscard]] std::string system_error_text(int error_number);

}  // namespace petpacks::detail
