// Windows form of the file helpers: Win32 handles, FlushFileBuffers before a rename,
// MoveFileExW to replace a target.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "store/files.hpp"
#include "webshell/win32/text.hpp"

namespace store {

namespace fs = std::filesystem;
using webshell::win32::error_text;

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (valid()) CloseHandle(m_handle);
    }
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool close() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// Reading and writing share the file with other readers and with renames, as a
// POSIX descriptor would.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[nodiscard]] FileHandle open_for_reading(const fs::path& file, DWORD flags) {
    return FileHandle(CreateFileW(file.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | flags, nullptr));
}

// Writes all the bytes, flushes them and closes the handle; 0 or the failing step's error.
[[nodiscard]] DWORD write_all_flushed(FileHandle& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return GetLastError();
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get()) || !file.close()) return GetLastError();
    return ERROR_SUCCESS;
}

[[nodiscard]] fs::path temporary_sibling(const fs::path& path) {
    static std::atomic<unsigned long> counter{0};
    fs::path name = path.filename();
    name += "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    return path.parent_path() / (L"." + name.wstring());
}

[[nodiscard]] records::Result<std::string> read_rest(HANDLE file, std::string bytes, std::size_t limit) {
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return std::unexpected(error_text(GetLastError()));
        if (got == 0) return bytes;
        if (bytes.size() + got > limit) return std::unexpected(system_error_text(EFBIG));
        bytes.append(buffer, got);
    }
}

}  // namespace

std::string system_error_text(int error_number) {
    return std::error_code(error_number, std::generic_category()).message();
}

records::Result<std::string> read_whole_file(const fs::path& file) {
    FileHandle handle = open_for_reading(file, 0);
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    return read_rest(handle.get(), {}, SIZE_MAX);
}

records::Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    // A reparse point (a link) is opened itself, not followed, and then refused.
    FileHandle handle = open_for_reading(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(error_text(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(system_error_text(EISDIR));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(system_error_text(EINVAL));
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) return std::unexpected(system_error_text(EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    return read_rest(handle.get(), std::move(bytes), limit);
}

records::Result<void> write_flushed(const fs::path& file, std::string_view bytes) {
    FileHandle handle(
        CreateFileW(file.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    if (const DWORD error = write_all_flushed(handle, bytes); error != ERROR_SUCCESS) {
        return std::unexpected(error_text(error));
    }
    return {};
}

records::Result<void> write_file_replacing(const fs::path& path, std::string_view bytes) {
    const fs::path temporary = temporary_sibling(path);
    FileHandle handle(
        CreateFileW(temporary.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return std::unexpected(error_text(GetLastError()));
    DWORD error = write_all_flushed(handle, bytes);
    if (error == ERROR_SUCCESS) error = rename_replacing(temporary, path).value();
    if (error == ERROR_SUCCESS) return {};
    DeleteFileW(temporary.c_str());
    return std::unexpected(error_text(error));
}

// Windows has no handle on a directory's entries to flush: MoveFileExW with
// MOVEFILE_WRITE_THROUGH has made the rename durable already.
void flush_directory(const fs::path&) {}

// Windows has no mode bits: a folder under the user's profile inherits its owner-only
// access list.
std::error_code create_private_directories(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    return error;
}

bool file_exists(const fs::path& file) {
    // Opening with no access follows links (GetFileAttributesW would describe the link
    // itself) and works for folders too with backup semantics.
    FileHandle handle(
        CreateFileW(file.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle.valid();
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    return {};
}

// Windows has no atomic exchange of two folders; the caller renames instead.
std::error_code exchange_paths(const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::not_supported);
}

std::error_code remove_file(const fs::path& file) {
    // DeleteFileW refuses a directory, as unlink does.
    if (!DeleteFileW(file.c_str())) return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return {};
}

}  // namespace store
