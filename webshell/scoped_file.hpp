// Reading a file of the application-data folder only when it lies inside the folders
// the application allows: judged on the resolved path of the file that was opened, so
// nothing can be swapped in between the judgement and the read. The local-file
// protocol and speech loading share this one rule. Any thread.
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

// Where files may lie: below the resolved base folder (when `base_itself`), or below
// the resolved form of one of the followed folders, named relative to the base, where
// "*" stands for every folder of that level whose name does not start with '.'. Links
// elsewhere inside the base lead nowhere.
struct FileScope {
    std::filesystem::path base;
    bool base_itself = true;
    std::vector<std::string> followed_folders;
};

enum class FileRefusal {
    Unreadable,  // missing, not a regular file, or not readable: `text` is the system's reason
    Link,        // the file itself is a link
    Outside,     // the opened file lies outside the scope
};

struct FileScopeError {
    FileRefusal refusal = FileRefusal::Unreadable;
    std::string text;
};

// A regular file opened for reading; the platform's handle stays open with it.
class ScopedFile {
public:
    // Opens the file as named, following folder links on the way but refusing a link as
    // the file itself; what was opened is described by its own resolved path.
    [[nodiscard]] static std::expected<ScopedFile, FileScopeError> open(const std::filesystem::path& file);

    ScopedFile(ScopedFile&&) noexcept;
    ScopedFile& operator=(ScopedFile&&) noexcept;
    ~ScopedFile();

    [[nodiscard]] const std::filesystem::path& resolved_path() const;
    [[nodiscard]] std::uint64_t size() const;
    // Exactly `length` bytes from `offset`; a file cut short meanwhile is an error.
    [[nodiscard]] records::Result<std::string> read(std::uint64_t offset, std::uint64_t length) const;

    struct impl;
    // Closes the platform's handle; defined with it.
    struct Closer {
        void operator()(impl* handle) const;
    };

private:
    ScopedFile(std::unique_ptr<impl, Closer> handle, std::filesystem::path resolved, std::uint64_t size);
    std::unique_ptr<impl, Closer> m_impl;
    std::filesystem::path m_resolved;
    std::uint64_t m_size = 0;
};

// A folder's resolved path, in the same form as ScopedFile::resolved_path, so the two
// compare component by component; none when it cannot be resolved.
[[nodiscard]] std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& folder);

// Whether a resolved path lies below one of the scope's folders (never one itself).
[[nodiscard]] bool lies_in_scope(const std::filesystem::path& resolved, const FileScope& scope);

// ScopedFile::open, then lies_in_scope on what was opened.
[[nodiscard]] std::expected<ScopedFile, FileScopeError> open_in_scope(const std::filesystem::path& file,
                                                                      const FileScope& scope);

}  // namespace webshell
