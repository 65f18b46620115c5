#include "webshell/scoped_file.hpp"

#include <string_view>

namespace webshell {
namespace fs = std::filesystem;

namespace {

// Every component of root leads file, and file has more below it.
bool lies_below(const fs::path& root, const fs::path& file) {
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    return f != file.end();
}

// The folders a followed-folder pattern names below `base`, as named (not resolved).
std::vector<fs::path> expand(const fs::path& base, const fs::path& pattern) {
    std::vector<fs::path> folders{base};
    for (const auto& part : pattern) {
        std::vector<fs::path> next;
        for (const auto& folder : folders) {
            if (part != "*") {
                next.push_back(folder / part);
                continue;
            }
            std::error_code error;
            fs::directory_iterator entries(folder, error);
            for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
                const std::string name = entries->path().filename().string();
                std::error_code ignored;
                if (!name.starts_with('.') && entries->is_directory(ignored)) next.push_back(entries->path());
            }
        }
        folders = std::move(next);
    }
    return folders;
}

bool lies_below_resolved(const fs::path& folder, const fs::path& resolved) {
    const auto root = resolved_folder(folder);
    return root && lies_below(*root, resolved);
}

}  // namespace

ScopedFile::ScopedFile(std::unique_ptr<impl, Closer> handle, fs::path resolved, std::uint64_t size)
    : m_impl(std::move(handle)), m_resolved(std::move(resolved)), m_size(size) {}
ScopedFile::ScopedFile(ScopedFile&&) noexcept = default;
ScopedFile& ScopedFile::operator=(ScopedFile&&) noexcept = default;
ScopedFile::~ScopedFile() = default;
const fs::path& ScopedFile::resolved_path() const { return m_resolved; }
std::uint64_t ScopedFile::size() const { return m_size; }

bool lies_in_scope(const fs::path& resolved, const FileScope& scope) {
    if (scope.base_itself && lies_below_resolved(scope.base, resolved)) return true;
    for (const auto& pattern : scope.followed_folders) {
        for (const auto& folder : expand(scope.base, fs::path(pattern))) {
            if (lies_below_resolved(folder, resolved)) return true;
        }
    }
    return false;
}

std::expected<ScopedFile, FileScopeError> open_in_scope(const fs::path& file, const FileScope& scope) {
    auto opened = ScopedFile::open(file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!lies_in_scope(opened->resolved_path(), scope)) {
        return std::unexpected(FileScopeError{FileRefusal::Outside, "outside the scope"});
    }
    return std::move(*opened);
}

}  // namespace webshell
