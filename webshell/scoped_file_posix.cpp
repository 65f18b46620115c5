// The POSIX form of ScopedFile: O_NOFOLLOW for the file itself, and the opened
// descriptor's own path from /proc, so the path judged is the file that is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "webshell/scoped_file.hpp"

namespace webshell {
namespace fs = std::filesystem;

struct ScopedFile::impl {
    int fd = -1;
    ~impl() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::string reason(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

std::unexpected<FileScopeError> unreadable(int error_number) {
    return std::unexpected(FileScopeError{FileRefusal::Unreadable, reason(error_number)});
}

}  // namespace

std::expected<ScopedFile, FileScopeError> ScopedFile::open(const fs::path& file) {
    std::unique_ptr<impl, Closer> state(new impl);
    // O_NONBLOCK: a FIFO in the file's place neither blocks the open nor passes as a file.
    state->fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (state->fd < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ELOOP && ::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return std::unexpected(FileScopeError{FileRefusal::Link, "a link"});
        }
        return unreadable(error);
    }
    struct stat info {};
    if (::fstat(state->fd, &info) != 0) return unreadable(errno);
    if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
    if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);

    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", state->fd);
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return unreadable(n < 0 ? errno : ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return ScopedFile(std::move(state), fs::path(target), size);
}

records::Result<std::string> ScopedFile::read(std::uint64_t offset, std::uint64_t length) const {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(m_impl->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(reason(errno));
        if (n == 0) return std::unexpected(reason(EIO));
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::optional<fs::path> resolved_folder(const fs::path& folder) {
    std::error_code error;
    fs::path resolved = fs::canonical(folder, error);
    if (error) return std::nullopt;
    return resolved;
}

void ScopedFile::Closer::operator()(impl* handle) const { delete handle; }

}  // namespace webshell
