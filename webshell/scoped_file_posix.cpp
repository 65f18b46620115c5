// The POSIX form of ScopedFile: an O_PATH descriptor holds what the path resolves to
// without reading it, the descriptor's own path from /proc is what is judged, and the
// read goes through that same descriptor's /proc entry, which reopens the held file
// rather than looking the name up again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

std::string proc_entry(int fd) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
    return entry;
}

}  // namespace

std::expected<ScopedFile, FileScopeError> ScopedFile::resolve(const fs::path& file, FinalLink link) {
    std::unique_ptr<impl, Closer> state(new impl);
    // With O_NOFOLLOW an O_PATH open holds a link itself rather than failing, so it is
    // told apart from a missing file by its type.
    const int flags = O_PATH | O_CLOEXEC | (link == FinalLink::Refused ? O_NOFOLLOW : 0);
    state->fd = ::open(file.c_str(), flags);
    if (state->fd < 0) return std::unexpected(FileScopeError{FileRefusal::Unresolved, reason(errno)});
    struct stat info {};
    if (::fstat(state->fd, &info) != 0) return std::unexpected(FileScopeError{FileRefusal::Unresolved, reason(errno)});
    if (S_ISLNK(info.st_mode)) return std::unexpected(FileScopeError{FileRefusal::Link, "a link"});

    std::string target(4096, '\0');
    const ssize_t n = ::readlink(proc_entry(state->fd).c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::unexpected(FileScopeError{FileRefusal::Unresolved, reason(n < 0 ? errno : ENAMETOOLONG)});
    }
    target.resize(static_cast<std::size_t>(n));
    return ScopedFile(std::move(state), fs::path(target));
}

records::Result<void> ScopedFile::open_for_reading() {
    struct stat info {};
    if (::fstat(m_impl->fd, &info) != 0) return std::unexpected(reason(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(reason(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(reason(EINVAL));
    // O_NONBLOCK: were the held file ever a pipe, the open would not wait for a writer.
    const int fd = ::open(proc_entry(m_impl->fd).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(reason(errno));
    ::close(m_impl->fd);
    m_impl->fd = fd;
    if (::fstat(fd, &info) != 0) return std::unexpected(reason(errno));
    m_size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

records::Result<std::string> ScopedFile::read(std::uint64_t offset, std::uint64_t length) const {
    if (!m_size) std::abort();  // open_for_reading comes first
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
