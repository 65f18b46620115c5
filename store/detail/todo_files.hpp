// The to-do save with its renames replaceable, so tests can make one of them fail:
// on this system no file state makes these renames fail for a root process.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <system_error>

#include "records/records.hpp"

namespace store::detail {

// Renames `from` over `to`; an empty error code on success.
using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

[[nodiscard]] std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

[[nodiscard]] records::Result<void> write_todos_in(const std::filesystem::path& dir,
                                                   std::span<const records::TodoItem> items, const RenameFile& rename);

}  // namespace store::detail
