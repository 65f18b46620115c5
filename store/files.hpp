// Whole-file reads and flushed writes on POSIX descriptors, shared by every module
// that keeps files of its own. Errors are the system's description. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "records/result.hpp"

namespace store {

// The system's description of an error number, as std::error_code gives it.
[[nodiscard]] std::string system_error_text(int error_number);

// The whole content of a file, links followed and no size bound.
[[nodiscard]] records::Result<std::string> read_whole_file(const std::filesystem::path& file);

// The content of a regular file, not followed through a link; a file larger than
// `limit` bytes is refused.
[[nodiscard]] records::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Writes the bytes to the file (created or truncated), flushes them to the disk and
// closes it, so that a rename over a target afterwards never exposes an empty or torn
// file after a power loss. The file is readable by this user only (0600 on POSIX).
[[nodiscard]] records::Result<void> write_flushed(const std::filesystem::path& file, std::string_view bytes);

// Writes the bytes to a fresh temporary sibling, flushes it to disk and renames it
// over `path`, so the target holds either its old content or all of the new. No link
// is followed; the temporary file is gone again on any failure. Like write_flushed's
// file, the new one is this user's only.
[[nodiscard]] records::Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// Makes a finished rename in the directory durable. Best effort: the rename has taken
// effect already and cannot be taken back, so a failure here changes nothing the
// caller could report truthfully.
void flush_directory(const std::filesystem::path& dir);

// Creates the folder with any missing parents, each created one open to this user only
// (0700 on POSIX), as the data folder holds the user's own records. A folder that is
// there already, or a link to one, is taken as it is and keeps its mode.
[[nodiscard]] std::error_code create_private_directories(const std::filesystem::path& dir);

// Whether the file's metadata can be read, links followed; any failure counts as absence.
[[nodiscard]] bool file_exists(const std::filesystem::path& file);

// Renames `from` to `to`, replacing a file there; the system's error otherwise.
[[nodiscard]] std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two existing entries (folders or files) in one atomic step, so that no moment
// exists in which either name is missing. std::errc::not_supported when the platform
// or the file system has no such exchange: the caller then falls back to renames.
[[nodiscard]] std::error_code exchange_paths(const std::filesystem::path& first, const std::filesystem::path& second);
// Removes a file; a directory in its place is not removed but reported, so a save never
// clears one away silently.
[[nodiscard]] std::error_code remove_file(const std::filesystem::path& file);

}  // namespace store
