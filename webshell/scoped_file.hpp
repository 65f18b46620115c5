// Reading a file of the application-data folder only when it lies inside the folders
// the application allows. The file is resolved and held first, then its resolved path is
// judged, then what is held is read: nothing can be swapped in between the judgement and
// the read. The local-file protocol and speech loading share this one rule. Any thread.
// Its platform halves are those of the other file primitives (files.hpp):
// files_posix.cpp and win32/files.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/result.hpp"

namespace webshell {

// A folder that may be a link to another disk (named as it stands), and the names of
// the files directly in it that may be reached through it. Such a link may lead to the
// root of a disk: nothing else of what it leads to is reached.
struct FollowedFolder {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;  // single names
};

// Where files may lie: below the resolved base folder, or, as one of the named files,
// directly in the resolved form of a followed folder. Every other folder link leads only
// as far as its resolved path lies below the base.
struct FileScope {
    std::filesystem::path base;
    std::vector<FollowedFolder> followed_folders;
};

// Whether a link as the file itself is refused or followed; links to the folders on the
// way are followed either way.
enum class FinalLink { Refused, Followed };

enum class FileRefusal {
    Unresolved,  // the path leads to nothing (missing, a dangling link): `text` is the system's reason
    Link,        // the file itself is a link, where that is refused
    Outside,     // what the path leads to lies outside the scope
    Unreadable,  // not a regular file, or not readable: `text` is the system's reason
};

struct FileScopeError {
    FileRefusal refusal = FileRefusal::Unresolved;
    std::string text;
};

// A file resolved and held by the platform's handle, which stays open with it: a rename
// or a new link in its place afterwards changes nothing of what is held.
class ScopedFile {
public:
    // Resolves the file as named without opening it for reading, so a folder, a pipe or a
    // file this user may not read is held too; open_for_reading tells those apart.
    [[nodiscard]] static std::expected<ScopedFile, FileScopeError> resolve(const std::filesystem::path& file,
                                                                           FinalLink link);

    ScopedFile(ScopedFile&&) noexcept;
    ScopedFile& operator=(ScopedFile&&) noexcept;
    ~ScopedFile();

    // The path of what is held, every link resolved.
    [[nodiscard]] const std::filesystem::path& resolved_path() const;

    // Opens what is held for reading: a regular file this user may read, else the
    // system's reason. size and read need it done.
    [[nodiscard]] records::Result<void> open_for_reading();
    [[nodiscard]] std::uint64_t size() const;
    // Exactly `length` bytes from `offset`; a file cut short meanwhile is an error.
    [[nodiscard]] records::Result<std::string> read(std::uint64_t offset, std::uint64_t length) const;

    struct impl;
    // Closes the platform's handle; defined with it.
    struct Closer {
        void operator()(impl* handle) const;
    };

private:
    ScopedFile(std::unique_ptr<impl, Closer> handle, std::filesystem::path resolved);
    std::unique_ptr<impl, Closer> m_impl;
    std::filesystem::path m_resolved;
    std::optional<std::uint64_t> m_size;
};

// A folder's resolved path, in the same form as ScopedFile::resolved_path, so the two
// compare component by component; none when it cannot be resolved.
[[nodiscard]] std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& folder);

// Whether a resolved path lies below the scope's base (never the base itself) or is one
// of the files of a followed folder.
[[nodiscard]] bool lies_in_scope(const std::filesystem::path& resolved, const FileScope& scope);

// Resolves the file, judges what it resolves to against the scope, and only then opens
// it for reading.
[[nodiscard]] std::expected<ScopedFile, FileScopeError> open_in_scope(const std::filesystem::path& file,
                                                                      const FileScope& scope, FinalLink link);

}  // namespace webshell
