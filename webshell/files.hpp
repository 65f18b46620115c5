// Whole-file reads, flushed writes and folders held open, on POSIX descriptors or Win32
// handles, shared by every module that keeps files of its own. Errors are the system's
// description. Any thread. Each platform's half (files_posix.cpp, win32/files.cpp) also
// holds the files judged against a scope (scoped_file.hpp), on the same handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "records/result.hpp"

namespace webshell {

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
// Removes a file; a directory in its place is not removed but reported, so a save never
// clears one away silently.
[[nodiscard]] std::error_code remove_file(const std::filesystem::path& file);

// Orders file names as the platform's file system tells them apart: byte by byte on
// POSIX, by code unit without regard to case on Windows (NTFS, where Idle.png and
// idle.png name one file). Two names are one file's when neither is ordered first.
struct FileNameOrder {
    using is_transparent = void;
    [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const;
};

// What an entry of a folder is, a link not followed. Link: a symbolic link, or on
// Windows any reparse point (a junction among them).
enum class EntryKind { File, Directory, Link, Other };

// A folder held open, whose entries are named relative to it: whatever takes the
// folder's name meanwhile (a link planted in its place), the entries stay those of the
// folder that was opened. On POSIX it is a descriptor and every call is an *at call
// relative to it. Windows has no such calls for paths; there a folder opened by
// open_directory is held without delete sharing, so that neither it nor a folder above
// it can be renamed or removed while it is open and its path leads to it, and it is
// moved through its own handle. Used by one thread at a time.
class Directory {
public:
    // The folder at the path, links followed (the user's own folders: data moved to
    // another disk and a link left behind).
    [[nodiscard]] static std::expected<Directory, std::error_code> open(const std::filesystem::path& dir);
    // Whether the platform has the atomic exchange of two entries at all; a file system
    // may still refuse it (std::errc::not_supported).
    [[nodiscard]] static bool can_exchange();

    Directory(Directory&&) noexcept;
    Directory& operator=(Directory&&) noexcept;
    ~Directory();

    // The folder `name` in this one, never through a link: a link or anything else that
    // is no folder there is refused.
    [[nodiscard]] std::expected<Directory, std::error_code> open_directory(std::string_view name) const;
    // Creates the folder `name`, this user's only; file_exists when the name is taken.
    [[nodiscard]] std::error_code create_directory(std::string_view name) const;

    // Where the listing failed: opening it, or reading an entry.
    enum class ListStep { Open, Read };
    struct ListError {
        ListStep step;
        std::error_code error;
    };
    // The names of the entries, without "." and "..".
    [[nodiscard]] std::expected<std::vector<std::string>, ListError> names() const;
    [[nodiscard]] std::expected<EntryKind, std::error_code> kind_of(std::string_view name) const;
    // The size of the regular file `name`; a link there is refused.
    [[nodiscard]] std::expected<std::uint64_t, std::error_code> file_size(std::string_view name) const;

    // read_regular_file and write_file_replacing for an entry of this folder.
    [[nodiscard]] records::Result<std::string> read_regular_file(std::string_view name, std::size_t limit) const;
    [[nodiscard]] records::Result<void> write_file_replacing(std::string_view name, std::string_view bytes) const;
    // Puts the regular file `name` of `from` into this folder under the same name: a hard
    // link, or a flushed copy where the file system has none. It never takes the place of
    // an entry that is there already (file_exists); a link at `from` is refused.
    [[nodiscard]] std::error_code link_file_from(const Directory& from, std::string_view name) const;

    // Removes the file or link `name`; a folder there is refused.
    [[nodiscard]] std::error_code remove_file(std::string_view name) const;
    // Removes the entry `name` with everything in it; a link, there or inside, is removed
    // itself and never followed.
    [[nodiscard]] std::error_code remove_tree(std::string_view name) const;

    // Renames the entry `from` of this folder to `to`.
    [[nodiscard]] std::error_code rename(std::string_view from, std::string_view to) const;
    // Moves the folder `opened`, an entry of this folder under the name `from`, to the
    // name `to`. Only `opened` is ever moved there: on POSIX, where the rename goes by
    // name, whatever else arrived at `to` is moved back and the answer is ESTALE.
    [[nodiscard]] std::error_code move(std::string_view from, const Directory& opened, std::string_view to) const;
    // Swaps the folder `opened`, under the name `name`, with the entry `other` in one
    // step; like move, only `opened` ever stays under `other` (else swapped back, ESTALE).
    // std::errc::not_supported where the platform or the file system has no exchange.
    [[nodiscard]] std::error_code exchange(std::string_view name, const Directory& opened,
                                           std::string_view other) const;

    // Makes the finished renames in this folder durable; best effort, as flush_directory.
    void flush() const;

    struct impl;

private:
    explicit Directory(std::unique_ptr<impl> state);
    std::unique_ptr<impl> m_impl;
};

}  // namespace webshell
