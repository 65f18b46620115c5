// POSIX form of the file helpers and of ScopedFile.
#include "webshell/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "webshell/scoped_file.hpp"

namespace webshell {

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
    // Holds `fd` in place of the descriptor held so far, which is closed.
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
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

// Writes all the bytes; 0, or the error number.
[[nodiscard]] int write_all(const FileDescriptor& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Flushes the written bytes to the disk and closes the descriptor; 0, or the error number.
[[nodiscard]] int flush_and_close(FileDescriptor& fd) {
    if (::fsync(fd.get()) != 0 || !fd.close()) return errno;
    return 0;
}

// Writes all the bytes, flushes them to the disk and closes the descriptor; 0, or the
// error number of the step that failed.
[[nodiscard]] int write_all_flushed(FileDescriptor& fd, std::string_view bytes) {
    if (const int error = write_all(fd, bytes); error != 0) return error;
    return flush_and_close(fd);
}

// A name no other writer in this process or a concurrent one picks. Its length is fixed
// and short whatever the target's name, so a target whose name is at the file system's
// limit (255 bytes) can still be written.
[[nodiscard]] std::string temporary_name() {
    static std::atomic<std::uint64_t> counter{0};
    char name[48];
    std::snprintf(name, sizeof name, ".nimb-%08x-%016llx.part", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return name;
}

[[nodiscard]] std::error_code system_error(int error_number) {
    return std::error_code(error_number, std::system_category());
}

// What open(2) takes to read a file: a FIFO in the file's place does not block the open.
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
// The same for a regular file read by its name: a link as the file is not followed.
constexpr int READ_REGULAR_FLAGS = READ_FLAGS | O_NOFOLLOW;

// Why the file is not read as a regular file (EISDIR, EINVAL), or 0.
[[nodiscard]] int not_regular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    return 0;
}

// The content of the opened file when it is a regular file of at most `limit` bytes.
[[nodiscard]] records::Result<std::string> read_opened_regular_file(const FileDescriptor& fd, std::size_t limit) {
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error_text(errno));
    if (const int error = not_regular(info); error != 0) return std::unexpected(system_error_text(error));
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

}  // namespace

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
    const FileDescriptor fd(::open(path.c_str(), READ_REGULAR_FLAGS));
    return read_opened_regular_file(fd, limit);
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
    const fs::path parent = path.parent_path();
    auto dir = Directory::open(parent.empty() ? fs::path(".") : parent);
    if (!dir) return std::unexpected(dir.error().message());
    return dir->write_file_replacing(path.filename().string(), bytes);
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

std::error_code remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) return std::error_code(errno, std::system_category());
    return {};
}

bool FileNameOrder::operator()(std::string_view a, std::string_view b) const { return a < b; }

struct Directory::impl {
    explicit impl(int descriptor) : fd(descriptor) {}
    FileDescriptor fd;

    // Whether the entry `name`, not followed, is the folder `opened`.
    [[nodiscard]] bool holds(const std::string& name, const Directory& opened) const {
        struct stat entry {};
        struct stat held {};
        return ::fstatat(fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(opened.m_impl->fd.get(), &held) == 0 && entry.st_dev == held.st_dev &&
               entry.st_ino == held.st_ino;
    }
};

Directory::Directory(std::unique_ptr<impl> state) : m_impl(std::move(state)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::expected<Directory, std::error_code> Directory::open(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno));
    return Directory(std::make_unique<impl>(fd));
}

bool Directory::can_exchange() { return true; }

std::expected<Directory, std::error_code> Directory::open_directory(std::string_view name) const {
    const int fd =
        ::openat(m_impl->fd.get(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno));
    return Directory(std::make_unique<impl>(fd));
}

std::error_code Directory::create_directory(std::string_view name) const {
    if (::mkdirat(m_impl->fd.get(), std::string(name).c_str(), PRIVATE_DIR_MODE) == 0) return {};
    if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
    return system_error(errno);
}

