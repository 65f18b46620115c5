/*
 * Decides whether a resolved path is inside the allowed scope, and opens a file once it has
 * passed. open_in_scope resolves and holds the file, judges the held path, then opens what is
 * held. Scope folders are resolved anew for each judgement, and one that cannot be resolved admits
 * nothing.
 */
#include "webshell/scoped_file.hpp"

#include <algorithm>
#include <cstdlib>

namespace webshell {
namespace fs = std::filesystem;

namespace {

// Every component of root leads file, and file has more below it.
bool lies_below(const fs::path& root, const fs::path& file) {
    // Compares whole components, not characters, so `/data/app` does not take in `/data/apple/x`.
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *f != *r) return false;
    }
    // False when both paths end together: the root does not lie below itself.
    return f != file.end();
}

bool lies_below_resolved(const fs::path& folder, const fs::path& resolved) {
    const auto root = resolved_folder(folder);
    return root && lies_below(*root, resolved);
}

bool is_followed_file(const FollowedFolder& followed, const fs::path& resolved) {
    // The name is that of the resolved file, so a listed link that leads to an unlisted name is
    // refused.
    if (std::ranges::find(followed.files, resolved.filename()) == followed.files.end()) return false;
    const auto root = resolved_folder(followed.folder);
    return root && resolved.parent_path() == *root;
}

}  // namespace

ScopedFile::ScopedFile(std::unique_ptr<impl, Closer> handle, fs::path resolved)
    : m_impl(std::move(handle)), m_resolved(std::move(resolved)) {}
ScopedFile::ScopedFile(ScopedFile&&) noexcept = default;
ScopedFile& ScopedFile::operator=(ScopedFile&&) noexcept = default;
ScopedFile::~ScopedFile() = default;
const fs::path& ScopedFile::resolved_path() const { return m_resolved; }

std::uint64_t ScopedFile::size() const {
    if (!m_size) std::abort();  // open_for_reading comes first
    return *m_size;
}

bool lies_in_scope(const fs::path& resolved, const FileScope& scope) {
    if (lies_below_resolved(scope.base, resolved)) return true;
    return std::ranges::any_of(scope.followed_folders,
                               [&](const FollowedFolder& followed) { return is_followed_file(followed, resolved); });
}

std::expected<ScopedFile, FileScopeError> open_in_scope(const fs::path& file, const FileScope& scope, FinalLink link) {
    auto held = ScopedFile::resolve(file, link);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!lies_in_scope(held->resolved_path(), scope)) {
        return std::unexpected(FileScopeError{FileRefusal::Outside, "outside the scope"});
    }
    if (auto opened = held->open_for_reading(); !opened) {
        return std::unexpected(FileScopeError{FileRefusal::Unreadable, std::move(opened.error())});
    }
    // ScopedFile can only be moved, and this hands the open handle to the caller.
    return std::move(*held);
}

}  // namespace webshell
