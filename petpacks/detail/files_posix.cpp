// POSIX form of the file helpers: O_NOFOLLOW keeps every open off links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "petpacks/detail/files.hpp"

namespace petpacks::detail {
namespace {

// Owns one descriptor and closes it on every way out. Copying is deleted because two owners would
// close the same number twice. A negative value marks a failed open and is not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now so a failed close is seen (it can report a lost write).
    [[nodiscard]] int close_now() {
        const int result = ::close(m_fd);
        // Forgotten even when close failed, so the destructor cannot close a number that another
        // thread may have been given since.
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// A name no other writer in this process or a concurrent one picks.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path name = path.filename();
    name += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    // The first call for state.json in process 41 gives .state.json.41-0.part. It lies in the
    // target's own directory because rename cannot cross file systems.
    return path.parent_path() / ("." + name.string());
}

}  // namespace

std::string system_error_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

records::Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    struct stat info {};
    // Asks the open descriptor, not the path, so the file that is checked is the file that is
    // read.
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
        // The file shrank after its size was taken; the resize below cuts off the unread zeros.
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
        // Checked before appending, so the content never grows past the limit.
        if (content.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(system_error_text(EFBIG));
        content.append(extra, static_cast<std::size_t>(n));
    }
    return content;
}

records::Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = temporary_sibling(path);
    // O_EXCL refuses a name that already exists. A failure here returns without unlinking, since
    // that file is not ours.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(system_error_text(errno));
    // The error number comes in as an argument, so unlink cannot overwrite it in errno before it
    // is turned into text.
    const auto fail = [&](int error_number) -> records::Result<void> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_error_text(error_number));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close_now() != 0) return fail(errno);
    // rename replaces a link at the target itself; it never writes through it.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace petpacks::detail