std::expected<std::vector<std::string>, Directory::ListError> Directory::names() const {
    // A descriptor of its own, so that the listing starts at the first entry every time.
    const int listing = ::openat(m_impl->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::unexpected(ListError{ListStep::Open, system_error(errno)});
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        const int error = errno;
        ::close(listing);
        return std::unexpected(ListError{ListStep::Open, system_error(error)});
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(entries);
    if (error != 0) return std::unexpected(ListError{ListStep::Read, system_error(error)});
    return names;
}

std::expected<EntryKind, std::error_code> Directory::kind_of(std::string_view name) const {
    struct stat entry {};
    if (::fstatat(m_impl->fd.get(), std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(system_error(errno));
    }
    if (S_ISREG(entry.st_mode)) return EntryKind::File;
    if (S_ISDIR(entry.st_mode)) return EntryKind::Directory;
    if (S_ISLNK(entry.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

std::expected<std::uint64_t, std::error_code> Directory::file_size(std::string_view name) const {
    struct stat entry {};
    if (::fstatat(m_impl->fd.get(), std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(system_error(errno));
    }
    if (!S_ISREG(entry.st_mode)) return std::unexpected(system_error(EINVAL));
    return static_cast<std::uint64_t>(entry.st_size);
}

records::Result<std::string> Directory::read_regular_file(std::string_view name, std::size_t limit) const {
    const FileDescriptor fd(::openat(m_impl->fd.get(), std::string(name).c_str(), READ_REGULAR_FLAGS));
    return read_opened_regular_file(fd, limit);
}

records::Result<void> Directory::write_file_replacing(std::string_view name, std::string_view bytes) const {
    const int dir = m_impl->fd.get();
    const std::string temporary = temporary_name();
    FileDescriptor fd(
        ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    int error = write_all_flushed(fd, bytes);
    // rename replaces a link at the target itself; it never writes through it.
    if (error == 0 && ::renameat(dir, temporary.c_str(), dir, std::string(name).c_str()) != 0) error = errno;
    if (error == 0) return {};
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(system_error_text(error));
}

namespace {

// A flushed copy of the regular file `name` of one folder as a new file of another.
[[nodiscard]] std::error_code copy_to_new_file(int from_dir, int to_dir, const std::string& name) {
    const FileDescriptor from(::openat(from_dir, name.c_str(), READ_REGULAR_FLAGS));
    if (from.get() < 0) return system_error(errno);
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) return system_error(errno);
    if (!S_ISREG(info.st_mode)) return system_error(EINVAL);
    FileDescriptor to(
        ::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE_MODE));
    if (to.get() < 0) return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : system_error(errno);
    int error = 0;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(from.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        if ((error = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) != 0) break;
    }
    if (error == 0) error = flush_and_close(to);
    if (error == 0) return {};
    ::unlinkat(to_dir, name.c_str(), 0);
    return system_error(error);
}

// How a kernel or a file system without the exchange (some network and FUSE file
// systems, older kernels) refuses it.
[[nodiscard]] bool is_exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

std::error_code Directory::link_file_from(const Directory& from, std::string_view name) const {
    const std::string file(name);
    struct stat entry {};
    if (::fstatat(from.m_impl->fd.get(), file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
    if (!S_ISREG(entry.st_mode)) return system_error(EINVAL);
    if (::linkat(from.m_impl->fd.get(), file.c_str(), m_impl->fd.get(), file.c_str(), 0) == 0) return {};
    const int error = errno;
    if (error == EEXIST) return std::make_error_code(std::errc::file_exists);
    // File systems without hard links, and links this user may not make.
    if (error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV) {
        return copy_to_new_file(from.m_impl->fd.get(), m_impl->fd.get(), file);
    }
    return system_error(error);
}

std::error_code Directory::remove_file(std::string_view name) const {
    if (::unlinkat(m_impl->fd.get(), std::string(name).c_str(), 0) != 0) return system_error(errno);
    return {};
}

std::error_code Directory::remove_tree(std::string_view name) const {
    const std::string entry(name);
    if (::unlinkat(m_impl->fd.get(), entry.c_str(), 0) == 0) return {};
    // Linux answers EISDIR for a folder, POSIX allows EPERM.
    if (errno != EISDIR && errno != EPERM) return system_error(errno);
    auto folder = open_directory(entry);
    if (!folder) return folder.error();
    auto inside = folder->names();
    if (!inside) return inside.error().error;
    for (const auto& child : *inside) {
        if (auto error = folder->remove_tree(child)) return error;
    }
    if (::unlinkat(m_impl->fd.get(), entry.c_str(), AT_REMOVEDIR) != 0) return system_error(errno);
    return {};
}

std::error_code Directory::rename(std::string_view from, std::string_view to) const {
    const int dir = m_impl->fd.get();
    if (::renameat(dir, std::string(from).c_str(), dir, std::string(to).c_str()) != 0) return system_error(errno);
    return {};
}

std::error_code Directory::move(std::string_view from, const Directory& opened, std::string_view to) const {
    const int dir = m_impl->fd.get();
    const std::string source(from);
    const std::string target(to);
    if (::renameat(dir, source.c_str(), dir, target.c_str()) != 0) return system_error(errno);
    if (m_impl->holds(target, opened)) return {};
    ::renameat(dir, target.c_str(), dir, source.c_str());
    return system_error(ESTALE);
}

std::error_code Directory::exchange(std::string_view name, const Directory& opened, std::string_view other) const {
    const int dir = m_impl->fd.get();
    const std::string first(name);
    const std::string second(other);
    if (::renameat2(dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (is_exchange_unsupported(error)) return std::make_error_code(std::errc::not_supported);
        return system_error(error);
    }
    if (m_impl->holds(second, opened)) return {};
    ::renameat2(dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE);
    return system_error(ESTALE);
}

void Directory::flush() const { static_cast<void>(::fsync(m_impl->fd.get())); }

// ScopedFile: an O_PATH descriptor holds what the path resolves to without reading it,
// the descriptor's own path from /proc is what is judged, and the read goes through that
// same descriptor's /proc entry, which reopens the held file rather than looking the
// name up again.

struct ScopedFile::impl {
    FileDescriptor fd{-1};
};

namespace {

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
    state->fd.reset(::open(file.c_str(), flags));
    if (state->fd.get() < 0) return std::unexpected(FileScopeError{FileRefusal::Unresolved, system_error_text(errno)});
    struct stat info {};
    if (::fstat(state->fd.get(), &info) != 0) {
        return std::unexpected(FileScopeError{FileRefusal::Unresolved, system_error_text(errno)});
    }
    if (S_ISLNK(info.st_mode)) return std::unexpected(FileScopeError{FileRefusal::Link, "a link"});

    std::string target(4096, '\0');
    const ssize_t n = ::readlink(proc_entry(state->fd.get()).c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::unexpected(
            FileScopeError{FileRefusal::Unresolved, system_error_text(n < 0 ? errno : ENAMETOOLONG)});
    }
    target.resize(static_cast<std::size_t>(n));
    return ScopedFile(std::move(state), fs::path(target));
}

records::Result<void> ScopedFile::open_for_reading() {
    struct stat info {};
    if (::fstat(m_impl->fd.get(), &info) != 0) return std::unexpected(system_error_text(errno));
    if (const int error = not_regular(info); error != 0) return std::unexpected(system_error_text(error));
    // The /proc entry is a link to the held file, so it is followed.
    const int fd = ::open(proc_entry(m_impl->fd.get()).c_str(), READ_FLAGS);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    m_impl->fd.reset(fd);
    if (::fstat(fd, &info) != 0) return std::unexpected(system_error_text(errno));
    m_size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

records::Result<std::string> ScopedFile::read(std::uint64_t offset, std::uint64_t length) const {
    if (!m_size) std::abort();  // open_for_reading comes first
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(m_impl->fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error_text(errno));
        if (n == 0) return std::unexpected(system_error_text(EIO));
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
