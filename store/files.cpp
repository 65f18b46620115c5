// POSIX form of the file helpers.
#include "store/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace store {

namespace fs = std::filesystem;

namespace {

// The data folder and every file in it belong to the user alone: other local accounts
// must not read the to-do titles.
constexpr mode_t PRIVATE_FILE_MODE = 0600;
constexpr mode_t PRIVATE_DIR_MODE = 0700;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now so that a failing close (it can report a lost write) is seen; errno
    // holds the cause.
    [[nodiscard]] bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes all the bytes, flushes them to the disk and closes the descriptor; 0, or the
// error number of the step that failed.
[[nodiscard]] int write_all_flushed(FileDescriptor& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) return errno;
    return 0;
}

// A name no other writer in this process or a concurrent one picks. Its length is fixed
// and short whatever the target's name, so a target whose name is at the file system's
// limit (255 bytes) can still be written.
[[nodiscard]] fs::path temporary_sibling(const fs::path& path) {
    static std::atomic<std::uint64_t> counter{0};
    char name[48];
    std::snprintf(name, sizeof name, ".nimb-%08x-%016llx.part", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return path.parent_path() / name;
}

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

records::Result<std::string> read_whole_file(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

records::Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(system_error_text(EINVAL));
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return std::unexpected(system_error_text(EFBIG));

    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    // A file that grew while it was read is read on, up to the limit.
    char extra[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), extra, sizeof extra);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(system_error_text(EFBIG));
        content.append(extra, static_cast<std::size_t>(n));
    }
    return content;
}

records::Result<void> write_flushed(const fs::path& file, std::string_view bytes) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE_MODE));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    // A file left by an earlier save keeps its mode through O_TRUNC, and it is renamed over
    // the target next. Best effort: a file this user does not own is open to its owner anyway.
    static_cast<void>(::fchmod(fd.get(), PRIVATE_FILE_MODE));
    if (const int error = write_all_flushed(fd, bytes); error != 0) return std::unexpected(system_error_text(error));
    return {};
}

records::Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
    const fs::path temporary = temporary_sibling(path);
    FileDescriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    int error = write_all_flushed(fd, bytes);
    // rename replaces a link at the target itself; it never writes through it.
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error == 0) return {};
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(error));
}

void flush_directory(const fs::path& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) static_cast<void>(::fsync(fd.get()));
}

std::error_code create_private_directories(const fs::path& dir) {
    const auto is_directory = [&] {
        struct stat metadata {};
        return ::stat(dir.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode);
    };
    if (is_directory()) return {};
    if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto error = create_private_directories(parent)) return error;
    }
    if (::mkdir(dir.c_str(), PRIVATE_DIR_MODE) == 0) return {};
    const int error = errno;
    // Made by another writer meanwhile, or a name taken by something that is no folder.
    if (error == EEXIST) return is_directory() ? std::error_code() : std::error_code(ENOTDIR, std::system_category());
    return std::error_code(error, std::system_category());
}

bool file_exists(const fs::path& file) {
    struct stat metadata {};
    return ::stat(file.c_str(), &metadata) == 0;
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::system_category());
    return {};
}

std::error_code exchange_paths(const fs::path& first, const fs::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return {};
    const int error = errno;
    // How a kernel or a file system without the exchange (some network and FUSE file
    // systems, older kernels) refuses it.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP) {
        return std::make_error_code(std::errc::not_supported);
    }
    return std::error_code(error, std::system_category());
}

std::error_code remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) return std::error_code(errno, std::system_category());
    return {};
}

}  // namespace store
